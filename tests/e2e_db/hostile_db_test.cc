// Runs of the verifier against a database whose owner, roles or settings try to make a
// tampered log read as intact: a shadow table in front of the real one, rows outside every
// chain, a client encoding or a row-level security policy that changes what is read, and
// ids that would steer a terminal. Each must end in the sound status, never 0.
#include <unistd.h>

#include <exception>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/audit_seed.h"
#include "support/json_report.h"
#include "support/pg.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::ExecSQL;
using testing_support::Fault;
using testing_support::RunResult;

constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";

// The failure of the standard log with Fault::kChangedMetadata: what a run that reads the
// real table reports.
constexpr std::string_view kAlteredWB =
    "VERIFY FAIL: audit: workspace w-b: hash mismatch at w-b-2 (row 1)\n";

RunResult Verify(const std::string& url, std::vector<std::string> args,
                 std::map<std::string, std::string> env = {}) {
  return testing_support::RunVerifier(url, kMaster, std::move(args), std::move(env));
}

// A database whose live plane holds the standard log with `fault`.
std::string SeededDB(Fault fault) {
  std::string url = testing_support::CreateDatabase("e2e_hostile");
  testing_support::CreateAuditTables(url);
  testing_support::InsertRows(url, "public", testing_support::StandardLog(kMaster, fault));
  return url;
}

// The name of the database at `url`.
std::string DatabaseName(const std::string& url) {
  std::string name = url.substr(std::string("postgresql:///").size());
  return name.substr(0, name.find('?'));
}

// `url` with the user replaced by `role`.
std::string AsRole(std::string url, const std::string& role) {
  url.replace(url.find("user=postgres"), 13, "user=" + role);
  return url;
}

// A login role of this process, created afresh with `attributes` and dropped, with what it
// owns or was granted in the database at `url`, when the test ends.
class Role {
 public:
  Role(std::string url, std::string_view tag, std::string_view attributes)
      : url_(std::move(url)), name_("av_" + std::string(tag) + "_" + std::to_string(getpid())) {
    ExecSQL(testing_support::ServerURL(), "DROP ROLE IF EXISTS " + name_ + "; CREATE ROLE " +
                                              name_ + " LOGIN " + std::string(attributes));
  }
  ~Role() {
    try {
      ExecSQL(url_, "DROP OWNED BY " + name_ + " CASCADE");
      ExecSQL(testing_support::ServerURL(), "DROP ROLE IF EXISTS " + name_);
    } catch (const std::exception& e) {
      ADD_FAILURE() << "drop role " << name_ << ": " << e.what();
    }
  }
  const std::string& name() const { return name_; }

 private:
  std::string url_;
  std::string name_;
};

// Copies the intact standard log into `schema`.action_logs, created for it.
void IntactCopy(const std::string& url, const std::string& schema) {
  ExecSQL(url, "CREATE SCHEMA IF NOT EXISTS " + schema + "; CREATE TABLE " + schema +
                   ".action_logs (LIKE public.action_logs INCLUDING ALL)");
  testing_support::InsertRows(url, schema, testing_support::StandardLog(kMaster));
}

TEST(HostileDatabaseTest, ACopyInFrontOfTheTableIsNeverRead) {
  // The live table has an altered row; each case puts an intact copy where a search path
  // would find it first, or replaces the table by something that is not a table.
  struct Case {
    std::string name;
    std::function<std::string(const std::string& url, const std::string& role)> setup;
    int status;
    std::string err;
  } cases[] = {
      {"database search path",
       [](const std::string& url, const std::string&) {
         IntactCopy(url, "shadow");
         ExecSQL(url,
                 "ALTER DATABASE \"" + DatabaseName(url) + "\" SET search_path = shadow, public");
         return url;
       },
       1, std::string(kAlteredWB)},
      {"role search path",
       [](const std::string& url, const std::string& role) {
         IntactCopy(url, "shadow");
         ExecSQL(url, "ALTER ROLE " + role + " IN DATABASE \"" + DatabaseName(url) +
                          "\" SET search_path = shadow, public");
         return AsRole(url, role);
       },
       1, std::string(kAlteredWB)},
      {"schema named after the role",
       [](const std::string& url, const std::string& role) {
         IntactCopy(url, role);
         return AsRole(url, role);
       },
       1, std::string(kAlteredWB)},
      {"view in place of the table",
       [](const std::string& url, const std::string&) {
         IntactCopy(url, "shadow");
         ExecSQL(url,
                 "ALTER TABLE public.action_logs RENAME TO action_logs_real; "
                 "CREATE VIEW public.action_logs AS SELECT * FROM shadow.action_logs");
         return url;
       },
       2,
       "db: data plane live asked for, but action_logs in schema \"public\" is a view, not a "
       "table\n"},
      {"the table only in another schema",
       [](const std::string& url, const std::string&) {
         IntactCopy(url, "shadow");
         ExecSQL(url,
                 "DROP TABLE public.action_logs; "
                 "ALTER DATABASE \"" +
                     DatabaseName(url) + "\" SET search_path = shadow");
         return url;
       },
       2,
       "verify: audit: read chain: ERROR: relation \"action_logs\" does not exist (SQLSTATE "
       "42P01)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string seeded = SeededDB(Fault::kChangedMetadata);
    Role role(seeded, "shadow", "SUPERUSER");
    std::string url = c.setup(seeded, role.name());
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"--jobs", "2"}, {"--workspace", "w-b"}}) {
      RunResult r = Verify(url, args);
      EXPECT_EQ(r.status, c.status) << args.size() << ": " << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
  }
}

TEST(HostileDatabaseTest, EveryRowIsAccountedFor) {
  struct Case {
    std::string name;
    std::string sql;
    std::string err;  // the whole of standard error; status 1
  } cases[] = {
      {"garbage rows of an empty workspace id",
       "INSERT INTO action_logs SELECT 'E' || i, entity_type, entity_id, action, actor, "
       "before_state, after_state, metadata, result, error_msg, '', 'garbage', key_version, "
       "canon_version, '', 1, created_at + i * interval '1 s' FROM action_logs, "
       "generate_series(1, 3) i WHERE id = 'w-a-1'",
       "VERIFY FAIL: audit: workspace : hash mismatch at E1 (row 0)\n"
       "hint: E1 is the first keyed row of its chain: a wrong secret key (secret_key, "
       "SORRELBAY_SECRET_KEY) or audit key set (secrets.audit_keys) gives the same failure as "
       "an edited row; it was checked with key version 2\n"},
      {"the newest row moved to epoch 7", "UPDATE action_logs SET epoch = 7 WHERE id = 'w-c-3'",
       "VERIFY FAIL: audit: 1 row(s) lie outside every chain, e.g. row \"w-c-3\" (epoch 7, "
       "workspace \"w-c\")\n"},
      {"rows without an epoch",
       "ALTER TABLE action_logs ALTER epoch DROP NOT NULL; "
       "UPDATE action_logs SET epoch = NULL WHERE id IN ('P3', 'S1', 'w-a-3')",
       "VERIFY FAIL: audit: 3 row(s) lie outside every chain, e.g. row \"P3\" (epoch NULL, "
       "workspace NULL)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string url = SeededDB(Fault::kNone);
    ExecSQL(url, c.sql);
    for (std::vector<std::string> args :
         {std::vector<std::string>{}, {"--jobs", "3"}, {"--snapshot"}}) {
      RunResult r = Verify(url, args);
      EXPECT_EQ(r.status, 1) << args.size() << ": " << r.err;
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, c.err);
    }
    RunResult json = Verify(url, {"--format", "json"});
    EXPECT_EQ(json.status, 1);
    EXPECT_NE(json.out.find("\"verdict\":\"not_intact\""), std::string::npos) << json.out;
    testing_support::ExpectValidReport(json.out);
  }
}

TEST(HostileDatabaseTest, AWorkspaceWithoutRowsIsSaid) {
  std::string url = SeededDB(Fault::kNone);
  RunResult text = Verify(url, {"--workspace", "w-\xc3\xa9"});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "live (workspace w-\xc3\xa9): 1 chain(s); 0 legacy rows no checkpoint (no legacy "
            "rows); 0 rows individually verified; chain ok\n");
  EXPECT_EQ(text.err, "audit-verify: workspace \"w-\xc3\xa9\" has no rows on the live plane\n");

  RunResult json = Verify(url, {"--workspace", "nosuch", "--format", "json"});
  EXPECT_EQ(json.status, 0) << json.err;
  testing_support::ExpectValidReport(json.out);
  EXPECT_EQ(json.err, "");
  EXPECT_NE(json.out.find("\"notices\":[\"workspace \\\"nosuch\\\" has no rows on the live "
                          "plane\"]"),
            std::string::npos)
      << json.out;

  RunResult some = Verify(url, {"--workspace", "w-a"});
  EXPECT_EQ(some.status, 0) << some.err;
  EXPECT_EQ(some.err, "");
}

// A log with a workspace whose id and rows hold text outside ASCII.
std::string AccentedDB(bool altered) {
  std::string url = SeededDB(Fault::kNone);
  testing_support::ChainWriter w(std::string(kMaster), "w-\xc3\xa9", int64_t{1741910400} * 1000000);
  w.Current("\xc3\xa9-1", [](testing_support::SeedRow& r) { r.actor = "user:jos\xc3\xa9"; });
  w.Current("\xc3\xa9-2",
            [](testing_support::SeedRow& r) { r.after = R"({"t":"\u00e9t\u00e9 \u65e5"})"; });
  if (altered) w.rows()[1].actor = "user:mallory";
  testing_support::InsertRows(url, "public", w.rows());
  return url;
}

TEST(HostileDatabaseTest, ClientEncodingNeverChangesTheVerdict) {
  struct Case {
    std::string name;
    std::string role_setting;  // ALTER ROLE ... SET, in the test's database
    std::map<std::string, std::string> env;
  } cases[] = {
      {"LATIN1 role", "client_encoding = 'LATIN1'", {}},
      {"SJIS role", "client_encoding = 'SJIS'", {}},
      {"PGCLIENTENCODING", "", {{"PGCLIENTENCODING", "LATIN1"}}},
      {"role with a German date style and a far time zone",
       "DateStyle = 'German, DMY'",
       {{"PGTZ", "Pacific/Kiritimati"}}},
  };
  for (bool altered : {false, true}) {
    std::string url = AccentedDB(altered);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name + (altered ? " (altered)" : ""));
      Role role(url, "enc", "SUPERUSER");
      if (!c.role_setting.empty()) {
        ExecSQL(url, "ALTER ROLE " + role.name() + " IN DATABASE \"" + DatabaseName(url) +
                         "\" SET " + c.role_setting);
      }
      std::string as_role = AsRole(url, role.name());
      RunResult all = Verify(as_role, {}, c.env);
      RunResult one = Verify(as_role, {"--workspace", "w-\xc3\xa9"}, c.env);
      if (!altered) {
        EXPECT_EQ(all.status, 0) << all.err;
        EXPECT_EQ(one.status, 0) << one.err;
        EXPECT_EQ(one.out,
                  "live (workspace w-\xc3\xa9): 1 chain(s); 0 legacy rows no checkpoint (no "
                  "legacy rows); 2 rows individually verified; chain ok\n");
      } else {
        const std::string fail =
            "VERIFY FAIL: audit: workspace w-\xc3\xa9: hash mismatch at \xc3\xa9-2 (row 1)\n";
        EXPECT_EQ(all.status, 1) << all.err;
        EXPECT_EQ(all.err, fail);
        EXPECT_EQ(one.status, 1) << one.err;
        EXPECT_EQ(one.err, fail);
      }
    }
  }
}

TEST(HostileDatabaseTest, RowLevelSecurityFailsTheRunInsteadOfHidingRows) {
  std::string url = SeededDB(Fault::kNone);
  // The newest row of w-c is altered, and a policy hides it from the verifying role.
  ExecSQL(url, "UPDATE action_logs SET actor = 'user:mallory' WHERE id = 'w-c-3'");
  Role role(url, "rls", "");
  ExecSQL(url, "GRANT USAGE ON SCHEMA public TO " + role.name() +
                   "; GRANT SELECT ON public.action_logs TO " + role.name() +
                   "; ALTER TABLE public.action_logs ENABLE ROW LEVEL SECURITY; "
                   "CREATE POLICY everyone ON public.action_logs FOR SELECT USING (true); "
                   "CREATE POLICY hide ON public.action_logs AS RESTRICTIVE FOR SELECT TO " +
                   role.name() + " USING (id <> 'w-c-3')");
  for (std::vector<std::string> args :
       {std::vector<std::string>{}, {"--workspace", "w-c"}, {"--jobs", "2"}}) {
    RunResult r = Verify(AsRole(url, role.name()), args);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "db: row-level security applies to action_logs for role \"" + role.name() +
                         "\", so rows may be hidden from the verifier; run it as the table's "
                         "owner or as a role with BYPASSRLS\n");
  }
  // The table's owner reads every row, and finds the altered one.
  RunResult owner = Verify(url, {});
  EXPECT_EQ(owner.status, 1) << owner.err;
  EXPECT_EQ(owner.err, "VERIFY FAIL: audit: workspace w-c: hash mismatch at w-c-3 (row 2)\n");
}

TEST(HostileDatabaseTest, IdsCannotSteerTheTerminal) {
  std::string url = SeededDB(Fault::kNone);
  // An id holding a carriage return, an escape sequence and a line feed that would draw a
  // "chain ok" line of its own.
  ExecSQL(url,
          "UPDATE action_logs SET id = E'w-b-2\\r\\x1b[2Klive (all chains): chain ok\\nx' "
          "WHERE id = 'w-b-2'");
  const std::string line =
      "VERIFY FAIL: audit: workspace w-b: hash mismatch at w-b-2\\r\\x1b[2Klive (all chains): "
      "chain ok\\nx (row 1)";
  RunResult text = Verify(url, {});
  EXPECT_EQ(text.status, 1);
  EXPECT_EQ(text.err, line + "\n");

  RunResult json = Verify(url, {"--format", "json"});
  EXPECT_EQ(json.status, 1);
  testing_support::ExpectValidReport(json.out);
  EXPECT_NE(json.out.find("\"row_id\":\"w-b-2\\r\\u001b[2Klive (all chains): chain ok\\nx\""),
            std::string::npos)
      << json.out;
  // The message is the whole line, escapes and all.
  EXPECT_NE(json.out.find("\"message\":\"VERIFY FAIL: audit: workspace w-b: hash mismatch at "
                          "w-b-2\\\\r\\\\x1b[2Klive (all chains): chain ok\\\\nx (row 1)\""),
            std::string::npos)
      << json.out;
}

TEST(HostileDatabaseTest, ClosedStandardOutputIsNeverAVerdict) {
  // With descriptor 1 closed at start, the report cannot be written: status 2, and nothing
  // reaches the database connection.
  std::string url = SeededDB(Fault::kNone);
  testing_support::RunOptions options;
  options.dir = testing_support::TempDir();
  options.env = {{"SORRELBAY_DATABASE_URL", url}, {"SORRELBAY_SECRET_KEY", std::string(kMaster)}};
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"--jobs", "2"}}) {
    std::vector<std::string> argv = {"/bin/sh", "-c", "exec \"$0\" \"$@\" >&-",
                                     testing_support::BinaryPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    RunResult r = testing_support::RunProgram(argv, options);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(r.err, "audit-verify: cannot write the result to standard output\n");
  }
}

}  // namespace
}  // namespace av
