// Verify as a function: the outcomes the archive command sorts (report, unknown key,
// does-not-verify, plain error) and the report's fields.
#include <gtest/gtest.h>

#include "archive/errors.h"
#include "archive/verify.h"
#include "string_source.h"
#include "support/archive_writer.h"

namespace av {
namespace {

using archive_test::StringSource;
using testing_support::ArchivePlan;
using testing_support::SigningKey;

// Pairs the key's parsed public half with any id, so a test can list a key under an id other than
// the one the archive names.
archive::TrustedKey Trusted(std::string id, const SigningKey& k) {
  auto pub = archive::ParsePublicKey(k.PublicHex());
  return archive::TrustedKey{std::move(id), *pub};
}

base::Result<archive::Report> VerifyPlan(const ArchivePlan& plan,
                                         const std::vector<archive::TrustedKey>& keys) {
  // The source hands out at most 999 bytes per read, so the verifier's buffering meets piece
  // boundaries inside the archive.
  StringSource src(testing_support::ArchiveBytes(plan), 999);
  return archive::Verify(src, keys);
}

// Segments {2, 1} starting from first_seq 4 give three rows in segments numbered 4 and 5. Row ids
// count from 1 whatever first_seq is.
TEST(Verify, ReportFields) {
  ArchivePlan plan;
  plan.first_seq = 4;
  plan.segments = {2, 1};
  plan.first_prev_hash = std::string(64, 'c');
  auto r = VerifyPlan(plan, {Trusted(plan.manifest_key.key_id, plan.manifest_key)});
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->Manifest.export_id, plan.export_id);
  EXPECT_EQ(r->Manifest.signature.size(), 128u);
  EXPECT_EQ(r->Rows, 3);
  EXPECT_EQ(r->FirstPrevHash, std::string(64, 'c'));
  EXPECT_FALSE(r->DevKey);
  ASSERT_EQ(r->Segments.size(), 2u);
  EXPECT_EQ(r->Segments[0].Seq, 4);
  EXPECT_EQ(r->Segments[0].FirstRowID, "row_00000001");
  EXPECT_EQ(r->Segments[0].LastRowID, "row_00000002");
  EXPECT_EQ(r->Segments[0].Rows, 2);
  EXPECT_EQ(r->Segments[1].Seq, 5);
  EXPECT_EQ(r->Segments[1].Trigger, "row-threshold");
  EXPECT_EQ(r->Segments[1].KeyID, plan.statement_key.key_id);
}

// With no keys at all, the failure is a plain error and not one the command sorts as
// does-not-verify.
TEST(Verify, NoKeysIsAPlainError) {
  auto r = VerifyPlan(ArchivePlan{}, {});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(
      r.error().text(),
      "no public key to verify against: pass --public-key, or use a build with published keys");
  EXPECT_FALSE(r.error().Is(archive::kDoesNotVerify));
}

TEST(Verify, UnknownKeys) {
  ArchivePlan plan;
  const auto listed =
      std::vector<archive::TrustedKey>{Trusted(plan.manifest_key.key_id, plan.manifest_key)};
  struct Case {
    std::string name;
    std::string fault;
    std::vector<archive::TrustedKey> keys;
    std::string what, key_id;
  };
  // The first case lists the manifest's key only under kid-prod-0001, so the manifest's own id
  // kid-test-0001 is unknown. The second case has attestation 1 signed under kid-other-0001, which
  // the list lacks.
  const std::vector<Case> cases = {
      {"manifest under a key id the list lacks",
       "",
       {Trusted("kid-prod-0001", plan.manifest_key)},
       "the manifest",
       "kid-test-0001"},
      {"statement under another key id", "statement-other-key", listed, "attestation 1",
       "kid-other-0001"},
  };
  for (const auto& c : cases) {
    ArchivePlan s = plan;
    s.fault = c.fault;
    auto r = VerifyPlan(s, c.keys);
    ASSERT_FALSE(r.has_value()) << c.name;
    ASSERT_TRUE(r.error().Is(archive::kUnknownKey)) << c.name << ": " << r.error().text();
    // An unknown key is also a does-not-verify error, and it carries what was signed and under
    // which key id.
    EXPECT_TRUE(r.error().Is(archive::kDoesNotVerify)) << c.name;
    const auto* u = r.error().As<archive::UnknownKeyError>();
    ASSERT_NE(u, nullptr) << c.name;
    EXPECT_EQ(u->What, c.what) << c.name;
    EXPECT_EQ(u->KeyID, c.key_id) << c.name;
  }
}

// A manifest signed with another key fails on its signature before any attestation is read.
TEST(Verify, WrongCommandLineKeyStopsAtTheManifest) {
  ArchivePlan plan;
  plan.fault = "attestation-not-canonical";  // would be the next failure
  // A key listed under an empty id is held to the manifest's key id, so the failure is a signature
  // mismatch rather than an unknown key.
  auto r = VerifyPlan(plan, {Trusted("", SigningKey::FromName("x", "another"))});
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(
      r.error().text().starts_with("archive does not verify: manifest signature does not match the "
                                   "trusted key for key id \"kid-test-0001\""))
      << r.error().text();
  EXPECT_FALSE(r.error().Is(archive::kUnknownKey));
}

}  // namespace
}  // namespace av
