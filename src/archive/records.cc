/*
 * Maps the archive's JSON records onto their structs through field tables that the shared lenient
 * decoder walks, and builds the bytes the manifest signature covers. Row lines, read once per row,
 * get a faster path. CheckRowLine lets the canonical check hand each member to RowMembers, which
 * keeps views of the three wanted string values. It falls back to DecodeRowLine whenever those
 * views cannot stand for the decoded result. ManifestSigningBytes writes the members in table
 * order and leaves their sorting to Canonicalize.
 */
#include "archive/records.h"

#include <fmt/format.h>

#include "base/canonical_check.h"
#include "base/canonical_json.h"
#include "base/json.h"
#include "base/json_decode.h"

namespace av::archive {
namespace {

namespace json = base::json;

constexpr json::Field<FileDigest> kFileDigestFields[] = {
    json::IntField("bytes", &FileDigest::bytes),
    json::TextField("sha256", &FileDigest::sha256),
};

// The files member is decoded by DecodeMap into m.files, with each entry's value read through
// kFileDigestFields.
base::Status DecodeFiles(json::Reader& r, Manifest& m) {
  return json::DecodeMap<FileDigest>(r, kFileDigestFields, m.files);
}

constexpr json::Field<Manifest> kManifestFields[] = {
    json::TextField("format", &Manifest::format),
    json::TextField("export_id", &Manifest::export_id),
    json::TextField("workspace_id", &Manifest::workspace_id),
    json::TextField("data_plane", &Manifest::data_plane),
    json::TextField("period_from", &Manifest::period_from),
    json::TextField("period_to", &Manifest::period_to),
    json::TextField("generated_at", &Manifest::generated_at),
    json::IntField("first_seq", &Manifest::first_seq),
    json::TextField("prev_signature", &Manifest::prev_signature),
    json::IntField("row_count", &Manifest::row_count),
    json::IntField("attestation_count", &Manifest::attestation_count),
    json::CustomField("files", &DecodeFiles),
    json::TextField("key_id", &Manifest::key_id),
    json::TextField("signature", &Manifest::signature),
};

constexpr json::Field<AttestationLine> kAttestationLineFields[] = {
    json::RawField("statement", &AttestationLine::statement),
    json::TextField("signature", &AttestationLine::signature),
};

constexpr json::Field<Statement> kStatementFields[] = {
    json::TextField("type", &Statement::type),
    json::TextField("workspace_id", &Statement::workspace_id),
    json::TextField("data_plane", &Statement::data_plane),
    json::IntField("seq", &Statement::seq),
    json::TextField("trigger", &Statement::trigger),
    json::TextField("first_row_id", &Statement::first_row_id),
    json::TextField("last_row_id", &Statement::last_row_id),
    json::TextField("first_row_at", &Statement::first_row_at),
    json::TextField("last_row_at", &Statement::last_row_at),
    json::IntField("row_count", &Statement::row_count),
    json::TextField("head_hash", &Statement::head_hash),
    json::TextField("rows_digest", &Statement::rows_digest),
    json::TextField("prev_signature", &Statement::prev_signature),
    json::TextField("issued_at", &Statement::issued_at),
    json::TextField("key_id", &Statement::key_id),
};

constexpr json::Field<RowLine> kRowLineFields[] = {
    json::TextField("id", &RowLine::id),
    json::TextField("prev_hash", &RowLine::prev_hash),
    json::TextField("hash", &RowLine::hash),
};

// Collects the values of a row line's three members while the canonical check passes them,
// and notes anything that only the full decoder handles: a member whose name matches a
// field only with case folded, a value that is not a plain string or null, or a top level
// that is not an object.
class RowMembers : public base::json::TopMembers {
 public:
  // Receives a member name and its value as raw JSON text, in which a string keeps its quotes.
  void Member(std::string_view name, std::string_view value) override {
    seen_object_ = true;
    std::string_view* slot = nullptr;
    if (name == "id") {
      slot = &id_;
    } else if (name == "hash") {
      slot = &hash_;
    } else if (name == "prev_hash") {
      slot = &prev_hash_;
    } else {
      // Folded, a name that matches a field starts with its letter; most names do not.
      const int first = name.empty() ? 0 : static_cast<unsigned char>(name[0]);
      if (first >= 0x80 || (first | 0x20) == 'i' || (first | 0x20) == 'p' ||
          (first | 0x20) == 'h') {
        for (const auto& f : kRowLineFields) {
          if (json::FoldEqual(name, f.name)) general_ = true;
        }
      }
      return;
    }
    // A null leaves the view empty, just as the decoder leaves the field empty.
    if (value == "null") return;
    // A canonical string's body holds a backslash exactly when it has escapes.
    if (value.size() < 2 || value.front() != '"' || value.find('\\') != std::string_view::npos) {
      // A number, object, array or escaped string is left to the full decoder.
      general_ = true;
      return;
    }
    *slot = value.substr(1, value.size() - 2);
  }

  // True when the values collected are what DecodeRowLine would give.
  bool Complete(std::string_view text) const { return !general_ && (seen_object_ || text == "{}"); }

  std::string_view id_, prev_hash_, hash_;

 private:
  // Stays false when no member was passed. For canonical text that means either "{}" or a top
  // level that is not an object, and Complete tells the two apart.
  bool seen_object_ = false;
  bool general_ = false;
};

// Adds a separating comma unless this member comes straight after an opening brace, so out must
// already hold at least that brace.
void AppendMember(std::string& out, std::string_view name) {
  if (out.back() != '{') out.push_back(',');
  json::AppendString(out, name);
  out.push_back(':');
}

void TextMember(std::string& out, std::string_view name, std::string_view value) {
  AppendMember(out, name);
  json::AppendString(out, value);
}

void IntMember(std::string& out, std::string_view name, int64_t value) {
  AppendMember(out, name);
  fmt::format_to(std::back_inserter(out), "{}", value);
}

}  // namespace

base::Status DecodeManifest(std::string_view text, Manifest& out) {
  // Reset first, so that a member absent from this text cannot keep a value from an earlier
  // record.
  out = Manifest{};
  return json::Decode<Manifest>(text, kManifestFields, out);
}

base::Status DecodeAttestationLine(std::string_view text, AttestationLine& out) {
  out = AttestationLine{};
  return json::Decode<AttestationLine>(text, kAttestationLineFields, out);
}

base::Status DecodeStatement(std::string_view text, Statement& out) {
  out = Statement{};
  return json::Decode<Statement>(text, kStatementFields, out);
}

base::Status DecodeRowLine(std::string_view text, RowLine& out) {
  // The fields are cleared rather than the record replaced, so their buffers keep their capacity
  // across the many rows.
  out.id.clear();
  out.prev_hash.clear();
  out.hash.clear();
  return json::Decode<RowLine>(text, kRowLineFields, out);
}

base::Result<bool> CheckRowLine(std::string_view text, RowLine& out) {
  RowMembers members;
  // Text that is not canonical returns false before any decoding is done.
  if (!base::json::IsCanonical(text, members)) return false;
  // The views cannot stand for the decoded fields here, so the full decoder runs on the same text
  // and any error it gives is passed on.
  if (!members.Complete(text)) {
    if (auto st = DecodeRowLine(text, out); !st) return base::Fail(st.error());
    return true;
  }
  // assign reuses each string's capacity, so a row no longer than earlier ones allocates nothing.
  out.id.assign(members.id_);
  out.prev_hash.assign(members.prev_hash_);
  out.hash.assign(members.hash_);
  return true;
}

base::Result<std::string> ManifestSigningBytes(const Manifest& m) {
  // The record serialised in field order; Canonicalize then sorts the members.
  std::string out = "{";
  TextMember(out, "format", m.format);
  TextMember(out, "export_id", m.export_id);
  TextMember(out, "workspace_id", m.workspace_id);
  TextMember(out, "data_plane", m.data_plane);
  TextMember(out, "period_from", m.period_from);
  TextMember(out, "period_to", m.period_to);
  TextMember(out, "generated_at", m.generated_at);
  IntMember(out, "first_seq", m.first_seq);
  TextMember(out, "prev_signature", m.prev_signature);
  IntMember(out, "row_count", m.row_count);
  IntMember(out, "attestation_count", m.attestation_count);
  // When files is absent it is written as a null literal, so the signed form always has all
  // thirteen members. Otherwise each digest is written as a nested object holding bytes and
  // sha256.
  AppendMember(out, "files");
  if (!m.files) {
    out.append("null");
  } else {
    out.push_back('{');
    for (const auto& [name, d] : *m.files) {
      AppendMember(out, name);
      out.push_back('{');
      IntMember(out, "bytes", d.bytes);
      TextMember(out, "sha256", d.sha256);
      out.push_back('}');
    }
    out.push_back('}');
  }
  TextMember(out, "key_id", m.key_id);
  // The signature is left out: an empty one is omitted from the signed form.
  out.push_back('}');
  return base::json::Canonicalize(out);
}

}  // namespace av::archive
