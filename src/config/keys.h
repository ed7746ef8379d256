// The table of configuration keys.
//
// Every setting of the record tree has one entry here: its key, the field it fills, the
// field's type, its default (if it has one) and whether it is bound to its environment
// variable. Defaults, environment binding and decoding are all driven by this one table.
#ifndef AUDIT_VERIFY_CONFIG_KEYS_H_
#define AUDIT_VERIFY_CONFIG_KEYS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "config/config.h"
#include "config/value.h"

namespace av::config {

// Reaches one field of a record tree.
template <class T>
using FieldAccess = std::function<T&(Config&)>;

// The field of a key; the alternative held names the field's type.
using Field = std::variant<FieldAccess<std::string>,                     // text
                           FieldAccess<int64_t>,                         // integer
                           FieldAccess<int32_t>,                         // 32-bit integer
                           FieldAccess<double>,                          // float
                           FieldAccess<bool>,                            // boolean
                           FieldAccess<Duration>,                        // duration
                           FieldAccess<std::vector<std::string>>,        // list of text
                           FieldAccess<std::vector<Duration>>,           // list of durations
                           FieldAccess<std::map<std::string, int64_t>>,  // map to integer
                           FieldAccess<std::map<std::string, double>>,   // map to float
                           FieldAccess<std::vector<BoostPreset>>>;       // boost presets

// One configuration key.
struct KeySpec {
  std::string path;                    // lower-case, dot-separated: "database.url"
  Field field;                         // where its value goes
  std::optional<Value> default_value;  // absent for the keys without a default
  bool env_bound = true;               // listed by EnvKeys(): bound to its variable
};

// Every key of the record tree in the order of the tree (412 of them). Built once on first
// use and never changed.
const std::vector<KeySpec>& Keys();

// The key whose path equals `path` without regard to letter case, or null.
const KeySpec* FindKey(std::string_view path);

// The keys bound to their environment variables, in table order.
std::vector<std::string> EnvKeys();

// True for keys whose values are credentials or secrets (the master secret, the `secrets`
// section, passwords, tokens, client and app secrets, API, access and signing keys, the
// database URL and the error-reporting DSN). Messages about such keys never show the value.
bool IsSensitiveKey(std::string_view path);

// The record of the `guard` section filled with its defaults.
Guard DefaultGuard();

}  // namespace av::config

#endif  // AUDIT_VERIFY_CONFIG_KEYS_H_
