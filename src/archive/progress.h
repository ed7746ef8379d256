// How far an archive verification has come, for a progress display.
#ifndef AUDIT_VERIFY_ARCHIVE_PROGRESS_H_
#define AUDIT_VERIFY_ARCHIVE_PROGRESS_H_

#include <cstdint>

namespace av::archive {

// Told of the rows checked. Called on the thread that runs Verify.
class Progress {
 public:
  virtual ~Progress() = default;
  // Called after each row line has passed its checks, with the number of rows checked so
  // far.
  virtual void RowChecked(int64_t rows) = 0;
};

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_PROGRESS_H_
