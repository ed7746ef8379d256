// The web-address pattern used when a caption is counted the "x_weighted" way, where each
// address counts as a fixed number of characters whatever its length.
#ifndef AUDIT_VERIFY_MEDIA_XCOUNT_H_
#define AUDIT_VERIFY_MEDIA_XCOUNT_H_

#include <re2/re2.h>

namespace av::media {

// Optional http(s) scheme (group 1), a host of letter-digit labels (group 2) ending in a
// top-level label of 2 to 63 letters (group 3), an optional port, and an optional path,
// query or fragment up to the first white space, Unicode spaces included (group 4).
const RE2& XURLPattern();

}  // namespace av::media

#endif  // AUDIT_VERIFY_MEDIA_XCOUNT_H_
