/*
 * Reduces a verified archive's report to a SeriesEnd and checks the next archive's report against
 * it. The caller passes each SeriesEnd forward, so an archive without attestations or rows still
 * hands on where the chain stands. CheckLink tests, in this order, that the export is not
 * repeated, the workspace, the attestation numbering, the signature chain and the row chain. It
 * reports the first of these that fails.
 */
#include "archive/series.h"

#include <fmt/format.h>

namespace av::archive {

SeriesEnd EndOf(const std::string& name, const Report& report, const SeriesEnd* before) {
  const Manifest& m = report.Manifest;
  SeriesEnd end;
  end.name = name;
  end.export_id = m.export_id;
  end.manifest_signature = m.signature;
  end.workspace_id = m.workspace_id;
  end.data_plane = m.data_plane;
  if (report.Segments.empty()) {
    // Example: first_seq 5 with no segments gives last_seq 4, so the next export must start at 5.
    // The 128-bit width keeps a first_seq at the 64-bit minimum from wrapping.
    end.last_seq = static_cast<__int128>(m.first_seq) - 1;
    end.last_signature = m.prev_signature;
  } else {
    end.last_seq = report.Segments.back().Seq;
    end.last_signature = report.LastSignature;
  }
  if (report.Rows > 0) {
    end.last_row_id = report.Segments.back().LastRowID;
    end.last_row_hash = report.LastHash;
  } else if (before != nullptr) {
    end.last_row_id = before->last_row_id;
    end.last_row_hash = before->last_row_hash;
  }
  return end;
}

base::Status CheckLink(const SeriesEnd& prev, const std::string& name, const Report& next) {
  const Manifest& m = next.Manifest;
  auto fail = [&](const std::string& what) {
    return base::Fail(fmt::format("{} then {}: {}", prev.name, name, what));
  };
  if (m.signature == prev.manifest_signature) {
    return fail(fmt::format("the same export ({}) given twice", m.export_id));
  }
  if (m.workspace_id != prev.workspace_id || m.data_plane != prev.data_plane) {
    return fail(fmt::format("the second is for workspace {} ({}), the first for {} ({})",
                            m.workspace_id, m.data_plane, prev.workspace_id, prev.data_plane));
  }
  const __int128 want = prev.last_seq + 1;
  const __int128 first = m.first_seq;
  if (first < want) {
    return fail(fmt::format(
        "the second starts at attestation {}, not after the first's last attestation {}: "
        "exports that overlap or go back are not accepted",
        m.first_seq, prev.last_seq));
  }
  if (first > want) {
    // Example: if the first ends at 9 and the second starts at 11, the text is "attestation 10
    // is". A start at 12 gives "attestations 10..11 are".
    std::string missing = first - 1 == want ? fmt::format("attestation {} is", prev.last_seq + 1)
                                            : fmt::format("attestations {}..{} are",
                                                          prev.last_seq + 1, m.first_seq - 1);
    return fail(
        fmt::format("{} missing between them (the first ends at attestation {}, the "
                    "second starts at {})",
                    missing, prev.last_seq, m.first_seq));
  }
  if (m.prev_signature != prev.last_signature) {
    return fail(fmt::format(
        "the second's prev_signature is not the signature of attestation {}, the first's last",
        prev.last_seq));
  }
  // This check is skipped when the second has no rows or no row is known yet.
  if (next.Rows > 0 && !prev.last_row_hash.empty() && next.FirstPrevHash != prev.last_row_hash) {
    return fail(fmt::format(
        "the second's first row {} does not link to the first's last row {} (prev_hash {}, "
        "hash {})",
        next.Segments.front().FirstRowID, prev.last_row_id, next.FirstPrevHash,
        prev.last_row_hash));
  }
  return base::Ok();
}

}  // namespace av::archive
