/*
 * Builds each media fetch profile once as a function-local static and returns a reference valid
 * for the whole process. Both profiles read their byte limit from media::MaxMediaBytes, so the
 * rule table sets it for both.
 */
#include "egress/profiles.h"

#include "media/rules.h"

namespace av::egress {
namespace {

constexpr int64_t kSecond = 1'000'000'000;

}  // namespace

const FetchProfile& MediaFetch() {
  static const FetchProfile profile{
      .name = "media_fetch",
      .methods = {"GET"},
      .connect_timeout = 5 * kSecond,
      .total_timeout = 300 * kSecond,
      .max_bytes = media::MaxMediaBytes(),
      .max_redirects = 3,
  };
  return profile;
}

const FetchProfile& MediaSourceDownload() {
  static const FetchProfile profile{
      .name = "media_source_download",
      .methods = {"GET", "POST"},
      .connect_timeout = 5 * kSecond,
      .total_timeout = 600 * kSecond,
      .max_bytes = media::MaxMediaBytes(),
      .max_redirects = 3,
  };
  return profile;
}

}  // namespace av::egress
