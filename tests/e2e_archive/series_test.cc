// Runs of the built program over series of exports: the report of a sound series, each
// broken link between two exports, an archive's own failure inside a series, and the
// statuses when an archive's key is unknown.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "support/archive_writer.h"
#include "support/json_report.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::ArchivePlan;
using testing_support::BinaryPath;
using testing_support::ExpectJsonReport;
using testing_support::MemberText;
using testing_support::NextExport;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::SigningKey;

// Writes the plans as a.tar.gz, b.tar.gz, ... in a fresh directory and runs the program
// there on all of them as one series, with the given key options.
class Series {
 public:
  explicit Series(const std::vector<ArchivePlan>& plans) : dir_(testing_support::TempDir()) {
    for (size_t i = 0; i < plans.size(); i++) {
      names_.push_back(std::string(1, static_cast<char>('a' + i)) + ".tar.gz");
      testing_support::WriteArchiveFile(plans[i], dir_, names_.back());
    }
  }
  RunResult Run(const std::vector<std::string>& names,
                const std::vector<std::string>& key_args) const {
    std::vector<std::string> argv{BinaryPath(), "--archive", names.front(), "--series"};
    argv.insert(argv.end(), names.begin() + 1, names.end());
    argv.insert(argv.end(), key_args.begin(), key_args.end());
    RunOptions o;
    o.dir = dir_;
    return RunProgram(argv, o);
  }
  RunResult Run(const std::vector<std::string>& key_args) const { return Run(names_, key_args); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  std::vector<std::string> names_;
};

// The run ended with status 1 and exactly the one line `line` on standard output.
void ExpectNotVerified(const RunResult& r, const std::string& line) {
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, line + "\n");
}

// The run ended with `status` and its standard output begins with `start`.
void ExpectStart(const RunResult& r, int status, const std::string& start) {
  EXPECT_EQ(r.status, status) << r.out << r.err;
  EXPECT_EQ(r.out.rfind(start, 0), 0u) << r.out;
}

std::vector<std::string> TestKey() {
  return {"--public-key", ArchivePlan().manifest_key.PublicHex()};
}

// Three consecutive exports of the default workspace, the first from attestation 1.
std::vector<ArchivePlan> ThreeMonths() {
  std::vector<ArchivePlan> plans(1);
  plans[0].export_id = "exp_sep";
  plans[0].first_prev_hash = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";
  plans.push_back(NextExport(plans[0]));
  plans[1].export_id = "exp_oct";
  plans[1].segments = {1, 1, 2};
  plans.push_back(NextExport(plans[1]));
  plans[2].export_id = "exp_nov";
  plans[2].segments = {3, 2};
  return plans;
}

TEST(ArchiveSeries, SoundSeriesOfTwo) {
  auto plans = ThreeMonths();
  plans.pop_back();
  auto r = Series(plans).Run(TestKey());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(
      r.out,
      "VERIFIED: series of 2 audit exports\n"
      "  workspace   ws_7f3a (live)\n"
      "  rows        9, in 5 attested segments\n"
      "  export exp_sep (a.tar.gz): attestations 1..2, 5 rows, signed by key kid-test-0001\n"
      "  export exp_oct (b.tar.gz): attestations 3..5, 4 rows, signed by key kid-test-0001\n"
      "Links proved:\n"
      "  a.tar.gz then b.tar.gz: attestation 3 follows attestation 2, row row_00000006 follows row "
      "row_00000005\n"
      "What this proves:\n"
      "  Each export above verifies on its own, exactly as with --archive alone, and each\n"
      "  continues the one before it: the attestations run on without a gap or a repeat,\n"
      "  each linked to the signature of the one before, and the rows link across every\n"
      "  boundary between two exports.\n"
      "What it does not prove:\n"
      "  Rows written before 2026-11-01T23:00:00Z were attested only from that moment, when the "
      "first\n"
      "  attestation was issued; nothing here speaks for them before it.\n"
      "  The link from the first row back to the row before it (prev_hash 9f86d081884c7d65\u2026) "
      "is "
      "outside this series.\n"
      "  Rows written after attestation 5 (issued 2026-11-05T23:00:00Z), the last in this series, "
      "are "
      "not in it.\n"
      "  The per-row HMAC can only be recomputed with Sorrelbay's audit secret (audit-verify "
      "without "
      "--archive).\n");
}

TEST(ArchiveSeries, SoundSeriesOfThree) {
  Series s(ThreeMonths());
  auto r = s.Run(TestKey());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  for (const char* want : {
           "VERIFIED: series of 3 audit exports\n",
           "  rows        14, in 7 attested segments\n",
           "  export exp_nov (c.tar.gz): attestations 6..7, 5 rows, signed by key kid-test-0001\n",
           "  a.tar.gz then b.tar.gz: attestation 3 follows attestation 2, row row_00000006 "
           "follows row "
           "row_00000005\n"
           "  b.tar.gz then c.tar.gz: attestation 6 follows attestation 5, row row_00000010 "
           "follows row "
           "row_00000009\n",
           "  Rows written after attestation 7 (issued 2026-11-07T23:00:00Z), the last in this "
           "series",
       }) {
    EXPECT_NE(r.out.find(want), std::string::npos) << want << "\n---\n" << r.out;
  }
  // Key options may follow the list of archives.
  auto after = s.Run(
      {"a.tar.gz", "b.tar.gz", "--public-key", ArchivePlan().manifest_key.PublicHex(), "c.tar.gz"},
      {});
  EXPECT_EQ(after.status, 0) << after.out << after.err;
  EXPECT_EQ(after.out, r.out);
}

// An export that holds no attestation passes the links of the one before it on to the one
// after it, so a broken row link across it is still found.
TEST(ArchiveSeries, ExportWithoutAttestationsCarriesTheLinks) {
  auto plans = ThreeMonths();
  plans[1].segments = {};
  auto follow = [&](std::string_view link_fault) {
    plans[2] = NextExport(plans[1], link_fault);
    plans[2].export_id = "exp_nov";
    plans[2].segments = {3, 2};
  };
  follow("");
  auto r = Series(plans).Run(TestKey());
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("  export exp_oct (b.tar.gz): attestations none, 0 rows"), std::string::npos)
      << r.out;
  EXPECT_NE(
      r.out.find("  b.tar.gz then c.tar.gz: attestation 3 follows attestation 2, row row_00000006 "
                 "follows row row_00000005\n"),
      std::string::npos)
      << r.out;

  follow("series-row-link");
  ExpectStart(
      Series(plans).Run(TestKey()), 1,
      "NOT VERIFIED: series: b.tar.gz then c.tar.gz: the second's first row row_00000006 does not "
      "link to the first's last row row_00000005 (prev_hash ");
}

TEST(ArchiveSeries, BrokenLinks) {
  struct Case {
    const char* fault;
    std::string out;
  } cases[] = {
      {"series-workspace",
       "the second is for workspace ws_other (live), the first for ws_7f3a (live)"},
      {"series-plane",
       "the second is for workspace ws_7f3a (sandbox), the first for ws_7f3a (live)"},
      {"series-seq-gap",
       "attestation 3 is missing between them (the first ends at attestation 2, the second starts "
       "at 4)"},
      {"series-prev-signature",
       "the second's prev_signature is not the signature of attestation 2, the first's last"},
      {"series-prev-signature-case",
       "the second's prev_signature is not the signature of attestation 2, the first's last"},
      {"series-row-link",
       "the second's first row row_00000006 does not link to the first's last row row_00000005"},
      {"series-overlap-differs",
       "the second starts at attestation 2, not after the first's last attestation 2: exports that "
       "overlap "
       "or go back are not accepted"},
  };
  for (const auto& f : testing_support::LinkFaults()) {
    EXPECT_TRUE(std::any_of(std::begin(cases), std::end(cases),
                            [&](const Case& c) { return c.fault == f.name; }))
        << "no case for the writer's link fault " << f.name;
  }
  for (const auto& c : cases) {
    ArchivePlan first;
    SCOPED_TRACE(c.fault);
    auto r = Series({first, NextExport(first, c.fault)}).Run(TestKey());
    ExpectStart(r, 1, "NOT VERIFIED: series: a.tar.gz then b.tar.gz: " + c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  }
}

// The broken link is reported at the first pair that breaks, after the earlier links held.
TEST(ArchiveSeries, MissingMonthInTheMiddle) {
  auto plans = ThreeMonths();
  plans.push_back(NextExport(plans[2]));
  plans.erase(plans.begin() + 2);  // November is missing
  ExpectNotVerified(
      Series(plans).Run(TestKey()),
      "NOT VERIFIED: series: b.tar.gz then c.tar.gz: attestations 6..7 are missing between them "
      "(the first ends at attestation 5, the second starts at 8)");
}

TEST(ArchiveSeries, SameArchiveTwice) {
  auto plans = ThreeMonths();
  Series s(plans);
  for (const auto& names : std::vector<std::vector<std::string>>{
           {"a.tar.gz", "a.tar.gz"}, {"a.tar.gz", "b.tar.gz", "b.tar.gz"}}) {
    const std::string& dup = names.back();
    ExpectNotVerified(s.Run(names, TestKey()),
                      "NOT VERIFIED: series: " + dup + " then " + dup + ": the same export (" +
                          (dup == "a.tar.gz" ? "exp_sep" : "exp_oct") + ") given twice");
  }
  // Given out of order, the earlier export after the later one overlaps it.
  ExpectNotVerified(
      s.Run({"b.tar.gz", "a.tar.gz"}, TestKey()),
      "NOT VERIFIED: series: b.tar.gz then a.tar.gz: the second starts at attestation 1, not "
      "after the first's last attestation 5: exports that overlap or go back are not accepted");
}

// An archive's own fault is reported as a single run reports it, after its name.
TEST(ArchiveSeries, ArchiveOwnFailure) {
  auto plans = ThreeMonths();
  plans[1].fault = "row-byte-flipped";
  ExpectNotVerified(
      Series(plans).Run(TestKey()),
      "NOT VERIFIED: b.tar.gz: attestation 4: the rows digest does not match (a row in "
      "row_00000007..row_00000007 was changed)");
}

// Against the published keys the test archives' key is unknown: status 3 names the first such
// archive, unless another archive of the series does not verify, which gives 1.
TEST(ArchiveSeries, UnknownKeyAgainstPublishedKeys) {
  auto plans = ThreeMonths();
  ExpectStart(Series(plans).Run({}), 3,
              "UNKNOWN KEY: a.tar.gz: the manifest is signed with key id \"kid-test-0001\", which "
              "is not in "
              "this verifier's trust list.\n");

  plans[2].fault = "not-gzip";
  ExpectStart(Series(plans).Run({}), 1, "NOT VERIFIED: c.tar.gz: not a gzip archive: ");
}

TEST(ArchiveSeries, NoVerificationPossible) {
  Series s(ThreeMonths());
  auto missing = s.Run({"a.tar.gz", "nope.tar.gz"}, TestKey());
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "audit-verify: open nope.tar.gz: No such file or directory\n");

  auto no_archive = RunProgram({BinaryPath(), "--series", "b.tar.gz"});
  EXPECT_EQ(no_archive.status, 2);
  EXPECT_EQ(no_archive.err,
            "audit-verify: --series needs --archive, the first export of the series\n");
}

// The JSON form says what the text form says: the same status and first line, and the
// failure names the archive or the link that failed.
TEST(ArchiveSeries, JsonFormMatchesTheText) {
  auto sound = ThreeMonths();
  auto missing_month = ThreeMonths();
  missing_month.push_back(NextExport(missing_month[2]));
  missing_month.erase(missing_month.begin() + 2);
  auto flipped = ThreeMonths();
  flipped[1].fault = "row-byte-flipped";
  auto unknown_then_broken = ThreeMonths();
  unknown_then_broken[2].fault = "not-gzip";
  struct Case {
    std::string name;
    std::vector<ArchivePlan> plans;
    std::vector<std::string> names;  // empty: every archive written, in order
    std::vector<std::string> key_args;
    std::vector<std::pair<std::string, std::string>> members;  // expected member texts
  } cases[] = {
      {"sound",
       sound,
       {},
       TestKey(),
       {{"series.workspace_id", "ws_7f3a"},
        {"series.data_plane", "live"},
        {"series.rows", "14"},
        {"series.segments", "7"}}},
      {"missing month",
       missing_month,
       {},
       TestKey(),
       {{"failure.link.from", "b.tar.gz"},
        {"failure.link.to", "c.tar.gz"},
        {"failure.check",
         "series: b.tar.gz then c.tar.gz: attestations 6..7 are missing between "
         "them (the first ends at attestation 5, the second starts at 8)"},
        {"series", "<missing>"}}},
      {"archive's own failure",
       flipped,
       {},
       TestKey(),
       {{"failure.archive", "b.tar.gz"},
        {"failure.check",
         "b.tar.gz: attestation 4: the rows digest does not match (a row in "
         "row_00000007..row_00000007 was changed)"}}},
      {"unknown key",
       sound,
       {},
       {},
       {{"failure.archive", "a.tar.gz"},
        {"failure.key_id", "kid-test-0001"},
        {"failure.what", "the manifest"}}},
      {"unknown key, then an archive that fails",
       unknown_then_broken,
       {},
       {},
       {{"failure.archive", "c.tar.gz"}}},
      {"a file that cannot be opened",
       sound,
       {"a.tar.gz", "nope.tar.gz"},
       TestKey(),
       {{"failure.archive", "nope.tar.gz"},
        {"failure.error", "audit-verify: open nope.tar.gz: No such file or directory"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Series s(c.plans);
    std::vector<std::string> names = c.names;
    if (names.empty()) {
      for (size_t i = 0; i < c.plans.size(); i++) {
        names.push_back(std::string(1, static_cast<char>('a' + i)) + ".tar.gz");
      }
    }
    std::vector<std::string> json_args = c.key_args;
    json_args.insert(json_args.end(), {"--format", "json"});
    base::json::Value doc =
        ExpectJsonReport(s.Run(names, json_args), s.Run(names, c.key_args), "archive");
    for (const auto& [path, text] : c.members) EXPECT_EQ(MemberText(doc, path), text) << path;
  }

  // Each export with its file, its digest and every field of its single report, and each link
  // proved.
  Series s(sound);
  base::json::Value doc = ExpectJsonReport(s.Run({"--format", "json", TestKey()[0], TestKey()[1]}),
                                           s.Run(TestKey()), "archive");
  const base::json::Value* exports =
      doc.Find("series") ? doc.Find("series")->Find("exports") : nullptr;
  ASSERT_NE(exports, nullptr);
  ASSERT_EQ(exports->elements().size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    const base::json::Value& e = exports->elements()[i];
    EXPECT_EQ(MemberText(e, "file"), std::string(1, static_cast<char>('a' + i)) + ".tar.gz");
    EXPECT_EQ(MemberText(e, "export_id"), sound[i].export_id);
    const RunResult sum = testing_support::RunProgram(
        {"sha256sum", "-b",
         s.dir() + "/" + std::string(1, static_cast<char>('a' + i)) + ".tar.gz"});
    EXPECT_EQ(MemberText(e, "sha256"), sum.out.substr(0, 64)) << sum.err;
    EXPECT_NE(e.Find("segments"), nullptr);
  }
  const base::json::Value* links = doc.Find("series")->Find("links");
  ASSERT_NE(links, nullptr);
  ASSERT_EQ(links->elements().size(), 2u);
  const base::json::Value& second = links->elements()[1];
  EXPECT_EQ(MemberText(second, "from"), "b.tar.gz");
  EXPECT_EQ(MemberText(second, "to"), "c.tar.gz");
  EXPECT_EQ(MemberText(second, "last_seq"), "5");
  EXPECT_EQ(MemberText(second, "first_seq"), "6");
  EXPECT_EQ(MemberText(second, "last_row_id"), "row_00000009");
  EXPECT_EQ(MemberText(second, "first_row_id"), "row_00000010");
}

// With --series-sort the archives are verified in the order of their first attestation,
// whatever the order given: the same report as the series given in order.
TEST(ArchiveSeries, SortedByFirstAttestation) {
  auto plans = ThreeMonths();
  Series s(plans);
  std::vector<std::string> sort_args = TestKey();
  sort_args.push_back("--series-sort");
  const RunResult want = s.Run(TestKey());
  ASSERT_EQ(want.status, 0) << want.out << want.err;
  for (const auto& names :
       std::vector<std::vector<std::string>>{{"c.tar.gz", "a.tar.gz", "b.tar.gz"},
                                             {"b.tar.gz", "c.tar.gz", "a.tar.gz"},
                                             {"a.tar.gz", "b.tar.gz", "c.tar.gz"}}) {
    SCOPED_TRACE(names[0]);
    RunResult r = s.Run(names, sort_args);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(r.err, "");
  }
  std::vector<std::string> json_args = sort_args;
  json_args.insert(json_args.end(), {"--format", "json"});
  const RunResult sorted_json = s.Run({"c.tar.gz", "b.tar.gz", "a.tar.gz"}, json_args);
  testing_support::ExpectValidReport(sorted_json.out);
  EXPECT_EQ(sorted_json.out, s.Run({"--format", "json", TestKey()[0], TestKey()[1]}).out);

  // Ties keep the order given, so the same export twice is still found.
  ExpectNotVerified(
      s.Run({"b.tar.gz", "a.tar.gz", "b.tar.gz"}, sort_args),
      "NOT VERIFIED: series: b.tar.gz then b.tar.gz: the same export (exp_oct) given twice");
  // An archive whose manifest cannot be read, or a file that cannot be opened, is reported
  // before any archive is verified, as its own verification reports it.
  plans[1].fault = "not-gzip";
  ExpectStart(Series(plans).Run({"c.tar.gz", "b.tar.gz", "a.tar.gz"}, sort_args), 1,
              "NOT VERIFIED: b.tar.gz: not a gzip archive: ");
  RunResult missing = s.Run({"c.tar.gz", "nope.tar.gz"}, sort_args);
  EXPECT_EQ(missing.status, 2);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "audit-verify: open nope.tar.gz: No such file or directory\n");
}

}  // namespace
}  // namespace av
