// The links between consecutive exports of one workspace, checked after each archive has
// verified on its own, so that a series of exports can be verified as one stretch of the
// workspace's chain.
#ifndef AUDIT_VERIFY_ARCHIVE_SERIES_H_
#define AUDIT_VERIFY_ARCHIVE_SERIES_H_

#include <string>

#include "archive/verify.h"
#include "base/error.h"

namespace av::archive {

// What the next export of a series must continue from: the few values of a verified
// archive that the link checks need, kept in place of its whole report.
struct SeriesEnd {
  std::string name;  // how the archive was named on the command line
  std::string export_id;
  std::string manifest_signature;  // tells the same export given twice
  std::string workspace_id;
  std::string data_plane;
  // seq of the last attestation; wider than 64 bits so that first_seq - 1 of an archive
  // without attestations cannot wrap.
  __int128 last_seq = 0;
  std::string last_signature;  // signature text of the last attestation line
  std::string last_row_id;     // id of the last row; empty while no row is known
  std::string last_row_hash;   // hash of the last row; empty while no row is known
};

// The end of the verified archive `name` with report `report`. An archive without
// attestations passes on what it starts from: its manifest's first_seq - 1 and
// prev_signature. An archive without rows passes on the last row of `before` (the end of
// the archive before it in the series, or null for the first).
SeriesEnd EndOf(const std::string& name, const Report& report, const SeriesEnd* before);

// Checks that the verified archive `name`, with report `next`, continues the archive that
// ended with `prev`: not the same export again, the same workspace and data plane, its
// first attestation right after prev's last (no overlap, no gap), its manifest's
// prev_signature exactly prev's last signature text, and its first row's prev_hash exactly
// prev's last row hash (checked when both sides have a row). Returns nothing when all hold;
// otherwise a plain error whose text names the pair and the first broken link.
base::Status CheckLink(const SeriesEnd& prev, const std::string& name, const Report& next);

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_SERIES_H_
