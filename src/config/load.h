// Loading the platform configuration from its sources.
#ifndef AUDIT_VERIFY_CONFIG_LOAD_H_
#define AUDIT_VERIFY_CONFIG_LOAD_H_

#include <map>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/config.h"
#include "config/layered_store.h"

namespace av::config {

// The environment variable that sets `budgets.currency_caps` as "CODE:AMOUNT,...".
inline constexpr std::string_view kCurrencyCapsEnv = "SORRELBAY_BUDGETS_CURRENCY_CAPS";

// Builds the configuration from, lowest first: the defaults, the configuration file at
// `path` (none when empty), each key's environment variable ("SORRELBAY_" and the key
// upper-cased with "." as "_"; an empty variable counts as absent) and
// SORRELBAY_BUDGETS_CURRENCY_CAPS. A `.env` file in the working directory adds variables
// first without replacing any. The record is then normalised and validated. Fails with
// "config: " and LoadDotEnv's error when the `.env` file is there but refused, with
// "config: read <path>: ..." when the file cannot be read, is refused or does not parse, with
// "config: SORRELBAY_BUDGETS_CURRENCY_CAPS: ..." for a bad caps list, with
// "config: unmarshal: <key>: ..." for a value that does not convert, or with the message of
// the first validation rule broken.
base::Result<Config> Load(const std::string& path);

// Registers the default of every key that has one with `loader`.
void SetDefaults(Loader& loader);

// Reads SORRELBAY_BUDGETS_CURRENCY_CAPS; when it holds more than white space, parses it and
// sets it as the override of `budgets.currency_caps`. Fails with
// "config: SORRELBAY_BUDGETS_CURRENCY_CAPS: " and the parser's message.
base::Status ApplyCurrencyCapsEnv(Loader& loader);

// Parses "SAR:3750,AED:3670": entries split at every ",", each trimmed and cut at its first
// ":" into a code (trimmed, upper-cased, three letters A-Z) and a positive, finite amount.
// Fails with `entry "x" is not CODE:AMOUNT with a three-letter currency code (e.g.
// SAR:3750,AED:3670)`, `SAR cap "x" must be a positive number` or `SAR is listed twice`.
base::Result<std::map<std::string, double>> ParseCurrencyCaps(std::string_view text);

// Replaces the codes of `budgets.CurrencyCaps` by their trimmed, upper-cased forms.
void Normalize(Budgets& budgets);

}  // namespace av::config

#endif  // AUDIT_VERIFY_CONFIG_LOAD_H_
