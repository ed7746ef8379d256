#include "media/rules.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "media/xcount.h"

namespace av::media {
namespace {

TEST(Specs, Lookups) {
  EXPECT_EQ(Specs().size(), 49u);
  EXPECT_EQ(Lookup("instagram", "text"), nullptr);
  EXPECT_EQ(Lookup("Facebook", "text"), nullptr);  // keys compare exactly

  for (const char* platform : {"webhook", "email"}) {
    const Spec* s = Lookup(platform, "text");
    ASSERT_NE(s, nullptr) << platform;
    EXPECT_EQ(*s, Spec{}) << platform;  // every limit zero, both booleans false
  }

  const Spec* fb_video = Lookup("facebook", "video");
  ASSERT_NE(fb_video, nullptr);
  EXPECT_EQ(fb_video->MaxVideoBytes, 4294967296);
  EXPECT_EQ(Lookup("facebook", "reel")->MaxVideoBytes, 0);
  EXPECT_EQ(Lookup("facebook", "story")->MaxVideoBytes, 0);
  EXPECT_EQ(Lookup("facebook", "story")->MaxImageBytes, 10485760);

  const Spec* fb_image = Lookup("facebook", "image");
  EXPECT_EQ(fb_image->MinItems, 1);
  EXPECT_EQ(fb_image->MaxItems, 10);

  const Spec* story = Lookup("instagram", "story");
  EXPECT_EQ(story->MaxCaptionChars, 0);
  EXPECT_TRUE(story->SupportsAltText);
  EXPECT_FALSE(story->SupportsFirstComment);
  EXPECT_EQ(story->Modality, "");
  EXPECT_EQ(story->KindNoun(), "media item");
  EXPECT_EQ(Lookup("tiktok", "reel")->KindNoun(), "video");
  EXPECT_EQ(Lookup("x", "carousel")->KindNoun(), "image");

  const Spec* yt = Lookup("youtube", "video");
  EXPECT_EQ(yt->VideoFormats,
            (std::vector<std::string>{"video/mp4", "video/quicktime", "video/webm"}));
  EXPECT_EQ(yt->CaptionCounting, "utf8_bytes");
  EXPECT_EQ(yt->MaxDurationMS, 43200000);
  EXPECT_EQ(yt->MinDurationMS, 0);

  // Every kind but text requires media.
  for (const auto& [key, spec] : Specs()) {
    EXPECT_EQ(spec.MediaRequired, key.kind != "text") << key.platform << "/" << key.kind;
  }
}

TEST(Specs, JSONForm) {
  EXPECT_EQ(Lookup("email", "text")->ToJSON(),
            R"({"media_required":false,"supports_first_comment":false,"supports_alt_text":false})");
  EXPECT_EQ(Lookup("bluesky", "text")->ToJSON(),
            R"({"media_required":false,"max_caption_chars":300,"caption_counting":"graphemes",)"
            R"("supports_first_comment":true,"supports_alt_text":false})");
  EXPECT_EQ(Lookup("facebook", "reel")->ToJSON(),
            R"({"modality":"video","media_required":true,"min_items":1,"max_items":1,)"
            R"("video_formats":["video/mp4","video/quicktime"],"min_aspect":0.5525,)"
            R"("max_aspect":0.5725,"min_width":540,"min_height":960,"min_duration_ms":3000,)"
            R"("max_duration_ms":90000,"max_caption_chars":63206,)"
            R"("supports_first_comment":true,"supports_alt_text":false})");
  EXPECT_EQ(Lookup("instagram", "reel")->ToJSON(),
            R"({"modality":"video","media_required":true,"min_items":1,"max_items":1,)"
            R"("video_formats":["video/mp4","video/quicktime"],"max_video_bytes":1073741824,)"
            R"("min_aspect":0.01,"max_aspect":1,"min_width":540,"min_height":960,)"
            R"("min_duration_ms":3000,"max_duration_ms":900000,"max_caption_chars":2200,)"
            R"("supports_first_comment":true,"supports_alt_text":false})");
}

TEST(Specs, DerivedValues) {
  EXPECT_EQ(MaxMediaBytes(), 4294967296);
  EXPECT_EQ(SupportedMediaTypes(),
            (std::vector<std::string>{"image/gif", "image/jpeg", "image/png", "image/webp",
                                      "video/mp4", "video/quicktime", "video/webm"}));
}

TEST(XURLPattern, FindsAddressesAndGroups) {
  struct Case {
    std::string text;
    std::string whole, scheme, host, tld, rest;
  } cases[] = {
      {"read HTTPS://Blog.Example.co.uk:8080/p?q=1#f now",
       "HTTPS://Blog.Example.co.uk:8080/p?q=1#f", "HTTPS://", "Blog.Example.co.uk", "uk",
       "/p?q=1#f"},
      {"see example.com", "example.com", "", "example.com", "com", ""},
      {"go to x.io/a\u00a0b", "x.io/a", "", "x.io", "io", "/a"},  // no-break space ends it
      {"a.bc/c\u3000d", "a.bc/c", "", "a.bc", "bc", "/c"},
  };
  for (const auto& c : cases) {
    re2::StringPiece m[5];
    ASSERT_TRUE(XURLPattern().Match(c.text, 0, c.text.size(), RE2::UNANCHORED, m, 5)) << c.text;
    EXPECT_EQ(m[0], c.whole);
    EXPECT_EQ(m[1], c.scheme);
    EXPECT_EQ(m[2], c.host);
    EXPECT_EQ(m[3], c.tld);
    EXPECT_EQ(m[4], c.rest);
  }
  std::string none = "no address in 1.2 or a.b1";
  EXPECT_FALSE(XURLPattern().Match(none, 0, none.size(), RE2::UNANCHORED, nullptr, 0));
}

}  // namespace
}  // namespace av::media
