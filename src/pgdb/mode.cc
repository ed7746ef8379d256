/*
 * Checks, prints and parses data-plane texts; printing and parsing map every text but exactly
 * "sandbox" to live.
 */
#include "pgdb/mode.h"

namespace av::pgdb {

bool Mode::Valid() const { return text_ == "live" || text_ == "sandbox"; }

std::string Mode::String() const { return text_ == "sandbox" ? "sandbox" : "live"; }

Mode ParseMode(std::string_view text) { return text == "sandbox" ? ModeSandbox : ModeLive; }

}  // namespace av::pgdb
