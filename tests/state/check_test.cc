/*
 * Tests RunCheck, which holds a verifier's walk of audit chains against a recorded state Document
 * for one plane. A RunCheck is built from the recorded document and a plane name. Watch hands out
 * a ChainWatcher for one chain, which is fed each row through Verified and closed with Ended.
 * Listed checks the run's workspace list against the record, and Updated builds the next document.
 * Any breach of a recorded head comes back as an audit::ChainError that names the chain, the row
 * and its index.
 */
#include "state/check.h"

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "audit/verifier.h"

namespace av::state {
namespace {

// kThen is stamped as VerifiedAt on every recorded entry, so it shows up inside the expected error
// texts. kNow is the stamp that an updated entry must carry.
constexpr char kThen[] = "2026-12-01T09:00:00.000000Z";
constexpr char kNow[] = "2026-12-16T18:00:00.000000Z";

// Each row's hash is a predictable text, so an expected LastHash can be built from its id alone.
std::string Hash(const std::string& id) { return "hash-of-" + id; }

Entry Recorded(std::string plane, audit::Chain chain, int64_t rows, std::string last_id) {
  Entry e;
  e.Plane = std::move(plane);
  e.Chain = std::move(chain);
  e.Rows = rows;
  // Only a chain with rows records a LastHash; w-e below, with 0 rows, keeps it empty.
  if (rows > 0) e.LastHash = Hash(last_id);
  e.LastID = std::move(last_id);
  e.VerifiedAt = kThen;
  return e;
}

// The recorded state: live w-a with 3 rows ending a-3, live w-b with 2 rows, live w-e with no
// rows, the live pre-tenancy chain with 8 rows ending S1, and sandbox w-a with 5 rows.
Document Sample() {
  Document doc;
  doc.Put(Recorded("live", audit::Chain{1, "w-a"}, 3, "a-3"));
  doc.Put(Recorded("live", audit::Chain{1, "w-b"}, 2, "b-2"));
  doc.Put(Recorded("live", audit::Chain{1, "w-e"}, 0, ""));
  doc.Put(Recorded("live", audit::PreTenancy, 8, "S1"));
  doc.Put(Recorded("sandbox", audit::Chain{1, "w-a"}, 5, "sa-5"));
  return doc;
}

// Shows `watcher` a verified chain of `ids` (each row hashed as Hash(id) unless `hashes`
// says otherwise) and its end; the first failure.
base::Status Walk(audit::ChainWatcher* watcher, const std::vector<std::string>& ids,
                  std::map<std::string, std::string> hashes = {}) {
  // One chain per walk; TotalRows counts every row passed to the watcher before Ended sees the
  // report.
  audit::Report report;
  report.Chains = 1;
  for (size_t i = 0; i < ids.size(); i++) {
    // hashes is a by-value copy, so operator[] may be used, and contains() is checked first so no
    // entry is inserted.
    const std::string hash = hashes.contains(ids[i]) ? hashes[ids[i]] : Hash(ids[i]);
    audit::Row r;
    r.ID = ids[i];
    r.Hash = hash;
    report.TotalRows++;
    // Rows are indexed from zero. The walk stops at the first refused row, so Ended is never
    // reached after a failure.
    if (auto st = watcher->Verified(r, static_cast<int64_t>(i)); !st) return st;
  }
  return watcher->Ended(report);
}

TEST(StateCheckTest, BreachesOfTheRecordedHeadAreChainFailures) {
  struct Case {
    std::string name;
    std::vector<std::string> ids;
    std::map<std::string, std::string> hashes;
    std::string error;  // empty: the walk holds
    // row_id and index are checked only when error is set; they name where the breach was found.
    std::string row_id;
    int64_t index = 0;
  } cases[] = {
      {"same head", {"a-1", "a-2", "a-3"}, {}, "", "", 0},
      {"grown", {"a-1", "a-2", "a-3", "a-4", "a-5"}, {}, "", "", 0},
      {"newest row deleted",
       {"a-1", "a-2"},
       {},
       "workspace w-a: chain is shorter than at the last verification (2026-12-01T09:00:00.000000Z)"
       ": 3 rows then, 2 now",
       "a-3",
       2},
      {"every row deleted",
       {},
       {},
       "workspace w-a: recorded with 3 rows at the last verification "
       "(2026-12-01T09:00:00.000000Z), now missing",
       "a-3",
       2},
      {"last row rewritten under the key",
       {"a-1", "a-2", "a-3", "a-4"},
       {{"a-3", "rehashed"}},
       "workspace w-a: row a-3 at index 2 no longer has the hash recorded at the last "
       "verification (2026-12-01T09:00:00.000000Z)",
       "a-3",
       2},
      {"rows cut and new ones written in their place",
       {"a-1", "a-2", "x-3", "x-4"},
       {},
       "workspace w-a: the row at index 2 is x-3, not a-3 as recorded at the last verification "
       "(2026-12-01T09:00:00.000000Z)",
       "x-3",
       2},
  };
  const Document recorded = Sample();
  for (const auto& c : cases) {
    // Each case gets its own RunCheck, so no walk from one case carries into the next.
    RunCheck check(recorded, "live");
    base::Status st = Walk(check.Watch(audit::Chain{1, "w-a"}), c.ids, c.hashes);
    if (c.error.empty()) {
      EXPECT_TRUE(st) << c.name << ": " << st.error().text();
      continue;
    }
    ASSERT_FALSE(st) << c.name;
    EXPECT_EQ(st.error().text(), c.error) << c.name;
    // A breach must carry ChainError details. For "newest row deleted" the recorded head a-3 sat
    // at index 2, so the report names a-3 at 2 even though the walk ended at 2 rows. For "rows
    // cut", the row actually found there, x-3, is named.
    const auto* detail = st.error().As<audit::ChainError>();
    ASSERT_NE(detail, nullptr) << c.name << ": a breach is a verification failure";
    EXPECT_EQ(detail->Chain, "workspace w-a") << c.name;
    EXPECT_EQ(detail->RowID, c.row_id) << c.name;
    EXPECT_EQ(detail->Index, c.index) << c.name;
  }
}

TEST(StateCheckTest, ChainsNotRecordedOrWithoutRowsDemandNothing) {
  const Document recorded = Sample();
  RunCheck check(recorded, "live");
  // w-new has no recorded entry and w-e was recorded with 0 rows, so empty walks of both hold.
  EXPECT_TRUE(Walk(check.Watch(audit::Chain{1, "w-new"}), {}));
  EXPECT_TRUE(Walk(check.Watch(audit::Chain{1, "w-e"}), {}));
  // The sandbox plane's w-a has 5 rows recorded; the live run does not look at it.
  EXPECT_TRUE(Walk(check.Watch(audit::Chain{1, "w-a"}), {"a-1", "a-2", "a-3"}));
}

TEST(StateCheckTest, AnAllChainsRunMustListEveryRecordedWorkspaceWithRows) {
  const Document recorded = Sample();
  {
    RunCheck check(recorded, "live");
    // The unrecorded w-c is accepted. w-b, recorded with 2 rows, is absent, so the listing fails.
    std::vector<std::string> listed = {"w-a", "w-c"};
    auto st = check.Listed(listed);
    ASSERT_FALSE(st);
    EXPECT_EQ(st.error().text(),
              "workspace w-b: recorded with 2 rows at the last verification "
              "(2026-12-01T09:00:00.000000Z), now missing");
    EXPECT_NE(st.error().As<audit::ChainError>(), nullptr);
  }
  {
    // w-e never had rows; the sandbox plane's workspaces are not this run's.
    RunCheck check(recorded, "live");
    // w-e is not listed, but it was recorded without rows, so nothing is demanded of it.
    std::vector<std::string> listed = {"w-a", "w-b"};
    EXPECT_TRUE(check.Listed(listed));
  }
}

TEST(StateCheckTest, TheUpdatedStateReplacesOnlyWhatTheRunVerified) {
  const Document recorded = Sample();
  {
    // One workspace: only its entry moves.
    RunCheck check(recorded, "live");
    ASSERT_TRUE(Walk(check.Watch(audit::Chain{1, "w-b"}), {"b-1", "b-2", "b-3"}));
    // Updated takes the write time and the verifier label, which end up in WrittenAt and Verifier.
    Document updated = check.Updated(kNow, "audit-verify 9");
    EXPECT_EQ(updated.Verifier, "audit-verify 9");
    EXPECT_EQ(updated.WrittenAt, kNow);
    // The entry count is unchanged: w-b's entry is replaced in place and w-a keeps kThen.
    ASSERT_EQ(updated.Chains.size(), recorded.Chains.size());
    const Entry* b = updated.Find("live", audit::Chain{1, "w-b"});
    EXPECT_EQ(b->Rows, 3);
    EXPECT_EQ(b->LastID, "b-3");
    EXPECT_EQ(b->LastHash, Hash("b-3"));
    EXPECT_EQ(b->VerifiedAt, kNow);
    EXPECT_EQ(updated.Find("live", audit::Chain{1, "w-a"})->VerifiedAt, kThen);
  }
  {
    // Every chain of the live plane: the plane's entries are what this run saw (w-e, listed
    // no more, is gone), and the sandbox plane is untouched.
    RunCheck check(recorded, "live");
    // The pre-tenancy walk has 8 rows ending S1, which matches its recorded head.
    ASSERT_TRUE(
        Walk(check.Watch(audit::PreTenancy), {"L1", "L2", "P1", "L3", "C1", "P2", "P3", "S1"}));
    // w-f is new and gains an entry. w-e drops out of the live plane because it is not listed.
    std::vector<std::string> listed = {"w-a", "w-b", "w-f"};
    ASSERT_TRUE(check.Listed(listed));
    ASSERT_TRUE(Walk(check.Watch(audit::Chain{1, "w-a"}), {"a-1", "a-2", "a-3"}));
    ASSERT_TRUE(Walk(check.Watch(audit::Chain{1, "w-b"}), {"b-1", "b-2"}));
    ASSERT_TRUE(Walk(check.Watch(audit::Chain{1, "w-f"}), {"f-1"}));
    Document updated = check.Updated(kNow, "v");
    std::vector<std::string> chains;
    for (const Entry& e : updated.Chains) {
      chains.push_back(e.Plane + " " + e.Chain.String() + " " + std::to_string(e.Rows));
    }
    // The expected list also fixes the order of the entries: the pre-tenancy chain first, then
    // workspaces by name, and the sandbox plane last.
    EXPECT_EQ(chains, (std::vector<std::string>{"live pre-tenancy epoch 8", "live workspace w-a 3",
                                                "live workspace w-b 2", "live workspace w-f 1",
                                                "sandbox workspace w-a 5"}));
  }
}

}  // namespace
}  // namespace av::state
