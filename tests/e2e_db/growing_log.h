// A log that tests of the trusted state keep writing, and runs of the verifier over it.
#ifndef AUDIT_VERIFY_TESTS_E2E_DB_GROWING_LOG_H_
#define AUDIT_VERIFY_TESTS_E2E_DB_GROWING_LOG_H_

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "state/document.h"
#include "support/audit_seed.h"
#include "support/pg.h"
#include "support/run.h"

namespace av::growing_log {

using testing_support::ChainWriter;
using testing_support::Fault;
using testing_support::RunResult;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";
constexpr int64_t kStart = int64_t{1741910400} * 1000000;  // 2025-03-14T00:00:00Z
constexpr int64_t kHour = int64_t{3600} * 1000000;

inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A log whose chains the test keeps writing: the pre-tenancy chain P1, P2 sealed by S1, and
// workspaces w-a (3 rows) and w-b (2 rows), ids "<ws>-<n>". Each writer stays open, so rows
// appended later link to the chain's end.
struct Log {
  std::string url = testing_support::CreateDatabase("e2e_state");
  ChainWriter pre{std::string(kMaster), "", kStart};
  std::map<std::string, ChainWriter> ws;

  Log() {
    testing_support::CreateAuditTables(url);
    pre.Current("P1");
    pre.Current("P2");
    pre.Seal("S1");
    ws.emplace("w-a", ChainWriter(std::string(kMaster), "w-a", kStart + kHour));
    ws.emplace("w-b", ChainWriter(std::string(kMaster), "w-b", kStart + 2 * kHour));
    std::vector<testing_support::SeedRow> rows = pre.rows();
    for (const std::string id : {"w-a", "w-b"}) {
      for (int i = 1; i <= (id == "w-a" ? 3 : 2); i++) rows.push_back(Append(id));
    }
    testing_support::InsertRows(url, "public", rows);
  }

  // Writes the next row of workspace `id`'s chain, without inserting it.
  testing_support::SeedRow Append(const std::string& id) {
    ChainWriter& w = ws.at(id);
    return w.Current(fmt::format("{}-{}", id, w.rows().size() + 1));
  }

  // Appends one row to each of `ids`' chains in the database.
  void Grow(const std::vector<std::string>& ids) {
    std::vector<testing_support::SeedRow> rows;
    for (const auto& id : ids) rows.push_back(Append(id));
    testing_support::InsertRows(url, "public", rows);
  }

  void SQL(const std::string& sql) { testing_support::ExecSQL(url, sql); }
};

inline RunResult Verify(const std::string& url, std::vector<std::string> args) {
  args.insert(args.begin(), testing_support::BinaryPath());
  testing_support::RunOptions options;
  options.dir = testing_support::TempDir();
  options.env = {{"SORRELBAY_DATABASE_URL", url}, {"SORRELBAY_SECRET_KEY", std::string(kMaster)}};
  return testing_support::RunProgram(args, options);
}

inline RunResult Verify(const Log& log, std::vector<std::string> args) {
  return Verify(log.url, std::move(args));
}

inline state::Document Read(const std::string& path) {
  auto doc = state::Decode(Slurp(path));
  EXPECT_TRUE(doc) << doc.error().text();
  return doc ? *doc : state::Document{};
}

}  // namespace av::growing_log

#endif  // AUDIT_VERIFY_TESTS_E2E_DB_GROWING_LOG_H_
