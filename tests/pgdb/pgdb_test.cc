#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pgdb/conn.h"
#include "pgdb/copy_stream.h"
#include "pgdb/mode.h"
#include "pgdb/pool.h"
#include "pgdb/scan.h"
#include "pgdb/scrub.h"
#include "support/pg.h"
#include "support/run.h"

namespace av::pgdb {
namespace {

using testing_support::CreateDatabase;
using testing_support::ExecSQL;

// A database of this test program's own, created once.
const std::string& TestDB() {
  static const std::string url = [] {
    std::string u = CreateDatabase("pgdb");
    ExecSQL(u, R"(
      CREATE SCHEMA sandbox;
      CREATE TABLE public.only_public (v text);  INSERT INTO public.only_public VALUES ('public');
      CREATE TABLE public.shadowed (v text);         INSERT INTO public.shadowed VALUES ('public');
      CREATE TABLE sandbox.shadowed (v text);        INSERT INTO sandbox.shadowed VALUES ('sandbox');)");
    return u;
  }();
  return url;
}

std::unique_ptr<Pool> MustOpen(Options o) {
  auto pool = Open(Context::Background(), o);
  EXPECT_TRUE(pool.has_value()) << pool.error().text();
  return pool ? std::move(*pool) : nullptr;
}

std::string QueryText(DB& db, std::string_view sql, const Args& args = {}) {
  std::string v;
  auto st = db.QueryRow(Context::Background(), sql, args)->Scan({&v});
  EXPECT_TRUE(st.has_value()) << st.error().text();
  return v;
}

TEST(ModeTest, OnlyExactSandboxIsSandbox) {
  struct Case {
    std::string text;
    bool valid;
    std::string parsed;
  } cases[] = {
      {"sandbox", true, "sandbox"}, {"live", true, "live"},      {"", false, "live"},
      {"Sandbox", false, "live"},   {" sandbox", false, "live"}, {"sandbox ", false, "live"},
      {"sandbx", false, "live"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Mode(c.text).Valid(), c.valid) << c.text;
    EXPECT_EQ(Mode(c.text).String(), c.valid ? c.text : "live") << c.text;
    EXPECT_EQ(ParseMode(c.text).String(), c.parsed) << c.text;
  }
  EXPECT_EQ(ParseMode("Sandbox"), ModeLive);
}

TEST(OpenTest, URLAloneKeepsEveryDefault) {
  auto pool = MustOpen({.URL = TestDB()});
  ASSERT_NE(pool, nullptr);
  EXPECT_GE(pool->max_conns(), 4);
  EXPECT_EQ(pool->min_conns(), 0);
  EXPECT_EQ(pool->conn_max_lifetime(), int64_t{3600} * 1000000000);
  EXPECT_EQ(QueryText(*pool, "SHOW search_path"), "\"$user\", public");
  EXPECT_EQ(QueryText(*pool, "SELECT v FROM shadowed"), "public");
}

TEST(OpenTest, KeyValueFormParsesToo) {
  // The same database written as key=value pairs.
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(TestDB().c_str(), &err);
  ASSERT_NE(opts, nullptr);
  std::string kv;
  for (auto* o = opts; o->keyword; o++) {
    if (o->val) kv += std::string(o->keyword) + "='" + o->val + "' ";
  }
  PQconninfoFree(opts);
  auto pool = MustOpen({.URL = kv});
  ASSERT_NE(pool, nullptr);
  EXPECT_EQ(QueryText(*pool, "SELECT 'ok'"), "ok");
}

TEST(OpenTest, SandboxSearchPathIsSetAtStartupOnEveryConnection) {
  // A lifetime of 1ns makes every statement use a new connection.
  auto pool = MustOpen({.URL = TestDB(), .ConnMaxLifetime = 1, .SearchPath = "sandbox, public"});
  ASSERT_NE(pool, nullptr);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(QueryText(*pool, "SHOW search_path"), "sandbox, public");
    EXPECT_EQ(QueryText(*pool, "SELECT v FROM shadowed"), "sandbox");
    EXPECT_EQ(QueryText(*pool, "SELECT v FROM only_public"), "public");
  }
}

TEST(OpenTest, PoolLimitsApply) {
  auto fresh = MustOpen({.URL = TestDB(), .ConnMaxLifetime = 1});
  auto kept = MustOpen({.URL = TestDB()});
  ASSERT_TRUE(fresh && kept);
  EXPECT_NE(QueryText(*fresh, "SELECT pg_backend_pid()::text"),
            QueryText(*fresh, "SELECT pg_backend_pid()::text"));
  EXPECT_EQ(QueryText(*kept, "SELECT pg_backend_pid()::text"),
            QueryText(*kept, "SELECT pg_backend_pid()::text"));

  // With one connection, a second statement waits for the open stream to be closed.
  auto one = MustOpen({.URL = TestDB(), .MaxConns = 1});
  ASSERT_NE(one, nullptr);
  auto rows = one->Query(Context::Background(), "SELECT generate_series(1, 3)");
  ASSERT_TRUE(rows.has_value());
  auto blocked =
      one->Exec(Context::Background().WithTimeout(std::chrono::milliseconds(200)), "SELECT 1");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().Is(kDeadlineExceeded)) << blocked.error().text();
  (*rows)->Close();
  EXPECT_TRUE(one->Exec(Context::Background(), "SELECT 1").has_value());

  // MinConns connections are open as soon as Open returns.
  std::string app = "pgdb_min_conns_test";
  auto warm = MustOpen({.URL = TestDB() + "&application_name=" + app, .MinConns = 3});
  ASSERT_NE(warm, nullptr);
  EXPECT_EQ(QueryText(*kept,
                      "SELECT count(*)::text FROM pg_stat_activity WHERE "
                      "application_name = $1",
                      {app}),
            "3");
  EXPECT_FALSE(Open(Context::Background(), {.URL = TestDB(), .MaxConns = 2, .MinConns = 3}));
}

TEST(OpenTest, TransactionPoolerModeUsesTheSimpleProtocol) {
  // Only the simple protocol accepts several statements in one text with arguments.
  struct Case {
    std::string mode;
    bool simple;
  } cases[] = {{"transaction", true},
               {"Transaction", false},
               {"transaction ", false},
               {"", false},
               {"session", false}};
  for (const auto& c : cases) {
    auto pool = MustOpen({.URL = TestDB(), .PoolerMode = c.mode});
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->Exec(Context::Background(), "SELECT $1::int; SELECT 2", {1}).has_value(),
              c.simple)
        << "mode " << c.mode;
  }
}

TEST(QueryTest, ArgumentsArriveIntactInBothProtocols) {
  for (std::string mode : {"", "transaction"}) {
    auto pool = MustOpen({.URL = TestDB(), .PoolerMode = mode});
    ASSERT_NE(pool, nullptr);
    for (std::string v : {"plain", "it's a 'quote' -- and $2 \\ backslash", ""}) {
      EXPECT_EQ(QueryText(*pool, "SELECT $1::text /* $1 */ || '$1'", {v}), v + "$1") << mode;
    }
    std::optional<std::string> out = "x";
    ASSERT_TRUE(pool->QueryRow(Context::Background(), "SELECT $1::text", {nullptr})->Scan({&out}));
    EXPECT_FALSE(out.has_value()) << mode;
    EXPECT_EQ(QueryText(*pool, "SELECT CASE WHEN $1::text IS NULL THEN 'null' END", {nullptr}),
              "null");
  }
}

TEST(QueryTest, SimpleProtocolReplacesOnlyRealPlaceholders) {
  PGconn* pg = PQconnectdb(TestDB().c_str());
  ASSERT_EQ(PQstatus(pg), CONNECTION_OK);
  struct Case {
    std::string sql;
    std::string want;
  } cases[] = {
      {"SELECT $1, $2", "SELECT 'a''b', NULL"},
      {"SELECT '$1', \"$1\", E'\\'$1', $1", "SELECT '$1', \"$1\", E'\\'$1', 'a''b'"},
      {"SELECT 1 -- $1\n, $1", "SELECT 1 -- $1\n, 'a''b'"},
      {"SELECT /* $1 */ $1", "SELECT /* $1 */ 'a''b'"},
      {"SELECT $$ $1 $$, $tag$ $1 $tag$, $1", "SELECT $$ $1 $$, $tag$ $1 $tag$, 'a''b'"},
      {"SELECT x$1 FROM t", "SELECT x$1 FROM t"},
  };
  for (const auto& c : cases) {
    auto got = InterpolateArgs(pg, c.sql, {"a'b", nullptr});
    ASSERT_TRUE(got.has_value()) << c.sql;
    EXPECT_EQ(*got, c.want) << c.sql;
  }
  auto missing = InterpolateArgs(pg, "SELECT $3", {"a"});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().text(), "statement uses $3 but 1 argument(s) were given");
  PQfinish(pg);
}

TEST(QueryTest, ScansTimestampsIntoUTCWhateverTheSessionZone) {
  // The session's zone changes how the server writes times in text; the instant is the same.
  for (std::string mode : {"", "transaction"}) {
    auto pool =
        MustOpen({.URL = TestDB() + "&options=-c%20TimeZone%3DAsia/Kolkata", .PoolerMode = mode});
    ASSERT_NE(pool, nullptr);
    Timestamp t;
    ASSERT_TRUE(pool->QueryRow(Context::Background(),
                               "SELECT '2025-03-14 14:30:00.000123+05:30'::timestamptz")
                    ->Scan({&t}));
    // 09:00:00.000123 UTC.
    EXPECT_EQ(t.time_since_epoch().count(), int64_t{1741942800} * 1000000 + 123) << mode;
    // Near the end of the server's range: binary (extended protocol) and text (simple
    // protocol) results agree, and an instant past 64-bit microseconds is refused, not wrapped.
    ASSERT_TRUE(
        pool->QueryRow(Context::Background(), "SELECT '294247-01-01 00:00:00+00'::timestamptz")
            ->Scan({&t}))
        << mode;
    EXPECT_EQ(t.time_since_epoch().count(), int64_t{9223371244800000000}) << mode;
    EXPECT_FALSE(
        pool->QueryRow(Context::Background(), "SELECT '294270-01-01 00:00:00+00'::timestamptz")
            ->Scan({&t}))
        << mode;
  }
  struct Case {
    std::string text;
    int64_t micros;
  } cases[] = {
      {"2025-03-14 09:00:00+00", int64_t{1741942800} * 1000000},
      {"2025-03-14 04:00:00.5-05", int64_t{1741942800} * 1000000 + 500000},
      {"2025-03-14 09:00:00.1234567+00", int64_t{1741942800} * 1000000 + 123456},
      {"1969-12-31 23:59:59.999999+00", -1},
      {"2024-02-29 00:00:00+00", int64_t{1709164800} * 1000000},
      {"40000-01-01 00:00:00+00", int64_t{1200110860800} * 1000000},
      {"0001-01-01 00:30:00+01", int64_t{-62135598600} * 1000000},  // in year 0 once in UTC
  };
  for (const auto& c : cases) {
    auto t = ParseTimestamp(c.text);
    ASSERT_TRUE(t.has_value()) << c.text;
    EXPECT_EQ(t->time_since_epoch().count(), c.micros) << c.text;
  }
  EXPECT_FALSE(ParseTimestamp("infinity"));
  EXPECT_FALSE(ParseTimestamp("2025-03-14 09:00:00 BC"));
  // Not a day of the calendar, before year 0, or past what 64-bit microseconds hold.
  for (const char* text :
       {"2025-02-29 00:00:00+00", "2025-04-31 00:00:00+00", "0000-01-01 00:00:00+01",
        "294248-01-01 00:00:00+00", "9999999-01-01 00:00:00+00"}) {
    EXPECT_FALSE(ParseTimestamp(text)) << text;
  }
}

TEST(QueryTest, RowsStreamBeforeTheStatementEnds) {
  // The second row fails on the server; a client that buffered the whole result would see
  // only the failure.
  auto pool = MustOpen({.URL = TestDB()});
  ASSERT_NE(pool, nullptr);
  auto rows =
      pool->Query(Context::Background(), "SELECT 10 / (2 - g) FROM generate_series(1, 2) g");
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  ASSERT_TRUE((*rows)->Next());
  int64_t v = 0;
  ASSERT_TRUE((*rows)->Scan({&v}));
  EXPECT_EQ(v, 10);
  EXPECT_FALSE((*rows)->Next());
  auto err = (*rows)->Err();
  ASSERT_FALSE(err.has_value());
  EXPECT_EQ(err.error().text(), "ERROR: division by zero (SQLSTATE 22012)");
  // The connection is clean for the next statement.
  EXPECT_EQ(QueryText(*pool, "SELECT 'next'"), "next");
}

TEST(QueryTest, TextViewsReadWhatTextsRead) {
  // Views of textual and jsonb columns, of converted ones (uuid, integers) and of NULL, in
  // both protocols (binary results, text results), row after row of one stream.
  const std::string sql = R"(
    SELECT 'row ' || i, ('{"b": ' || i || ', "a": [1.50]}')::jsonb, i::bigint,
           ('00000000-0000-0000-0000-00000000000' || i)::uuid,
           CASE WHEN i = 2 THEN NULL ELSE 'x' || i END
    FROM generate_series(1, 3) AS i)";
  for (std::string mode : {"", "transaction"}) {
    auto pool = MustOpen({.URL = TestDB(), .PoolerMode = mode});
    ASSERT_NE(pool, nullptr);
    auto rows = pool->Query(Context::Background(), sql);
    ASSERT_TRUE(rows.has_value()) << rows.error().text();
    int i = 0;
    while ((*rows)->Next()) {
      i++;
      std::string text, json, number, uuid;
      std::optional<std::string> nullable;
      ASSERT_TRUE((*rows)->Scan({&text, &json, &number, &uuid, &nullable}));
      std::string_view vtext, vjson, vnumber, vuuid;
      std::optional<std::string_view> vnullable = "left over";
      auto st = (*rows)->Scan({&vtext, &vjson, &vnumber, &vuuid, &vnullable});
      ASSERT_TRUE(st.has_value()) << st.error().text();
      EXPECT_EQ(vtext, text) << mode;
      EXPECT_EQ(vjson, json) << mode;
      EXPECT_EQ(json, fmt::format(R"({{"a": [1.50], "b": {}}})", i)) << mode;
      EXPECT_EQ(vnumber, number) << mode;
      EXPECT_EQ(vnumber, std::to_string(i)) << mode;
      EXPECT_EQ(vuuid, uuid) << mode;
      EXPECT_EQ(vuuid, "00000000-0000-0000-0000-00000000000" + std::to_string(i)) << mode;
      EXPECT_EQ(vnullable.has_value(), nullable.has_value()) << mode;
      EXPECT_EQ(vnullable.value_or("NULL"), nullable.value_or("NULL")) << mode;
    }
    (*rows)->Close();
    EXPECT_TRUE((*rows)->Err());
    EXPECT_EQ(i, 3) << mode;
    std::string_view v;
    auto null_view = pool->QueryRow(Context::Background(), "SELECT NULL::text")->Scan({&v});
    ASSERT_FALSE(null_view.has_value());
    EXPECT_EQ(null_view.error().text(),
              "can't scan into dest[0] (text): cannot scan NULL into a non-nullable destination");
  }
}

TEST(QueryTest, ErrorsOfStatementsAndScans) {
  auto pool = MustOpen({.URL = TestDB()});
  ASSERT_NE(pool, nullptr);
  auto bad = pool->Query(Context::Background(), "SELECT * FROM no_such_table");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(),
            "ERROR: relation \"no_such_table\" does not exist (SQLSTATE 42P01)");

  std::string s;
  int64_t n = 0;
  auto null_text = pool->QueryRow(Context::Background(), "SELECT NULL::text")->Scan({&s});
  ASSERT_FALSE(null_text.has_value());
  EXPECT_EQ(null_text.error().text(),
            "can't scan into dest[0] (text): cannot scan NULL into a non-nullable destination");
  auto count = pool->QueryRow(Context::Background(), "SELECT 1, 2")->Scan({&n});
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().text(),
            "number of field descriptions must equal number of destinations, got 2 and 1");
  auto none = pool->QueryRow(Context::Background(), "SELECT 1 WHERE false")->Scan({&n});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(none.error().Is(kNoRows));

  auto tag = pool->Exec(Context::Background(), "CREATE TEMP TABLE t (v int)");
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(*tag, "CREATE TABLE");
}

TEST(TxTest, CommitKeepsAndRollbackDiscards) {
  auto pool = MustOpen({.URL = TestDB()});
  ASSERT_NE(pool, nullptr);
  ASSERT_TRUE(pool->Exec(Context::Background(), "CREATE TABLE IF NOT EXISTS txt (v text)"));
  for (bool commit : {true, false}) {
    auto tx = pool->Begin(Context::Background());
    ASSERT_TRUE(tx.has_value());
    auto tag = (*tx)->Exec(Context::Background(), "INSERT INTO txt VALUES ($1)",
                           {commit ? "kept" : "dropped"});
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(*tag, "INSERT 0 1");
    auto end =
        commit ? (*tx)->Commit(Context::Background()) : (*tx)->Rollback(Context::Background());
    ASSERT_TRUE(end.has_value());
  }
  EXPECT_EQ(QueryText(*pool, "SELECT string_agg(v, ',') FROM txt"), "kept");
}

// Every column of `rows`' current row as text ("NULL" for NULL), through text views.
std::vector<std::string> RowTexts(Rows& rows, size_t columns) {
  std::vector<std::optional<std::string_view>> views(columns);
  std::vector<Dest> dests;
  for (auto& v : views) dests.push_back(&v);
  auto st = rows.Scan(std::span<const Dest>(dests));
  EXPECT_TRUE(st.has_value()) << st.error().text();
  std::vector<std::string> out;
  for (auto& v : views) out.push_back(v ? std::string(*v) : "NULL");
  return out;
}

// Every row of a query as texts, with the stream's final error ("" when none).
struct Streamed {
  std::vector<std::vector<std::string>> rows;
  std::string error;
};

Streamed ReadAll(base::Result<std::unique_ptr<Rows>> rows, size_t columns) {
  Streamed out;
  if (!rows) {
    out.error = "start: " + rows.error().text();
    return out;
  }
  while ((*rows)->Next()) out.rows.push_back(RowTexts(**rows, columns));
  (*rows)->Close();
  if (auto err = (*rows)->Err(); !err) out.error = err.error().text();
  return out;
}

TEST(TxQueryTest, CopyStreamReadsWhatTheRowStreamReads) {
  // QueryMany reads rows through binary COPY, Query row by row. Both give the same values
  // for every column type the verifier reads, NULLs, empty texts, an argument
  // with quotes written in as a literal, a failure before the first row and one mid-stream.
  struct Case {
    std::string sql;
    Args args;
    size_t columns;
  };
  const Case cases[] = {
      {R"(SELECT 'row ' || i, ('{"b": ' || i || ', "a": [1.50, "x\u00e9"]}')::jsonb::text,
                 i::smallint, i::int, i::bigint * 4000000000,
                 ('00000000-0000-0000-0000-00000000000' || i)::uuid,
                 CASE WHEN i = 2 THEN NULL ELSE 'x' || i END, '', $1::text
          FROM generate_series(1, 3) AS i)",
       {"o'brien \\ \"q\""},
       9},
      {"SELECT ($1::text IS NULL)::text, COALESCE($1, 'none')", {nullptr}, 2},
      {"SELECT 1 WHERE false", {}, 1},
      {"SELECT 10 / (3 - g) FROM generate_series(1, 5) g", {}, 1},
      {"SELECT * FROM no_such_table", {}, 0},
      {"SELECT $1::int", {"not a number"}, 1},
  };
  auto pool = MustOpen({.URL = TestDB()});
  ASSERT_NE(pool, nullptr);
  // Behind a transaction-mode pooler QueryMany reads row by row too.
  for (std::string mode : {"", "transaction"}) {
    auto tx_pool = MustOpen({.URL = TestDB(), .PoolerMode = mode});
    ASSERT_NE(tx_pool, nullptr);
    for (const Case& c : cases) {
      Streamed want = ReadAll(pool->Query(Context::Background(), c.sql, c.args), c.columns);
      auto tx = tx_pool->Begin(Context::Background());
      ASSERT_TRUE(tx.has_value()) << tx.error().text();
      Streamed got = ReadAll((*tx)->QueryMany(Context::Background(), c.sql, c.args), c.columns);
      EXPECT_EQ(got.rows, want.rows) << mode << c.sql;
      EXPECT_EQ(got.error, want.error) << mode << c.sql;
      (void)(*tx)->Rollback(Context::Background());
    }
  }
  // The first case's values, so that equal streams cannot both be wrong.
  Streamed first = ReadAll(pool->Query(Context::Background(), cases[0].sql, cases[0].args), 9);
  ASSERT_EQ(first.rows.size(), 3u);
  EXPECT_EQ(first.rows[1],
            (std::vector<std::string>{"row 2", R"({"a": [1.50, "xé"], "b": 2})", "2", "2",
                                      "8000000000", "00000000-0000-0000-0000-000000000002", "NULL",
                                      "", "o'brien \\ \"q\""}));
  // A mid-stream failure arrives after the rows before it, in both streams.
  Streamed divided = ReadAll(pool->Query(Context::Background(), cases[3].sql), 1);
  EXPECT_EQ(divided.rows.size(), 2u);
  EXPECT_EQ(divided.error, "ERROR: division by zero (SQLSTATE 22012)");
}

TEST(TxQueryTest, CopyStreamScansAndEnds) {
  auto pool = MustOpen({.URL = TestDB()});
  ASSERT_NE(pool, nullptr);
  auto tx = pool->Begin(Context::Background());
  ASSERT_TRUE(tx.has_value());
  // Typed destinations, and the same scan failures as the row stream.
  auto rows =
      (*tx)->QueryMany(Context::Background(),
                       "SELECT 7::smallint, TIMESTAMPTZ '2025-03-14 10:20:30.5Z', NULL::text");
  ASSERT_TRUE(rows.has_value()) << rows.error().text();
  ASSERT_TRUE((*rows)->Next());
  int64_t n = 0;
  Timestamp t{};
  std::optional<std::string> null_text = "left over";
  ASSERT_TRUE((*rows)->Scan({&n, &t, &null_text}));
  EXPECT_EQ(n, 7);
  EXPECT_EQ(t.time_since_epoch(), std::chrono::microseconds(1741947630500000));
  EXPECT_FALSE(null_text.has_value());
  std::string text;
  auto count = (*rows)->Scan({&n});
  ASSERT_FALSE(count.has_value());
  EXPECT_EQ(count.error().text(),
            "number of field descriptions must equal number of destinations, got 3 and 1");
  auto null = (*rows)->Scan({&n, &t, &text});
  ASSERT_FALSE(null.has_value());
  EXPECT_EQ(null.error().text(),
            "can't scan into dest[2] (text): cannot scan NULL into a non-nullable destination");
  EXPECT_FALSE((*rows)->Next());
  EXPECT_TRUE((*rows)->Err());
  // A stream read to its end leaves the transaction usable, with JIT compilation off for
  // the rest of it (the server's default, on, comes back after it).
  auto tag = (*tx)->Exec(Context::Background(), "SELECT 1");
  ASSERT_TRUE(tag.has_value()) << tag.error().text();
  std::string jit;
  ASSERT_TRUE((*tx)->QueryRow(Context::Background(), "SHOW jit")->Scan({&jit}));
  EXPECT_EQ(jit, "off");
  ASSERT_TRUE((*tx)->Commit(Context::Background()));
  EXPECT_EQ(QueryText(*pool, "SELECT reset_val FROM pg_settings WHERE name = 'jit'"), "on");

  // A stream left before its end, and one past its deadline, take their connection out of
  // service; the pool serves on. The server sends rows in 8 KiB pieces: those before row
  // 100's sleep arrive, the rest wait behind it.
  for (bool deadline : {false, true}) {
    auto tx2 = pool->Begin(Context::Background());
    ASSERT_TRUE(tx2.has_value());
    auto ctx = deadline ? Context::Background().WithTimeout(std::chrono::milliseconds(500))
                        : Context::Background();
    auto start = std::chrono::steady_clock::now();
    auto long_rows =
        (*tx2)->QueryMany(ctx,
                          "SELECT repeat('x', 1000), pg_sleep(CASE WHEN g = 100 THEN 5 "
                          "ELSE 0 END) FROM generate_series(1, 200) g");
    ASSERT_TRUE(long_rows.has_value()) << long_rows.error().text();
    ASSERT_TRUE((*long_rows)->Next());
    if (deadline) {
      int more = 0;
      while ((*long_rows)->Next()) more++;
      EXPECT_GT(more, 0);
      EXPECT_LT(more, 99);
      auto err = (*long_rows)->Err();
      ASSERT_FALSE(err.has_value());
      EXPECT_TRUE(err.error().Is(kDeadlineExceeded)) << err.error().text();
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
    (*long_rows)->Close();
    (void)(*tx2)->Rollback(Context::Background());
    EXPECT_EQ(QueryText(*pool, "SELECT 'next'"), "next");
  }
}

TEST(CopyDecodeTest, CutsRowsAndRefusesMalformedData) {
  const std::string header("PGCOPY\n\xff\r\n\0\0\0\0\0\0\0\0\0", 19);
  const std::string row("\0\2\0\0\0\2hi\xff\xff\xff\xff", 12);  // 'hi', NULL
  const std::string trailer("\xff\xff", 2);
  CopyFields f;
  ASSERT_TRUE(DecodeCopyRow(header + row, true, 2, f));
  EXPECT_FALSE(f.trailer);
  EXPECT_EQ(std::string_view(f.values[0], f.lengths[0]), "hi");
  EXPECT_EQ(f.values[1], nullptr);
  ASSERT_TRUE(DecodeCopyRow(trailer, false, 2, f));
  EXPECT_TRUE(f.trailer);
  // A header extension is skipped.
  ASSERT_TRUE(DecodeCopyRow(std::string("PGCOPY\n\xff\r\n\0\0\0\0\0\0\0\0\3abc", 22) + trailer,
                            true, 5, f));
  EXPECT_TRUE(f.trailer);
  struct Bad {
    std::string message;
    bool with_header;
    size_t columns;
    std::string error;
  };
  const Bad bad[] = {
      {row, true, 2, "no binary COPY signature"},
      {header.substr(0, 15), true, 2, "header cut short"},
      {std::string("PGCOPY\n\xff\r\n\0\0\1\0\0\0\0\0\0", 19) + row, true, 2,
       "header flags 0x10000"},
      {std::string("PGCOPY\n\xff\r\n\0\0\0\0\0\0\0\0\x09", 19) + trailer, true, 2,
       "header cut short"},
      {row, false, 3, "a row of 2 fields where 3 were expected"},
      {row.substr(0, 7), false, 2, "row cut short"},
      {row.substr(0, 10), false, 2, "row cut short"},
      {std::string("\0\1\x7f\xff\xff\xff", 6), false, 1, "row cut short"},
      {row + "x", false, 2, "data after the row"},
      {trailer + "x", false, 2, "data after the trailer"},
      {"", false, 2, "row cut short"},
  };
  for (const Bad& b : bad) {
    auto st = DecodeCopyRow(b.message, b.with_header, b.columns, f);
    ASSERT_FALSE(st.has_value()) << b.error;
    EXPECT_EQ(st.error().text(), "malformed COPY data: " + b.error);
  }
}

// A Unix socket that accepts connections into its backlog and never answers them.
struct SilentServer {
  std::string dir = testing_support::TempDir();
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  SilentServer() {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir + "/.s.PGSQL.5432";
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(fd, 16), 0);
  }
  ~SilentServer() { close(fd); }
};

TEST(OpenFailureTest, PingFailsWithinFiveSeconds) {
  SilentServer silent;
  auto start = std::chrono::steady_clock::now();
  auto pool = Open(Context::Background(), {.URL = "postgresql:///db?host=" + silent.dir});
  auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(pool.has_value());
  EXPECT_TRUE(pool.error().text().starts_with("pgdb: ping: ")) << pool.error().text();
  EXPECT_TRUE(pool.error().Is(kDeadlineExceeded));
  EXPECT_LT(took, std::chrono::milliseconds(6500));
  EXPECT_GE(took, std::chrono::milliseconds(4500));

  auto refused =
      Open(Context::Background(), {.URL = "postgresql:///db?host=" + testing_support::TempDir()});
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().text().starts_with("pgdb: ping: ")) << refused.error().text();
  EXPECT_EQ(refused.error().text().find('\n'), std::string::npos);
}

TEST(OpenFailureTest, NoErrorShowsThePassword) {
  std::string dir = testing_support::TempDir();
  struct Case {
    std::string url;
    std::string prefix;
  } cases[] = {
      {"postgresql://alice:Sup3rS3cret@/db?host=" + dir, "pgdb: ping: "},
      {"host=" + dir + " user=alice password=Sup3rS3cret dbname=db", "pgdb: ping: "},
      {"postgresql://alice:Sup3rS3cret@/db?host=" + dir + "&bogus=1", "pgdb: parse: "},
      {"postgresql://alice@/db?password=Sup3rS3cret%zz", "pgdb: parse: "},
      {"host=x password='Sup3rS3cret", "pgdb: parse: "},
      {"password=Sup3rS3cret junk", "pgdb: parse: "},
  };
  for (const auto& c : cases) {
    auto pool = Open(Context::Background(), {.URL = c.url});
    ASSERT_FALSE(pool.has_value()) << c.url;
    EXPECT_TRUE(pool.error().text().starts_with(c.prefix)) << pool.error().text();
    EXPECT_EQ(pool.error().text().find("Sup3rS3cret"), std::string::npos) << pool.error().text();
  }
}

TEST(ScrubTest, CleanMessageRemovesSecretsAndLineBreaks) {
  auto secrets = SecretsIn("postgresql://u:p%40ss@h/d?password=two");
  EXPECT_EQ(CleanMessage("bad \"p%40ss\" or p@ss or two\n\tHint: x\n", secrets),
            "bad \"xxxxx\" or xxxxx or xxxxx Hint: x");
}

// User names are removed where they stand quoted, in every form the string gives them, and
// nowhere else: a one-letter name leaves the rest of the message readable.
TEST(ScrubTest, UserNamesAreRemovedWhereQuoted) {
  const struct {
    std::string conninfo, message, want;
  } cases[] = {
      {"postgresql://a:pw@h/d", "role \"a\" does not exist at a host",
       "role xxxxx does not exist at a host"},
      {"postgresql://ali%63e@h/d", "user \"alice\" or \"ali%63e\"", "user xxxxx or xxxxx"},
      {"postgresql://h/d?user=bob", "for user \"bob\"", "for user xxxxx"},
      {"host=h user='carol' dbname=d", "for user \"carol\"", "for user xxxxx"},
      {"host=h dbname=superuser", "database \"superuser\"", "database \"superuser\""},
  };
  for (const auto& c : cases)
    EXPECT_EQ(CleanMessage(c.message, SecretsIn(c.conninfo)), c.want) << c.conninfo;
}

// A URL the client library would split at another "@" than the one that ends the user
// information is refused before the library sees it; sound URLs and the key=value form pass.
TEST(ScrubTest, AmbiguousUserInformationIsRefused) {
  const struct {
    std::string url;
    bool refused;
  } cases[] = {
      {"postgresql://u:pa@ss@localhost/db", true},
      {"postgres://u:pa/ss@localhost/db", true},
      {"postgresql://u:pa?ss@localhost/db", true},
      {"postgresql://u:pa#ss@localhost/db", true},
      {"postgresql://localhost/db?user=a@b", true},
      {"postgresql://u:pa%40ss%2F@localhost/db", false},
      {"postgresql://u:pa:ss@localhost:5432/db?sslmode=disable", false},
      {"postgresql:///db?host=/tmp/sock", false},
      {"host=localhost user=u@x password=a@b/c", false},
  };
  for (const auto& c : cases) {
    auto st = CheckUserInfo(c.url);
    EXPECT_EQ(!st, c.refused) << c.url;
    if (!st) {
      EXPECT_EQ(st.error().text(),
                "the URL's user information cannot be split unambiguously; percent-encode '@', "
                "'/', '?', '#' and ':' in the user name and password (e.g. '@' as %40)");
    }
  }
}

}  // namespace
}  // namespace av::pgdb
