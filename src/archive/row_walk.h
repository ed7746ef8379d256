// The walk over rows.jsonl: every row line checked against the row before it and against
// the attestation statement whose segment it belongs to.
#ifndef AUDIT_VERIFY_ARCHIVE_ROW_WALK_H_
#define AUDIT_VERIFY_ARCHIVE_ROW_WALK_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "archive/lines.h"
#include "archive/progress.h"
#include "archive/records.h"
#include "archive/verify.h"
#include "base/error.h"
#include "base/sha256.h"

namespace av::archive {

class RowWalk {
 public:
  // Walks the segments of `statements` in order, adding to `report`; both must outlive the
  // walk. With `one_pass` each line is checked and decoded by CheckRowLine, otherwise by
  // IsCanonical and then DecodeRowLine (the two-step form the one pass must equal).
  // `progress`, when not null, is told of every row that passed.
  RowWalk(const std::vector<Statement>& statements, Report& report, bool one_pass,
          Progress* progress = nullptr);

  // Reads every row line from `reader` and checks its form, its link to the row before, the
  // first and last row and head hash of each segment, each segment's rows digest, and that
  // no line follows the last attested one. Sets the report's FirstPrevHash and LastHash and
  // adds each segment's rows to its Rows. Returns the bytes of all lines, newlines included, or a
  // does-not-verify error naming the first fault, or the digest's error when the library
  // cannot compute it.
  base::Result<int64_t> Run(LineReader& reader);

 private:
  // Checks line `k` of the file, row `j` of the segment of `s`.
  base::Status CheckRow(std::string_view text, int64_t k, const Statement& s, int64_t j);

  const std::vector<Statement>& statements_;
  Report& report_;
  const bool one_pass_;
  Progress* const progress_;
  RowLine row_;
  std::string last_hash_;
  base::Sha256 segment_;  // the current segment's digest
};

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_ROW_WALK_H_
