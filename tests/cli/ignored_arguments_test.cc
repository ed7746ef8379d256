// What the command line does not use is named, never dropped without a word: the notices the
// plan carries for its road, which keeps its status and its values.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/command_line.h"
#include "support/json_report.h"

namespace av::cli {
namespace {

using Road = Plan::Road;

// Decide only builds the plan, so road and notices can be checked without running anything. The
// first non-option argument ends option parsing, and all arguments from there on go into one
// notice. The hint suggests --archive when no archive was given and --series when one was, and
// only for names that look like archives. Database options ignored under --archive are listed in a
// fixed order, not in command-line order.
TEST(IgnoredArgumentsTest, EachIgnoredThingIsOneNotice) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Road road;
    std::vector<std::string> notices;
  } cases[] = {
      {"nothing ignored", {"--mode", "sandbox", "--workspace", "w"}, Road::kDatabase, {}},
      {"a lone archive path",
       {"export.tar.gz"},
       Road::kDatabase,
       {"ignored argument \"export.tar.gz\": options must come before the first argument that "
        "is not one; did you mean --archive FILE?"}},
      {"arguments after an archive, an option among them",
       {"--archive", "a.tgz", "b.tgz", "--public-key-file", "k"},
       Road::kArchive,
       {"ignored arguments \"b.tgz\", \"--public-key-file\", \"k\": options must come before "
        "the first argument that is not one; did you mean --series FILE?"}},
      {"after a lone double dash",
       {"--", "x.tar", "--quiet"},
       Road::kDatabase,
       {"ignored arguments \"x.tar\", \"--quiet\": options must come before the first argument "
        "that is not one; did you mean --archive FILE?"}},
      {"not named like an archive: no hint",
       {"extra"},
       Road::kDatabase,
       {"ignored argument \"extra\": options must come before the first argument that is not "
        "one"}},
      {"a lone double dash ignores nothing", {"--"}, Road::kDatabase, {}},
      {"control bytes are quoted",
       {"a\x1b[2Jb"},
       Road::kDatabase,
       {"ignored argument \"a\\x1b[2Jb\": options must come before the first argument that is "
        "not one"}},
      {"mode in capitals",
       {"--mode", "Sandbox"},
       Road::kDatabase,
       {"unknown --mode \"Sandbox\" (want live or sandbox): the live plane is verified"}},
      {"mode empty",
       {"--mode="},
       Road::kDatabase,
       {"unknown --mode \"\" (want live or sandbox): the live plane is verified"}},
      {"database options with an archive, in a fixed order",
       {"--workspace", "w", "--archive", "a.tgz", "--mode", "live", "--epoch", "bogus", "--config",
        "c.yaml"},
       Road::kArchive,
       {"--config applies to the database run; ignored with --archive",
        "--mode applies to the database run; ignored with --archive",
        "--workspace applies to the database run; ignored with --archive",
        "--epoch applies to the database run; ignored with --archive"}},
      {"an empty value is still given",
       {"--archive", "a.tgz", "--workspace="},
       Road::kArchive,
       {"--workspace applies to the database run; ignored with --archive"}},
      {"archive options without an archive",
       {"--public-key", "ab", "--public-key-file", "k"},
       Road::kDatabase,
       {"--public-key applies to --archive; ignored by the database run",
        "--public-key-file applies to --archive; ignored by the database run"}},
      {"the series takes the arguments after it",
       {"--archive", "a.tgz", "--series", "b.tgz", "c.tgz", "--mode", "x", "d.tgz"},
       Road::kArchive,
       {"--mode applies to the database run; ignored with --archive"}},
      {"refused by the database checks, the notices kept",
       {"--workspace", "w", "--epoch", "pre-tenancy", "--mode", "prod"},
       Road::kDone,
       {"unknown --mode \"prod\" (want live or sandbox): the live plane is verified"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Plan p = Decide(c.args);
    EXPECT_EQ(p.road, c.road);
    EXPECT_EQ(p.notices, c.notices);
  }
}

// Runs the whole command to show that notices are printed ahead of the outcome and leave the exit
// status as the refusal set it.
TEST(IgnoredArgumentsTest, NoticesComeBeforeTheOutcomeAndLeaveItAlone) {
  // Refused by the database road's checks: the notice, then the refusal; status 2.
  std::ostringstream out, err;
  const ExitStatus status =
      cli::Run({"--workspace", "w", "--epoch", "pre-tenancy", "backup.tgz"}, out, err);
  EXPECT_EQ(status, ExitStatus::kNotVerifiable);
  // Both the notice and the refusal go to standard error, so nothing is written to standard
  // output.
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(err.str(),
            "audit-verify: ignored argument \"backup.tgz\": options must come before the first "
            "argument that is not one; did you mean --archive FILE?\n"
            "audit-verify: --workspace and --epoch are mutually exclusive\n");

  // The JSON form carries it in "notices"; standard error stays empty.
  std::ostringstream json_out, json_err;
  // Only the output streams matter here; the status was checked in the text run.
  cli::Run({"--format=json", "--workspace", "w", "--epoch", "pre-tenancy", "backup.tgz"}, json_out,
           json_err);
  EXPECT_EQ(json_err.str(), "");
  // With notices added, the output must still be a valid report.
  testing_support::ExpectValidReport(json_out.str());
  // The ignored argument's notice is the first element of "notices", with its quotes escaped for
  // JSON.
  EXPECT_NE(json_out.str().find("\"notices\":[\"ignored argument \\\"backup.tgz\\\": "),
            std::string::npos)
      << json_out.str();
}

}  // namespace
}  // namespace av::cli
