/*
 * Assembles the configuration. A Loader is primed with the table defaults and the SORRELBAY
 * variable naming, then given the optional file and a parsed currency-caps override. The merged
 * values are then unmarshalled into the record, budget codes are normalised and the record is
 * validated. The caps variable has the same name that automatic lookup would derive for
 * budgets.currency_caps, but the parsed map is set as an override and so sits above that raw text.
 */
#include "config/load.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "base/text.h"
#include "config/decode.h"
#include "config/dotenv.h"
#include "config/keys.h"
#include "config/validate.h"

namespace av::config {

void SetDefaults(Loader& loader) {
  for (const KeySpec& key : Keys()) {
    if (key.default_value) loader.SetDefault(key.path, *key.default_value);
  }
}

base::Result<std::map<std::string, double>> ParseCurrencyCaps(std::string_view text) {
  std::map<std::string, double> caps;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    // When no comma remains, comma is npos and the substring runs to the end of the text.
    std::string_view entry = base::TrimSpace(text.substr(start, comma - start));
    size_t colon = entry.find(':');
    std::string code;
    std::string_view amount;
    if (colon != std::string_view::npos) {
      code = base::AsciiUpper(base::TrimSpace(entry.substr(0, colon)));
      amount = base::TrimSpace(entry.substr(colon + 1));
    }
    if (colon == std::string_view::npos || !IsCurrencyCode(code)) {
      return base::Fail("entry " + base::Quote(entry) +
                        " is not CODE:AMOUNT with a three-letter currency code (e.g. "
                        "SAR:3750,AED:3670)");
    }
    std::string_view digits = amount;
    // from_chars rejects a leading "+", so "+3750" is read as "3750"; "+-5" is kept whole and
    // fails.
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
    double value = 0;
    auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // The whole amount must be consumed and positive and finite, so "37x", "inf" and "0" all fail.
    if (digits.empty() || ec != std::errc() || p != digits.data() + digits.size() ||
        !std::isfinite(value) || value <= 0) {
      return base::Fail(code + " cap " + base::Quote(amount) + " must be a positive number");
    }
    // Duplicates are detected after upper-casing, so "sar:1,SAR:2" fails.
    if (caps.contains(code)) return base::Fail(code + " is listed twice");
    caps[code] = value;
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return caps;
}

base::Status ApplyCurrencyCapsEnv(Loader& loader) {
  const std::string name(kCurrencyCapsEnv);
  const char* raw = std::getenv(name.c_str());
  if (raw == nullptr || base::TrimSpace(raw).empty()) return base::Ok();
  auto caps = ParseCurrencyCaps(raw);
  if (!caps) return base::Fail(caps.error().Wrap("config: " + name));
  std::vector<std::pair<std::string, Value>> members;
  for (const auto& [code, amount] : *caps) members.emplace_back(code, Value::Float(amount));
  loader.Set("budgets.currency_caps", Value::Map(std::move(members)));
  return base::Ok();
}

void Normalize(Budgets& budgets) {
  if (budgets.CurrencyCaps.empty()) return;
  std::map<std::string, double> caps;
  for (const auto& [code, amount] : budgets.CurrencyCaps) {
    // Codes that differ only by case or spaces collapse into one key, and the one later in sorted
    // map order wins.
    caps[base::AsciiUpper(base::TrimSpace(code))] = amount;
  }
  budgets.CurrencyCaps = std::move(caps);
}

base::Result<Config> Load(const std::string& path) {
  // Runs first so that variables from .env are in the environment before any lookup below reads
  // it.
  if (auto dotenv = LoadDotEnv(".env"); !dotenv) return base::Fail(dotenv.error().Wrap("config"));

  Loader loader;
  SetDefaults(loader);
  loader.SetEnvPrefix("SORRELBAY");
  loader.SetEnvKeyReplacer(".", "_");
  loader.AutomaticEnv();
  // Binding covers the table keys that have no default, which AutomaticEnv alone would skip.
  for (const std::string& key : EnvKeys()) loader.BindEnv(key);

  if (!path.empty()) {
    auto read = loader.ReadConfigFile(path);
    if (!read) return base::Fail(read.error().Wrap("config: read " + path));
  }
  if (auto caps = ApplyCurrencyCapsEnv(loader); !caps) return base::Fail(caps.error());

  base::Result<Config> cfg = Unmarshal(loader);
  if (!cfg) return base::Fail(cfg.error().Wrap("config: unmarshal"));
  // Runs before validation so that the validator sees trimmed, upper-case codes from every source.
  Normalize(cfg->Budgets);
  if (auto valid = Validate(*cfg); !valid) return base::Fail(valid.error());
  return cfg;
}

}  // namespace av::config
