#include "cli/series_command.h"

#include <algorithm>
#include <expected>
#include <optional>
#include <sstream>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "archive/series.h"
#include "base/text.h"
#include "cli/archive_command.h"
#include "cli/failure.h"
#include "cli/report.h"

namespace av::cli {
namespace {

// "a..b" for the attestations of a verified archive, or "none".
std::string AttestationRange(const archive::Report& r) {
  if (r.Segments.empty()) return "none";
  return fmt::format("{}..{}", r.Segments.front().Seq, r.Segments.back().Seq);
}

// What the report says of a link that held.
std::string ProvedLink(const archive::SeriesEnd& prev, const std::string& name,
                       const archive::Report& next) {
  auto e = [](std::string_view text) { return base::EscapeControls(text); };
  std::string line = fmt::format("  {} then {}: ", e(prev.name), e(name));
  if (next.Segments.empty()) {
    line += "the second holds no attestation and starts where the first ends";
  } else {
    line += fmt::format("attestation {} follows attestation {}", next.Segments.front().Seq,
                        prev.last_seq);
  }
  if (next.Rows > 0 && !prev.last_row_hash.empty()) {
    line += fmt::format(", row {} follows row {}", e(next.Segments.front().FirstRowID),
                        e(prev.last_row_id));
  }
  return line + "\n";
}

// What is kept of the series while its archives are read one after another.
struct SeriesState {
  std::optional<archive::SeriesEnd> prev;       // end of the last verified archive, if it linked
  std::vector<std::string> exports;             // one summary line per archive
  std::vector<std::string> links;               // one line per link proved
  std::vector<base::json::Value> exports_json;  // in the JSON form: each archive's fields
  std::vector<base::json::Value> links_json;    // in the JSON form: each link proved
  std::string workspace_id, data_plane;
  int64_t rows = 0;
  size_t segments = 0;
  std::optional<archive::SegmentReport> first_segment;  // of the series
  std::optional<std::string> first_prev_hash;           // of the series' first row
  std::optional<archive::SegmentReport> last_segment;   // of the series
  bool dev_key = false;
};

// What a verified series proves.
std::vector<Statement> SeriesProves() {
  return {{"Each export above verifies on its own, exactly as with --archive alone, and each",
           "continues the one before it: the attestations run on without a gap or a repeat,",
           "each linked to the signature of the one before, and the rows link across every",
           "boundary between two exports."}};
}

// What a verified series leaves unproved: its two open ends, and the per-row HMAC.
std::vector<Statement> SeriesDoesNotProve(const SeriesState& s) {
  std::vector<Statement> out = {
      BeforeFirstAttestation(s.first_segment ? &*s.first_segment : nullptr),
      {fmt::format("The link from the first row back to the row before it (prev_hash {}) is "
                   "outside this series.",
                   ShortHash(s.first_prev_hash.value_or("")))}};
  if (s.last_segment) {
    out.push_back({fmt::format(
        "Rows written after attestation {} (issued {}), the last in this series, are not in it.",
        s.last_segment->Seq, s.last_segment->IssuedAt)});
  } else {
    out.push_back({"Rows written after the last attestation: this series holds no attestation."});
  }
  out.push_back(HMACStatement());
  return out;
}

// The text report of a verified series.
std::string SeriesText(const SeriesState& s) {
  std::ostringstream out;
  out << fmt::format("VERIFIED: series of {} audit exports\n", s.exports.size());
  out << fmt::format("  workspace   {} ({})\n", base::EscapeControls(s.workspace_id),
                     base::EscapeControls(s.data_plane));
  out << fmt::format("  rows        {}, in {} attested segments\n", s.rows, s.segments);
  for (const auto& line : s.exports) out << line;
  out << "Links proved:\n";
  for (const auto& line : s.links) out << line;
  PrintProofs(out, SeriesProves(), SeriesDoesNotProve(s), s.dev_key);
  return out.str();
}

// A link proved, in the JSON report: the two files, and where the second takes over from
// the first (its first attestation and first row; null where it has none to compare).
base::json::Value LinkToJSON(const archive::SeriesEnd& prev, const std::string& name,
                             const archive::Report& next) {
  const bool rows = next.Rows > 0 && !prev.last_row_hash.empty();
  return MembersToJSON({
      {"from", TextToJSON(prev.name)},
      {"to", TextToJSON(name)},
      {"last_seq", IntToJSON(static_cast<int64_t>(prev.last_seq))},
      {"first_seq",
       next.Segments.empty() ? base::json::Value() : IntToJSON(next.Segments.front().Seq)},
      {"last_row_id", rows ? TextToJSON(prev.last_row_id) : base::json::Value()},
      {"first_row_id", rows ? TextToJSON(next.Segments.front().FirstRowID) : base::json::Value()},
  });
}

// The "series" member of a verified series' JSON report; takes the JSON parts out of `s`.
base::json::Value SeriesToJSON(SeriesState& s) {
  return MembersToJSON({
      {"workspace_id", TextToJSON(s.workspace_id)},
      {"data_plane", TextToJSON(s.data_plane)},
      {"rows", IntToJSON(s.rows)},
      {"segments", IntToJSON(static_cast<int64_t>(s.segments))},
      {"dev_key", base::json::Value::Bool(s.dev_key)},
      {"exports", base::json::Value::Array(std::move(s.exports_json))},
      {"links", base::json::Value::Array(std::move(s.links_json))},
      {"proves", StatementsToJSON(SeriesProves())},
      {"does_not_prove", StatementsToJSON(SeriesDoesNotProve(s))},
  });
}

// `paths` in the order of the first_seq their manifests name, ties in the order given. Only
// the manifests are read; what they say is verified afterwards, with everything else. An
// archive whose manifest cannot be read, and that does not verify either, leaves the series
// unordered: its own verification's failure is returned.
std::expected<std::vector<std::string>, Failure> ByFirstSeq(
    const std::vector<std::string>& paths, const std::vector<archive::TrustedKey>& keys) {
  // first_seq, then the place given, so that ties keep the order given.
  std::vector<std::tuple<int64_t, size_t, std::string>> keyed;
  for (const std::string& path : paths) {
    auto manifest = ReadManifestFile(path);
    if (manifest) {
      keyed.emplace_back(manifest->first_seq, keyed.size(), path);
      continue;
    }
    // The archive's own verification says what is wrong with it, as an unsorted run would.
    auto verified = VerifyFile(path, keys);
    if (!verified) return std::unexpected(ArchiveFailure(verified.error(), path));
    keyed.emplace_back(verified->Report.Manifest.first_seq, keyed.size(), path);
  }
  // std::sort on unique keys (the place given decides every tie, so paths are never
  // compared) rather than std::stable_sort, whose buffer call libstdc++ 12 marks deprecated
  // in C++23.
  std::sort(keyed.begin(), keyed.end());
  std::vector<std::string> ordered;
  for (auto& [seq, given, path] : keyed) ordered.push_back(std::move(path));
  return ordered;
}

}  // namespace

ExitStatus VerifySeries(std::ostream& out, std::ostream& err, const std::vector<std::string>& paths,
                        const std::string& public_key, const std::string& public_key_file,
                        bool sort, const Output& output) {
  // The notices are told by the reporter that ends the run: this one only when the series
  // is refused before it is verified.
  Reporter reporter(output.format, "archive", out, err, nullptr);
  auto keys = ChooseKeys(public_key, public_key_file);
  if (!keys) {
    reporter.Notices(output.notices);
    return reporter.Fail(Refusal(keys.error().text()));
  }
  if (!sort) return VerifySeriesWith(out, err, paths, *keys, output);
  auto ordered = ByFirstSeq(paths, *keys);
  if (!ordered) {
    reporter.Notices(output.notices);
    return reporter.Fail(std::move(ordered.error()));
  }
  return VerifySeriesWith(out, err, *ordered, *keys, output);
}

ExitStatus VerifySeriesWith(std::ostream& out, std::ostream& err,
                            const std::vector<std::string>& paths,
                            const std::vector<archive::TrustedKey>& keys, const Output& output) {
  Reporter reporter(output.format, "archive", out, err, nullptr);
  reporter.Notices(output.notices);
  const bool json = output.format == Format::kJson;
  SeriesState s;
  std::optional<Failure> unknown;  // the first archive signed with an unknown key
  for (const std::string& path : paths) {
    auto verified = VerifyFile(path, keys);
    if (!verified) {
      Failure failure = ArchiveFailure(verified.error(), path);
      if (failure.Status != ExitStatus::kUnknownKey) return reporter.Fail(std::move(failure));
      // Not a pass, but not a fault either: the archives after it are still verified, so
      // that one that does not verify gives status 1. Its links cannot be checked.
      if (!unknown) unknown = std::move(failure);
      s.prev.reset();
      continue;
    }
    const archive::Report& r = verified->Report;
    if (s.prev) {
      if (auto linked = archive::CheckLink(*s.prev, path, r); !linked) {
        return reporter.Fail(LinkFailure(s.prev->name, path, linked.error().text()));
      }
      s.links.push_back(ProvedLink(*s.prev, path, r));
      if (json) s.links_json.push_back(LinkToJSON(*s.prev, path, r));
    }
    const archive::Manifest& m = r.Manifest;
    if (s.exports.empty()) {
      s.workspace_id = m.workspace_id;
      s.data_plane = m.data_plane;
    }
    s.exports.push_back(
        fmt::format("  export {} ({}): attestations {}, {} rows, signed by key {}\n",
                    base::EscapeControls(m.export_id), base::EscapeControls(path),
                    AttestationRange(r), r.Rows, base::EscapeControls(m.key_id)));
    if (json) {
      s.exports_json.push_back(ArchiveToJSON(path, *verified));
    }
    if (!s.first_segment && !r.Segments.empty()) s.first_segment = r.Segments.front();
    if (!s.first_prev_hash && r.Rows > 0) s.first_prev_hash = r.FirstPrevHash;
    if (!r.Segments.empty()) s.last_segment = r.Segments.back();
    s.rows += r.Rows;
    s.segments += r.Segments.size();
    s.dev_key = s.dev_key || r.DevKey;
    s.prev = archive::EndOf(path, r, s.prev ? &*s.prev : nullptr);
  }
  if (unknown) return reporter.Fail(std::move(*unknown));
  const std::string text = SeriesText(s);
  reporter.Set("series", SeriesToJSON(s));
  return reporter.Finish(ExitStatus::kSuccess, Stream::kOut, text);
}

}  // namespace av::cli
