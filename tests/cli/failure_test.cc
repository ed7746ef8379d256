// An archive run's failure as one value: which failure an error is, and the text and the
// JSON member it is written as, with the texts found in an archive or a file name escaped
// wherever they repeat the text form's line.
#include "cli/failure.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "archive/errors.h"
#include "base/json_value.h"
#include "cli/report.h"

namespace av::cli {
namespace {

// Serializes through AppendJSON so that tests compare the exact bytes, including member order and
// escapes, and not just parsed structure.
std::string JSONText(const base::json::Value& v) {
  std::string out;
  base::json::AppendJSON(out, v);
  return out;
}

// Each error goes through ArchiveFailure, and the test checks the exit status it is sorted into
// and the detail text kept. The last case carries the unknown-key kind but was built from plain
// text without a key id or subject, so it is not trusted and falls to kNotVerifiable.
TEST(Failure, ErrorsAreSortedByWhatTheyMean) {
  struct Case {
    const char* name;
    base::Error error;
    ExitStatus status;
    std::string detail;
  } cases[] = {
      {"a failed check keeps only its own text",
       archive::Failf("attestation {}: the rows digest does not match", 2), ExitStatus::kNotIntact,
       "attestation 2: the rows digest does not match"},
      {"a check whose text starts like the sentinel keeps it",
       archive::DoesNotVerify("archive does not verify: twice"), ExitStatus::kNotIntact,
       "archive does not verify: twice"},
      {"a bare does-not-verify error keeps its whole text",
       base::Error::Of(archive::kDoesNotVerify), ExitStatus::kNotIntact, "archive does not verify"},
      {"an unknown key", archive::UnknownKey("attestation 3", "kid-x"), ExitStatus::kUnknownKey,
       ""},
      {"a file that cannot be opened", base::Error("open a.tgz: No such file or directory"),
       ExitStatus::kNotVerifiable, "open a.tgz: No such file or directory"},
      {"an unknown-key kind without its detail is not trusted as one",
       base::Error::WithKind("archive does not verify: odd", archive::kUnknownKey),
       ExitStatus::kNotVerifiable, "archive does not verify: odd"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case uses the same archive name, which the failure must echo in Archive whatever its
    // status.
    const Failure f = ArchiveFailure(c.error, "b.tgz");
    EXPECT_EQ(f.Status, c.status);
    EXPECT_EQ(f.Detail, c.detail);
    EXPECT_EQ(f.Archive, "b.tgz");
    // Only unknown-key failures fill What and KeyID, so they are checked only there.
    if (c.status == ExitStatus::kUnknownKey) {
      EXPECT_EQ(f.UnknownKey.What, "attestation 3");
      EXPECT_EQ(f.UnknownKey.KeyID, "kid-x");
    }
  }
}

// Each failure is checked three ways: its text form, the stream it goes to, and its JSON. Texts
// taken from an archive or file name are escaped in the text form, and the JSON "check" or "error"
// repeats that escaped line, hence the doubled backslashes. Meanwhile "archive" and "link" keep
// the raw name under plain JSON escaping; for example, "b\n.tgz" appears as b\\n.tgz in "check"
// but as b\n.tgz in "archive".
TEST(Failure, WrittenOnceAsTextAndOnceAsJson) {
  struct Case {
    const char* name;
    Failure failure;
    Stream stream;
    std::string text;
    std::string json;
  } cases[] = {
      {"a single archive's check, its control bytes escaped in both forms",
       ArchiveFailure(archive::Failf("row {} changed", "r\x1b[2K"), ""), Stream::kOut,
       "NOT VERIFIED: row r\\x1b[2K changed\n", R"({"check":"row r\\x1b[2K changed"})"},
      {"an archive of a series: its name before the check, as given in \"archive\"",
       ArchiveFailure(archive::Failf("rows line 4: bad"), "b\n.tgz"), Stream::kOut,
       "NOT VERIFIED: b\\n.tgz: rows line 4: bad\n",
       R"({"archive":"b\n.tgz","check":"b\\n.tgz: rows line 4: bad"})"},
      {"a broken link: \"series: \" before the check, the files as given in \"link\"",
       LinkFailure("a\r.tgz", "b.tgz", "a\r.tgz then b.tgz: attestation 3 is missing"),
       Stream::kOut, "NOT VERIFIED: series: a\\r.tgz then b.tgz: attestation 3 is missing\n",
       R"({"check":"series: a\\r.tgz then b.tgz: attestation 3 is missing",)"
       R"("link":{"from":"a\r.tgz","to":"b.tgz"}})"},
      {"a file of a series that cannot be opened: named in the document only",
       ArchiveFailure(base::Error("open n\x07.tgz: No such file or directory"), "n\x07.tgz"),
       Stream::kErr, "audit-verify: open n\\a.tgz: No such file or directory\n",
       R"({"archive":"n\u0007.tgz","error":"audit-verify: open n\\a.tgz: No such file or directory"})"},
      {"a refusal of the key options", Refusal("--public-key: public key must be 32 bytes of hex"),
       Stream::kErr, "audit-verify: --public-key: public key must be 32 bytes of hex\n",
       R"({"error":"audit-verify: --public-key: public key must be 32 bytes of hex"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.failure.String(), c.text);
    // A failed check goes to standard output like any other verdict. Open errors and refusals go
    // to standard error with the program's prefix.
    EXPECT_EQ(c.failure.Destination(), c.stream);
    EXPECT_EQ(JSONText(c.failure.ToJSON()), c.json);
  }
}

// The notice names the archive and what is signed, escaped, and says it is not a pass.
TEST(Failure, UnknownKeyIsTheNotice) {
  // Control bytes in both the archive name and the key id must come out escaped in the notice's
  // text.
  const Failure f = ArchiveFailure(archive::UnknownKey("the manifest", "kid\x1b"), "c\r.tgz");
  const std::string text = f.String();
  EXPECT_TRUE(
      text.starts_with("UNKNOWN KEY: c\\r.tgz: the manifest is signed with key id "
                       "\"kid\\x1b\", which is not in this verifier's trust list.\n"
                       "  This is not a pass."))
      << text;
  // The prefix check covers only the opening lines, so counting all five newlines pins the
  // notice's full length.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << text;
  EXPECT_EQ(f.Destination(), Stream::kOut);
  // The unknown-key JSON holds the raw archive name, key id and subject, and has no "check" or
  // "error" member.
  EXPECT_EQ(JSONText(f.ToJSON()),
            R"({"archive":"c\r.tgz","key_id":"kid\u001b","what":"the manifest"})");
}

// Whatever a failure says, the reporter never turns it into a pass; in the JSON form the
// message is the text form's first line.
TEST(Failure, ReporterNeverPassesAFailure) {
  Failure odd = Refusal("nothing was read");
  // The status is forced to success so the test can show that Fail does not trust it.
  odd.Status = ExitStatus::kSuccess;
  std::ostringstream out, err;
  Reporter text(Format::kText, "archive", out, err, nullptr);
  // The refusal still yields kNotVerifiable, and its text goes only to the error stream.
  EXPECT_EQ(text.Fail(odd), ExitStatus::kNotVerifiable);
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(), "audit-verify: nothing was read\n");

  std::ostringstream json_out, json_err;
  Reporter json(Format::kJson, "archive", json_out, json_err, nullptr);
  // Fail returns the failure's own non-passing status, here the unknown-key one.
  EXPECT_EQ(json.Fail(ArchiveFailure(archive::UnknownKey("the manifest", "k1"), "")),
            ExitStatus::kUnknownKey);
  EXPECT_EQ(json_err.str(), "");
  auto doc = base::json::Parse(json_out.str());
  ASSERT_TRUE(doc) << json_out.str();
  // With an empty archive name, the message has no name segment after "UNKNOWN KEY: ". It stops at
  // the first line, without the "This is not a pass" lines.
  ASSERT_NE(doc->Find("message"), nullptr);
  EXPECT_EQ(doc->Find("message")->text(),
            "UNKNOWN KEY: the manifest is signed with key id \"k1\", which is not in this "
            "verifier's trust list.");
  ASSERT_NE(doc->Find("verdict"), nullptr);
  EXPECT_EQ(doc->Find("verdict")->text(), "unknown_key");
}

}  // namespace
}  // namespace av::cli
