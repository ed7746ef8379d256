// Configuration over arbitrary text: the YAML, JSON, TOML and dotenv readers through the
// loader (the whole Load: reading, conversion into the record, normalising, validation),
// and the conversions on their own. The first input byte chooses the file format; the rest
// is the file. Checked:
//   - a duration that parses prints as a text that parses back to the same nanoseconds;
//   - a currency cap list that parses holds three-letter codes and positive finite amounts;
//   - a dotenv line read as a pair has a non-empty name.
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/text.h"
#include "check.h"
#include "config/dotenv.h"
#include "config/duration.h"
#include "config/load.h"
#include "config/validate.h"

namespace {

using av::fuzz::Check;

// The file the input is written to, one per process, with the chosen extension.
std::string ConfigPath(std::string_view ext) {
  static const std::string dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    return std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp");
  }();
  return dir + "/av-fuzz-config-" + std::to_string(getpid()) + "." + std::string(ext);
}

bool WriteFile(const std::string& path, std::string_view text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  return std::fclose(f) == 0 && ok;
}

void CheckConversions(std::string_view text) {
  if (auto ns = av::config::ParseDuration(text)) {
    auto back = av::config::ParseDuration(av::base::FormatDuration(*ns));
    Check(back && *back == *ns, "a duration does not survive printing and parsing");
  }
  if (auto caps = av::config::ParseCurrencyCaps(text)) {
    for (const auto& [code, amount] : *caps) {
      Check(av::config::IsCurrencyCode(code), "a currency cap code is not three capital letters");
      Check(std::isfinite(amount) && amount > 0,
            "a currency cap amount is not positive and finite");
    }
  }
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    auto line = av::config::ParseDotEnvLine(text.substr(start, end - start));
    if (line.kind == av::config::DotEnvLine::Kind::kPair)
      Check(!line.name.empty(), "a dotenv pair has no name");
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kExtensions[] = {"yaml", "json", "toml", "env"};
  std::string_view ext = kExtensions[data[0] % 4];
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  CheckConversions(text);

  std::string path = ConfigPath(ext);
  if (!WriteFile(path, text)) std::abort();
  if (auto cfg = av::config::Load(path)) {
    Check(av::config::Validate(*cfg).has_value(), "a loaded configuration does not validate");
  }
  std::remove(path.c_str());
  return 0;
}
