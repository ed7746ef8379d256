/*
 * Implements the layered loader. The setters record defaults, overrides, environment bindings and
 * the variable naming scheme. ReadConfigFile parses one file into a value tree, and Get resolves a
 * key by checking those sources in priority order. Keys are lower-cased on entry, so lookups
 * ignore case, while the file tree keeps its own member names and is searched segment by segment.
 * Get reads the process environment on every call.
 */
#include "config/layered_store.h"

#include <cstdlib>
#include <vector>

#include "base/file.h"
#include "base/text.h"
#include "config/dotenv.h"
#include "config/json_reader.h"
#include "config/toml_reader.h"
#include "config/yaml_reader.h"

namespace av::config {
namespace {

// Splits at every dot with no trimming, so "a..b" gives "a", "", "b" and an empty key gives one
// empty part.
std::vector<std::string_view> SplitKey(std::string_view key) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (true) {
    size_t dot = key.find('.', start);
    if (dot == std::string_view::npos) {
      parts.push_back(key.substr(start));
      return parts;
    }
    parts.push_back(key.substr(start, dot - start));
    start = dot + 1;
  }
}

// Finds the path segs[from...] below `node`. A map member may itself hold dots
// ("database.url" at the top of a dotenv file), so at each level the longest run of
// segments that names a member is tried first.
const Value* Lookup(const Value& node, const std::vector<std::string_view>& segs, size_t from) {
  // With all segments consumed, a null counts as unset so Get falls through to the default.
  if (from == segs.size()) return node.is_null() ? nullptr : &node;
  if (node.kind != Value::Kind::kMap) return nullptr;
  // Tries the widest name first: for "database", "url" it asks for member "database.url", then for
  // "database" and recurses on "url". A miss on the wider name, or a dead end below it, moves on
  // to the narrower one.
  for (size_t end = segs.size(); end > from; --end) {
    std::string name(segs[from]);
    for (size_t i = from + 1; i < end; ++i) {
      name += '.';
      name += segs[i];
    }
    const Value* child = node.Member(name);
    if (child == nullptr) continue;
    if (const Value* found = Lookup(*child, segs, end)) return found;
  }
  return nullptr;
}

// The extension of the last element of `path`, without the dot; empty when it has none.
std::string Extension(const std::string& path) {
  size_t slash = path.rfind('/');
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = path.rfind('.');
  // A dot that appears only before the last slash, as in "conf.d/app", means there is no
  // extension.
  if (dot == std::string::npos || dot < start) return "";
  return path.substr(dot + 1);
}

}  // namespace

void Loader::SetDefault(std::string_view key, Value value) {
  defaults_[base::AsciiLower(key)] = std::move(value);
}

void Loader::SetEnvPrefix(std::string_view prefix) { env_prefix_ = prefix; }

void Loader::SetEnvKeyReplacer(std::string_view from, std::string_view to) {
  replace_from_ = from;
  replace_to_ = to;
}

void Loader::AutomaticEnv() { automatic_env_ = true; }

void Loader::BindEnv(std::string_view key) { bound_.insert(base::AsciiLower(key)); }

std::string Loader::EnvVarName(std::string_view key) const {
  // For example, "database.url" becomes "DATABASE.URL", the replacer makes it "DATABASE_URL", and
  // prefix "sorrelbay" gives "SORRELBAY_DATABASE_URL". Hits are replaced left to right without
  // overlapping.
  std::string name = base::AsciiUpper(key);
  if (!replace_from_.empty()) {
    std::string out;
    size_t pos = 0;
    while (true) {
      size_t hit = name.find(replace_from_, pos);
      if (hit == std::string::npos) break;
      out.append(name, pos, hit - pos);
      out += replace_to_;
      pos = hit + replace_from_.size();
    }
    out.append(name, pos);
    name = std::move(out);
  }
  if (env_prefix_.empty()) return name;
  return base::AsciiUpper(env_prefix_) + "_" + name;
}

base::Status Loader::ReadConfigFile(const std::string& path) {
  const std::string ext = Extension(path);
  base::Result<Value> (*reader)(std::string_view) = nullptr;
  // Extensions are compared exactly as written, so "app.YAML" is an unsupported type.
  if (ext == "yaml" || ext == "yml") {
    reader = ParseYAML;
  } else if (ext == "json") {
    reader = ParseJSON;
  } else if (ext == "toml") {
    reader = ParseTOML;
  } else if (ext == "env" || ext == "dotenv") {
    reader = ParseDotenvFile;
  } else if (ext == "properties" || ext == "props" || ext == "prop" || ext == "hcl" ||
             ext == "tfvars" || ext == "ini") {
    return base::Fail("While parsing config: decoder not found for this format");
  } else {
    return base::Fail("Unsupported Config Type " + base::Quote(ext));
  }
  base::Result<std::string> text = base::ReadTrustedFile(path, kSettingsFileLimit);
  if (!text) return base::Fail(text.error());
  base::Result<Value> tree = reader(*text);
  if (!tree) return base::Fail(tree.error().Wrap("While parsing config"));
  // file_ is assigned only after both reading and parsing succeed.
  file_ = std::move(*tree);
  return base::Ok();
}

void Loader::Set(std::string_view key, Value value) {
  overrides_[base::AsciiLower(key)] = std::move(value);
}

std::optional<Value> Loader::Get(std::string_view key) const {
  const std::string k = base::AsciiLower(key);
  if (auto it = overrides_.find(k); it != overrides_.end()) return it->second;
  const bool has_default = defaults_.contains(k);
  // The environment is consulted only for keys bound explicitly or, under AutomaticEnv, for keys
  // with a default. Any other key goes straight to the file.
  if (bound_.contains(k) || (automatic_env_ && has_default)) {
    const char* env = std::getenv(EnvVarName(k).c_str());
    // Environment values always come back as text and are left for the decoder to convert.
    if (env != nullptr && *env != '\0') return Value::Text(env);
  }
  if (const Value* v = Lookup(file_, SplitKey(k), 0)) return *v;
  if (auto it = defaults_.find(k); it != defaults_.end()) return it->second;
  return std::nullopt;
}

}  // namespace av::config
