/*
 * Converts the trusted state between Document and canonical JSON, and keeps its entries in one
 * fixed order. Encode writes every member by hand and lets the canonicaliser settle the final
 * form. Decode parses the JSON and settles format_version before anything else. It then reads the
 * document and each entry through Members, which demands exactly the expected member set, and
 * through typed readers that turn any mismatch into a "not a state document" error. ReadEntry then
 * refuses member combinations that no run writes, and Put keeps the entries sorted by Key.
 */
#include "state/document.h"

#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <iterator>
#include <span>
#include <tuple>

#include <fmt/format.h>

#include "audit/row.h"
#include "base/canonical_json.h"
#include "base/json.h"
#include "base/json_value.h"
#include "base/text.h"

namespace av::state {
namespace {

using base::json::Value;

constexpr std::string_view kLive = "live";
constexpr std::string_view kSandbox = "sandbox";

// The sort key is a tuple of references, so comparing two keys compares plane, then epoch, then
// workspace, without copying any string.
auto Key(const Entry& e) { return std::tie(e.Plane, e.Chain.Epoch, e.Chain.Workspace); }

// Appends one member "name":value, with both texts quoted and escaped by AppendString; the caller
// writes the commas between members.
void Text(std::string& out, std::string_view name, std::string_view value) {
  base::json::AppendString(out, name);
  out += ':';
  base::json::AppendString(out, value);
}

// std::to_string gives plain decimal digits, with a leading minus for a negative value such as -3,
// which is valid JSON as written.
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
                                                std::span<const std::string_view> names) {
  // Anything but an object fails here, so callers may index the returned vector without checking
  // the kind.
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
    // The slot is taken by reference so the duplicate test and the store act on the same element;
    // with names {"a","b"} and members b, a, b, slot 1 fills, then slot 0, then b fails as given
    // twice.
    const Value*& slot = found[it - names.begin()];
    if (slot != nullptr) {
      return base::Fail(
          NotState(fmt::format("{} has member {} twice", where, base::Quote(m.name))));
    }
    slot = &m.value;
  }
  // Absent members are reported only after the scan, so an unknown or repeated member is named
  // before a missing one.
  for (size_t i = 0; i < found.size(); i++) {
    if (found[i] == nullptr) {
      return base::Fail(NotState(fmt::format("{} has no member {}", where, base::Quote(names[i]))));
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
    // from_chars must consume the whole text: "12" gives 12, while "1.5" and "1e3" stop early and
    // "99999999999999999999" is out of range, so all three fail as not a whole number.
    auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), n);
    if (ec == std::errc() && end == t.data() + t.size()) return n;
  }
  return base::Fail(NotState(fmt::format("{} is not a whole number", where)));
}

// The members of an entry, version 1's and those that version 2 adds, in the order Encode
// writes them.
constexpr std::string_view kEntryMembers[] = {
    "checkpoint_at", "checkpoint_id", "epoch",       "full_read_at", "head_created_at",
    "last_hash",     "last_id",       "legacy_rows", "plane",        "rows",
    "seal_id",       "verified_at",   "workspace"};
// Version 1's members are a subset of kEntryMembers in the same sorted order; the members it lacks
// keep Entry's defaults.
constexpr std::string_view kEntryMembersV1[] = {"epoch", "last_hash",   "last_id",  "plane",
                                                "rows",  "verified_at", "workspace"};

// A time member: empty, or a time as audit::FormatTime writes it.
base::Result<std::string> ReadTime(const Value* v, std::string_view where) {
  auto text = ReadText(v, where);
  if (!text) return text;
  // Empty is accepted without parsing, as the value for an unrecorded time; any other text must be
  // read back by ParseTime.
  if (!text->empty() && !audit::ParseTime(*text)) {
    return base::Fail(NotState(fmt::format("{} is not a time", where)));
  }
  return text;
}

base::Result<Entry> ReadEntry(const Value& v, std::string_view where, int64_t version) {
  std::vector<std::string_view> names;
  if (version == 1) {
    names.assign(std::begin(kEntryMembersV1), std::end(kEntryMembersV1));
  } else {
    names.assign(std::begin(kEntryMembers), std::end(kEntryMembers));
  }
  auto m = Members(v, where, names);
  if (!m) return base::Fail(m.error());
  // Maps a member name to the Value that Members found for it; every name passed here is in names,
  // so the index stays in range.
  auto member = [&](std::string_view name) {
    return (*m)[std::find(names.begin(), names.end(), name) - names.begin()];
  };
  auto field = [&](std::string_view name) { return fmt::format("{} member {}", where, name); };
  Entry e;
  auto text = [&](std::string_view name, std::string& out) -> base::Status {
    auto t = ReadText(member(name), field(name));
    if (!t) return base::Fail(t.error());
    out = std::move(*t);
    return base::Ok();
  };
  auto time = [&](std::string_view name, std::string& out) -> base::Status {
    auto t = ReadTime(member(name), field(name));
    if (!t) return base::Fail(t.error());
    out = std::move(*t);
    return base::Ok();
  };
  auto number = [&](std::string_view name, int64_t& out) -> base::Status {
    auto n = ReadInt(member(name), field(name));
    if (!n) return base::Fail(n.error());
    out = *n;
    return base::Ok();
  };
  int64_t epoch = 0;
  // The braced list runs every read before the loop looks at any result, so the failure returned
  // is the first one in list order.
  for (base::Status st :
       {number("epoch", epoch), text("last_hash", e.LastHash), text("last_id", e.LastID),
        text("plane", e.Plane), number("rows", e.Rows), text("verified_at", e.VerifiedAt),
        text("workspace", e.Chain.Workspace)}) {
    if (!st) return base::Fail(st.error());
  }
  e.Chain.Epoch = epoch;
  // Only version 2's time members go through ReadTime; verified_at, present in both versions, is
  // read as plain text.
  if (version != 1) {
    for (base::Status st :
         {time("checkpoint_at", e.CheckpointAt), text("checkpoint_id", e.CheckpointID),
          time("full_read_at", e.FullReadAt), time("head_created_at", e.HeadCreatedAt),
          number("legacy_rows", e.LegacyRows), text("seal_id", e.SealID)}) {
      if (!st) return base::Fail(st.error());
    }
  }

  // Entries that no run could have written are refused, not guessed at.
  if (e.Plane != kLive && e.Plane != kSandbox) {
    return base::Fail(NotState(fmt::format("{} is {}, not \"live\" or \"sandbox\"", field("plane"),
                                           base::Quote(e.Plane))));
  }
  // Only epochs 0 and 1 are accepted: epoch 0 is the pre-tenancy chain, which takes no workspace
  // name, and epoch 1 holds the workspace chains.
  if (e.Chain.Epoch != 0 && e.Chain.Epoch != 1) {
    return base::Fail(NotState(fmt::format("{} is {}, not 0 or 1", field("epoch"), e.Chain.Epoch)));
  }
  // A workspace chain may be named by the empty text: the log can hold such rows, and
  // their chain is recorded like any other.
  if (e.Chain.Epoch == 0 && !e.Chain.Workspace.empty()) {
    return base::Fail(NotState(fmt::format("{}: epoch 0 names no workspace", where)));
  }
  if (e.Rows < 0) return base::Fail(NotState(fmt::format("{} is negative", field("rows"))));
  // Rows and the head must agree: rows 0 with last_id "r" fails, and so does rows 5 with only one
  // of last_id and last_hash given.
  bool head_given = !e.LastID.empty() && !e.LastHash.empty();
  bool head_empty = e.LastID.empty() && e.LastHash.empty();
  if (e.Rows == 0 ? !head_empty : !head_given) {
    return base::Fail(NotState(
        fmt::format("{}: last_id and last_hash are given exactly when rows is not 0", where)));
  }
  if (e.Rows == 0 && !e.HeadCreatedAt.empty()) {
    return base::Fail(NotState(fmt::format("{}: head_created_at is given for no rows", where)));
  }
  // With rows 5, legacy_rows 3 passes and 6 fails; with rows 0, only legacy_rows 0 passes.
  if (e.LegacyRows < 0 || e.LegacyRows > e.Rows) {
    return base::Fail(NotState(fmt::format("{} is not within 0 and rows", field("legacy_rows"))));
  }
  if (e.CheckpointID.empty() != e.CheckpointAt.empty()) {
    return base::Fail(NotState(fmt::format(
        "{}: checkpoint_id and checkpoint_at are given together or not at all", where)));
  }
  // Any trace of the pre-tenancy walk on an epoch 1 entry is refused; zero legacy_rows with empty
  // checkpoint_id and seal_id count as no trace.
  const bool walk_state = e.LegacyRows != 0 || !e.CheckpointID.empty() || !e.SealID.empty();
  if (e.Chain.Epoch != 0 && walk_state) {
    return base::Fail(NotState(fmt::format(
        "{}: legacy_rows, checkpoint_id and seal_id belong to the pre-tenancy chain", where)));
  }
  return e;
}

}  // namespace

// A linear scan in entry order; Decode calls it before each Put, so reading n entries takes on the
// order of n squared comparisons.
const Entry* Document::Find(std::string_view plane, const audit::Chain& chain) const {
  for (const Entry& e : Chains) {
    if (e.Plane == plane && e.Chain.Epoch == chain.Epoch && e.Chain.Workspace == chain.Workspace) {
      return &e;
    }
  }
  return nullptr;
}

void Document::Put(Entry e) {
  // The binary search relies on Chains already being sorted by Key; it finds the first entry that
  // does not sort below e.
  auto it = std::lower_bound(Chains.begin(), Chains.end(), e,
                             [](const Entry& a, const Entry& b) { return Key(a) < Key(b); });
  // When plane, epoch and workspace match, the new entry replaces the old one in place, which
  // keeps the order and at most one entry per chain.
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
  // Each entry is written with all thirteen members, the empty and zero ones included, so a
  // version 2 read finds every member it demands.
  for (size_t i = 0; i < doc.Chains.size(); i++) {
    const Entry& e = doc.Chains[i];
    if (i > 0) out += ',';
    out += '{';
    Text(out, "checkpoint_at", e.CheckpointAt);
    out += ',';
    Text(out, "checkpoint_id", e.CheckpointID);
    out += ',';
    Number(out, "epoch", e.Chain.Epoch);
    out += ',';
    Text(out, "full_read_at", e.FullReadAt);
    out += ',';
    Text(out, "head_created_at", e.HeadCreatedAt);
    out += ',';
    Text(out, "last_hash", e.LastHash);
    out += ',';
    Text(out, "last_id", e.LastID);
    out += ',';
    Number(out, "legacy_rows", e.LegacyRows);
    out += ',';
    Text(out, "plane", e.Plane);
    out += ',';
    Number(out, "rows", e.Rows);
    out += ',';
    Text(out, "seal_id", e.SealID);
    out += ',';
    Text(out, "verified_at", e.VerifiedAt);
    out += ',';
    Text(out, "workspace", e.Chain.Workspace);
    out += '}';
  }
  out += "],";
  // Always the current version, so a version 1 document that is read and then encoded comes out as
  // version 2, with its added members empty or zero.
  Number(out, "format_version", kFormatVersion);
  out += ',';
  Text(out, "verifier", doc.Verifier);
  out += ',';
  Text(out, "written_at", doc.WrittenAt);
  out += '}';
  // The canonicaliser has the last word on the form, so the file is canonical even where the
  // text above would not be (member order by UTF-16 units, escapes).
  auto canonical = base::json::Canonicalize(out);
  // The canonicaliser's error is passed on, wrapped with the context "state: encode".
  if (!canonical) return base::Fail(canonical.error().Wrap("state: encode"));
  return std::move(*canonical);
}

base::Result<Document> Decode(std::string_view text) {
  auto tree = base::json::Parse(text);
  if (!tree) return base::Fail(tree.error().Wrap("not JSON"));
  // The version is judged first: a later layout may differ in every other member.
  int64_t version = kFormatVersion;
  // A non-object, or a document without format_version, keeps the default version here and is then
  // refused by Members below.
  if (tree->kind() == Value::Kind::kObject) {
    if (const Value* v = tree->Find("format_version")) {
      auto read = ReadInt(v, "member format_version");
      if (!read) return base::Fail(read.error());
      // Any other version, such as 0 or 3, stops here with its own message rather than a "not a
      // state document" error.
      if (*read != 1 && *read != kFormatVersion) {
        return base::Fail(fmt::format("format version {}, this verifier reads versions 1 and {}",
                                      *read, kFormatVersion));
      }
      version = *read;
    }
  }
  constexpr std::string_view kDocumentMembers[] = {"chains", "format_version", "verifier",
                                                   "written_at"};
  // f follows kDocumentMembers: f[0] is chains, f[1] is format_version (already read above), f[2]
  // is verifier and f[3] is written_at.
  auto m = Members(*tree, "the document", kDocumentMembers);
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
    auto e = ReadEntry(f[0]->elements()[i], fmt::format("chains[{}]", i), version);
    if (!e) return base::Fail(e.error());
    // A second entry for the same plane and chain fails here, where Put alone would quietly keep
    // only the later one.
    if (doc.Find(e->Plane, e->Chain) != nullptr) {
      return base::Fail(
          NotState(fmt::format("chains[{}] repeats the {} {}", i, e->Plane, e->Chain.String())));
    }
    // Put places each entry in sorted position, so the order of entries in the file does not
    // matter.
    doc.Put(std::move(*e));
  }
  return doc;
}

}  // namespace av::state
