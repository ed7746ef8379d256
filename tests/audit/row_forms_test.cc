/*
 * Checks the audit row forms and what is built on them: the canonical and stored JSON texts of a
 * row, the member-by-member canonical builder against canonicalizing a whole text, the UTC time
 * text, HMAC signing under per-chain keys, the legacy SHA-256 digest, lenient decoding of
 * checkpoint and seal metadata, and the report and error texts. Most tests start from SampleRow
 * and change one field, so each expectation pins one rule. Hashes made by the test support's
 * ChainWriter are recomputed here with ChainKey and SignV2, so writer and verifier must derive
 * keys and forms the same way.
 */
#include <openssl/hmac.h>
#include <openssl/sha.h>

#include <string>

#include <gtest/gtest.h>

#include "audit/checkpoint.h"
#include "audit/row.h"
#include "audit/row_hash.h"
#include "audit/verifier.h"
#include "base/canonical_json.h"
#include "base/hex.h"
#include "support/audit_seed.h"

namespace av::audit {
namespace {

// Master key text given to SeedSigner and, in the key test, to ChainWriter; the writer's hashes
// only match the signer's when both start from this same text.
constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";

// Builds a Time from microseconds since the Unix epoch, the resolution FormatTime writes with its
// six fractional digits.
Time At(int64_t micros) { return Time(std::chrono::microseconds(micros)); }

// 2025-03-14T09:00:00Z.
constexpr int64_t k0900 = int64_t{1741942800} * 1000000;

// A row with no before_state, entity_id or error, and After written with unsorted members and
// spaces, so the canonical form must reorder and compact it. CreatedAt is 120 microseconds past
// k0900, which gives the .000120 fraction expected below.
Row SampleRow() {
  Row r;
  r.ID = "r1";
  r.EntityType = "post";
  r.Action = "post.create";
  r.Actor = "user:1";
  r.After = R"({"b": 1, "a": "x"})";
  r.Metadata = "null";
  r.Result = "success";
  r.PrevHash = "ab";
  r.Hash = "cd";
  r.KeyVersion = 2;
  r.CanonVersion = 2;
  r.WorkspaceID = "w1";
  r.CreatedAt = At(k0900 + 120);
  return r;
}

TEST(RowFormsTest, CanonicalAndStoredFormsHoldExactlyTheirMembers) {
  Row r = SampleRow();
  auto canon = CanonicalRow(r);
  ASSERT_TRUE(canon.has_value()) << canon.error().text();
  // NULL before_state and entity_id: null and the empty string; no workspace, hashes or
  // versions in the canonical form.
  EXPECT_EQ(*canon,
            R"({"action":"post.create","actor":"user:1","after":{"a":"x","b":1},"before":null,)"
            R"("created_at":"2025-03-14T09:00:00.000120Z","entity_id":"","entity_type":"post",)"
            R"("error":"","id":"r1","metadata":null,"result":"success"})");
  // The stored form adds canon_version, hash, key_version and prev_hash to the canonical members,
  // still sorted by name; WorkspaceID appears in neither form.
  auto stored = StoredRow(r);
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(*stored,
            R"({"action":"post.create","actor":"user:1","after":{"a":"x","b":1},"before":null,)"
            R"("canon_version":2,"created_at":"2025-03-14T09:00:00.000120Z","entity_id":"",)"
            R"("entity_type":"post","error":"","hash":"cd","id":"r1","key_version":2,)"
            R"("metadata":null,"prev_hash":"ab","result":"success"})");
}

// CanonicalObject builds canonical text from typed members without parsing; it must equal what
// canonicalizing a hand-written serialization of the same members gives, including escapes, member
// order by UTF-16 units, and raw values whose numbers and spacing get rewritten.
TEST(RowFormsTest, CanonicalObjectEqualsCanonicalizingTheSerialisedObject) {
  using K = Member::Kind;
  // Texts needing escapes, names outside the Basic Multilingual Plane (which sort by UTF-16
  // units, before U+FFFD), numbers and raw values of every kind, in no particular order.
  const Member members[] = {
      {"zeta", K::kText, "tab\t quote\" back\\ nul\x01 \x7f é 😀"},
      {"\U0001F600", K::kNumber, {}, -42},
      {"\uFFFD", K::kRaw, "[1.0, 1e2, \"\\u00e9\"]"},
      {"alpha", K::kRaw, "{ \"b\": null, \"a\": { \"d\": true, \"c\": -0 } }"},
      {"Beta", K::kRaw, "\"x\""},
  };
  // Members in the array's order, texts escaped the way a JSON encoder writes them, raw values
  // pasted in unchanged; Canonicalize then sorts and rewrites them.
  std::string serialised =
      "{\"zeta\":\"tab\\t quote\\\" back\\\\ nul\\u0001 \x7f é 😀\",\"😀\":-42,"
      "\"\uFFFD\":[1.0, 1e2, \"\\u00e9\"],\"alpha\":{ \"b\": null, \"a\": { \"d\": true, "
      "\"c\": -0 } },\"Beta\":\"x\"}";
  auto want = base::json::Canonicalize(serialised);
  ASSERT_TRUE(want.has_value()) << want.error().text();
  auto got = CanonicalObject(members);
  ASSERT_TRUE(got.has_value()) << got.error().text();
  EXPECT_EQ(*got, *want);

  // Bytes that are not UTF-8 become U+FFFD, as a JSON encoder writes them.
  const Member bad[] = {{"t", K::kText,
                         "a\xff"
                         "b"}};
  EXPECT_EQ(*CanonicalObject(bad), "{\"t\":\"a\uFFFDb\"}");
  // Duplicate names are refused even when built from members, with the same text the canonicalizer
  // gives for a duplicate in parsed JSON.
  const Member twice[] = {{"a", K::kText, "1"}, {"a", K::kText, "2"}};
  EXPECT_EQ(CanonicalObject(twice).error().text(),
            "audit: canonical: jcs: duplicate object member \"a\"");
}

TEST(RowFormsTest, TimesAreUTCWithSixFractionalDigits) {
  // Each case pairs microseconds since the epoch with the exact text. The -1 case shows that
  // negative times round down: one microsecond before the epoch is the previous second with
  // fraction .999999, never a negative fraction.
  struct Case {
    int64_t micros;
    std::string text;
  } cases[] = {
      {k0900, "2025-03-14T09:00:00.000000Z"},
      {k0900 + 137, "2025-03-14T09:00:00.000137Z"},
      {k0900 + 999999, "2025-03-14T09:00:00.999999Z"},
      // The day's text is kept from one time to the next: the times below run to the end of
      // a day, into the next one, to other days and back to the first.
      {k0900 + int64_t{54000} * 1000000 - 1, "2025-03-14T23:59:59.999999Z"},
      {k0900 + int64_t{54000} * 1000000, "2025-03-15T00:00:00.000000Z"},
      {-1, "1969-12-31T23:59:59.999999Z"},
      {int64_t{253402300800} * 1000000 - 1, "9999-12-31T23:59:59.999999Z"},
      // Years of five digits are written whole, also past 32767.
      {int64_t{253402300800} * 1000000, "10000-01-01T00:00:00.000000Z"},
      {int64_t{1200110860800} * 1000000 + 5, "40000-01-01T00:00:00.000005Z"},
      {k0900 + 1, "2025-03-14T09:00:00.000001Z"},
  };
  // Cases run in list order on one formatter, so text cached for a day must be replaced when the
  // day changes and again when an earlier day returns.
  for (const auto& c : cases) EXPECT_EQ(FormatTime(At(c.micros)), c.text);
}

// Metadata is hashed through its canonical form, so member order, whitespace and number spellings
// such as 1.0, 1e0 and 2.00 give one hash, while a changed value gives another.
TEST(RowFormsTest, MetadataSpellingDoesNotChangeTheHash) {
  testing_support::SeedSigner signer(kMaster);
  // Key version 2 for workspace w1, matching SampleRow; SignV2 takes the key as an argument, so
  // all spellings are signed with the same key.
  auto key = ChainKey(signer, 2, Chain{1, "w1"});
  ASSERT_TRUE(key.has_value());
  std::string first;
  for (std::string meta : {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})",
                           "{ \"a\" : 1 ,\n \"b\" : [ 1 , 2 ] }", R"({"a":1.0,"b":[1e0,2.00]})"}) {
    Row r = SampleRow();
    r.Metadata = meta;
    auto h = SignV2(*key, r);
    ASSERT_TRUE(h.has_value()) << meta;
    // The first spelling's hash becomes the reference the later spellings must equal.
    if (first.empty()) first = *h;
    EXPECT_EQ(*h, first) << meta;
  }
  Row changed = SampleRow();
  changed.Metadata = R"({"a":2,"b":[1,2]})";
  EXPECT_NE(*SignV2(*key, changed), first);
}

// Raw JSON fields must canonicalize to exactly one value: a duplicate member, text after the value
// (here a number followed by a second member) and a truncated object are all refused.
TEST(RowFormsTest, RawValuesMustBeOneValidJSONValue) {
  struct Case {
    std::string metadata;
    std::string error;
  } cases[] = {
      {R"({"a":1,"a":2})", R"(audit: canonical: jcs: duplicate object member "a")"},
      {R"(1, "id": "forged")", "audit: canonical: jcs: trailing data after JSON value"},
      {"{", "audit: canonical: jcs: "},
  };
  for (const auto& c : cases) {
    Row r = SampleRow();
    r.Metadata = c.metadata;
    auto form = CanonicalRow(r);
    ASSERT_FALSE(form.has_value()) << c.metadata;
    // Only the prefix is compared, since for the truncated object the parser's own message follows
    // it.
    EXPECT_TRUE(form.error().text().starts_with(c.error)) << form.error().text();
    // SignV2 fails with the same error text as CanonicalRow, so a malformed row fails the same way
    // whether it is formed or signed.
    EXPECT_EQ(SignV2("k", r).error().text(), form.error().text());
  }
}

// For the pre-tenancy chain (empty workspace) and two workspaces, rows written by ChainWriter, the
// second under key version 1, are signed again with ChainKey for their own version and chain and
// must give the writer's stored hash.
TEST(ChainKeyTest, KeysDifferPerChainAndMatchTheWritersHashes) {
  testing_support::SeedSigner signer(kMaster);
  // Rows written by the test support's writer, which derives its keys on its own.
  for (std::string ws : {"", "w-a", "w-b"}) {
    testing_support::ChainWriter w(std::string(kMaster), ws, k0900);
    w.Current("first");
    w.Current("second", [](testing_support::SeedRow& r) { r.key_version = 1; });
    // An empty workspace is epoch 0, the pre-tenancy chain; any other is an epoch-1 workspace
    // chain.
    Chain chain{ws.empty() ? 0 : 1, ws};
    for (const auto& s : w.rows()) {
      Row r = testing_support::AsRow(s);
      auto key = ChainKey(signer, s.key_version, chain);
      ASSERT_TRUE(key.has_value());
      EXPECT_EQ(*SignV2(*key, r), s.hash) << ws << " " << s.id;
    }
  }
  // The pre-tenancy chain signs with the signer's audit key itself, workspace chains with keys
  // that differ per workspace; key version 3, which this signer cannot supply, fails for both
  // kinds.
  EXPECT_EQ(*ChainKey(signer, 2, PreTenancy), *signer.AuditKey(2));
  EXPECT_NE(*ChainKey(signer, 2, Chain{1, "w-a"}), *ChainKey(signer, 2, Chain{1, "w-b"}));
  EXPECT_FALSE(ChainKey(signer, 3, PreTenancy).has_value());
  EXPECT_FALSE(ChainKey(signer, 3, Chain{1, "w-a"}).has_value());
}

// With an empty PrevHash the hash is the hex of HMAC-SHA256 over the canonical form alone, nothing
// prefixed; the expected value is computed here directly with OpenSSL over a 32-byte key.
TEST(ChainKeyTest, FirstRowIsHashedOverItsFormAlone) {
  Row r = SampleRow();
  r.PrevHash = "";
  std::string key(32, 'k');
  auto form = CanonicalRow(r);
  unsigned char mac[32];
  unsigned int len = 0;
  HMAC(EVP_sha256(), key.data(), 32, reinterpret_cast<const unsigned char*>(form->data()),
       form->size(), mac, &len);
  EXPECT_EQ(*SignV2(key, r), base::HexEncode(std::string_view(reinterpret_cast<char*>(mac), len)));
}

// The legacy digest is one SHA-256 over each added row's stored form followed by a line feed, in
// the order added: for rows a and b the input is form(a), LF, form(b), LF.
TEST(LegacyDigestTest, StoredFormsEachEndInALineFeed) {
  LegacyDigest d;
  Row a = SampleRow(), b = SampleRow();
  b.ID = "r2";
  ASSERT_TRUE(AddToDigest(d, a));
  ASSERT_TRUE(AddToDigest(d, b));
  std::string all = *StoredRow(a) + "\n" + *StoredRow(b) + "\n";
  unsigned char sum[32];
  SHA256(reinterpret_cast<const unsigned char*>(all.data()), all.size(), sum);
  EXPECT_EQ(*d.HexSum(), base::HexEncode(std::string_view(reinterpret_cast<char*>(sum), 32)));

  // A digest with no rows added still yields a sum rather than an error.
  LegacyDigest empty;
  EXPECT_EQ(*empty.HexSum(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  // Before is canonicalized too, so its duplicate member fails, and AddToDigest wraps the
  // canonicalizer's error with the row's id.
  Row bad = SampleRow();
  bad.ID = "L7";
  bad.Before = R"({"x":1,"x":1})";
  auto st = AddToDigest(d, bad);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().text(),
            R"(audit: legacy row L7: audit: canonical: jcs: duplicate object member "x")");
}

// Checkpoint and seal metadata decode alike: names match regardless of case, unknown members are
// ignored, null or absent fields leave zero and empty values, and null decodes as an empty result;
// any other top-level value, a wrong field type, a fraction or a number too large for int64 fails.
TEST(MetadataTest, DecodingIsLenient) {
  struct Case {
    std::string text;
    bool ok;
    int64_t row_count;
    std::string last_id;
  } cases[] = {
      {R"({"row_count": 3, "last_id": "L3"})", true, 3, "L3"},
      {R"({"ROW_COUNT": 3, "Last_Id": "L3", "other": [1, {}]})", true, 3, "L3"},
      {R"({"row_count": null})", true, 0, ""},
      {"null", true, 0, ""},
      {"{}", true, 0, ""},
      {"", false, 0, ""},
      {"[1]", false, 0, ""},
      {"\"text\"", false, 0, ""},
      {R"({"row_count": "3"})", false, 0, ""},
      {R"({"row_count": 1.5})", false, 0, ""},
      {R"({"row_count": 1e30})", false, 0, ""},
      {R"({"last_id": 7})", false, 0, ""},
      {"{", false, 0, ""},
  };
  for (const auto& c : cases) {
    auto cp = DecodeCheckpointMeta(c.text);
    auto seal = DecodeSealMeta(c.text);
    ASSERT_EQ(cp.has_value(), c.ok) << c.text;
    ASSERT_EQ(seal.has_value(), c.ok) << c.text;
    if (!c.ok) continue;
    EXPECT_EQ(cp->RowCount, c.row_count) << c.text;
    EXPECT_EQ(cp->LastID, c.last_id) << c.text;
    EXPECT_EQ(seal->RowCount, c.row_count) << c.text;
  }
  // An empty text fails with the JSON decoder's own end-of-input message, with no audit prefix.
  EXPECT_EQ(DecodeCheckpointMeta("").error().text(), "unexpected end of JSON input");
}

// Report::String writes each count; with no legacy rows it says no checkpoint, and a checkpoint's
// time is shown as a day only, so one microsecond before k0900 still shows that day.
TEST(ReportTest, Text) {
  EXPECT_EQ(Report{.Chains = 1}.String(),
            "1 chain(s); 0 legacy rows no checkpoint (no legacy rows); 0 rows individually "
            "verified; chain ok");
  Report r{.TotalRows = 9,
           .LegacyRows = 120,
           .VerifiedRows = 980,
           .CheckpointID = "C",
           .CheckpointAt = At(k0900 - 1),
           .SealID = "S",
           .Chains = 3};
  EXPECT_EQ(r.String(),
            "3 chain(s); 120 legacy rows attested by checkpoint C (2025-03-14); 980 rows "
            "individually verified; pre-tenancy epoch sealed by S; chain ok");
  // ChainError holds the chain label, row id, index and reason; ChainFailure renders them as
  // chain: reason at id (row index), and As recovers the struct from the error.
  ChainError e{"workspace w", "r9", 4, "hash mismatch"};
  EXPECT_EQ(ChainFailure(e).text(), "audit: workspace w: hash mismatch at r9 (row 4)");
  EXPECT_EQ(ChainFailure(e).As<ChainError>()->RowID, "r9");
  EXPECT_EQ(PreTenancy.String(), "pre-tenancy epoch");
  EXPECT_EQ((Chain{1, "abc"}).String(), "workspace abc");
}

}  // namespace
}  // namespace av::audit
