// Runs the built program and checks exit status and both streams.
#include <gtest/gtest.h>

#include "support/run.h"

namespace av {
namespace {

using testing_support::BinaryPath;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::TempDir;

const char kUsage[] =
    "Usage of audit-verify:\n"
    "  -archive string\n"
    "    \tverify an audit export archive (.tar.gz) offline; needs no config or database\n"
    "  -config string\n"
    "    \tconfig file\n"
    "  -epoch string\n"
    "    \tverify only this epoch: pre-tenancy (the sealed pre-PHASE_14 chain)\n"
    "  -mode string\n"
    "    \tdata plane to verify: live | sandbox (sandbox has its own HMAC chain) (default "
    "\"live\")\n"
    "  -public-key string\n"
    "    \twith --archive: trust this Ed25519 public key (hex) instead of the published ones\n"
    "  -public-key-file string\n"
    "    \twith --archive: read the public key (hex) from this file\n"
    "  -version\n"
    "    \tprint the verifier version and exit\n"
    "  -workspace string\n"
    "    \tverify only this workspace's chain\n"
    // Options added later follow the original listing, in the same style.
    "  -format string\n"
    "    \treport form: text | json (json: one canonical JSON document on standard output) "
    "(default \"text\")\n"
    "  -jobs int\n"
    "    \tverify chains on up to this many database connections at once, all reading one "
    "snapshot (an integer >= 1; 1 when not given)\n"
    "  -quiet\n"
    "    \tshow no progress line, even on a terminal\n"
    "  -series string\n"
    "    \twith --archive: verify it and the later exports of its workspace given here, this value "
    "and every argument after it in order, as one series\n"
    "  -snapshot\n"
    "    \tread every chain from one snapshot of the database, as --jobs does\n"
    "  -state string\n"
    "    \ttrusted state file: every chain must have only grown since the run that wrote it; "
    "rewritten after a run that verifies everything\n"
    // And those added after them follow in turn.
    "  -explain\n"
    "    \twhen a row fails, also show the bytes and hashes that were compared (database)\n"
    "  -list-keys\n"
    "    \tprint the id of every published key built into this verifier, and where it comes "
    "from, one a line, and exit\n"
    "  -series-sort\n"
    "    \twith --series: verify the archives in the order of their first attestation "
    "(first_seq) instead of the order given\n"
    "  -full-every string\n"
    "    \twith --incremental: read a chain in full again when its last full read is this old "
    "(e.g. 7d, 36h) (default \"7d\")\n"
    "  -incremental\n"
    "    \twith --state: take each chain up at the head the state recorded, counting the rows "
    "before it instead of reading them again; see --full-every\n";

TEST(CommandLineRun, FixedOutcomes) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {"version", {"--version"}, 0, "audit-verify 0.3.2\n", ""},
      {"version opens no archive",
       {"-version", "--archive", "/nonexistent/x.tar.gz"},
       0,
       "audit-verify 0.3.2\n",
       ""},
      {"help", {"-h"}, 0, "", kUsage},
      // The build's published key list, keys/published_keys.json unless configured otherwise.
      {"list-keys",
       {"--list-keys"},
       0,
       "bab25b917d7c Ed25519: built-in published key list, from 2026-12-01\n",
       ""},
      {"list-keys opens no archive and reads no key file",
       {"--list-keys", "--archive", "/nonexistent/x.tar.gz", "--public-key-file", "/nonexistent"},
       0,
       "bab25b917d7c Ed25519: built-in published key list, from 2026-12-01\n",
       ""},
      {"undefined option",
       {"--bogus"},
       2,
       "",
       std::string("flag provided but not defined: -bogus\n") + kUsage},
      {"missing value",
       {"--workspace"},
       2,
       "",
       std::string("flag needs an argument: -workspace\n") + kUsage},
      {"exclusive before epoch check",
       {"--workspace", "w1", "--epoch", "nope"},
       2,
       "",
       "audit-verify: --workspace and --epoch are mutually exclusive\n"},
      {"epoch capitals",
       {"--epoch=Pre-Tenancy"},
       2,
       "",
       "audit-verify: unknown --epoch \"Pre-Tenancy\" (want pre-tenancy)\n"},
      {"jobs zero", {"--jobs", "0"}, 2, "", "audit-verify: --jobs \"0\" is not an integer >= 1\n"},
      {"jobs negative",
       {"--jobs=-1"},
       2,
       "",
       "audit-verify: --jobs \"-1\" is not an integer >= 1\n"},
      {"jobs not a number",
       {"--jobs", "x"},
       2,
       "",
       "audit-verify: --jobs \"x\" is not an integer >= 1\n"},
      {"jobs trailing text",
       {"--jobs", "2x"},
       2,
       "",
       "audit-verify: --jobs \"2x\" is not an integer >= 1\n"},
      {"jobs beyond int",
       {"--jobs", "99999999999"},
       2,
       "",
       "audit-verify: --jobs \"99999999999\" is not an integer >= 1\n"},
      {"jobs with archive",
       {"--archive", "x.tar.gz", "--jobs", "2"},
       2,
       "",
       "audit-verify: --jobs and --snapshot apply to the database, not to --archive\n"},
      {"snapshot with archive",
       {"--snapshot", "--archive", "x.tar.gz"},
       2,
       "",
       "audit-verify: --jobs and --snapshot apply to the database, not to --archive\n"},
      {"incremental without a state",
       {"--incremental"},
       2,
       "",
       "audit-verify: --incremental needs --state, the trusted state it continues from\n"},
      {"incremental with archive",
       {"--archive", "x.tar.gz", "--incremental"},
       2,
       "",
       "audit-verify: --incremental applies to the database run, not to --archive\n"},
      {"full-every not a duration",
       {"--state", "s.json", "--incremental", "--full-every", "7days"},
       2,
       "",
       "audit-verify: --full-every \"7days\" is not a positive duration (e.g. 7d, 36h)\n"},
      {"full-every zero days",
       {"--state", "s.json", "--incremental", "--full-every", "0d"},
       2,
       "",
       "audit-verify: --full-every \"0d\" is not a positive duration (e.g. 7d, 36h)\n"},
      {"full-every negative",
       {"--state", "s.json", "--incremental", "--full-every=-1h"},
       2,
       "",
       "audit-verify: --full-every \"-1h\" is not a positive duration (e.g. 7d, 36h)\n"},
      {"series-sort without a series",
       {"--archive", "a.tar.gz", "--series-sort"},
       2,
       "",
       "audit-verify: --series-sort orders the archives of --series; there is none\n"},
      {"unknown report form, before any road",
       {"--format", "xml", "--archive", "/nonexistent"},
       2,
       "",
       "audit-verify: unknown --format \"xml\" (want text or json)\n"},
      {"parser errors stay text in the json form",
       {"--format=json", "--bogus"},
       2,
       "",
       std::string("flag provided but not defined: -bogus\n") + kUsage},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{BinaryPath()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    auto r = RunProgram(argv);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, c.out) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
  }
}

TEST(CommandLineRun, ArchiveRoadSkipsDatabaseChecks) {
  RunOptions o;
  o.dir = TempDir();
  auto r = RunProgram(
      {BinaryPath(), "--archive", "missing.tar.gz", "--workspace", "w", "--epoch", "Bad"}, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.find("mutually exclusive"), std::string::npos);
  EXPECT_EQ(r.err.find("unknown --epoch"), std::string::npos);
  EXPECT_EQ(r.err.rfind("audit-verify: ", 0), 0u) << r.err;
}

}  // namespace
}  // namespace av
