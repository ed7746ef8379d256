#include "state/document.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <tuple>

#include <fmt/format.h>

#include "audit/canon.h"
#include "base/json.h"
#include "base/json_value.h"
#include "base/text.h"

namespace state {
namespace {

using base::json::Value;

constexpr std::string_view kLive = "live";
constexpr std::string_view kSandbox = "sandbox";

auto Key(const Entry& e) {
  return std::tie(e.Plane, e.Chain.Epoch, e.Chain.Workspace);
}

void Text(std::string& out, std::string_view name, std::string_view value) {
  base::json::AppendString(out, name);
  out += ':';
  base::json::AppendString(out, value);
}

void Number(std::string& out, std::string_view name, int64_t value) {
  base::json::AppendString(out, name);
  out += ':';
  out += std::to_string(value);
}

base::Error NotState(std::string_view what) {
  return base::Error(fmt::format("not a state document: {}", what));
}

// The members of object `v`, looked up by name, once each: fails on a duplicate, an unknown
// or a missing member. `names` lists every member the object must have.
base::Result<std::vector<const Value*>> Members(const Value& v, std::string_view where,
                                               std::initializer_list<std::string_view> names) {
  if (v.kind() != Value::Kind::kObject) {
    return base::Fail(NotState(fmt::format("{} is {}, not an object", where, v.KindName())));
  }
  std::vector<const Value*> found(names.size(), nullptr);
  for (const base::json::Member& m : v.members()) {
    auto it = std::find(names.begin(), names.end(), m.name);
    if (it == names.end()) {
      return base::Fail(
          NotState(fmt::format("{} has an unknown member {}", where, base::Quote(m.name))));
    }
    const Value*& slot = found[it - names.begin()];
    if (slot != nullptr) {
      return base::Fail(
          NotState(fmt::format("{} has member {} twice", where, base::Quote(m.name))));
    }
    slot = &m.value;
  }
  for (size_t i = 0; i < found.size(); i++) {
    if (found[i] == nullptr) {
      return base::Fail(NotState(
          fmt::format("{} has no member {}", where, base::Quote(names.begin()[i]))));
    }
  }
  return found;
}

base::Result<std::string> ReadText(const Value* v, std::string_view where) {
  if (v->kind() != Value::Kind::kString) {
    return base::Fail(NotState(fmt::format("{} is {}, not a string", where, v->KindName())));
  }
  return v->text();
}

// A JSON number written as a whole number that fits 64 bits.
base::Result<int64_t> ReadInt(const Value* v, std::string_view where) {
  int64_t n = 0;
  if (v->kind() == Value::Kind::kNumber) {
    const std::string& t = v->text();
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec == std::errc() && end == t.data() + t.size()) return n;
  }
  return base::Fail(NotState(fmt::format("{} is not a whole number", where)));
}

base::Result<Entry> ReadEntry(const Value& v, std::string_view where) {
  auto m = Members(v, where,
                   {"epoch", "last_hash", "last_id", "plane", "rows", "verified_at", "workspace"});
  if (!m) return base::Fail(m.error());
  const auto& f = *m;
  Entry e;
  auto field = [&](std::string_view name) { return fmt::format("{} member {}", where, name); };
  auto epoch = ReadInt(f[0], field("epoch"));
  if (!epoch) return base::Fail(epoch.error());
  auto last_hash = ReadText(f[1], field("last_hash"));
  if (!last_hash) return base::Fail(last_hash.error());
  auto last_id = ReadText(f[2], field("last_id"));
  if (!last_id) return base::Fail(last_id.error());
  auto plane = ReadText(f[3], field("plane"));
  if (!plane) return base::Fail(plane.error());
  auto rows = ReadInt(f[4], field("rows"));
  if (!rows) return base::Fail(rows.error());
  auto verified_at = ReadText(f[5], field("verified_at"));
  if (!verified_at) return base::Fail(verified_at.error());
  auto workspace = ReadText(f[6], field("workspace"));
  if (!workspace) return base::Fail(workspace.error());

  e.Plane = *plane;
  e.Chain = audit::Chain{*epoch, *workspace};
  e.Rows = *rows;
  e.LastID = *last_id;
  e.LastHash = *last_hash;
  e.VerifiedAt = *verified_at;

  // Entries that no run could have written are refused, not guessed at.
  if (e.Plane != kLive && e.Plane != kSandbox) {
    return base::Fail(NotState(fmt::format("{} is {}, not \"live\" or \"sandbox\"",
                                           field("plane"), base::Quote(e.Plane))));
  }
  if (e.Chain.Epoch != 0 && e.Chain.Epoch != 1) {
    return base::Fail(NotState(fmt::format("{} is {}, not 0 or 1", field("epoch"), e.Chain.Epoch)));
  }
  // A workspace chain may be named by the empty text: the log can hold such rows, and
  // their chain is recorded like any other.
  if (e.Chain.Epoch == 0 && !e.Chain.Workspace.empty()) {
    return base::Fail(NotState(fmt::format("{}: epoch 0 names no workspace", where)));
  }
  if (e.Rows < 0) return base::Fail(NotState(fmt::format("{} is negative", field("rows"))));
  bool head_given = !e.LastID.empty() && !e.LastHash.empty();
  bool head_empty = e.LastID.empty() && e.LastHash.empty();
  if (e.Rows == 0 ? !head_empty : !head_given) {
    return base::Fail(NotState(fmt::format(
        "{}: last_id and last_hash are given exactly when rows is not 0", where)));
  }
  return e;
}

}  // namespace

const Entry* Document::Find(std::string_view plane, const audit::Chain& chain) const {
  for (const Entry& e : Chains) {
    if (e.Plane == plane && e.Chain.Epoch == chain.Epoch &&
        e.Chain.Workspace == chain.Workspace) {
      return &e;
    }
  }
  return nullptr;
}

void Document::Put(Entry e) {
  auto it = std::lower_bound(Chains.begin(), Chains.end(), e,
                             [](const Entry& a, const Entry& b) { return Key(a) < Key(b); });
  if (it != Chains.end() && Key(*it) == Key(e)) {
    *it = std::move(e);
  } else {
    Chains.insert(it, std::move(e));
  }
}

void Document::DropPlane(std::string_view plane) {
  std::erase_if(Chains, [&](const Entry& e) { return e.Plane == plane; });
}

base::Result<std::string> Encode(const Document& doc) {
  std::string out = "{\"chains\":[";
  for (size_t i = 0; i < doc.Chains.size(); i++) {
    const Entry& e = doc.Chains[i];
    if (i > 0) out += ',';
    out += '{';
    Number(out, "epoch", e.Chain.Epoch);
    out += ',';
    Text(out, "last_hash", e.LastHash);
    out += ',';
    Text(out, "last_id", e.LastID);
    out += ',';
    Text(out, "plane", e.Plane);
    out += ',';
    Number(out, "rows", e.Rows);
    out += ',';
    Text(out, "verified_at", e.VerifiedAt);
    out += ',';
    Text(out, "workspace", e.Chain.Workspace);
    out += '}';
  }
  out += "],";
  Number(out, "format_version", kFormatVersion);
  out += ',';
  Text(out, "verifier", doc.Verifier);
  out += ',';
  Text(out, "written_at", doc.WrittenAt);
  out += '}';
  // The canonicaliser has the last word on the form, so the file is canonical even where the
  // text above would not be (member order by UTF-16 units, escapes).
  auto canonical = audit::Canonicalize(out);
  if (!canonical) return base::Fail(canonical.error().Wrap("state: encode"));
  return std::move(*canonical);
}

base::Result<Document> Decode(std::string_view text) {
  auto tree = base::json::Parse(text);
  if (!tree) return base::Fail(tree.error().Wrap("not JSON"));
  // The version is judged first: a later layout may differ in every other member.
  if (tree->kind() == Value::Kind::kObject) {
    if (const Value* v = tree->Find("format_version")) {
      auto version = ReadInt(v, "member format_version");
      if (!version) return base::Fail(version.error());
      if (*version != kFormatVersion) {
        return base::Fail(fmt::format("format version {}, this verifier reads version {}",
                                      *version, kFormatVersion));
      }
    }
  }
  auto m = Members(*tree, "the document", {"chains", "format_version", "verifier", "written_at"});
  if (!m) return base::Fail(m.error());
  const auto& f = *m;
  Document doc;
  auto verifier = ReadText(f[2], "member verifier");
  if (!verifier) return base::Fail(verifier.error());
  auto written_at = ReadText(f[3], "member written_at");
  if (!written_at) return base::Fail(written_at.error());
  doc.Verifier = *verifier;
  doc.WrittenAt = *written_at;
  if (f[0]->kind() != Value::Kind::kArray) {
    return base::Fail(NotState(fmt::format("member chains is {}, not an array", f[0]->KindName())));
  }
  for (size_t i = 0; i < f[0]->elements().size(); i++) {
    auto e = ReadEntry(f[0]->elements()[i], fmt::format("chains[{}]", i));
    if (!e) return base::Fail(e.error());
    if (doc.Find(e->Plane, e->Chain) != nullptr) {
      return base::Fail(NotState(fmt::format("chains[{}] repeats the {} {}", i, e->Plane,
                                             e->Chain.String())));
    }
    doc.Put(std::move(*e));
  }
  return doc;
}

}  // namespace state
