/*
 * Writes test archives: gzip-compressed tar files holding manifest.json, attestations.jsonl,
 * README.md and rows.jsonl. A plan may name one fault from the tables, which breaks one thing or,
 * for those marked still sound, stretches a limit. Build passes over the rows once to get each
 * segment's digest and head, signs one Ed25519 statement per segment with each linking to the
 * signature before it, and then signs the manifest. WriteEntries passes over the same rows again
 * to stream rows.jsonl into a tar writer, and Out gzips that stream and can hold back its tail.
 * RowMaker produces identical rows on every pass, which is what keeps the two passes in agreement.
 * NextExport derives the plan of the following export.
 */
#include "support/archive_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <stdexcept>

#include <fmt/format.h>

namespace av::testing_support {
namespace {

// ---- small helpers of their own: hex, SHA-256, canonical JSON for known shapes ----

std::string Hex(const unsigned char* p, size_t n) {
  // Writes two lowercase hex digits per byte, high nibble first, so the byte 0x3f becomes "3f".
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(n * 2);
  for (size_t i = 0; i < n; i++) {
    out.push_back(kDigits[p[i] >> 4]);
    out.push_back(kDigits[p[i] & 15]);
  }
  return out;
}

// Used to put hex digests and signatures in upper case for the case-sensitivity faults.
std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Owns an OpenSSL digest context, which the destructor frees; copying is deleted so it is never
// freed twice. HexDigest finishes the digest and re-initialises the context, so one object can
// digest several inputs in turn, as Build does for each segment.
class Sha256 {
 public:
  Sha256() : ctx_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(ctx_); }
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(std::string_view s) { EVP_DigestUpdate(ctx_, s.data(), s.size()); }
  std::string HexDigest() {
    unsigned char md[32];
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_, md, &len);
    EVP_DigestInit_ex(ctx_, EVP_sha256(), nullptr);
    return Hex(md, len);
  }

 private:
  EVP_MD_CTX* ctx_;
};

// A JSON string in canonical form (RFC 8785 escapes).
std::string Str(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

// A JSON object of already-encoded values, written with its members sorted (member names
// here are ASCII, so byte order is the canonical order).
class Obj {
 public:
  Obj& Raw(std::string name, std::string value) {
    // Setting a name again replaces its value. The fault cases rely on this to overwrite a member
    // after its normal value is already in.
    members_[std::move(name)] = std::move(value);
    return *this;
  }
  Obj& Text(std::string name, std::string_view value) { return Raw(std::move(name), Str(value)); }
  Obj& Int(std::string name, int64_t value) { return Raw(std::move(name), std::to_string(value)); }
  Obj& Drop(const std::string& name) {
    members_.erase(name);
    return *this;
  }
  // std::map iterates in byte order of the names, which gives the sorted member order with no
  // separate sort step.
  std::string ToJSON() const {
    std::string out = "{";
    for (const auto& [k, v] : members_) {
      if (out.size() > 1) out.push_back(',');
      out += Str(k);
      out.push_back(':');
      out += v;
    }
    out.push_back('}');
    return out;
  }

 private:
  std::map<std::string, std::string> members_;
};

// Inserts a blank after the first colon: same JSON value, no longer canonical.
std::string AddSpace(std::string s) {
  size_t colon = s.find(':');
  if (colon != std::string::npos) s.insert(colon + 1, " ");
  return s;
}

// Every failure is thrown as an exception. WriteArchive catches it and returns the text as its
// error.
[[noreturn]] void Die(const std::string& what) {
  throw std::runtime_error("archive writer: " + what);
}

// ---- the fault table ----

const std::vector<FaultInfo> kFaults = {
    {"not-gzip", "the tar archive written without gzip"},
    {"truncated-gzip", "the last 4 bytes of the gzip trailer cut off"},
    {"gzip-cut-half", "the gzip stream cut off in the middle"},
    {"manifest-dir", "manifest.json written as a directory entry"},
    {"manifest-huge-header", "manifest.json's tar header claims 1 TiB"},
    {"rows-huge-header", "rows.jsonl's tar header claims 1 TiB"},
    {"junk-after-end", "text after the tar end marker, inside the gzip stream"},
    {"padding-after-end", "1 MiB of zero bytes after the tar end marker (still sound)"},
    {"zeros-after-end", "5 MiB of zero bytes after the tar end marker"},
    {"second-member", "a second gzip member of zero bytes after the archive's member"},
    {"empty-member", "an empty gzip member after the archive's member"},
    {"junk-after-gzip", "text after the end of the gzip stream"},
    {"old-style-headers",
     "every entry under an old-style header with a zero type flag (still sound)"},
    {"missing-readme", "README.md left out"},
    {"extra-entry", "a fifth entry after rows.jsonl"},
    {"readme-changed", "README.md changed after the manifest was signed"},
    {"manifest-trailing-newline", "manifest.json ends in a newline"},
    {"manifest-space", "manifest.json has a blank after a colon"},
    {"manifest-bad-int", "manifest first_seq written as a string"},
    {"unknown-format", "manifest format sorrelbay.audit-export/v2"},
    {"manifest-tampered", "manifest export_id changed after signing"},
    {"manifest-unknown-member", "an unsigned extra member in the manifest (still sound)"},
    {"manifest-at-limit", "manifest.json padded to exactly 1 MiB (still sound)"},
    {"manifest-over-limit", "manifest.json padded to 1 MiB + 1 byte"},
    {"attestation-count", "manifest attestation_count one too high"},
    {"attestations-digest-uppercase", "manifest lists the attestations digest in upper case"},
    {"readme-not-listed", "manifest files lack README.md"},
    {"row-count", "manifest row_count one too high"},
    {"rows-digest-wrong", "manifest lists the rows digest in upper case"},
    {"attestation-not-canonical", "attestation line 1 has a blank after a colon"},
    {"attestations-trailing-blank-line", "attestations.jsonl ends with an empty line"},
    {"attestation-bad-signature-type", "attestation line 1's signature is a number"},
    {"statement-bad-seq-type", "statement 1's seq is a string"},
    {"statement-unknown-type", "statement 1 has type sorrelbay.audit.attestation/v2"},
    {"statement-wrong-workspace", "statement 1 names workspace ws_other"},
    {"attestations-swapped", "attestation lines 1 and 2 swapped"},
    {"statement-1-names-previous", "statement 1 has a prev_signature"},
    {"statement-link-case", "statement 2's prev_signature in upper case"},
    {"statement-no-rows", "statement 2's row_count is 0"},
    {"statement-tampered", "statement 1's trigger changed after signing"},
    {"statement-other-key", "statement 1 signed with key id kid-other-0001"},
    {"statement-first-row-id", "statement 2 names another first row"},
    {"statement-last-row-id", "statement 1 names another last row"},
    {"row-not-canonical", "row 2 has a blank after a colon"},
    {"row-bad-id-type", "row 2's id is a number"},
    {"row-at-limit", "row 1 is 16 MiB - 1 bytes plus its newline (still sound)"},
    {"row-over-limit", "row 1 is 16 MiB bytes plus its newline"},
    {"row-deep-nesting", "row 1's payload nests arrays a million levels deep"},
    {"row-byte-flipped", "one byte of row 2 changed after attestation"},
    {"row-hash-changed", "row 2's hash changed after attestation"},
    {"head-hash-changed", "the hash of attestation 1's last row changed after attestation"},
    {"rows-truncated", "the last two rows left out"},
    {"row-extra", "one more row after the last attested one"},
    {"row-no-newline", "the last row without its newline"},
};

// Faults of a series rather than of one archive. NextExport applies each one to the plan of the
// following export.
const std::vector<FaultInfo> kLinkFaults = {
    {"series-workspace", "the next export is of workspace ws_other"},
    {"series-plane", "the next export is of the other data plane"},
    {"series-seq-gap", "one export of two rows left out between the two"},
    {"series-prev-signature", "the next export's prev_signature is a signature of something else"},
    {"series-prev-signature-case", "the next export's prev_signature in upper case"},
    {"series-row-link", "the next export's first row does not link to the last row before it"},
    {"series-overlap-differs",
     "the next export repeats the last attestation, covering one more row"},
};

// ---- rows ----

std::string RowTime(int64_t i) {
  // Row i is placed i seconds into the month. For example, row 3661 falls on day 1 at 01:01:01,
  // with a microsecond part of 3661*37 mod 1000000, which is 135457.
  int64_t secs = i;
  return fmt::format("2026-11-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}Z", 1 + secs / 86400,
                     secs / 3600 % 24, secs / 60 % 60, secs % 60, (i * 37) % 1000000);
}

// The line length the limit faults are sized against: a line of kLineLimit bytes plus its newline
// is the over-limit case, and one byte less is the at-limit case.
constexpr size_t kLineLimit = 16777216;

// Builds rows one after another; the same sequence every time it is run from the start.
class RowMaker {
 public:
  // prev_ starts at the plan's first_prev_hash and then becomes each row's hash, which chains the
  // rows. The plan is held by reference, so it must outlive the maker.
  explicit RowMaker(const ArchivePlan& plan) : plan_(plan), prev_(plan.first_prev_hash) {}

  // The line of row `i` (1-based, in order) as attested, and its hash.
  std::string Next(int64_t i, std::string* hash) {
    std::string pad(plan_.row_padding, 'x');
    // Row 1 is first built with empty padding to learn its base length. It is then padded so the
    // line is exactly kLineLimit - 1 or kLineLimit bytes. Padding changes the hash but not its
    // length, so the arithmetic holds.
    if (i == 1 && (plan_.fault == "row-at-limit" || plan_.fault == "row-over-limit")) {
      size_t want = plan_.fault == "row-at-limit" ? kLineLimit - 1 : kLineLimit;
      size_t base = Build(i, "", nullptr).size();
      pad.assign(want - base, 'x');
    }
    std::string line = Build(i, pad, hash);
    // The blank is added after hashing, so the hash is still that of the row's canonical form.
    if (i == 2 && plan_.fault == "row-not-canonical") line = AddSpace(line);
    // Because prev_ advances on every call, Next must be called with i = 1, 2, 3 and so on in
    // order.
    prev_ = *hash;
    return line;
  }

 private:
  // Hashes "row|" followed by the canonical object without its hash member, then adds the hash
  // member. The hash therefore covers prev_hash, which links each row to the one before it.
  std::string Build(int64_t i, const std::string& pad, std::string* hash) {
    const int64_t r = plan_.first_row + i - 1;  // the row's place in the workspace's chain
    Obj o;
    o.Text("action", r % 3 == 0 ? "post.schedule" : "post.publish")
        .Text("actor_id", fmt::format("usr_{:04d}", r % 17))
        .Text("created_at", RowTime(r))
        .Text("id", RowId(r))
        .Text("prev_hash", prev_)
        .Text("workspace_id", plan_.workspace_id);
    // A payload of a million "[" followed by a million "]": valid JSON, nested a million levels
    // deep.
    if (i == 1 && plan_.fault == "row-deep-nesting") {
      o.Raw("payload", std::string(1000000, '[') + std::string(1000000, ']'));
    } else {
      o.Raw("payload", Obj().Int("n", r).Text("note", pad).ToJSON());
    }
    if (plan_.nested_metadata) o.Raw("metadata", Metadata(i));
    // The id becomes a number before hashing, so the hash matches the line as written.
    if (i == 2 && plan_.fault == "row-bad-id-type") o.Raw("id", "2");
    std::string h = Sha256HexOf("row|" + o.ToJSON());
    if (hash != nullptr) *hash = h;
    return o.Text("hash", h).ToJSON();
  }

  // Row metadata of several levels. The fractional numbers are multiples of 1/8 and 1/1024,
  // whose shortest decimal form is exact, so they are written here as that form.
  static std::string Metadata(int64_t i) {
    const std::string ratio = fmt::format("{}", static_cast<double>(i % 4096) / 1024);
    const std::string score = fmt::format("{}", static_cast<double>(i % 100000) / 8);
    const std::string client = Obj()
                                   .Text("ip", fmt::format("203.0.113.{}", i % 250))
                                   .Text("user_agent", "scheduler/3.4")
                                   .ToJSON();
    // The post id is the product shown, taken modulo 2^32 and printed as 8 hex digits, so it
    // varies from row to row.
    const std::string post =
        Obj()
            .Text("id", fmt::format("pst_{:08x}", i * 2654435761 % 4294967296))
            .Raw("channels", i % 2 == 0 ? R"(["bluesky","mastodon"])" : R"(["linkedin"])")
            .Raw("ratio", ratio)
            .Raw("score", score)
            .Raw("tags", Obj().Raw("count", std::to_string(i % 7)).ToJSON())
            .ToJSON();
    return Obj().Raw("client", client).Raw("post", post).ToJSON();
  }

  const ArchivePlan& plan_;
  std::string prev_;
};

// The row lines as written: attested lines with the after-attestation faults applied.
// Calls `emit` for each chunk of rows.jsonl; returns the row lines' count as attested.
void ForEachWrittenChunk(
    const ArchivePlan& plan, int64_t total,
    const std::function<void(std::string_view attested_line, const std::string& written)>& emit) {
  // A fresh RowMaker starts again from the plan, so every call gives the same rows as the other
  // passes.
  RowMaker rows(plan);
  const std::string& f = plan.fault;
  int64_t last = total;
  // Under rows-truncated the last two rows are still made and passed on with their attested line;
  // only their written text is empty. Digests and counts still cover them. With 5 rows, for
  // example, rows 4 and 5 are written as nothing.
  if (f == "rows-truncated") last = std::max<int64_t>(0, total - 2);
  // This is the last row of the first segment, which is attestation 1's head. With no segments it
  // is 0 and never matches any row.
  int64_t first_segment_end = plan.segments.empty() ? 0 : plan.segments.front();
  for (int64_t i = 1; i <= total; i++) {
    std::string hash;
    std::string line = rows.Next(i, &hash);
    std::string written = line;
    if (i == 2 && f == "row-byte-flipped") {
      size_t at = written.find("usr_");
      // Toggles the digit after the first "usr_" between 9 and 8, so the byte differs whatever it
      // was.
      written[at + 4] = written[at + 4] == '9' ? '8' : '9';
    }
    if ((i == 2 && f == "row-hash-changed") ||
        (i == first_segment_end && f == "head-hash-changed")) {
      size_t at = written.find("\"hash\":\"") + 8;
      // The leading quote in the search keeps it from matching inside "prev_hash". Offset 8 skips
      // past "hash":" to the first hex digit, which is toggled between f and e.
      written[at] = written[at] == 'f' ? 'e' : 'f';
    }
    if (i > last)
      written.clear();
    else if (!(i == total && f == "row-no-newline"))
      written.push_back('\n');
    emit(line, written);
  }
  // The extra row continues the chain from the last row. It is passed with an empty attested line,
  // which Build uses to keep it out of every segment.
  if (f == "row-extra") {
    std::string hash;
    emit("", rows.Next(total + 1, &hash) + "\n");
  }
}

// ---- statements, attestations, manifest ----

struct Segment {
  int64_t seq = 0;
  int64_t rows = 0;
  std::string first_id, last_id, first_at, last_at, head_hash, digest;
};

struct Built {
  std::string manifest;
  std::string attestations;
  std::string readme;
  int64_t rows_size = 0;  // rows.jsonl as written
  int64_t total_rows = 0;
  std::string last_signature;  // of the last attestation line; the one before without any
  std::string last_row_hash;   // of the last row; the first prev_hash without rows
};

std::string Readme(const ArchivePlan& plan) {
  return fmt::format(
      "# Audit export {}\n\nWorkspace {} ({}), rows from {} to {}.\n\n"
      "Check this archive offline with `audit-verify --archive FILE`.\n",
      plan.export_id, plan.workspace_id, plan.data_plane, plan.period_from, plan.period_to);
}

Built Build(const ArchivePlan& plan) {
  const std::string& f = plan.fault;
  Built b;
  // total_rows is the sum of the planned segment sizes.
  for (int64_t n : plan.segments) b.total_rows += n;

  // Pass one over the rows: segment digests and head hashes as attested, and the whole
  // entry as attested (what the exporter lists in the manifest).
  std::vector<Segment> segs;
  // `whole` digests every attested line of every segment, for the manifest's rows.jsonl entry.
  // `seg` is re-initialised by HexDigest at the end of each segment.
  Sha256 whole, seg;
  // whole_size counts attested bytes and written_size counts the bytes as written. They differ
  // under the faults applied after attestation: the tar header uses written_size, while the
  // manifest lists whole_size.
  int64_t whole_size = 0, written_size = 0;
  {
    size_t s = 0;
    int64_t in_seg = 0;
    int64_t i = 0;
    // Adds 0-row segments at the current position, both before the first row and after each
    // segment closes. Segments {2, 0, 3}, for example, give three attestations with an empty one
    // in the middle.
    auto empty_segments = [&] {
      while (s < plan.segments.size() && plan.segments[s] == 0) {
        segs.emplace_back();
        segs.back().seq = plan.first_seq + static_cast<int64_t>(s);
        segs.back().digest = Sha256HexOf("");
        s++;
      }
    };
    empty_segments();
    ForEachWrittenChunk(plan, b.total_rows, [&](std::string_view line, const std::string& written) {
      written_size += static_cast<int64_t>(written.size());
      if (line.empty()) return;  // the extra row is no part of any segment
      i++;
      // in_seg is 0 when this row starts a new segment.
      if (in_seg == 0) {
        segs.emplace_back();
        segs.back().seq = plan.first_seq + static_cast<int64_t>(s);
        segs.back().first_id = RowId(plan.first_row + i - 1);
        segs.back().first_at = RowTime(plan.first_row + i - 1);
      }
      Segment& cur = segs.back();
      // Reads the hash back out of the attested line. The last row read leaves the segment's
      // head_hash.
      size_t at = line.find("\"hash\":\"");
      cur.head_hash = std::string(line.substr(at + 8, 64));
      cur.rows++;
      cur.last_id = RowId(plan.first_row + i - 1);
      cur.last_at = RowTime(plan.first_row + i - 1);
      seg.Update(line);
      seg.Update("\n");
      whole.Update(line);
      whole.Update("\n");
      whole_size += static_cast<int64_t>(line.size()) + 1;
      // When the segment reaches its planned count, its digest is closed and the next planned
      // segment begins.
      if (++in_seg == plan.segments[s]) {
        cur.digest = seg.HexDigest();
        in_seg = 0;
        s++;
        empty_segments();
      }
    });
  }
  b.rows_size = written_size;
  std::string rows_digest = whole.HexDigest();

  // Statements, signed in order, each linking to the signature before it.
  std::string prev_sig = plan.prev_signature;
  // A plan that starts after seq 1 and gives no prev_signature gets one by signing a text naming
  // seq first_seq - 1. At seq 1 it stays empty.
  if (prev_sig.empty() && plan.first_seq > 1) {
    prev_sig = plan.statement_key.SignHex(
        fmt::format("attestation {} of {}", plan.first_seq - 1, plan.workspace_id));
  }
  // Saved before the loop advances prev_sig, because the manifest names the signature that comes
  // before the first statement.
  const std::string manifest_prev = prev_sig;
  std::vector<std::string> lines;
  for (size_t n = 0; n < segs.size(); n++) {
    const Segment& sg = segs[n];
    Obj st;
    // Triggers alternate by position: the first statement, third statement and so on are
    // "schedule", the others "row-threshold". issued_at moves one day per statement from
    // first_issued_day and is capped at day 28.
    st.Text("type", "sorrelbay.audit.attestation/v1")
        .Text("workspace_id", plan.workspace_id)
        .Text("data_plane", plan.data_plane)
        .Int("seq", sg.seq)
        .Text("trigger", n % 2 == 0 ? "schedule" : "row-threshold")
        .Text("first_row_id", sg.first_id)
        .Text("last_row_id", sg.last_id)
        .Text("first_row_at", sg.first_at)
        .Text("last_row_at", sg.last_at)
        .Int("row_count", sg.rows)
        .Text("head_hash", sg.head_hash)
        .Text("rows_digest", sg.digest)
        .Text("prev_signature", prev_sig)
        .Text("issued_at",
              fmt::format("2026-11-{:02d}T23:00:00Z",
                          std::min<int64_t>(28, plan.first_issued_day + static_cast<int64_t>(n))))
        .Text("key_id", plan.statement_key.key_id);
    // A copy, so statement-other-key can swap the key for this one statement without touching the
    // plan.
    SigningKey key = plan.statement_key;
    // These changes are made before signing, so each signature is valid over the altered statement
    // and only the content is wrong.
    if (n == 0) {
      if (f == "statement-bad-seq-type") st.Raw("seq", Str(std::to_string(sg.seq)));
      if (f == "statement-unknown-type") st.Text("type", "sorrelbay.audit.attestation/v2");
      if (f == "statement-wrong-workspace") st.Text("workspace_id", "ws_other");
      if (f == "statement-1-names-previous") st.Text("prev_signature", std::string(128, 'a'));
      if (f == "statement-last-row-id") st.Text("last_row_id", RowId(999999));
      if (f == "statement-other-key") {
        key = SigningKey::FromName("kid-other-0001", "another key");
        st.Text("key_id", key.key_id);
      }
    }
    if (n == 1) {
      if (f == "statement-link-case") st.Text("prev_signature", Upper(prev_sig));
      if (f == "statement-no-rows") st.Int("row_count", 0);
      if (f == "statement-first-row-id") st.Text("first_row_id", RowId(999999));
    }
    std::string text = st.ToJSON();
    // The signature covers the statement's canonical text. statement-tampered changes the trigger
    // only after this, so that signature no longer matches.
    std::string sig = key.SignHex(text);
    if (n == 0 && f == "statement-tampered") text = st.Text("trigger", "manual").ToJSON();
    Obj line;
    line.Raw("statement", text).Text("signature", sig);
    // The signature becomes a number after it was computed, inside an otherwise valid line.
    if (n == 0 && f == "attestation-bad-signature-type") line.Raw("signature", "7");
    std::string l = line.ToJSON();
    if (n == 0 && f == "attestation-not-canonical") l = AddSpace(l);
    lines.push_back(l);
    // The next statement links to this signature, even when a fault has been applied to this one.
    prev_sig = sig;
  }
  b.last_signature = prev_sig;
  // Stays first_prev_hash when no segment has rows; otherwise it becomes the head of the last
  // segment that has rows. Continue uses it to link the following export.
  b.last_row_hash = plan.first_prev_hash;
  for (const Segment& sg : segs) {
    if (sg.rows > 0) b.last_row_hash = sg.head_hash;
  }
  // The swap comes after signing, so each line still carries a valid signature but the order is
  // wrong.
  if (f == "attestations-swapped" && lines.size() >= 2) std::swap(lines[0], lines[1]);
  for (const auto& l : lines) b.attestations += l + "\n";
  if (f == "attestations-trailing-blank-line") b.attestations += "\n";

  b.readme = Readme(plan);

  // The manifest, signed over its canonical form without the signature.
  auto digest = [](std::string_view data) {
    return Obj()
        .Int("bytes", static_cast<int64_t>(data.size()))
        .Text("sha256", Sha256HexOf(data))
        .ToJSON();
  };
  Obj files;
  files.Raw("attestations.jsonl", digest(b.attestations))
      .Raw("README.md", digest(b.readme))
      .Raw("rows.jsonl", Obj().Int("bytes", whole_size).Text("sha256", rows_digest).ToJSON());
  if (f == "attestations-digest-uppercase") {
    files.Raw("attestations.jsonl", Obj()
                                        .Int("bytes", static_cast<int64_t>(b.attestations.size()))
                                        .Text("sha256", Upper(Sha256HexOf(b.attestations)))
                                        .ToJSON());
  }
  if (f == "rows-digest-wrong") {
    files.Raw("rows.jsonl",
              Obj().Int("bytes", whole_size).Text("sha256", Upper(rows_digest)).ToJSON());
  }
  if (f == "readme-not-listed") files.Drop("README.md");
  Obj m;
  m.Text("format",
         f == "unknown-format" ? "sorrelbay.audit-export/v2" : "sorrelbay.audit-export/v1")
      .Text("export_id", plan.export_id)
      .Text("workspace_id", plan.workspace_id)
      .Text("data_plane", plan.data_plane)
      .Text("period_from", plan.period_from)
      .Text("period_to", plan.period_to)
      .Text("generated_at", plan.generated_at)
      .Int("first_seq", plan.first_seq)
      .Text("prev_signature", manifest_prev)
      .Int("row_count", b.total_rows + (f == "row-count" ? 1 : 0))
      .Int("attestation_count",
           static_cast<int64_t>(segs.size()) + (f == "attestation-count" ? 1 : 0))
      .Raw("files", files.ToJSON())
      .Text("key_id", plan.manifest_key.key_id);
  if (f == "manifest-bad-int") m.Raw("first_seq", Str(std::to_string(plan.first_seq)));
  // Members set after this point are outside the signature: manifest-tampered changes a signed
  // member, while the comment and padding members are new and unsigned.
  std::string sig = plan.manifest_key.SignHex(m.ToJSON());
  m.Text("signature", sig);
  if (f == "manifest-tampered") m.Text("export_id", plan.export_id + "-copy");
  if (f == "manifest-unknown-member") m.Text("comment", "not covered by the signature");
  if (f == "manifest-at-limit" || f == "manifest-over-limit") {
    size_t want = 1048576 + (f == "manifest-over-limit" ? 1 : 0);
    // base is the length with an empty padding member. Adding want - base bytes of padding makes
    // the manifest exactly 1048576 or 1048577 bytes long.
    size_t base = m.Text("padding", "").ToJSON().size();
    m.Text("padding", std::string(want - base, 'p'));
  }
  b.manifest = m.ToJSON();
  // These changes apply to the serialised text, after signing, so the signed members are
  // untouched.
  if (f == "manifest-trailing-newline") b.manifest += "\n";
  if (f == "manifest-space") b.manifest = AddSpace(b.manifest);
  // The README's digest is already in the signed manifest, so this appended text no longer matches
  // it.
  if (f == "readme-changed") b.readme += "Changed after signing.\n";
  return b;
}

// ---- output: gzip over a FILE*, tar by libarchive or by raw headers ----

class Out {
 public:
  // windowBits 16 + MAX_WBITS makes zlib write a gzip wrapper, not a zlib one. With gzip off,
  // bytes pass straight to Emit. Write errors are recorded and reported only by Close.
  Out(std::FILE* f, bool gzip, int level, size_t cut_tail) : f_(f), gzip_(gzip), cut_(cut_tail) {
    if (gzip_) {
      if (deflateInit2(&z_, level, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        Die("deflateInit2");
    }
  }
  ~Out() {
    if (gzip_) deflateEnd(&z_);
  }
  // Input is only queued and pumped with Z_NO_FLUSH; the stream is finished once, in Close.
  void Write(std::string_view data) {
    if (!gzip_) return Emit(data);
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z_.avail_in = static_cast<uInt>(data.size());
    Pump(Z_NO_FLUSH);
  }
  void Close() {
    if (gzip_) Pump(Z_FINISH);
    if (!ok_) Die("write failed");
  }

 private:
  // Runs deflate into a 64 KiB buffer. With Z_FINISH it runs until Z_STREAM_END; otherwise it runs
  // until all input is taken and the buffer was left with room, meaning deflate has no more to
  // give.
  void Pump(int flush) {
    unsigned char buf[64 * 1024];
    for (;;) {
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      int rc = deflate(&z_, flush);
      Emit(std::string_view(reinterpret_cast<char*>(buf), sizeof buf - z_.avail_out));
      if (flush == Z_FINISH ? rc == Z_STREAM_END : (z_.avail_in == 0 && z_.avail_out != 0)) break;
      // Z_BUF_ERROR only means no progress was possible on this call, so it is not treated as an
      // error.
      if (rc != Z_OK && rc != Z_BUF_ERROR) Die("deflate");
    }
  }
  // Writes `data`, holding back the last cut_ bytes of the whole stream, which are dropped.
  void Emit(std::string_view data) {
    held_.append(data);
    // With cut_ 4, each call writes all but the last 4 bytes held. At Close those 4 bytes stay in
    // held_ and are never written, which cuts off the end of the gzip trailer.
    if (held_.size() > cut_) {
      size_t n = held_.size() - cut_;
      if (std::fwrite(held_.data(), 1, n, f_) != n) ok_ = false;
      held_.erase(0, n);
    }
  }

  std::FILE* f_;
  bool gzip_;
  size_t cut_;
  z_stream z_{};
  std::string held_;
  bool ok_ = true;
};

// type '0' is a regular file, '5' a directory, and '\0' an old-style regular header.
struct EntryPlan {
  std::string name;
  char type = '0';
  int64_t claimed = -1;  // header size when it differs from the content
};

// A ustar (or old-style, with type flag zero and no magic) header.
std::string RawHeader(const std::string& name, int64_t size, char type) {
  std::string h(512, '\0');
  // The name field holds 100 bytes, and longer names are cut to that.
  std::memcpy(h.data(), name.data(), std::min<size_t>(name.size(), 100));
  std::memcpy(h.data() + 100, "0000644", 7);
  std::memcpy(h.data() + 108, "0000000", 7);
  std::memcpy(h.data() + 116, "0000000", 7);
  // Eleven octal digits hold up to 8^11 - 1, just under 1 << 33. Larger sizes, such as the 1 TiB
  // claims, use base-256 instead: the first byte's top bit is set, and the value is stored
  // big-endian in bytes 128 to 135, the end of the 12-byte field.
  if (size < (int64_t{1} << 33)) {
    std::string oct = fmt::format("{:011o}", size);
    std::memcpy(h.data() + 124, oct.data(), 11);
  } else {
    // Base-256 size for values octal cannot hold.
    h[124] = static_cast<char>(0x80);
    for (int i = 0; i < 8; i++) h[135 - i] = static_cast<char>((size >> (8 * i)) & 0xff);
  }
  std::memcpy(h.data() + 136, "15000000000", 11);
  h[156] = type;
  // Old-style headers carry no magic. The ustar magic and version go in only when a type flag is
  // set.
  if (type != '\0') {
    std::memcpy(h.data() + 257, "ustar", 6);
    std::memcpy(h.data() + 263, "00", 2);
  }
  // The checksum is the byte sum of the header with its own field counted as eight blanks. It is
  // written as six octal digits, a NUL and a blank.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::string chk = fmt::format("{:06o}", sum);
  std::memcpy(h.data() + 148, chk.data(), 6);
  h[154] = '\0';
  h[155] = ' ';
  return h;
}

// Writes headers and data itself, which lets a header claim a size that differs from the data
// actually written. Each entry is padded to a 512-byte boundary, and the archive ends with two
// zero blocks.
class RawTar {
 public:
  explicit RawTar(Out& out) : out_(out) {}
  void Begin(const EntryPlan& e, int64_t size) {
    out_.Write(RawHeader(e.name, e.claimed >= 0 ? e.claimed : size, e.type));
    written_ = 0;
  }
  void Data(std::string_view d) {
    out_.Write(d);
    written_ += static_cast<int64_t>(d.size());
  }
  void End() {
    // For example, 700 bytes of data get 324 zeros, which fill the entry out to 1024 bytes.
    if (written_ % 512 != 0) out_.Write(std::string(512 - written_ % 512, '\0'));
  }
  void Finish() { out_.Write(std::string(1024, '\0')); }

 private:
  Out& out_;
  int64_t written_ = 0;
};

class LibTar {
 public:
  // libarchive writes pax-restricted headers and its own blocking. Each output block goes to Out
  // through the callback, which reports every byte as taken. `out` is the callback's data pointer,
  // so it must outlive this writer.
  explicit LibTar(Out& out) : a_(archive_write_new()) {
    archive_write_set_format_pax_restricted(a_);
    auto cb = [](struct archive*, void* self, const void* buf, size_t n) -> la_ssize_t {
      static_cast<Out*>(self)->Write(std::string_view(static_cast<const char*>(buf), n));
      return static_cast<la_ssize_t>(n);
    };
    if (archive_write_open(a_, &out, nullptr, cb, nullptr) != ARCHIVE_OK)
      Die(archive_error_string(a_));
  }
  ~LibTar() { archive_write_free(a_); }
  void Begin(const EntryPlan& e, int64_t size) {
    struct archive_entry* en = archive_entry_new();
    archive_entry_set_pathname(en, e.name.c_str());
    archive_entry_set_filetype(en, AE_IFREG);
    archive_entry_set_perm(en, 0644);
    archive_entry_set_size(en, size);
    // A fixed mtime, so no entry depends on the clock.
    archive_entry_set_mtime(en, 1796198400, 0);
    if (archive_write_header(a_, en) != ARCHIVE_OK) Die(archive_error_string(a_));
    archive_entry_free(en);
  }
  void Data(std::string_view d) {
    // Empty chunks are skipped, and a short write is an error.
    if (!d.empty() &&
        archive_write_data(a_, d.data(), d.size()) != static_cast<la_ssize_t>(d.size())) {
      Die(archive_error_string(a_));
    }
  }
  void End() { archive_write_finish_entry(a_); }
  void Finish() {
    if (archive_write_close(a_) != ARCHIVE_OK) Die(archive_error_string(a_));
  }

 private:
  struct archive* a_;
};

// Writes the entries in a fixed order: manifest, attestations, README, then rows, with either tar
// writer. rows.jsonl is regenerated by a second pass over the rows and handed over in batches of
// at least 256 KiB.
template <class Tar>
void WriteEntries(const ArchivePlan& plan, const Built& b, Tar& tar) {
  const std::string& f = plan.fault;
  auto small = [&](EntryPlan e, const std::string& data) {
    tar.Begin(e, static_cast<int64_t>(data.size()));
    // A directory entry gets no data, so its header is the whole entry.
    if (e.type == '0' || e.type == '\0') tar.Data(data);
    tar.End();
  };
  const char reg = f == "old-style-headers" ? '\0' : '0';
  EntryPlan manifest{"manifest.json", reg};
  if (f == "manifest-dir") manifest.type = '5';
  if (f == "manifest-huge-header") manifest.claimed = int64_t{1} << 40;
  small(manifest, b.manifest);
  if (f == "manifest-huge-header") return;  // what follows would only be read as content
  small(EntryPlan{"attestations.jsonl", reg}, b.attestations);
  if (f != "missing-readme") small(EntryPlan{"README.md", reg}, b.readme);
  EntryPlan rows{"rows.jsonl", reg};
  if (f == "rows-huge-header") rows.claimed = int64_t{1} << 40;
  // The header size is written_size, the bytes actually emitted, so the entry matches its content
  // unless a huge claim replaces that size.
  tar.Begin(rows, b.rows_size);
  std::string batch;
  ForEachWrittenChunk(plan, b.total_rows, [&](std::string_view, const std::string& written) {
    batch += written;
    if (batch.size() >= 256 * 1024) {
      tar.Data(batch);
      batch.clear();
    }
  });
  // Sends what remains after the last full batch.
  tar.Data(batch);
  tar.End();
  // After a 1 TiB claim, anything further would be read as that entry's content, so the archive
  // stops here without an end marker.
  if (f == "rows-huge-header") return;
  if (f == "extra-entry") small(EntryPlan{"notes.txt", '0'}, "not part of the export\n");
  tar.Finish();
}

// Only these faults need headers that libarchive would not write; every other plan goes through
// LibTar.
bool NeedsRawTar(const std::string& f) {
  return f == "manifest-dir" || f == "manifest-huge-header" || f == "rows-huge-header" ||
         f == "old-style-headers";
}

}  // namespace

// The seed is the SHA-256 of `name`, so the same name always gives the same key.
SigningKey SigningKey::FromName(std::string key_id, std::string_view name) {
  std::string digest = Sha256HexOf(name);
  return FromSeedHex(std::move(key_id), digest);
}

// Parses the 64 hex digits into the 32-byte Ed25519 seed, two digits per byte.
SigningKey SigningKey::FromSeedHex(std::string key_id, std::string_view seed_hex) {
  if (seed_hex.size() != 64) Die("seed must be 64 hex digits");
  std::string seed;
  for (size_t i = 0; i < 64; i += 2) {
    seed.push_back(static_cast<char>(std::stoi(std::string(seed_hex.substr(i, 2)), nullptr, 16)));
  }
  return SigningKey{std::move(key_id), std::move(seed)};
}

std::string SigningKey::PublicHex() const {
  // Builds the key from the raw seed and takes its raw public half as 32 bytes, returned as hex.
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  if (k == nullptr) Die("bad Ed25519 seed");
  unsigned char pub[32];
  size_t len = sizeof pub;
  EVP_PKEY_get_raw_public_key(k, pub, &len);
  EVP_PKEY_free(k);
  return Hex(pub, len);
}

std::string SigningKey::SignHex(std::string_view message) const {
  EVP_PKEY* k = EVP_PKEY_new_raw_private_key(
      EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.data()), seed.size());
  if (k == nullptr) Die("bad Ed25519 seed");
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  size_t len = sizeof sig;
  // Ed25519 signs the message itself, so no digest is given to the init call and EVP_DigestSign
  // signs in one step. The 64-byte signature comes back as 128 hex digits.
  if (EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, k) != 1 ||
      EVP_DigestSign(ctx, sig, &len, reinterpret_cast<const unsigned char*>(message.data()),
                     message.size()) != 1) {
    Die("Ed25519 signing failed");
  }
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(k);
  return Hex(sig, len);
}

const std::vector<FaultInfo>& Faults() { return kFaults; }

bool KnownFault(std::string_view name) {
  // An empty name means no fault, that is, a sound archive.
  if (name.empty()) return true;
  return std::any_of(kFaults.begin(), kFaults.end(),
                     [&](const FaultInfo& f) { return f.name == name; });
}

const std::vector<FaultInfo>& LinkFaults() { return kLinkFaults; }

bool KnownLinkFault(std::string_view name) {
  if (name.empty()) return true;
  return std::any_of(kLinkFaults.begin(), kLinkFaults.end(),
                     [&](const FaultInfo& f) { return f.name == name; });
}

namespace {

// The sound plan that starts right after `prev` ends.
ArchivePlan Continue(const ArchivePlan& prev) {
  ArchivePlan sound = prev;
  // The fault is cleared before building, so the following export links to what a sound prev would
  // have produced.
  sound.fault.clear();
  Built b = Build(sound);
  ArchivePlan next = sound;
  // With prev.first_seq 1 and segments {3, 2}, next starts at seq 3 and at row prev.first_row + 5,
  // and its issue days start two later.
  next.first_seq = prev.first_seq + static_cast<int64_t>(prev.segments.size());
  next.prev_signature = b.last_signature;
  next.first_row = prev.first_row + b.total_rows;
  next.first_prev_hash = b.last_row_hash;
  next.first_issued_day = prev.first_issued_day + static_cast<int64_t>(prev.segments.size());
  return next;
}

}  // namespace

// Applies the link fault to the plan of the following export; with no fault, that plan is returned
// as it is.
ArchivePlan NextExport(const ArchivePlan& prev, std::string_view link_fault) {
  if (!KnownLinkFault(link_fault)) Die("unknown link fault " + std::string(link_fault));
  // Builds an export of one 2-row segment right after prev that is never written, and returns the
  // export after it. Seq, rows and signatures all skip that one export.
  if (link_fault == "series-seq-gap") {
    ArchivePlan missing = Continue(prev);
    missing.segments = {2};
    ArchivePlan next = Continue(missing);
    next.segments = prev.segments;
    return next;
  }
  // Continues from prev without its last segment, so next starts at that segment's seq and first
  // row. Its first segment is made one row longer than prev's last. With prev segments {4, 2},
  // next has {3, 2}: its first attestation covers prev's last 2 rows plus one more.
  if (link_fault == "series-overlap-differs") {
    if (prev.segments.empty()) Die("an overlap needs an attestation to repeat");
    ArchivePlan before_last = prev;
    before_last.segments.pop_back();
    ArchivePlan next = Continue(before_last);
    next.segments = prev.segments;
    next.segments.front() = prev.segments.back() + 1;
    return next;
  }
  ArchivePlan next = Continue(prev);
  if (link_fault == "series-workspace") next.workspace_id = "ws_other";
  if (link_fault == "series-plane")
    next.data_plane = prev.data_plane == "live" ? "sandbox" : "live";
  if (link_fault == "series-prev-signature")
    next.prev_signature = prev.statement_key.SignHex("something else");
  if (link_fault == "series-prev-signature-case") next.prev_signature = Upper(next.prev_signature);
  if (link_fault == "series-row-link") {
    // Toggles the first hex digit of the hash the next export's first row links to, between f and
    // e.
    char& c = next.first_prev_hash.front();
    c = c == 'f' ? 'e' : 'f';
  }
  return next;
}

std::string Sha256HexOf(std::string_view data) {
  Sha256 h;
  h.Update(data);
  return h.HexDigest();
}

// "row_" followed by the number zero-padded to at least 8 digits, so 42 gives row_00000042.
std::string RowId(int64_t i) { return fmt::format("row_{:08d}", i); }

bool WriteArchive(const ArchivePlan& plan, std::FILE* out, std::string* error) {
  try {
    // The plan is checked first. Any Die inside the try block is caught below, its text stored in
    // *error, and false returned.
    if (!KnownFault(plan.fault)) Die("unknown fault " + plan.fault);
    for (int64_t n : plan.segments) {
      if (n < 0) Die("a segment cannot hold fewer than 0 rows");
    }
    // Writes the first half of a sound archive's bytes. Those bytes are made in memory by a nested
    // call with the fault cleared.
    if (plan.fault == "gzip-cut-half") {
      ArchivePlan whole = plan;
      whole.fault.clear();
      std::string bytes = ArchiveBytes(whole);
      size_t half = bytes.size() / 2;
      if (std::fwrite(bytes.data(), 1, half, out) != half) Die("write failed");
      return true;
    }
    Built b = Build(plan);
    // Compressed unless the fault is not-gzip. truncated-gzip holds back the last 4 bytes of the
    // stream.
    Out sink(out, plan.fault != "not-gzip", plan.gzip_level,
             plan.fault == "truncated-gzip" ? 4 : 0);
    if (NeedsRawTar(plan.fault)) {
      RawTar tar(sink);
      WriteEntries(plan, b, tar);
    } else {
      LibTar tar(sink);
      WriteEntries(plan, b, tar);
    }
    // What follows the tar end marker: inside the gzip stream, in a member of its own, or
    // after the gzip stream.
    const std::string& f = plan.fault;
    if (f == "junk-after-end") sink.Write("not padding\n");
    if (f == "padding-after-end") sink.Write(std::string(1 << 20, '\0'));
    if (f == "zeros-after-end") sink.Write(std::string(5 << 20, '\0'));
    // Close finishes the gzip stream and writes all but any held-back tail. Anything written after
    // this lies outside the first gzip member.
    sink.Close();
    if (f == "second-member" || f == "empty-member") {
      // A second Out starts a fresh gzip member in the same file, holding either 512 zero bytes or
      // nothing.
      Out member(out, true, plan.gzip_level, 0);
      if (f == "second-member") member.Write(std::string(512, '\0'));
      member.Close();
    }
    if (f == "junk-after-gzip" && std::fputs("junk", out) < 0) Die("write failed");
    return true;
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
}

std::string ArchiveBytes(const ArchivePlan& plan) {
  char* buf = nullptr;
  size_t len = 0;
  // open_memstream gives a FILE* whose buffer and length become valid once it is closed. The
  // buffer is copied and freed before any error is thrown.
  std::FILE* f = open_memstream(&buf, &len);
  std::string error;
  bool ok = WriteArchive(plan, f, &error);
  std::fclose(f);
  std::string bytes(buf, len);
  std::free(buf);
  if (!ok) throw std::runtime_error(error);
  return bytes;
}

std::string WriteArchiveFile(const ArchivePlan& plan, const std::string& dir,
                             const std::string& name) {
  std::string path = dir + "/" + name;
  // The archive is built in memory first, so a plan that fails throws before any file is created.
  std::string bytes = ArchiveBytes(plan);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot create " + path);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
  return path;
}

}  // namespace av::testing_support
