// A layered store of configuration values.
//
// The loader knows nothing of the record tree: it holds values by key and answers, for one
// key, the value of the highest source that sets it. Sources, highest first: an override
// set in code, the key's environment variable, the configuration file, the default. Keys
// are dot-separated paths and are matched without regard to letter case.
#ifndef AUDIT_VERIFY_CONFIG_LAYERED_STORE_H_
#define AUDIT_VERIFY_CONFIG_LAYERED_STORE_H_

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/error.h"
#include "config/value.h"

namespace av::config {

class Loader {
 public:
  // Registers the default of `key`; the lowest source.
  void SetDefault(std::string_view key, Value value);

  // The environment variable of a key is the prefix, "_", and the key upper-cased with
  // every `from` replaced by `to`: prefix "SORRELBAY" and "." -> "_" make
  // "SORRELBAY_DATABASE_URL" of "database.url".
  void SetEnvPrefix(std::string_view prefix);
  void SetEnvKeyReplacer(std::string_view from, std::string_view to);

  // Looks every registered key (one with a default or a binding) up in its variable first.
  void AutomaticEnv();

  // Registers `key` with its environment variable even without a default.
  void BindEnv(std::string_view key);

  // The environment variable of `key`.
  std::string EnvVarName(std::string_view key) const;

  // Reads the configuration file at `path`, its format chosen by the extension (the text
  // after the last "." of the last path element, as written): "yaml", "yml", "json",
  // "toml", "env", "dotenv". Fails with "Unsupported Config Type \"x\"" for an unknown
  // extension, with "While parsing config: decoder not found for this format" for
  // "properties", "props", "prop", "hcl", "tfvars" and "ini", with base::ReadTrustedFile's
  // error when the file cannot be read or is not trusted (not a regular file, not the
  // user's, writable by others, over kSettingsFileLimit), and with "While parsing config: " and the
  // reader's error when it does not parse. On failure no file values are kept.
  base::Status ReadConfigFile(const std::string& path);

  // Sets `key` to `value` above every other source.
  void Set(std::string_view key, Value value);

  // The value of `key` from its highest source, or nothing when no source sets it. An
  // environment variable holding the empty text, and a null in the file, count as unset.
  std::optional<Value> Get(std::string_view key) const;

 private:
  std::map<std::string, Value> defaults_;   // by lower-case key
  std::map<std::string, Value> overrides_;  // by lower-case key
  std::set<std::string> bound_;             // lower-case keys bound to their variables
  std::string env_prefix_;
  std::string replace_from_;
  std::string replace_to_;
  bool automatic_env_ = false;
  Value file_;  // the parsed file: a map, or null when no file was read
};

}  // namespace av::config

#endif  // AUDIT_VERIFY_CONFIG_LAYERED_STORE_H_
