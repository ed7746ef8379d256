/*
 * Holds the publishing rules for each platform and kind as one table, built on first use and read
 * through Specs and Lookup. Two values are derived from the whole table and cached: the largest
 * media size in bytes and the sorted set of accepted media types. Spec::ToJSON renders one rule as
 * a JSON object through ObjectWriter. ObjectWriter leaves out zero and empty fields but always
 * writes the flags, and AppendJSONFloat formats the aspect bounds.
 */
#include "media/rules.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "base/json.h"
#include "base/text.h"

namespace av::media {
namespace {

// The table, grouped as the platforms' rules are maintained. MediaRequired is true on every
// kind but "text".
std::map<Key, Spec> BuildSpecs() {
  // Each key is a platform and kind pair. Each field left out keeps its default (zero, empty or
  // false), and ToJSON then omits it. Apart from the text entries, every entry with an empty
  // Modality lists both image and video formats, and KindNoun calls its items "media item". The
  // std::map initializer-list constructor keeps only the first of two equal keys, so a repeated
  // pair would silently lose its later rules. Changing any byte limit or format list here also
  // changes MaxMediaBytes and SupportedMediaTypes.
  return {
      {{"facebook", "text"}, {.MaxCaptionChars = 63206, .SupportsFirstComment = true}},
      {{"linkedin", "text"}, {.MaxCaptionChars = 3000, .SupportsFirstComment = true}},
      {{"google_business", "text"}, {.MaxCaptionChars = 1500}},
      {{"threads", "text"}, {.MaxCaptionChars = 500, .SupportsFirstComment = true}},
      {{"bluesky", "text"},
       {.MaxCaptionChars = 300, .CaptionCounting = "graphemes", .SupportsFirstComment = true}},
      {{"telegram", "text"}, {.MaxCaptionChars = 4096}},
      {{"x", "text"},
       {.MaxCaptionChars = 280, .CaptionCounting = "x_weighted", .SupportsFirstComment = true}},
      {{"webhook", "text"}, {}},
      {{"email", "text"}, {}},
      {{"instagram", "image"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .ImageFormats = {"image/jpeg", "image/png", "image/webp"},
        .MaxImageBytes = 8388608,
        .MinAspect = 0.8,
        .MaxAspect = 1.91,
        .MinWidth = 320,
        .MinHeight = 320,
        .MaxCaptionChars = 2200,
        .MaxAltTextChars = 1000,
        .SupportsFirstComment = true,
        .SupportsAltText = true}},
      {{"instagram", "carousel"},
       {.MediaRequired = true,
        .MinItems = 2,
        .MaxItems = 10,
        .ImageFormats = {"image/jpeg", "image/png", "image/webp"},
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MaxImageBytes = 8388608,
        .MaxVideoBytes = 1073741824,
        .MinAspect = 0.8,
        .MaxAspect = 1.91,
        .MinWidth = 320,
        .MinHeight = 320,
        .MinDurationMS = 3000,
        .MaxDurationMS = 900000,
        .MaxCaptionChars = 2200,
        .MaxAltTextChars = 1000,
        .SupportsFirstComment = true,
        .SupportsAltText = true}},
      {{"instagram", "video"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MaxVideoBytes = 1073741824,
        .MinAspect = 0.01,
        .MaxAspect = 1.91,
        .MinWidth = 320,
        .MinHeight = 320,
        .MinDurationMS = 3000,
        .MaxDurationMS = 900000,
        .MaxCaptionChars = 2200,
        .SupportsFirstComment = true}},
      {{"instagram", "reel"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MaxVideoBytes = 1073741824,
        .MinAspect = 0.01,
        .MaxAspect = 1.0,
        .MinWidth = 540,
        .MinHeight = 960,
        .MinDurationMS = 3000,
        .MaxDurationMS = 900000,
        .MaxCaptionChars = 2200,
        .SupportsFirstComment = true}},
      {{"instagram", "story"},
       {.MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .ImageFormats = {"image/jpeg", "image/png", "image/webp"},
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MaxImageBytes = 8388608,
        .MaxVideoBytes = 1073741824,
        .MinAspect = 0.01,
        .MaxAspect = 1.91,
        .MinWidth = 320,
        .MinHeight = 320,
        .MinDurationMS = 1000,
        .MaxDurationMS = 60000,
        .MaxAltTextChars = 1000,
        .SupportsAltText = true}},
      {{"facebook", "image"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 10,
        .ImageFormats = {"image/jpeg", "image/png", "image/webp"},
        .MaxImageBytes = 10485760,
        .MinWidth = 200,
        .MinHeight = 200,
        .MaxCaptionChars = 63206,
        .MaxAltTextChars = 1000,
        .SupportsFirstComment = true,
        .SupportsAltText = true}},
      {{"facebook", "carousel"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 2,
        .MaxItems = 10,
        .ImageFormats = {"image/jpeg", "image/png", "image/webp"},
        .MaxImageBytes = 10485760,
        .MinWidth = 200,
        .MinHeight = 200,
        .MaxCaptionChars = 63206,
        .MaxAltTextChars = 1000,
        .SupportsFirstComment = true,
        .SupportsAltText = true}},
      {{"facebook", "video"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MaxVideoBytes = 4294967296,
        .MinDurationMS = 1000,
        .MaxDurationMS = 14400000,
        .MaxCaptionChars = 63206,
        .SupportsFirstComment = true}},
      {{"facebook", "reel"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MinAspect = 0.5525,
        .MaxAspect = 0.5725,
        .MinWidth = 540,
        .MinHeight = 960,
        .MinDurationMS = 3000,
        .MaxDurationMS = 90000,
        .MaxCaptionChars = 63206,
        .SupportsFirstComment = true}},
      {{"facebook", "story"},
       {.MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .ImageFormats = {"image/jpeg", "image/png", "image/gif"},
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MaxImageBytes = 10485760,
        .MinDurationMS = 3000,
        .MaxDurationMS = 60000}},
      {{"tiktok", "video"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime", "video/webm"},
        .MaxVideoBytes = 4294967296,
        .MinWidth = 360,
        .MinHeight = 360,
        .MinDurationMS = 3000,
        .MaxDurationMS = 600000,
        .MaxCaptionChars = 2200}},
      {{"tiktok", "reel"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime", "video/webm"},
        .MaxVideoBytes = 4294967296,
        .MinWidth = 360,
        .MinHeight = 360,
        .MinDurationMS = 3000,
        .MaxDurationMS = 600000,
        .MaxCaptionChars = 2200}},
      {{"tiktok", "image"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .ImageFormats = {"image/jpeg", "image/webp"},
        .MaxImageBytes = 20971520,
        .MaxCaptionChars = 4000}},
      {{"tiktok", "carousel"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 2,
        .MaxItems = 35,
        .ImageFormats = {"image/jpeg", "image/webp"},
        .MaxImageBytes = 20971520,
        .MaxCaptionChars = 4000}},
      {{"linkedin", "image"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .ImageFormats = {"image/jpeg", "image/png", "image/gif"},
        .MaxImageBytes = 37748736,
        .MaxCaptionChars = 3000,
        .MaxAltTextChars = 4086,
        .SupportsFirstComment = true,
        .SupportsAltText = true}},
      {{"linkedin", "carousel"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 2,
        .MaxItems = 20,
        .ImageFormats = {"image/jpeg", "image/png", "image/gif"},
        .MaxImageBytes = 37748736,
        .MaxCaptionChars = 3000,
        .MaxAltTextChars = 4086,
        .SupportsFirstComment = true,
        .SupportsAltText = true}},
      {{"linkedin", "video"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4"},
        .MaxVideoBytes = 524288000,
        .MinDurationMS = 3000,
        .MaxDurationMS = 1800000,
        .MaxCaptionChars = 3000,
        .SupportsFirstComment = true}},
      {{"linkedin", "reel"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4"},
        .MaxVideoBytes = 524288000,
        .MinDurationMS = 3000,
        .MaxDurationMS = 1800000,
        .MaxCaptionChars = 3000,
        .SupportsFirstComment = true}},
      {{"google_business", "image"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .ImageFormats = {"image/jpeg", "image/png"},
        .MaxImageBytes = 5242880,
        .MinWidth = 250,
        .MinHeight = 250,
        .MaxCaptionChars = 1500}},
      {{"threads", "image"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .ImageFormats = {"image/jpeg", "image/png"},
        .MaxImageBytes = 8388608,
        .MinAspect = 0.1,
        .MaxAspect = 10.0,
        .MaxCaptionChars = 500,
        .MaxAltTextChars = 1000,
        .SupportsFirstComment = true,
        .SupportsAltText = true}},
      {{"threads", "carousel"},
       {.MediaRequired = true,
        .MinItems = 2,
        .MaxItems = 20,
        .ImageFormats = {"image/jpeg", "image/png"},
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MaxImageBytes = 8388608,
        .MaxVideoBytes = 1073741824,
        .MaxDurationMS = 300000,
        .MaxCaptionChars = 500,
        .MaxAltTextChars = 1000,
        .SupportsFirstComment = true,
        .SupportsAltText = true}},
      {{"threads", "video"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MaxVideoBytes = 1073741824,
        .MaxDurationMS = 300000,
        .MaxCaptionChars = 500,
        .SupportsFirstComment = true}},
      {{"threads", "reel"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MaxVideoBytes = 1073741824,
        .MaxDurationMS = 300000,
        .MaxCaptionChars = 500,
        .SupportsFirstComment = true}},
      {{"bluesky", "image"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .ImageFormats = {"image/jpeg", "image/png", "image/webp"},
        .MaxImageBytes = 1000000,
        .MaxCaptionChars = 300,
        .CaptionCounting = "graphemes",
        .MaxAltTextChars = 2000,
        .SupportsFirstComment = true,
        .SupportsAltText = true}},
      {{"bluesky", "carousel"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 2,
        .MaxItems = 4,
        .ImageFormats = {"image/jpeg", "image/png", "image/webp"},
        .MaxImageBytes = 1000000,
        .MaxCaptionChars = 300,
        .CaptionCounting = "graphemes",
        .MaxAltTextChars = 2000,
        .SupportsFirstComment = true,
        .SupportsAltText = true}},
      {{"bluesky", "video"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime", "video/webm"},
        .MaxVideoBytes = 104857600,
        .MaxDurationMS = 180000,
        .MaxCaptionChars = 300,
        .CaptionCounting = "graphemes",
        .SupportsFirstComment = true}},
      {{"bluesky", "reel"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime", "video/webm"},
        .MaxVideoBytes = 104857600,
        .MaxDurationMS = 180000,
        .MaxCaptionChars = 300,
        .CaptionCounting = "graphemes",
        .SupportsFirstComment = true}},
      {{"telegram", "image"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .ImageFormats = {"image/jpeg", "image/png", "image/webp"},
        .MaxImageBytes = 10485760,
        .MaxCaptionChars = 1024}},
      {{"telegram", "video"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MaxVideoBytes = 52428800,
        .MaxCaptionChars = 1024}},
      {{"telegram", "carousel"},
       {.MediaRequired = true,
        .MinItems = 2,
        .MaxItems = 10,
        .ImageFormats = {"image/jpeg", "image/png", "image/webp"},
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MaxImageBytes = 10485760,
        .MaxVideoBytes = 52428800,
        .MaxCaptionChars = 1024}},
      {{"youtube", "video"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime", "video/webm"},
        .MaxVideoBytes = 4294967296,
        .MaxDurationMS = 43200000,
        .MaxCaptionChars = 5000,
        .CaptionCounting = "utf8_bytes"}},
      {{"youtube", "reel"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime", "video/webm"},
        .MaxVideoBytes = 4294967296,
        .MaxDurationMS = 180000,
        .MaxCaptionChars = 5000,
        .CaptionCounting = "utf8_bytes"}},
      {{"x", "image"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .ImageFormats = {"image/jpeg", "image/png", "image/webp"},
        .MaxImageBytes = 5242880,
        .MaxCaptionChars = 280,
        .CaptionCounting = "x_weighted",
        .MaxAltTextChars = 1000,
        .SupportsFirstComment = true,
        .SupportsAltText = true}},
      {{"x", "carousel"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 2,
        .MaxItems = 4,
        .ImageFormats = {"image/jpeg", "image/png", "image/webp"},
        .MaxImageBytes = 5242880,
        .MaxCaptionChars = 280,
        .CaptionCounting = "x_weighted",
        .MaxAltTextChars = 1000,
        .SupportsFirstComment = true,
        .SupportsAltText = true}},
      {{"x", "video"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MaxVideoBytes = 536870912,
        .MaxDurationMS = 140000,
        .MaxCaptionChars = 280,
        .CaptionCounting = "x_weighted",
        .SupportsFirstComment = true}},
      {{"x", "reel"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4", "video/quicktime"},
        .MaxVideoBytes = 536870912,
        .MaxDurationMS = 140000,
        .MaxCaptionChars = 280,
        .CaptionCounting = "x_weighted",
        .SupportsFirstComment = true}},
      {{"snapchat", "story"},
       {.MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .ImageFormats = {"image/jpeg", "image/png"},
        .VideoFormats = {"video/mp4"},
        .MaxImageBytes = 20971520,
        .MaxVideoBytes = 1073741824,
        .MinAspect = 0.01,
        .MaxAspect = 1.0,
        .MinWidth = 540,
        .MinHeight = 960,
        .MinDurationMS = 5000,
        .MaxDurationMS = 60000,
        .MaxCaptionChars = 160}},
      {{"snapchat", "image"},
       {.Modality = "image",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .ImageFormats = {"image/jpeg", "image/png"},
        .MaxImageBytes = 20971520,
        .MinAspect = 0.01,
        .MaxAspect = 1.0,
        .MinWidth = 540,
        .MinHeight = 960,
        .MaxCaptionChars = 160}},
      {{"snapchat", "video"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4"},
        .MaxVideoBytes = 1073741824,
        .MinAspect = 0.01,
        .MaxAspect = 1.0,
        .MinWidth = 540,
        .MinHeight = 960,
        .MinDurationMS = 5000,
        .MaxDurationMS = 60000,
        .MaxCaptionChars = 160}},
      {{"snapchat", "reel"},
       {.Modality = "video",
        .MediaRequired = true,
        .MinItems = 1,
        .MaxItems = 1,
        .VideoFormats = {"video/mp4"},
        .MaxVideoBytes = 1073741824,
        .MinAspect = 0.01,
        .MaxAspect = 1.0,
        .MinWidth = 540,
        .MinHeight = 960,
        .MinDurationMS = 5000,
        .MaxDurationMS = 60000,
        .MaxCaptionChars = 160}},
  };
}

// A float in the JSON number form: plain decimal digits for magnitudes from 1e-6 up to
// 1e21, otherwise the exponent form d.ddde±X; always the shortest digits that read back.
void AppendJSONFloat(std::string& out, double x) {
  // Zero is written as "0" with no sign. This includes negative zero, since -0.0 compares equal to
  // 0.
  if (x == 0) {
    out += "0";
    return;
  }
  // The sign is written here and the digits come from the magnitude, so every branch below deals
  // only with positive values.
  if (x < 0) out.push_back('-');
  double ax = std::fabs(x);
  // The code reads the result as significant digits d with the decimal point after d[0], scaled by
  // 10 to the power e. For example, 1.91 gives d "191" and e 0, while 0.05 gives d "5" and e -2.
  base::ShortestDigits sd = base::Shortest(ax);
  const std::string& d = sd.digits;
  int e = sd.exponent;
  // With that reading, e is at most -7 or at least 21 in this branch. Example: 1e-7 has d "1" and
  // e -7, and 2.5e22 has d "25" and e 22.
  if (ax < 1e-6 || ax >= 1e21) {
    // The first digit comes first, with a point and the remaining digits only when there are more,
    // so 1e-7 is written without a point.
    out.push_back(d[0]);
    if (d.size() > 1) {
      out.push_back('.');
      out.append(d, 1);
    }
    out.push_back('e');
    out.push_back(e < 0 ? '-' : '+');
    int ae = std::abs(e);
    if (ae < 10 && e >= 0) out.push_back('0');
    // The exponent is written in plain decimal after its sign: 2.5e22 ends as "e+22", giving
    // "2.5e+22".
    out += std::to_string(ae);
    return;
  }
  // Magnitudes below 1 get a leading "0.", then -e-1 zeros, then all digits. Example: 0.5525 has e
  // -1 and no zeros, giving "0.5525"; 0.05 has e -2 and one zero, giving "0.05".
  if (e < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-e - 1), '0');
    out += d;
  } else if (static_cast<int>(d.size()) <= e + 1) {
    // All digits come before the point, padded with e+1-size zeros. Example: 10.0 has d "1" and e
    // 1, and is written "10" with no fraction.
    out += d;
    out.append(static_cast<size_t>(e + 1 - static_cast<int>(d.size())), '0');
  } else {
    // The point falls after the first e+1 digits. Example: d "191" with e 0 gives "1", ".", "91",
    // that is "1.91".
    out.append(d, 0, static_cast<size_t>(e + 1));
    out.push_back('.');
    out.append(d, static_cast<size_t>(e + 1));
  }
}

// Writes the members of one object, separating them with commas.
class ObjectWriter {
 public:
  // The opening brace is written at construction and the closing one at destruction, so the object
  // is complete only once the writer leaves scope.
  explicit ObjectWriter(std::string& out) : out_(out) { out_.push_back('{'); }
  ~ObjectWriter() { out_.push_back('}'); }

  // Text, Int, Float and List skip empty or zero values, so a field the table leaves at its
  // default never appears in the JSON.
  void Text(std::string_view name, const std::string& v) {
    if (v.empty()) return;
    Name(name);
    base::json::AppendString(out_, v);
  }
  // Writes the plain decimal form of the value, so limits beyond 32 bits, such as 4294967296,
  // appear exactly.
  void Int(std::string_view name, int64_t v) {
    if (v == 0) return;
    Name(name);
    out_ += std::to_string(v);
  }
  void Float(std::string_view name, double v) {
    if (v == 0) return;
    Name(name);
    AppendJSONFloat(out_, v);
  }
  // Elements are written in stored order, comma-separated, each as a JSON string. Example:
  // {"video/mp4", "video/quicktime"} gives ["video/mp4","video/quicktime"].
  void List(std::string_view name, const std::vector<std::string>& v) {
    if (v.empty()) return;
    Name(name);
    out_.push_back('[');
    for (size_t i = 0; i < v.size(); ++i) {
      if (i > 0) out_.push_back(',');
      base::json::AppendString(out_, v[i]);
    }
    out_.push_back(']');
  }
  void Bool(std::string_view name, bool v) {  // always written
    Name(name);
    out_ += v ? "true" : "false";
  }

 private:
  // A comma goes before every member except the first, tracked by first_. Each call of Name must
  // be followed by exactly one value, or the object goes out of shape.
  void Name(std::string_view name) {
    if (!first_) out_.push_back(',');
    first_ = false;
    base::json::AppendString(out_, name);
    out_.push_back(':');
  }

  // The caller's buffer, appended to and never cleared; it must outlive the writer.
  std::string& out_;
  bool first_ = true;
};

}  // namespace

std::string Spec::ToJSON() const {
  std::string out;
  {
    ObjectWriter w(out);
    // Members appear in the output in the order of these calls, so moving a line here moves its
    // key in the JSON.
    w.Text("modality", Modality);
    w.Bool("media_required", MediaRequired);
    w.Int("min_items", MinItems);
    w.Int("max_items", MaxItems);
    w.List("image_formats", ImageFormats);
    w.List("video_formats", VideoFormats);
    w.Int("max_image_bytes", MaxImageBytes);
    w.Int("max_video_bytes", MaxVideoBytes);
    // The aspect bounds are the only floating-point members and go through AppendJSONFloat. So
    // 1.91 is written "1.91", 10.0 is written "10", and an unset bound of 0 is left out.
    w.Float("min_aspect", MinAspect);
    w.Float("max_aspect", MaxAspect);
    w.Int("min_width", MinWidth);
    w.Int("min_height", MinHeight);
    w.Int("min_duration_ms", MinDurationMS);
    w.Int("max_duration_ms", MaxDurationMS);
    w.Int("max_caption_chars", MaxCaptionChars);
    w.Text("caption_counting", CaptionCounting);
    w.Int("max_alt_text_chars", MaxAltTextChars);
    w.Bool("supports_first_comment", SupportsFirstComment);
    w.Bool("supports_alt_text", SupportsAltText);
  }
  return out;
}

// Only image and video are used as the noun. Any other value, including the empty Modality of
// mixed and text entries, gives "media item".
std::string Spec::KindNoun() const {
  if (Modality == "image" || Modality == "video") return Modality;
  return "media item";
}

const std::map<Key, Spec>& Specs() {
  // Built on the first call and never changed afterwards. C++ initialises a function-local static
  // only once, even when first calls run concurrently.
  static const std::map<Key, Spec> table = BuildSpecs();
  return table;
}

const Spec* Lookup(std::string_view platform, std::string_view kind) {
  // A Key is built from copies of both names. The returned pointer points into the static table
  // and stays valid for the life of the process, and nullptr means the pair has no rules.
  auto it = Specs().find(Key{std::string(platform), std::string(kind)});
  return it == Specs().end() ? nullptr : &it->second;
}

int64_t MaxMediaBytes() {
  // Scanned once over every entry, taking image and video limits alike; a zero limit never raises
  // the maximum. With the table above, the result is 4294967296, shared by several video entries.
  // It becomes max_bytes of both fetch profiles.
  static const int64_t max = [] {
    int64_t m = 0;
    for (const auto& [key, spec] : Specs())
      m = std::max({m, spec.MaxImageBytes, spec.MaxVideoBytes});
    return m;
  }();
  return max;
}

const std::vector<std::string>& SupportedMediaTypes() {
  static const std::vector<std::string> types = [] {
    // The set drops repeats and sorts byte-wise. The result is the union of all format lists in
    // this order: image/gif, image/jpeg, image/png, image/webp, video/mp4, video/quicktime,
    // video/webm.
    std::set<std::string> set;  // ordered by bytes
    for (const auto& [key, spec] : Specs()) {
      set.insert(spec.ImageFormats.begin(), spec.ImageFormats.end());
      set.insert(spec.VideoFormats.begin(), spec.VideoFormats.end());
    }
    // Copied into a vector once, and every caller shares this one list by reference.
    return std::vector<std::string>(set.begin(), set.end());
  }();
  return types;
}

}  // namespace av::media
