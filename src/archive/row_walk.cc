/*
 * Streams rows.jsonl one line at a time and checks every row. The file is cut into segments whose
 * lengths come from the statements, taken in order, and each segment's lines are hashed. Run keeps
 * the line count and the per-segment digest. CheckRow decodes a line into row_ and checks its
 * links, carrying the previous row's hash in last_hash_ across segment boundaries.
 */
#include "archive/row_walk.h"

#include "archive/errors.h"
#include "base/canonical_check.h"

namespace av::archive {
namespace {

// The longest row line accepted: 16 MiB, which is 16 × 1024 × 1024 bytes.
constexpr size_t kRowLineLimit = 16777216;

}  // namespace

RowWalk::RowWalk(const std::vector<Statement>& statements, Report& report, bool one_pass,
                 Progress* progress)
    : statements_(statements), report_(report), one_pass_(one_pass), progress_(progress) {}

base::Result<int64_t> RowWalk::Run(LineReader& reader) {
  // k numbers the lines of the whole file from 1; j counts rows within the current segment from 0.
  int64_t k = 0;
  int64_t count = 0;
  for (const Statement& s : statements_) {
    // The digest starts afresh for each statement. A statement with row_count 0 reads no lines and
    // compares the digest of no input.
    if (auto st = segment_.Reset(); !st) return base::Fail(st.error());
    for (int64_t j = 0; j < s.row_count; j++) {
      auto line = reader.ReadLine(kRowLineLimit);
      k++;
      if (!line) return base::Fail(Failf("{} line {}: {}", kRowsName, k, line.error().text()));
      // An empty optional means the input has ended.
      if (!*line) {
        return base::Fail(Failf("{} ends inside attestation {} ({} of {} rows)", kRowsName, s.seq,
                                j, s.row_count));
      }
      const std::string_view text = **line;
      if (auto st = CheckRow(text, k, s, j); !st) return base::Fail(st.error());
      if (auto st = segment_.Write(text); !st) return base::Fail(st.error());
      // The newline is hashed too, so the digest covers each line as it stands in the file. count
      // grows the same way, for example by 3 for the line "{}".
      if (auto st = segment_.Write("\n"); !st) return base::Fail(st.error());
      count += static_cast<int64_t>(text.size()) + 1;
      if (progress_ != nullptr) progress_->RowChecked(k);
    }
    auto rows_digest = segment_.HexSum();
    if (!rows_digest) return base::Fail(rows_digest.error());
    if (*rows_digest != s.rows_digest) {
      return base::Fail(
          Failf("attestation {}: the rows digest does not match (a row in {}..{} was changed)",
                s.seq, s.first_row_id, s.last_row_id));
    }
    report_.Rows += s.row_count;
  }
  // After the last segment the reader must report the end; any line still left fails the archive.
  auto extra = reader.ReadLine(kRowLineLimit);
  if (!extra || *extra)
    return base::Fail(Failf("{} has rows after the last attested one", kRowsName));
  report_.LastHash = last_hash_;
  return count;
}

base::Status RowWalk::CheckRow(std::string_view text, int64_t k, const Statement& s, int64_t j) {
  bool canonical;
  if (one_pass_) {
    auto checked = CheckRowLine(text, row_);
    if (!checked) return base::Fail(Failf("{} line {}: {}", kRowsName, k, checked.error().text()));
    canonical = *checked;
  } else {
    canonical = base::json::IsCanonical(text);
    if (canonical) {
      if (auto st = DecodeRowLine(text, row_); !st) {
        return base::Fail(Failf("{} line {}: {}", kRowsName, k, st.error().text()));
      }
    }
  }
  if (!canonical)
    return base::Fail(Failf("{} line {} is not in canonical (JCS) form", kRowsName, k));
  // The first row has no row before it, so its prev_hash is kept for linking to an earlier export.
  if (k == 1) {
    report_.FirstPrevHash = row_.prev_hash;
  } else if (row_.prev_hash != last_hash_) {
    return base::Fail(Failf("{} line {} (row {}): prev_hash does not match the row before it",
                            kRowsName, k, row_.id));
  }
  if (j == 0 && row_.id != s.first_row_id) {
    return base::Fail(Failf("attestation {} starts at row {}, the archive at {}", s.seq,
                            s.first_row_id, row_.id));
  }
  if (j == s.row_count - 1) {
    if (row_.id != s.last_row_id) {
      return base::Fail(
          Failf("attestation {} ends at row {}, the archive at {}", s.seq, s.last_row_id, row_.id));
    }
    if (row_.hash != s.head_hash) {
      return base::Fail(
          Failf("attestation {}: the last row's hash is not the attested head hash", s.seq));
    }
  }
  // Swapping keeps the hash without copying it; row_.hash is refilled by the next decode.
  last_hash_.swap(row_.hash);
  return base::Ok();
}

}  // namespace av::archive
