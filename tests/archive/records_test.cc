// Archive records: lenient decoding and the bytes the manifest signature covers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/records.h"
#include "base/canonical_check.h"

namespace av {
namespace {

TEST(ManifestSigningBytes, RebuiltFromTheDecodedRecord) {
  // Members out of order, an unknown member and a signature: the signed form has the
  // thirteen known members in canonical order and neither of the other two.
  const std::string text =
      R"({"zzz":"ignored","signature":"abcd","workspace_id":"ws","row_count":5,"prev_signature":"",)"
      R"("period_to":"t","period_from":"f","key_id":"k1","generated_at":"g","format":"sorrelbay.audit-export/v1",)"
      R"("first_seq":1,"files":{"rows.jsonl":{"sha256":"aa","bytes":10,"extra":true},"README.md":{"bytes":3,"sha256":"bb"}},)"
      R"("export_id":"e","data_plane":"live","attestation_count":2})";
  archive::Manifest m;
  ASSERT_TRUE(archive::DecodeManifest(text, m).has_value());
  EXPECT_EQ(m.signature, "abcd");
  auto bytes = archive::ManifestSigningBytes(m);
  ASSERT_TRUE(bytes.has_value()) << bytes.error().text();
  EXPECT_EQ(
      *bytes,
      R"({"attestation_count":2,"data_plane":"live","export_id":"e",)"
      R"("files":{"README.md":{"bytes":3,"sha256":"bb"},"rows.jsonl":{"bytes":10,"sha256":"aa"}},)"
      R"("first_seq":1,"format":"sorrelbay.audit-export/v1","generated_at":"g","key_id":"k1",)"
      R"("period_from":"f","period_to":"t","prev_signature":"","row_count":5,"workspace_id":"ws"})");
}

TEST(ManifestSigningBytes, MissingMembersAndNoFiles) {
  archive::Manifest m;
  ASSERT_TRUE(
      archive::DecodeManifest(R"({"format":"x","files":null,"first_seq":null})", m).has_value());
  EXPECT_FALSE(m.files.has_value());
  auto bytes = archive::ManifestSigningBytes(m);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(*bytes,
            R"({"attestation_count":0,"data_plane":"","export_id":"","files":null,"first_seq":0,)"
            R"("format":"x","generated_at":"","key_id":"","period_from":"","period_to":"",)"
            R"("prev_signature":"","row_count":0,"workspace_id":""})");
  // Texts with characters that need escapes come out in canonical form.
  m.export_id = "a\"b\\c\x01\u00e9";
  bytes = archive::ManifestSigningBytes(m);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_NE(bytes->find(R"("export_id":"a\"b\\c\u0001)"
                        "\u00e9\""),
            std::string::npos)
      << *bytes;
}

TEST(Decode, LenientRules) {
  archive::Statement s;
  ASSERT_TRUE(
      archive::DecodeStatement(R"({"SEQ":3,"Type":"t","other":[1,{"x":null}]})", s).has_value());
  EXPECT_EQ(s.seq, 3);
  EXPECT_EQ(s.type, "t");
  // Two members that fill one field: the last in the document wins.
  ASSERT_TRUE(archive::DecodeStatement(R"({"TYPE":"upper","type":"exact"})", s).has_value());
  EXPECT_EQ(s.type, "exact");
  ASSERT_TRUE(archive::DecodeStatement(R"({"type":"exact","tYPE":"mixed"})", s).has_value());
  EXPECT_EQ(s.type, "mixed");
  for (const char* bad : {R"({"seq":"1"})", R"({"seq":1.5})", R"({"seq":9223372036854775808})",
                          R"({"row_count":1e3})", R"({"type":1})", R"([])"}) {
    EXPECT_FALSE(archive::DecodeStatement(bad, s).has_value()) << bad;
  }
  archive::AttestationLine line;
  ASSERT_TRUE(
      archive::DecodeAttestationLine(R"({"signature":"ab","statement":{"b":1,"a":[2]}})", line)
          .has_value());
  EXPECT_EQ(line.statement, R"({"b":1,"a":[2]})");  // the raw text, byte for byte
  EXPECT_EQ(line.signature, "ab");
}

// The one-pass check and decode of a row line must say what the canonical check and the
// lenient decoder say, one after the other.
TEST(CheckRowLine, EqualsTheCheckThenTheDecoder) {
  const std::string h(64, 'a');
  const std::vector<std::string> lines = {
      R"({"hash":"h1","id":"row_1","prev_hash":"p0"})",
      R"({"a":{"id":"inner","hash":"x"},"hash":"h1","id":"row_1","z":[{"prev_hash":"no"}]})",
      R"({"action":"x","metadata":{"n":1.5,"list":[1,2,{"k":null}]},"id":"r","prev_hash":")" + h +
          R"("})",
      R"({"hash":null,"id":"row_1"})",   // null leaves the field empty
      R"({})",                           // no members at all
      R"(null)",                         // a null record decodes to nothing
      R"({"id":"a\"b","hash":"c\\d"})",  // escapes are decoded
      R"({"id":"tab\there"})",
      R"({"ID":"upper","hash":"h"})",               // matched with case folded
      R"({"Hash":"H","hash":"h"})",                 // exact and folded: the last one wins
      "{\"ha\xc5\xbfh\":\"long s\",\"id\":\"r\"}",  // U+017F folds to s
      R"({"id":2})",                                // wrong types fail as the decoder does
      R"({"hash":{"x":1}})",
      R"({"prev_hash":["a"]})",
      R"({"id":true})",
      R"([1,2])",
      R"("text")",
      R"({"id":"b","id":"a"})",         // not canonical: duplicate
      R"({"id":"a", "hash":"b"})",      // not canonical: blank
      R"({"id":"r","hash":"\u0041"})",  // not canonical: needless escape
      R"({"id":"r","hash":1.50})",      // not canonical: number form
      R"({"id":"r")",                   // not JSON
      "",
  };
  for (const std::string& line : lines) {
    archive::RowLine want;
    std::string want_text;
    if (!base::json::IsCanonical(line)) {
      want_text = "not canonical";
    } else if (auto st = archive::DecodeRowLine(line, want); !st) {
      want_text = "error: " + st.error().text();
    } else {
      want_text = want.id + "|" + want.prev_hash + "|" + want.hash;
    }
    archive::RowLine got{"stale", "stale", "stale"};
    auto r = archive::CheckRowLine(line, got);
    std::string got_text = !r    ? "error: " + r.error().text()
                           : !*r ? "not canonical"
                                 : got.id + "|" + got.prev_hash + "|" + got.hash;
    EXPECT_EQ(got_text, want_text) << line;
  }
}

}  // namespace
}  // namespace av
