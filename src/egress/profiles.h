// The two outbound fetch profiles for media: fetching a media item for publishing and
// downloading one from a media source. Their byte limit is the largest media size that any
// publishing destination accepts.
#ifndef AUDIT_VERIFY_EGRESS_PROFILES_H_
#define AUDIT_VERIFY_EGRESS_PROFILES_H_

#include <cstdint>
#include <string>
#include <vector>

namespace av::egress {

struct FetchProfile {
  std::string name;
  std::vector<std::string> methods;  // request methods the profile may use
  int64_t connect_timeout = 0;       // nanoseconds to establish the connection
  int64_t total_timeout = 0;         // nanoseconds for the whole request and body
  int64_t max_bytes = 0;             // largest body accepted
  int max_redirects = 0;
};

// "media_fetch": GET, 5 s to connect, 300 s in all, 3 redirects.
const FetchProfile& MediaFetch();
// "media_source_download": GET and POST, 5 s to connect, 600 s in all, 3 redirects.
const FetchProfile& MediaSourceDownload();

}  // namespace av::egress

#endif  // AUDIT_VERIFY_EGRESS_PROFILES_H_
