/*
 * Runs the database verifier against freshly created PostgreSQL databases seeded by the test
 * support, checking reports, where each seeded fault is reported, how workspace chains are listed,
 * which table a data plane reads, the chain query text and the row estimate. RecordingDB wraps a
 * real pool: each Query and QueryMany, on the pool or inside a transaction begun through it,
 * passes through Record, which applies the rewrite table to the statement text and logs the first
 * argument. Tests use the log to see which chains were read and in what order, and the rewrites to
 * widen a chain query. Exec and QueryRow pass through without being recorded or rewritten.
 */
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audit/verifier.h"
#include "audit_db/chain_query.h"
#include "audit_db/plane.h"
#include "audit_db/row_estimate.h"
#include "audit_db/verify.h"
#include "pgdb/pool.h"
#include "support/audit_seed.h"
#include "support/pg.h"

namespace av::audit_db {
namespace {

using audit::Chain;
using audit::ChainError;
using audit::Outcome;
using audit::PreTenancy;

using testing_support::Fault;
using testing_support::SeedRow;

// Master key text shared by the seeded logs and the signer, so the stored hashes verify.
constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";
// The live data plane, whose table is public.action_logs, where Seeded and the other setups insert
// rows.
const pgdb::Mode kLive = pgdb::ModeLive;

// Passes every statement to a real database, recording the first argument of each query
// (inside transactions too), and optionally rewriting statement texts.
class RecordingDB : public pgdb::DB {
 public:
  // Keeps a reference only, so the wrapped DB must outlive this wrapper and every transaction it
  // begins.
  explicit RecordingDB(pgdb::DB& db) : db_(db) {}
  // First argument of each recorded query, in call order; chain queries take the workspace as
  // their first argument, so this lists the chains read.
  std::vector<std::string> queried;  // "<null>" for SQL NULL
  // Maps text to find onto its replacement; Record replaces the first occurrence of each key in
  // every recorded statement, in key order.
  std::map<std::string, std::string> rewrite;

  // Wraps the real transaction so queries made inside it are recorded as well; a failed Begin is
  // returned unchanged.
  base::Result<std::unique_ptr<pgdb::Tx>> Begin(const pgdb::Context& ctx) override {
    auto tx = db_.Begin(ctx);
    if (!tx) return tx;
    return std::unique_ptr<pgdb::Tx>(new RecordingTx(*this, std::move(*tx)));
  }
  // Exec and QueryRow skip Record, so statements sent through them are neither logged nor
  // rewritten.
  base::Result<std::string> Exec(const pgdb::Context& ctx, std::string_view sql,
                                 const pgdb::Args& args) override {
    return db_.Exec(ctx, sql, args);
  }
  base::Result<std::unique_ptr<pgdb::Rows>> Query(const pgdb::Context& ctx, std::string_view sql,
                                                  const pgdb::Args& args) override {
    // Record runs before the query is sent, so a rewrite changes what the server executes while
    // the arguments stay as given.
    return db_.Query(ctx, Record(sql, args), args);
  }
  std::unique_ptr<pgdb::Row> QueryRow(const pgdb::Context& ctx, std::string_view sql,
                                      const pgdb::Args& args) override {
    return db_.QueryRow(ctx, sql, args);
  }

 private:
  // Forwards every call to the wrapped transaction, routing Query and QueryMany through the owning
  // RecordingDB's Record, so the queried log and rewrites are shared with the pool-level calls.
  class RecordingTx : public pgdb::Tx {
   public:
    // Owns the real transaction; the RecordingDB it reports to is referenced and must outlive it.
    RecordingTx(RecordingDB& db, std::unique_ptr<pgdb::Tx> tx) : db_(db), tx_(std::move(tx)) {}
    base::Result<std::string> Exec(const pgdb::Context& ctx, std::string_view sql,
                                   const pgdb::Args& args) override {
      return tx_->Exec(ctx, sql, args);
    }
    base::Result<std::unique_ptr<pgdb::Rows>> Query(const pgdb::Context& ctx, std::string_view sql,
                                                    const pgdb::Args& args) override {
      return tx_->Query(ctx, db_.Record(sql, args), args);
    }
    base::Result<std::unique_ptr<pgdb::Rows>> QueryMany(const pgdb::Context& ctx,
                                                        std::string_view sql,
                                                        const pgdb::Args& args) override {
      return tx_->QueryMany(ctx, db_.Record(sql, args), args);
    }
    std::unique_ptr<pgdb::Row> QueryRow(const pgdb::Context& ctx, std::string_view sql,
                                        const pgdb::Args& args) override {
      return tx_->QueryRow(ctx, sql, args);
    }
    // Commit and rollback go straight to the real transaction.
    base::Status Commit(const pgdb::Context& ctx) override { return tx_->Commit(ctx); }
    base::Status Rollback(const pgdb::Context& ctx) override { return tx_->Rollback(ctx); }

   private:
    RecordingDB& db_;
    std::unique_ptr<pgdb::Tx> tx_;
  };

  // The statement text after the rewrites; records the first argument, if any.
  std::string Record(std::string_view sql, const pgdb::Args& args) {
    std::string text(sql);
    // Each key is replaced at most once per statement; a key not found leaves the text as it is.
    for (const auto& [from, to] : rewrite) {
      if (auto at = text.find(from); at != std::string::npos) text.replace(at, from.size(), to);
    }
    // An absent value stands for SQL NULL, so the pre-tenancy chain, whose argument is NULL, is
    // logged as "<null>".
    if (!args.empty()) queried.push_back(args[0].value().value_or("<null>"));
    return text;
  }

  pgdb::DB& db_;
};

// A fresh database holding `rows` in public.action_logs, and a pool open on it.
std::unique_ptr<pgdb::Pool> Seeded(const std::vector<SeedRow>& rows) {
  // Each call creates a new database, so tests never see one another's rows.
  std::string url = testing_support::CreateDatabase("audit_db");
  testing_support::CreateAuditTables(url);
  testing_support::InsertRows(url, "public", rows);
  auto pool = pgdb::Open(pgdb::Context::Background(), {.URL = url});
  EXPECT_TRUE(pool.has_value()) << pool.error().text();
  // On failure the error is reported through EXPECT and nullptr is returned, which callers check
  // with ASSERT_NE.
  return pool ? std::move(*pool) : nullptr;
}

// The structured chain error behind a failed outcome; nullptr when it verified or when the failure
// carries no ChainError, as scan and listing errors do.
const ChainError* Failure(const Outcome& o) {
  return o.status.has_value() ? nullptr : o.status.error().As<ChainError>();
}

TEST(VerifyTest, IntactLogVerifiesEveryChain) {
  auto pool = Seeded(testing_support::StandardLog(kMaster));
  ASSERT_NE(pool, nullptr);
  testing_support::SeedSigner signer(kMaster);
  RecordingDB db(*pool);
  Outcome all = Verify(pgdb::Context::Background(), db, signer, kLive);
  ASSERT_TRUE(all.status.has_value()) << all.status.error().text();
  // Four chains: the pre-tenancy epoch and workspaces w-a, w-b and w-c.
  EXPECT_EQ(all.report.Chains, 4);
  // 8 pre-tenancy rows and 9 workspace rows; 3 of the pre-tenancy rows are legacy rows attested by
  // checkpoint C1, leaving 5 + 9 = 14 verified one by one.
  EXPECT_EQ(all.report.TotalRows, 8 + 9);
  EXPECT_EQ(all.report.LegacyRows, 3);
  EXPECT_EQ(all.report.VerifiedRows, 5 + 9);
  EXPECT_EQ(all.report.CheckpointID, "C1");
  EXPECT_EQ(all.report.SealID, "S1");
  EXPECT_EQ(all.report.String(),
            "4 chain(s); 3 legacy rows attested by checkpoint C1 (2025-03-14); 14 rows "
            "individually verified; pre-tenancy epoch sealed by S1; chain ok");
  // Pre-tenancy is read first with its NULL argument, then the workspaces in listed order.
  EXPECT_EQ(db.queried, (std::vector<std::string>{"<null>", "w-a", "w-b", "w-c"}));

  Outcome one = VerifyChain(pgdb::Context::Background(), *pool, signer, Chain{1, "w-b"}, kLive);
  ASSERT_TRUE(one.status.has_value());
  // w-b has no legacy rows, so its own report names no checkpoint and no seal.
  EXPECT_EQ(one.report.String(),
            "1 chain(s); 0 legacy rows no checkpoint (no legacy rows); 3 rows individually "
            "verified; chain ok");
  // A workspace without rows verifies as one empty chain rather than failing.
  Outcome none = VerifyChain(pgdb::Context::Background(), *pool, signer, Chain{1, "w-zz"}, kLive);
  ASSERT_TRUE(none.status.has_value());
  EXPECT_EQ(none.report.Chains, 1);
  EXPECT_EQ(none.report.TotalRows, 0);
}

TEST(VerifyTest, EmptyLogVerifies) {
  auto pool = Seeded({});
  ASSERT_NE(pool, nullptr);
  testing_support::SeedSigner signer(kMaster);
  Outcome o = Verify(pgdb::Context::Background(), *pool, signer, kLive);
  ASSERT_TRUE(o.status.has_value());
  // Even with no rows the pre-tenancy chain counts, so the report names one chain.
  EXPECT_EQ(o.report.String(),
            "1 chain(s); 0 legacy rows no checkpoint (no legacy rows); 0 rows individually "
            "verified; chain ok");
}

TEST(VerifyTest, EveryFaultIsNamedAtItsRow) {
  // The findings are shared with the walk of the same logs without a server (test_audit).
  testing_support::SeedSigner signer(kMaster);
  // Each finding gives the fault to seed and the chain, row id, index and reason it must be
  // reported with; every fault gets its own database.
  for (const testing_support::FaultFinding& c : testing_support::FaultFindings()) {
    const ChainError want{c.chain, c.row_id, c.index, c.reason};
    auto pool = Seeded(testing_support::StandardLog(kMaster, c.fault));
    ASSERT_NE(pool, nullptr);
    Outcome o = Verify(pgdb::Context::Background(), *pool, signer, kLive);
    const ChainError* e = Failure(o);
    ASSERT_NE(e, nullptr) << (o.status ? "verified" : o.status.error().text());
    EXPECT_EQ(e->Chain, want.Chain);
    EXPECT_EQ(e->RowID, want.RowID);
    EXPECT_EQ(e->Index, want.Index);
    EXPECT_EQ(e->Reason, want.Reason);
    // The error's text must be ChainError::String of the expected error, so text and fields agree.
    EXPECT_EQ(o.status.error().text(), want.String());
  }
  // Two faults have no ChainError finding: none, which verifies, and null-workspace, which fails
  // in the listing instead, as UnreadableRowsAndListingErrors checks.
  EXPECT_EQ(testing_support::FaultFindings().size(), testing_support::FaultNames().size() - 2)
      << "every fault but none and null-workspace has its finding";
}

TEST(VerifyTest, StopsAtTheFailingChain) {
  // Five workspaces; the third one's second row is altered after hashing.
  std::vector<SeedRow> rows;
  int k = 0;
  for (std::string ws : {"w1", "w2", "w3", "w4", "w5"}) {
    // k++ starts each workspace one microsecond later than the one before.
    testing_support::ChainWriter w(std::string(kMaster), ws, int64_t{1741942800} * 1000000 + k++);
    w.Current(ws + "-a");
    w.Current(ws + "-b");
    // Changing actor after the writer hashed the row leaves w3-b's stored hash stale; its index is
    // 1 because chain rows count from 0.
    if (ws == "w3") w.rows()[1].actor = "user:mallory";
    rows.insert(rows.end(), w.rows().begin(), w.rows().end());
  }
  auto pool = Seeded(rows);
  ASSERT_NE(pool, nullptr);
  testing_support::SeedSigner signer(kMaster);
  RecordingDB db(*pool);
  Outcome o = Verify(pgdb::Context::Background(), db, signer, kLive);
  ASSERT_NE(Failure(o), nullptr);
  EXPECT_EQ(o.status.error().text(), "audit: workspace w3: hash mismatch at w3-b (row 1)");
  // w4 and w5 are never queried: the run stops at the first failing chain.
  EXPECT_EQ(db.queried, (std::vector<std::string>{"<null>", "w1", "w2", "w3"}));
  // The report sums what was read up to the failure.
  EXPECT_EQ(o.report.Chains, 4);
  EXPECT_EQ(o.report.TotalRows, 6);
  EXPECT_EQ(o.report.VerifiedRows, 5);
}

TEST(VerifyTest, RowOfAnotherWorkspaceInAChain) {
  // A row hashed under w-a's key but carrying w-b's id: the database filter would keep it
  // out, so the chain query is widened to let it in.
  testing_support::ChainWriter w(std::string(kMaster), "w-a", int64_t{1741942800} * 1000000);
  w.Current("w-a-1");
  w.Current("w-a-2", [](SeedRow& r) { r.workspace = "w-b"; });
  auto pool = Seeded(w.rows());
  ASSERT_NE(pool, nullptr);
  testing_support::SeedSigner signer(kMaster);
  RecordingDB db(*pool);
  // Widens the chain filter to fetch w-b rows as well, so the verifier, not the query, must reject
  // the row with another workspace's id.
  db.rewrite["workspace_id = $1"] = "workspace_id IN ($1, 'w-b')";
  Outcome o = VerifyChain(pgdb::Context::Background(), db, signer, Chain{1, "w-a"}, kLive);
  ASSERT_NE(Failure(o), nullptr);
  EXPECT_EQ(o.status.error().text(),
            "audit: workspace w-a: row of workspace w-b in this chain "
            "at w-a-2 (row 1)");
}

TEST(VerifyTest, CheckpointWithoutLegacyRowsAttestsNothing) {
  // A pre-tenancy chain of one current row P1 and checkpoint C1: the writer's own metadata attests
  // no legacy rows and verifies, while metadata claiming one legacy row P1 must fail, since no
  // legacy rows exist to match it.
  for (bool honest : {true, false}) {
    testing_support::ChainWriter w(std::string(kMaster), "", int64_t{1741942800} * 1000000);
    w.Current("P1");
    w.Checkpoint("C1", [&](std::string& meta) {
      if (!honest)
        meta = R"({"covers_canon_version": 1, "row_count": 1, "first_id": "P1",
                             "last_id": "P1", "last_hash": "", "legacy_digest": ""})";
    });
    auto pool = Seeded(w.rows());
    ASSERT_NE(pool, nullptr);
    testing_support::SeedSigner signer(kMaster);
    Outcome o = VerifyChain(pgdb::Context::Background(), *pool, signer, PreTenancy, kLive);
    // Verification succeeds exactly when the metadata is the writer's own.
    EXPECT_EQ(o.status.has_value(), honest) << (o.status ? "" : o.status.error().text());
    if (!honest) {
      EXPECT_EQ(o.status.error().text(),
                "audit: pre-tenancy epoch: checkpoint attestation mismatch: the 0 legacy rows .. "
                "no longer match what checkpoint C1 attested (1 rows P1..P1) at C1 (row 1)");
    }
  }
}

TEST(VerifyTest, UnreadableRowsAndListingErrors) {
  testing_support::SeedSigner signer(kMaster);
  // An epoch-1 row without workspace fails the listing with the client's scan error.
  auto pool = Seeded(testing_support::StandardLog(kMaster, Fault::kNullWorkspace));
  ASSERT_NE(pool, nullptr);
  Outcome o = Verify(pgdb::Context::Background(), *pool, signer, kLive);
  ASSERT_FALSE(o.status.has_value());
  EXPECT_EQ(Failure(o), nullptr);
  EXPECT_EQ(o.status.error().text(),
            "can't scan into dest[0] (workspace_id): cannot scan NULL "
            "into a non-nullable destination");
  EXPECT_EQ(o.report.Chains, 1);
  EXPECT_EQ(o.report.SealID, "S1");

  // A NULL hash cannot be read into a row.
  std::string url = testing_support::CreateDatabase("audit_db");
  testing_support::CreateAuditTables(url);
  testing_support::InsertRows(url, "public", testing_support::StandardLog(kMaster));
  // Dropping NOT NULL lets a NULL hash be stored; reading it fails at dest[11], since hash is
  // column 11, counting from 0, of the chain query's select list.
  testing_support::ExecSQL(url,
                           "ALTER TABLE action_logs ALTER hash DROP NOT NULL;"
                           "UPDATE action_logs SET hash = NULL WHERE id = 'w-c-2'");
  auto p2 = pgdb::Open(pgdb::Context::Background(), {.URL = url});
  ASSERT_TRUE(p2.has_value());
  Outcome scan = Verify(pgdb::Context::Background(), **p2, signer, kLive);
  ASSERT_FALSE(scan.status.has_value());
  EXPECT_EQ(Failure(scan), nullptr);
  EXPECT_EQ(scan.status.error().text(),
            "audit: scan: can't scan into dest[11] (hash): cannot "
            "scan NULL into a non-nullable destination");

  // A missing table fails the chain query.
  testing_support::ExecSQL(url, "DROP TABLE action_logs");
  // The same pool is reused after the table is dropped; the chain query's own error comes back
  // prefixed with audit: read chain.
  Outcome gone = VerifyChain(pgdb::Context::Background(), **p2, signer, PreTenancy, kLive);
  ASSERT_FALSE(gone.status.has_value());
  EXPECT_EQ(gone.status.error().text(),
            "audit: read chain: ERROR: relation \"action_logs\" "
            "does not exist (SQLSTATE 42P01)");
}

TEST(ListChainsTest, TheSkippingListIsTheDistinctList) {
  // Workspace ids whose order is the collation's, not the bytes', the empty id, and a NULL:
  // both listings give the same list, or the same error for the NULL.
  std::string url = testing_support::CreateDatabase("audit_db");
  testing_support::CreateAuditTables(url);
  std::vector<SeedRow> rows;
  int n = 0;
  // Ten rows over eight distinct ids: a and b repeat, while case, an accented letter and numeric
  // suffixes make the collation's order differ from byte order.
  for (const char* ws : {"b", "B", "a", "", "\xc3\xa9", "e", "a", "w-10", "w-9", "b"}) {
    SeedRow r;
    r.id = "r" + std::to_string(n++);
    r.hash = "h";
    r.epoch = 1;
    r.workspace = ws;
    r.created_micros = n;
    rows.push_back(r);
  }
  testing_support::InsertRows(url, "public", rows);
  auto pool = pgdb::Open(pgdb::Context::Background(), {.URL = url});
  ASSERT_TRUE(pool.has_value());
  // Each listing runs in its own confirmed transaction, rolled back afterwards, so both ways read
  // the same table state.
  auto list = [&](bool skipping) {
    auto tx = BeginConfirmed(pgdb::Context::Background(), **pool, kLive);
    EXPECT_TRUE(tx.has_value());
    auto listed = ListChains(pgdb::Context::Background(), **tx,
                             skipping ? ListWay::kSkipping : ListWay::kDistinct);
    (void)(*tx)->Rollback(pgdb::Context::Background());
    return listed;
  };
  auto distinct = list(false);
  ASSERT_TRUE(distinct.has_value()) << distinct.error().text();
  EXPECT_EQ(distinct->size(), 8u);
  EXPECT_EQ(list(true).value(), *distinct);

  // r2 held "a", which r6 still holds, so the list loses no id but gains a NULL, and both ways
  // must fail with the same text.
  testing_support::ExecSQL(url, "UPDATE action_logs SET workspace_id = NULL WHERE id = 'r2'");
  auto with_null = list(false);
  ASSERT_FALSE(with_null.has_value());
  auto skipping_null = list(true);
  ASSERT_FALSE(skipping_null.has_value());
  EXPECT_EQ(skipping_null.error().text(), with_null.error().text());
}

TEST(ListChainsTest, TheSkippingListIsChosenOnlyWhereItsIndexIs) {
  // Each index in turn, alone on the table: only one that leads with (epoch, workspace_id)
  // in the column's own order lets the skipping list probe it.
  std::string url = testing_support::CreateDatabase("audit_db");
  testing_support::CreateAuditTables(url);
  testing_support::ExecSQL(url, "DROP INDEX action_logs_chain_idx");
  auto pool = pgdb::Open(pgdb::Context::Background(), {.URL = url});
  ASSERT_TRUE(pool.has_value());
  // The descending index qualifies as well, since a btree can be scanned backwards; a different
  // leading column, a non-default collation or operator class, a partial index or a hash index
  // does not.
  const struct {
    std::string index;  // empty: none
    bool probed;
  } cases[] = {
      {"", false},
      {"(epoch, workspace_id, created_at, id)", true},
      {"(epoch, workspace_id)", true},
      {"(epoch DESC, workspace_id DESC)", true},
      {"(workspace_id, epoch)", false},
      {"(epoch)", false},
      {"(epoch, workspace_id COLLATE \"C\")", false},
      {"(epoch, workspace_id text_pattern_ops)", false},
      {"(epoch, workspace_id) WHERE workspace_id IS NOT NULL", false},
      {"USING hash (epoch)", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // The default chain index was dropped, so at each step the probe index, if any, is the only
    // one on the table.
    testing_support::ExecSQL(url, "DROP INDEX IF EXISTS chain_index_probe");
    if (!c.index.empty()) {
      testing_support::ExecSQL(url, "CREATE INDEX chain_index_probe ON action_logs " + c.index);
    }
    auto tx = BeginConfirmed(pgdb::Context::Background(), **pool, kLive);
    ASSERT_TRUE(tx.has_value());
    // HasChainIndex decides which listing is used; ListChains must succeed either way.
    EXPECT_EQ(HasChainIndex(pgdb::Context::Background(), **tx).value(), c.probed);
    EXPECT_TRUE(ListChains(pgdb::Context::Background(), **tx).has_value());
    (void)(*tx)->Rollback(pgdb::Context::Background());
  }
}

TEST(PlaneTest, ChainsAreReadFromThePlanesTableWhateverTheConnectionsSearchPath) {
  // The live table holds the standard log, the sandbox one nothing: the rows read tell which
  // table was read. The search path a connection starts with (a role's or a pooler's) decides
  // nothing.
  std::string url = testing_support::CreateDatabase("audit_db");
  testing_support::CreateAuditTables(url);
  testing_support::InsertRows(url, "public", testing_support::StandardLog(kMaster));
  testing_support::SeedSigner signer(kMaster);
  // The standard log is built a second time here; the test relies on it having the same size as
  // the inserted one.
  const int64_t live_rows = static_cast<int64_t>(testing_support::StandardLog(kMaster).size());
  // Each search path gets its own pool; for each plane the row count tells which table was read:
  // all rows for live, none for the empty sandbox table.
  for (std::string search_path : {"", "sandbox, public", "public", "sandbox", "pg_temp"}) {
    auto pool = pgdb::Open(pgdb::Context::Background(), {.URL = url, .SearchPath = search_path});
    ASSERT_TRUE(pool.has_value()) << pool.error().text();
    for (const pgdb::Mode& plane : {pgdb::ModeLive, pgdb::ModeSandbox}) {
      std::string where = search_path + " / " + plane.String();
      Outcome all = Verify(pgdb::Context::Background(), **pool, signer, plane);
      ASSERT_TRUE(all.status.has_value()) << where << ": " << all.status.error().text();
      EXPECT_EQ(all.report.TotalRows, plane == pgdb::ModeLive ? live_rows : 0) << where;
    }
  }
}

TEST(PlaneTest, RefusesARelationThatIsNotThePlanesTable) {
  std::string url = testing_support::CreateDatabase("audit_db");
  testing_support::CreateAuditTables(url);
  testing_support::InsertRows(url, "public", testing_support::StandardLog(kMaster));
  testing_support::SeedSigner signer(kMaster);
  // One connection, so that a temporary table made on it stays in front of every statement
  // that follows, as one left on a pooled server session would.
  auto pool = pgdb::Open(pgdb::Context::Background(), {.URL = url, .MaxConns = 1});
  ASSERT_TRUE(pool.has_value()) << pool.error().text();
  // With a single connection, this temporary table stays on the session used by every later
  // statement in this test.
  ASSERT_TRUE((*pool)->Exec(pgdb::Context::Background(),
                            "CREATE TEMP TABLE action_logs (LIKE public.action_logs)"));

  // Tries VerifyChain on the pre-tenancy chain, then Verify on all chains; each failure must be
  // kWrongPlane with no chain query recorded, and the whole run's error text is returned, or
  // "verified" once an attempt passes.
  auto refused = [&](const pgdb::Mode& plane) -> std::string {
    for (bool all : {false, true}) {
      RecordingDB db(**pool);
      Outcome o = all ? Verify(pgdb::Context::Background(), db, signer, plane)
                      : VerifyChain(pgdb::Context::Background(), db, signer, PreTenancy, plane);
      if (o.status.has_value()) return "verified";
      EXPECT_TRUE(o.status.error().Is(kWrongPlane)) << o.status.error().text();
      EXPECT_TRUE(db.queried.empty()) << "a chain was read";
      if (all) return o.status.error().text();
    }
    return "";
  };
  // The real table comes before the temporary one.
  EXPECT_EQ(refused(kLive), "verified");
  // Without a sandbox table, the sandbox plane's path finds the live one.
  testing_support::ExecSQL(url, "DROP TABLE sandbox.action_logs");
  EXPECT_EQ(refused(pgdb::ModeSandbox),
            "data plane sandbox asked for, but action_logs resolves to schema \"public\"");
  // Without the live table, only the temporary one is left.
  testing_support::ExecSQL(url, "ALTER TABLE public.action_logs RENAME TO kept");
  std::string temp = refused(kLive);
  EXPECT_TRUE(
      temp.starts_with("data plane live asked for, but action_logs resolves to schema "
                       "\"pg_temp_"))
      << temp;
  // The temporary schema's name depends on the session, so only its start and end are checked.
  EXPECT_TRUE(temp.ends_with("\" (a temporary table)")) << temp;
  // A view in the live table's place.
  testing_support::ExecSQL(url, "CREATE VIEW public.action_logs AS SELECT * FROM kept");
  EXPECT_EQ(refused(kLive),
            "data plane live asked for, but action_logs in schema \"public\" is a view, not a "
            "table");
}

TEST(ChainQueryTest, TextAndArgument) {
  // The pre-tenancy query selects epoch 0 and still takes $1, which must be NULL, so every chain
  // query takes one argument; nullable text columns are coalesced to empty text, JSON columns are
  // read as text, and rows are ordered by created_at, then id.
  EXPECT_EQ(ChainQuery(PreTenancy),
            "\n\tSELECT id, entity_type, COALESCE(entity_id, ''), action, actor,\n\t       "
            "before_state::text, after_state::text, metadata::text, result::text, "
            "COALESCE(error_msg, ''),\n\t       prev_hash, hash, key_version, canon_version, "
            "created_at, COALESCE(workspace_id, '')\n\tFROM action_logs WHERE epoch = 0 AND "
            "$1::text IS NULL ORDER BY created_at ASC, id ASC");
  // The workspace WHERE clause, the same text RecordingDB's rewrite widens in
  // RowOfAnotherWorkspaceInAChain.
  EXPECT_EQ(ChainFilter(Chain{1, "w"}), " WHERE epoch = 1 AND workspace_id = $1");
  // ChainArg is a result holding an optional: empty, sent as NULL, for pre-tenancy; the workspace
  // name otherwise.
  EXPECT_FALSE(ChainArg(PreTenancy).value().has_value());
  EXPECT_EQ(*ChainArg(Chain{1, "w"}).value(), "w");
  // A workspace listed as the empty text is read as the empty text, not as NULL.
  EXPECT_EQ(ChainArg(Chain{1, ""}).value(), std::optional<std::string>(""));
}

// The progress line's estimate covers the whole log, partitions and all (the partitioned
// parent itself holds no row): after ANALYZE the planner's guess for either layout is near
// the real count, and a chain's is a part of it.
TEST(RowEstimateTest, PartitionedLogIsEstimatedAsAWhole) {
  // 15 days in microseconds: 15 × 86400 × 1000000 = 1296000000000 between consecutive rows.
  constexpr int64_t kStep = 15 * 86400LL * 1000000;  // spreads the rows over the partitions
  const std::vector<SeedRow> rows = testing_support::StandardLog(kMaster, Fault::kNone, kStep);
  for (auto layout :
       {testing_support::LogLayout::kPlain, testing_support::LogLayout::kPartitioned}) {
    SCOPED_TRACE(static_cast<int>(layout));
    std::string url = testing_support::CreateDatabase("audit_db_estimate");
    testing_support::CreateAuditTables(url, layout);
    testing_support::InsertRows(url, "public", rows);
    testing_support::ExecSQL(url, "ANALYZE public.action_logs");
    auto pool = pgdb::Open(pgdb::Context::Background(), {.URL = url});
    ASSERT_TRUE(pool) << pool.error().text();
    auto all = EstimateRows(pgdb::Context::Background(), **pool, nullptr);
    ASSERT_TRUE(all) << all.error().text();
    const auto n = static_cast<int64_t>(rows.size());
    // Planner estimates are approximate, so a factor of two either way is allowed.
    EXPECT_GE(*all, n / 2);
    EXPECT_LE(*all, n * 2);
    const Chain wa{1, "w-a"};
    // Passing a chain narrows the estimate to that chain's rows; nullptr estimates the whole log.
    auto one = EstimateRows(pgdb::Context::Background(), **pool, &wa);
    ASSERT_TRUE(one) << one.error().text();
    EXPECT_GT(*one, 0);
    EXPECT_LT(*one, *all);
  }
}

}  // namespace
}  // namespace av::audit_db
