/*
 * Tests how a state Document is encoded and how strictly it is decoded. Sample puts four chain
 * entries out of order, and the first test checks the canonical JSON text and its sorted order,
 * decodes it, and re-encodes it to the same bytes. The later tests give Decode hand-built texts
 * that each differ from a good entry in one member, and pin the exact error text. Put replaces the
 * entry with the same plane and chain, Find looks one up, and DropPlane removes a plane's entries.
 * Version 1 documents decode with the version 2 head members left empty.
 */
#include "state/document.h"

#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/canonical_check.h"

namespace av::state {
namespace {

// Builds an epoch-1 entry for workspace `id`. When rows is above 0 it fills LastID and LastHash;
// at 0 it leaves both empty, because the decoder accepts them exactly when rows is not 0. For
// example, rows 2 and id w-a give LastID w-a-2.
Entry Workspace(std::string plane, std::string id, int64_t rows) {
  Entry e;
  e.Plane = std::move(plane);
  e.Chain = audit::Chain{1, std::move(id)};
  e.Rows = rows;
  if (rows > 0) {
    e.LastID = e.Chain.Workspace + "-" + std::to_string(rows);
    e.LastHash = std::string(64, 'a');
  }
  e.VerifiedAt = "2026-12-16T18:00:00.000000Z";
  return e;
}

// Puts the entries out of their sorted order, so the encoder must do the sorting. Two entries
// share workspace w-a on different planes, and one is the pre-tenancy chain. The pre-tenancy entry
// carries every version 2 member, so the expected text can show them all.
Document Sample() {
  Document doc;
  doc.Verifier = "audit-verify 0.3.2";
  doc.WrittenAt = "2026-12-16T18:00:00.000000Z";
  doc.Put(Workspace("sandbox", "w-a", 2));
  doc.Put(Workspace("live", "w-b", 3));
  // This has the same workspace as the sandbox entry but is on plane live and has 0 rows: it is a
  // separate chain, and one with no head.
  doc.Put(Workspace("live", "w-a", 0));
  Entry pre = Workspace("live", "", 8);
  // The chain Workspace built is swapped for the pre-tenancy one, so this entry encodes with epoch
  // 0 and an empty workspace. It keeps the 64-character LastHash that rows 8 gave it.
  pre.Chain = audit::PreTenancy;
  pre.LastID = "S1";
  pre.HeadCreatedAt = "2025-03-14T09:00:07.000959Z";
  pre.FullReadAt = "2026-12-10T02:00:00.000000Z";
  pre.LegacyRows = 3;
  pre.CheckpointID = "C1";
  pre.CheckpointAt = "2025-03-14T09:00:04.000548Z";
  pre.SealID = "S1";
  doc.Put(pre);
  return doc;
}

// The expected prefix is the pre-tenancy entry with its members in byte order of their names. The
// document's own members follow the chains array, also sorted: chains, format_version, verifier,
// written_at.
TEST(StateDocumentTest, EncodesCanonicallyInOneOrderAndReadsBack) {
  auto text = Encode(Sample());
  ASSERT_TRUE(text) << text.error().text();
  EXPECT_TRUE(base::json::IsCanonical(*text)) << *text;
  EXPECT_TRUE(text->starts_with(
      "{\"chains\":[{\"checkpoint_at\":\"2025-03-14T09:00:04.000548Z\",\"checkpoint_id\":\"C1\","
      "\"epoch\":0,\"full_read_at\":\"2026-12-10T02:00:00.000000Z\","
      "\"head_created_at\":\"2025-03-14T09:00:07.000959Z\",\"last_hash\":\"" +
      std::string(64, 'a') +
      "\",\"last_id\":\"S1\",\"legacy_rows\":3,\"plane\":\"live\",\"rows\":8,\"seal_id\":\"S1\","
      "\"verified_at\":\"2026-12-16T18:00:00.000000Z\",\"workspace\":\"\"},"))
      << *text;
  // Sample sets no format version, yet the encoded text carries format_version 2.
  EXPECT_NE(text->find("],\"format_version\":2,\"verifier\":\"audit-verify 0.3.2\","
                       "\"written_at\":\"2026-12-16T18:00:00.000000Z\"}"),
            std::string::npos)
      << *text;

  // Decode must accept what Encode wrote. Re-encoding the decoded document must then give the same
  // bytes, which shows no member was lost or reformatted in the round trip.
  auto back = Decode(*text);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->Chains.size(), 4u);
  // Plane, then epoch, then workspace, whatever order the entries were put in.
  EXPECT_EQ(back->Chains[0].Chain.String(), "pre-tenancy epoch");
  EXPECT_EQ(back->Chains[1].Chain.Workspace, "w-a");
  EXPECT_EQ(back->Chains[1].Rows, 0);
  EXPECT_EQ(back->Chains[2].Chain.Workspace, "w-b");
  EXPECT_EQ(back->Chains[3].Plane, "sandbox");
  EXPECT_EQ(back->Chains[0].CheckpointAt, "2025-03-14T09:00:04.000548Z");
  EXPECT_EQ(back->Chains[0].LegacyRows, 3);
  EXPECT_EQ(Encode(*back).value(), *text);
}

// Entries are keyed on plane and chain together. A second w-b on live replaces the first, so the
// count stays 4. Find with the same chain on sandbox returns nullptr, because the plane is part of
// the key.
TEST(StateDocumentTest, PutReplacesTheEntryOfTheSameChain) {
  Document doc = Sample();
  doc.Put(Workspace("live", "w-b", 5));
  ASSERT_EQ(doc.Chains.size(), 4u);
  EXPECT_EQ(doc.Find("live", audit::Chain{1, "w-b"})->Rows, 5);
  EXPECT_EQ(doc.Find("sandbox", audit::Chain{1, "w-b"}), nullptr);
  // Removes all three live entries, the pre-tenancy one included, and leaves only the sandbox
  // entry.
  doc.DropPlane("live");
  ASSERT_EQ(doc.Chains.size(), 1u);
  EXPECT_EQ(doc.Chains[0].Plane, "sandbox");
}

// The id holds a quote, a newline and a two-byte UTF-8 letter. The encoder has to escape the first
// two and still produce canonical text, and Decode must turn the escapes back into exactly the
// original bytes.
TEST(StateDocumentTest, WorkspaceIdsNeedingEscapesStayCanonical) {
  Document doc;
  doc.Put(Workspace("live", "w\"\n\xc3\xa9", 1));
  auto text = Encode(doc);
  ASSERT_TRUE(text);
  EXPECT_TRUE(base::json::IsCanonical(*text));
  EXPECT_EQ(Decode(*text)->Chains[0].Chain.Workspace, "w\"\n\xc3\xa9");
}

TEST(StateDocumentTest, EmptyWorkspaceIdIsAChainOfItsOwn) {
  // The log may hold epoch-1 rows whose workspace is the empty text: their chain is recorded
  // and read back apart from the pre-tenancy chain.
  Document doc = Sample();
  // Chain{1, ""} has epoch 1 and PreTenancy has epoch 0, so Put adds a fifth entry instead of
  // replacing the pre-tenancy one.
  doc.Put(Workspace("live", "", 2));
  auto text = Encode(doc);
  ASSERT_TRUE(text) << text.error().text();
  auto back = Decode(*text);
  ASSERT_TRUE(back) << back.error().text();
  ASSERT_EQ(back->Chains.size(), 5u);
  ASSERT_NE(back->Find("live", audit::Chain{1, ""}), nullptr);
  EXPECT_EQ(back->Find("live", audit::Chain{1, ""})->Rows, 2);
  // The pre-tenancy entry keeps its 8 rows, so the two empty-workspace chains were not merged by
  // encoding or decoding.
  EXPECT_EQ(back->Find("live", audit::PreTenancy)->Rows, 8);
}

// A good entry; each case below changes one thing of it.
constexpr std::string_view kEntry =
    R"({"epoch":1,"last_hash":"h","last_id":"r","plane":"live","rows":1,)"
    R"("verified_at":"t","workspace":"w"})";

// Wraps `chains`, given as already-encoded comma-separated entries, in a document with the given
// version. The version text is spliced in raw, so a caller can pass a quoted string to test a
// mistyped version. The doubled braces are fmt's escape for literal braces.
std::string Doc(std::string_view chains, std::string_view version = "1") {
  return fmt::format(R"({{"chains":[{}],"format_version":{},"verifier":"v","written_at":"t"}})",
                     chains, version);
}

// Each case changes one thing in a version 1 document and expects that exact message. Parser
// errors start with "not JSON: " and shape errors with "not a state document: ".
TEST(StateDocumentTest, RefusesAnythingARunCouldNotHaveWritten) {
  std::string entry(kEntry);
  // Replaces the first occurrence of `from` in the good entry. Each `from` used here occurs
  // exactly once, so only one member changes.
  auto with = [&](std::string_view from, std::string_view to) {
    std::string e = entry;
    e.replace(e.find(from), from.size(), to);
    return Doc(e);
  };
  // In "chains not an array", offset 10 of Doc("") is the "[" right after "chains":, so replacing
  // those 2 bytes turns [] into {}. The version 1 entry labelled version 2 is refused because it
  // lacks checkpoint_at, not because of its version number.
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"empty", "", "not JSON: unexpected end of JSON input"},
      {"truncated", Doc(kEntry).substr(0, 40), "not JSON: unexpected EOF"},
      {"not an object", "[]", "not a state document: the document is an array, not an object"},
      {"later version", Doc(kEntry, "3"), "format version 3, this verifier reads versions 1 and 2"},
      {"a version 1 entry in a version 2 document", Doc(kEntry, "2"),
       "not a state document: chains[0] has no member \"checkpoint_at\""},
      {"version as text", Doc(kEntry, "\"1\""),
       "not a state document: member format_version is not a whole number"},
      {"no version", R"({"chains":[],"verifier":"v","written_at":"t"})",
       "not a state document: the document has no member \"format_version\""},
      {"unknown member",
       R"({"chains":[],"format_version":1,"verifier":"v","written_at":"t","x":1})",
       "not a state document: the document has an unknown member \"x\""},
      {"repeated member",
       R"({"chains":[],"chains":[],"format_version":1,"verifier":"v","written_at":"t"})",
       "not a state document: the document has member \"chains\" twice"},
      {"chains not an array", Doc("").replace(10, 2, "{}"),
       "not a state document: member chains is an object, not an array"},
      {"rows as fraction", with("\"rows\":1", "\"rows\":1.0"),
       "not a state document: chains[0] member rows is not a whole number"},
      {"negative rows", with("\"rows\":1", "\"rows\":-1"),
       "not a state document: chains[0] member rows is negative"},
      {"hash as number", with("\"last_hash\":\"h\"", "\"last_hash\":7"),
       "not a state document: chains[0] member last_hash is a number, not a string"},
      {"unknown plane", with("\"live\"", "\"staging\""),
       "not a state document: chains[0] member plane is \"staging\", not \"live\" or \"sandbox\""},
      {"epoch 2", with("\"epoch\":1", "\"epoch\":2"),
       "not a state document: chains[0] member epoch is 2, not 0 or 1"},
      {"pre-tenancy chain with a workspace", with("\"epoch\":1", "\"epoch\":0"),
       "not a state document: chains[0]: epoch 0 names no workspace"},
      {"rows without a head", with("\"last_id\":\"r\"", "\"last_id\":\"\""),
       "not a state document: chains[0]: last_id and last_hash are given exactly when rows is "
       "not 0"},
      {"head without rows", with("\"rows\":1", "\"rows\":0"),
       "not a state document: chains[0]: last_id and last_hash are given exactly when rows is "
       "not 0"},
      {"missing member", with(",\"verified_at\":\"t\"", ""),
       "not a state document: chains[0] has no member \"verified_at\""},
      {"same chain twice", Doc(entry + "," + entry),
       "not a state document: chains[1] repeats the live workspace w"},
  };
  // ASSERT_FALSE stops at the first case that decodes, because reading error() on a successful
  // result would not be valid.
  for (const auto& c : cases) {
    auto doc = Decode(c.text);
    ASSERT_FALSE(doc) << c.name;
    EXPECT_EQ(doc.error().text(), c.error) << c.name;
  }
  // Guards the cases above: each one must fail because of its single change, not because kEntry
  // itself is refused.
  EXPECT_TRUE(Decode(Doc(kEntry))) << "the unchanged entry is good";
}

// A version 2 entry of the pre-tenancy chain; each case below changes one thing of it.
constexpr std::string_view kEntry2 =
    R"({"checkpoint_at":"2025-03-14T09:00:04.000548Z","checkpoint_id":"C1","epoch":0,)"
    R"("full_read_at":"2026-12-10T02:00:00.000000Z","head_created_at":"2025-03-14T09:00:07.000959Z",)"
    R"("last_hash":"h","last_id":"S1","legacy_rows":3,"plane":"live","rows":8,"seal_id":"S1",)"
    R"("verified_at":"t","workspace":""})";

// Version 2 pre-tenancy entries are checked strictly. Times must be in the written form and name
// real days, head_created_at needs rows, and legacy_rows must lie within 0 and rows. checkpoint_id
// and checkpoint_at come as a pair, and the walk members are allowed only on epoch 0.
TEST(StateDocumentTest, ReadsWhatAWalkKnewAtTheHeadStrictly) {
  using Edits = std::vector<std::pair<std::string_view, std::string_view>>;
  // Applies the edits to kEntry2 in order and wraps the result as a version 2 document. The
  // head-time case needs two edits: it clears last_id and last_hash and sets rows to 0, so that
  // head_created_at is the only thing wrong.
  auto with = [&](const Edits& edits) {
    std::string e(kEntry2);
    for (const auto& [from, to] : edits) e.replace(e.find(from), from.size(), to);
    return Doc(e, "2");
  };
  // Turning epoch 0 into 1 leaves an empty workspace, which is a valid chain of its own. What is
  // left wrong is only that legacy_rows, checkpoint_id and seal_id are set. The "no such day" case
  // uses a day the month does not have.
  struct Case {
    std::string name;
    std::string text;
    std::string error;
  } cases[] = {
      {"time not in the written form", with({{"2026-12-10T02:00:00.000000Z", "2026-12-10 02:00"}}),
       "not a state document: chains[0] member full_read_at is not a time"},
      {"no such day", with({{"2025-03-14T09:00:07", "2025-02-30T09:00:07"}}),
       "not a state document: chains[0] member head_created_at is not a time"},
      {"head time without rows",
       with({{R"("last_hash":"h","last_id":"S1")", R"("last_hash":"","last_id":"")"},
             {"\"rows\":8", "\"rows\":0"}}),
       "not a state document: chains[0]: head_created_at is given for no rows"},
      {"more legacy rows than rows", with({{"\"legacy_rows\":3", "\"legacy_rows\":9"}}),
       "not a state document: chains[0] member legacy_rows is not within 0 and rows"},
      {"checkpoint without its time",
       with({{"\"checkpoint_at\":\"2025-03-14T09:00:04.000548Z\"", "\"checkpoint_at\":\"\""}}),
       "not a state document: chains[0]: checkpoint_id and checkpoint_at are given together or "
       "not at all"},
      {"walk state of a workspace chain", with({{"\"epoch\":0", "\"epoch\":1"}}),
       "not a state document: chains[0]: legacy_rows, checkpoint_id and seal_id belong to the "
       "pre-tenancy chain"},
  };
  for (const auto& c : cases) {
    auto doc = Decode(c.text);
    ASSERT_FALSE(doc) << c.name;
    EXPECT_EQ(doc.error().text(), c.error) << c.name;
  }
  // The unchanged kEntry2 must decode. Checking SealID shows that the version 2 members are
  // actually read, not merely tolerated.
  auto good = Decode(Doc(kEntry2, "2"));
  ASSERT_TRUE(good) << good.error().text();
  EXPECT_EQ(good->Chains[0].SealID, "S1");
}

TEST(StateDocumentTest, AVersion1DocumentReadsWithNothingToTakeUpAt) {
  // What version 1 did not record reads as empty: such a chain is read in full once.
  auto doc = Decode(Doc(kEntry));
  ASSERT_TRUE(doc) << doc.error().text();
  // A version 1 entry carries no head_created_at or full_read_at. Decode accepts it anyway and
  // leaves both as empty strings.
  const Entry& e = doc->Chains[0];
  EXPECT_EQ(e.Rows, 1);
  EXPECT_EQ(e.HeadCreatedAt, "");
  EXPECT_EQ(e.FullReadAt, "");
  // Written again, it is a version 2 document.
  EXPECT_NE(Encode(*doc)->find("\"format_version\":2"), std::string::npos);
}

}  // namespace
}  // namespace av::state
