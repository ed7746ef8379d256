// What each publishing destination accepts: for every platform and kind of post, the limits
// on media items, formats, sizes, aspect ratios, durations, captions and alt text. The
// table is fixed, built once on first use and read-only afterwards.
#ifndef AUDIT_VERIFY_MEDIA_RULES_H_
#define AUDIT_VERIFY_MEDIA_RULES_H_

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace av::media {

// The requirements of one platform and kind of post. A zero limit means the entry states no
// such limit.
struct Spec {
  std::string Modality = {};  // "image" or "video" when the kind takes only that medium
  bool MediaRequired = false;
  int64_t MinItems = 0;
  int64_t MaxItems = 0;
  std::vector<std::string> ImageFormats = {};  // MIME types, in the platform's order
  std::vector<std::string> VideoFormats = {};
  int64_t MaxImageBytes = 0;
  int64_t MaxVideoBytes = 0;
  double MinAspect = 0;  // width divided by height
  double MaxAspect = 0;
  int64_t MinWidth = 0;
  int64_t MinHeight = 0;
  int64_t MinDurationMS = 0;
  int64_t MaxDurationMS = 0;
  int64_t MaxCaptionChars = 0;
  std::string CaptionCounting = {};  // "graphemes", "x_weighted", "utf8_bytes" or "" (default)
  int64_t MaxAltTextChars = 0;
  bool SupportsFirstComment = false;
  bool SupportsAltText = false;

  // The record as a JSON object in field order. Zero numbers, empty texts and empty lists
  // are left out, except media_required, supports_first_comment and supports_alt_text.
  std::string ToJSON() const;

  // A noun for one media item of this entry: "image", "video", or "media item" when the
  // kind takes either medium or none.
  std::string KindNoun() const;

  friend bool operator==(const Spec&, const Spec&) = default;
};

// The table's key: platform and kind of post, compared exactly.
struct Key {
  std::string platform;
  std::string kind;
  friend auto operator<=>(const Key&, const Key&) = default;
};

// The whole table: 49 entries.
const std::map<Key, Spec>& Specs();

// The entry for a platform and kind, or null when the platform has no such kind.
const Spec* Lookup(std::string_view platform, std::string_view kind);

// The largest MaxImageBytes or MaxVideoBytes of any entry.
int64_t MaxMediaBytes();

// Every MIME type named by any entry, once each, sorted by bytes.
const std::vector<std::string>& SupportedMediaTypes();

}  // namespace av::media

#endif  // AUDIT_VERIFY_MEDIA_RULES_H_
