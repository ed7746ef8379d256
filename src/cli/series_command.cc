#include "cli/series_command.h"

#include <optional>

#include <fmt/format.h>

#include "archive/series.h"
#include "cli/archive_command.h"

namespace cli {
namespace {

// "a..b" for the attestations of a verified archive, or "none".
std::string attestationRange(const archive::Report& r) {
  if (r.Segments.empty()) return "none";
  return fmt::format("{}..{}", r.Segments.front().Seq, r.Segments.back().Seq);
}

// What the report says of a link that held.
std::string provedLink(const archive::SeriesEnd& prev, const std::string& name,
                       const archive::Report& next) {
  std::string line = fmt::format("  {} then {}: ", prev.name, name);
  if (next.Segments.empty()) {
    line += "the second holds no attestation and starts where the first ends";
  } else {
    line += fmt::format("attestation {} follows attestation {}", next.Segments.front().Seq,
                        prev.last_seq);
  }
  if (next.Rows > 0 && !prev.last_row_hash.empty()) {
    line += fmt::format(", row {} follows row {}", next.Segments.front().FirstRowID,
                        prev.last_row_id);
  }
  return line + "\n";
}

// What is kept of the series while its archives are read one after another.
struct SeriesState {
  std::optional<archive::SeriesEnd> prev;  // end of the last verified archive, if it linked
  std::vector<std::string> exports;        // one summary line per archive
  std::vector<std::string> links;          // one line per link proved
  std::string workspace_id, data_plane;
  int64_t rows = 0;
  size_t segments = 0;
  std::optional<archive::SegmentReport> first_segment;  // of the series
  std::optional<std::string> first_prev_hash;           // of the series' first row
  std::optional<archive::SegmentReport> last_segment;   // of the series
  bool dev_key = false;
};

void printSeriesReport(std::ostream& out, const SeriesState& s) {
  out << fmt::format("VERIFIED: series of {} audit exports\n", s.exports.size());
  out << fmt::format("  workspace   {} ({})\n", s.workspace_id, s.data_plane);
  out << fmt::format("  rows        {}, in {} attested segments\n", s.rows, s.segments);
  for (const auto& line : s.exports) out << line;
  out << "Links proved:\n";
  for (const auto& line : s.links) out << line;
  out << "What this proves:\n"
      << "  Each export above verifies on its own, exactly as with --archive alone, and each\n"
      << "  continues the one before it: the attestations run on without a gap or a repeat,\n"
      << "  each linked to the signature of the one before, and the rows link across every\n"
      << "  boundary between two exports.\n"
      << "What it does not prove:\n";
  printBeforeFirstAttestation(out, s.first_segment ? &*s.first_segment : nullptr);
  out << fmt::format(
      "  The link from the first row back to the row before it (prev_hash {}) is outside this "
      "series.\n",
      shortHash(s.first_prev_hash.value_or("")));
  if (s.last_segment) {
    out << fmt::format(
        "  Rows written after attestation {} (issued {}), the last in this series, are not in "
        "it.\n",
        s.last_segment->Seq, s.last_segment->IssuedAt);
  } else {
    out << "  Rows written after the last attestation: this series holds no attestation.\n";
  }
  printReportEnd(out, s.dev_key);
}

}  // namespace

ExitStatus verifySeries(std::ostream& out, std::ostream& err, const std::vector<std::string>& paths,
                        const std::string& public_key, const std::string& public_key_file) {
  auto keys = chooseKeys(err, public_key, public_key_file);
  if (!keys) return ExitStatus::kNotVerifiable;
  return verifySeriesWith(out, err, paths, *keys);
}

ExitStatus verifySeriesWith(std::ostream& out, std::ostream& err,
                            const std::vector<std::string>& paths,
                            const std::vector<archive::TrustedKey>& keys) {
  SeriesState s;
  std::optional<base::Error> unknown;  // the first unknown-key error, with its archive's name
  std::string unknown_name;
  for (const std::string& path : paths) {
    auto report = verifyFile(path, keys);
    if (!report) {
      const base::Error& e = report.error();
      if (e.Is(archive::ErrUnknownKey) && e.As<archive::UnknownKeyError>() != nullptr) {
        // Not a pass, but not a fault either: the archives after it are still verified, so
        // that one that does not verify gives status 1. Its links cannot be checked.
        if (!unknown) {
          unknown = e;
          unknown_name = path;
        }
        s.prev.reset();
        continue;
      }
      return reportFailure(out, err, e, e.Is(archive::ErrDoesNotVerify) ? path : "");
    }
    const archive::Report& r = *report;
    if (s.prev) {
      if (auto linked = archive::CheckLink(*s.prev, path, r); !linked) {
        out << "NOT VERIFIED: series: " << linked.error().text() << "\n";
        return ExitStatus::kNotIntact;
      }
      s.links.push_back(provedLink(*s.prev, path, r));
    }
    const archive::Manifest& m = r.Manifest;
    if (s.exports.empty()) {
      s.workspace_id = m.workspace_id;
      s.data_plane = m.data_plane;
    }
    s.exports.push_back(fmt::format("  export {} ({}): attestations {}, {} rows, signed by key {}\n",
                                    m.export_id, path, attestationRange(r), r.Rows, m.key_id));
    if (!s.first_segment && !r.Segments.empty()) s.first_segment = r.Segments.front();
    if (!s.first_prev_hash && r.Rows > 0) s.first_prev_hash = r.FirstPrevHash;
    if (!r.Segments.empty()) s.last_segment = r.Segments.back();
    s.rows += r.Rows;
    s.segments += r.Segments.size();
    s.dev_key = s.dev_key || r.DevKey;
    s.prev = archive::EndOf(path, r, s.prev ? &*s.prev : nullptr);
  }
  if (unknown) return reportFailure(out, err, *unknown, unknown_name);
  printSeriesReport(out, s);
  return ExitStatus::kSuccess;
}

}  // namespace cli
