#include "cli/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace av::cli {
namespace {

using Road = Plan::Road;

TEST(DecideTest, Roads) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    Road road;
    int status;  // for kDone: the number the process exits with
  } cases[] = {
      {"no options is the database run", {}, Road::kDatabase, 0},
      {"version wins over archive", {"--version", "--archive", "x.tar.gz"}, Road::kDone, 0},
      {"version with truth value", {"-version=true"}, Road::kDone, 0},
      {"version=false is off", {"-version=false"}, Road::kDatabase, 0},
      {"archive ignores workspace and epoch checks",
       {"--archive", "a.tgz", "--workspace", "w", "--epoch", "bogus"},
       Road::kArchive,
       0},
      {"empty archive is no archive", {"--archive="}, Road::kDatabase, 0},
      {"workspace and epoch exclusive, checked before epoch",
       {"--workspace=w", "--epoch=bogus"},
       Road::kDone,
       2},
      {"epoch is case-sensitive", {"--epoch", "Pre-Tenancy"}, Road::kDone, 2},
      {"empty workspace is not given",
       {"--workspace=", "--epoch", "pre-tenancy"},
       Road::kDatabase,
       0},
      {"undefined option", {"--nope"}, Road::kDone, 2},
      {"missing value", {"--config"}, Road::kDone, 2},
      {"bad switch value", {"--version=maybe"}, Road::kDone, 2},
      {"help", {"-help"}, Road::kDone, 0},
      {"h", {"-h"}, Road::kDone, 0},
      {"double-dash help", {"--help"}, Road::kDone, 0},
      {"stop at lone double dash", {"--", "--nope"}, Road::kDatabase, 0},
      {"stop at first non-option", {"extra", "--nope"}, Road::kDatabase, 0},
      {"value may start with a dash", {"--workspace", "-w"}, Road::kDatabase, 0},
      {"state is for the database run",
       {"--state", "s.json", "--workspace", "w"},
       Road::kDatabase,
       0},
      {"state with archive is refused",
       {"--archive", "a.tgz", "--state", "s.json"},
       Road::kDone,
       2},
      {"explain with archive is refused", {"--archive", "a.tgz", "--explain"}, Road::kDone, 2},
      {"explain is for the database run", {"--explain", "--jobs", "2"}, Road::kDatabase, 0},
      {"state with jobs", {"--state", "s.json", "--jobs", "4"}, Road::kDatabase, 0},
      {"state with snapshot", {"--snapshot", "--state", "s.json"}, Road::kDatabase, 0},
  };
  for (const auto& c : cases) {
    Plan p = Decide(c.args);
    EXPECT_EQ(p.road, c.road) << c.name;
    if (c.road == Road::kDone) {
      EXPECT_EQ(static_cast<int>(p.status), c.status) << c.name;
    }
  }
}

TEST(DecideTest, ValuesReachTheRoad) {
  Plan p =
      Decide({"-config", "/etc/c.yaml", "--mode=sandbox", "--workspace", "ws-1", "--mode", "x"});
  ASSERT_EQ(p.road, Road::kDatabase);
  EXPECT_EQ(p.options.config, "/etc/c.yaml");
  EXPECT_EQ(p.options.mode, "x");  // the last occurrence wins
  EXPECT_EQ(p.options.workspace, "ws-1");
  EXPECT_EQ(Decide({"--state=/var/lib/av/state.json"}).options.state, "/var/lib/av/state.json");
  EXPECT_EQ(Decide({}).options.mode, "live");

  Plan a = Decide({"--archive", "e.tar.gz", "--public-key=ab", "--public-key-file", "k.hex"});
  ASSERT_EQ(a.road, Road::kArchive);
  EXPECT_EQ(a.options.archive, "e.tar.gz");
  EXPECT_EQ(a.options.public_key, "ab");
  EXPECT_EQ(a.options.public_key_file, "k.hex");
}

TEST(DecideTest, SeriesArchives) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> series;
  } cases[] = {
      {"list after --series", {"--archive", "a", "--series", "b", "c"}, {"b", "c"}},
      {"--series again",
       {"--archive", "a", "--series", "b", "--series", "c", "d"},
       {"b", "c", "d"}},
      {"options after the list",
       {"--archive", "a", "--series", "b", "c", "--public-key", "k", "d"},
       {"b", "c", "d"}},
      {"--series among the list",
       {"--archive", "a", "--series", "b", "c", "--series=d", "e"},
       {"b", "c", "d", "e"}},
      {"after a lone double dash",
       {"--archive", "a", "--series", "b", "--", "-c", "--version"},
       {"b", "-c", "--version"}},
      {"empty --series is not given", {"--archive", "a", "--series=", "b"}, {}},
      {"without --series extra arguments are ignored", {"--archive", "a", "b", "c"}, {}},
  };
  for (const auto& c : cases) {
    Plan p = Decide(c.args);
    ASSERT_EQ(p.road, Road::kArchive) << c.name << ": " << p.err;
    EXPECT_EQ(p.options.archive, "a") << c.name;
    EXPECT_EQ(p.options.series, c.series) << c.name;
  }
  EXPECT_EQ(
      Decide({"--archive", "a", "--series", "b", "c", "--public-key", "k"}).options.public_key,
      "k");

  Plan lone = Decide({"--series", "b", "c"});
  EXPECT_EQ(lone.status, ExitStatus::kNotVerifiable);
  EXPECT_EQ(lone.err, "audit-verify: --series needs --archive, the first export of the series\n");
  Plan bad = Decide({"--archive", "a", "--series", "b", "c", "--bogus"});
  EXPECT_EQ(bad.status, ExitStatus::kNotVerifiable);
  EXPECT_EQ(bad.err.rfind("flag provided but not defined: -bogus\nUsage of audit-verify:\n", 0), 0u)
      << bad.err;
  EXPECT_EQ(Decide({"--series", "b", "c", "--version"}).out, "audit-verify 0.3.2\n");
}

TEST(DecideTest, Messages) {
  EXPECT_EQ(Decide({"--workspace", "w", "--epoch", "x"}).err,
            "audit-verify: --workspace and --epoch are mutually exclusive\n");
  EXPECT_EQ(Decide({"--epoch", "Pre-Tenancy"}).err,
            "audit-verify: unknown --epoch \"Pre-Tenancy\" (want pre-tenancy)\n");
  EXPECT_EQ(Decide({"--epoch", "a\"b\n"}).err,
            "audit-verify: unknown --epoch \"a\\\"b\\n\" (want pre-tenancy)\n");
  EXPECT_EQ(Decide({"--archive", "a.tgz", "--state", "s.json"}).err,
            "audit-verify: --state applies to the database run, not to --archive\n");
  EXPECT_EQ(Decide({"--archive", "a.tgz", "--explain"}).err,
            "audit-verify: --explain applies to the database run, not to --archive\n");
  EXPECT_EQ(Decide({"--version"}).out, "audit-verify 0.3.2\n");
  for (auto [args, first] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--nope"}, "flag provided but not defined: -nope\n"},
           {{"-config"}, "flag needs an argument: -config\n"},
           {{"--version=maybe"}, "invalid boolean value \"maybe\" for -version: parse error\n"},
           {{"---x"}, "bad flag syntax: ---x\n"},
           {{"-=x"}, "bad flag syntax: -=x\n"},
       }) {
    Plan p = Decide(args);
    EXPECT_EQ(p.err.substr(0, first.size()), first);
    EXPECT_NE(p.err.find("Usage of audit-verify:\n"), std::string::npos);
    EXPECT_EQ(p.out, "");
  }
}

// A result that cannot be written is no result: the status turns to 2, whatever the road
// decided, and standard error says why.
TEST(RunTest, UnwritableOutputIsStatusTwo) {
  std::ostringstream good, err;
  EXPECT_EQ(cli::Run({"--version"}, good, err), ExitStatus::kSuccess);
  EXPECT_EQ(good.str(), "audit-verify 0.3.2\n");

  std::ostringstream closed;
  closed.setstate(std::ios::badbit);
  EXPECT_EQ(cli::Run({"--version"}, closed, err), ExitStatus::kNotVerifiable);
  EXPECT_EQ(err.str(), "audit-verify: cannot write the result to standard output\n");
}

}  // namespace
}  // namespace av::cli
