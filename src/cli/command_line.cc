#include "cli/command_line.h"

#include <unistd.h>

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "archive/keys.h"
#include "base/text.h"
#include "cli/archive_command.h"
#include "cli/database_run.h"
#include "cli/flags.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/report.h"
#include "cli/series_command.h"
#include "cli/version.h"
#include "config/duration.h"
#include "pgdb/mode.h"

namespace av::cli {
namespace {

constexpr char kPreTenancy[] = "pre-tenancy";

Plan Done(ExitStatus status, std::string out, std::string err) {
  Plan p;
  p.status = status;
  p.out = std::move(out);
  p.err = std::move(err);
  return p;
}

// Completes the archives of a series once `flags` has parsed the arguments and `series`
// holds the --series values: every argument left is an archive too, in order. Options
// among them are parsed as if they stood before the list (a further --series adds its value
// in place); after a lone "--" every argument is an archive. Returns the parser's outcome,
// or its error.
base::Result<FlagSet::Outcome> CollectSeries(FlagSet& flags, std::vector<std::string>& series) {
  std::vector<std::string> rest = flags.Args();
  for (size_t i = 0; i < rest.size();) {
    const std::string& arg = rest[i];
    if (arg == "--") {
      series.insert(series.end(), rest.begin() + static_cast<std::ptrdiff_t>(i) + 1, rest.end());
      break;
    }
    if (arg.size() < 2 || arg[0] != '-') {
      series.push_back(arg);
      i++;
      continue;
    }
    auto parsed = flags.Parse(
        std::vector<std::string>(rest.begin() + static_cast<std::ptrdiff_t>(i), rest.end()));
    if (!parsed || *parsed == FlagSet::Outcome::kHelp) return parsed;
    rest = flags.Args();
    i = 0;
  }
  return FlagSet::Outcome::kParsed;
}

// The answer to --list-keys: one line per key of the published key list built into the
// program, its id, algorithm and where it comes from, with status 0; or the list's error
// with status 2. An empty list prints no key and says so on standard error.
Plan ListKeys() {
  auto list = archive::PublishedKeyList();
  if (!list) {
    return Done(ExitStatus::kNotVerifiable, "",
                "audit-verify: " + base::EscapeControls(list.error().text()) + "\n");
  }
  if (list->empty()) {
    return Done(ExitStatus::kSuccess, "",
                "audit-verify: no published key is built into this verifier; an archive is "
                "verified only with --public-key or --public-key-file\n");
  }
  std::string out;
  for (const archive::PublishedKey& k : *list) {
    out += fmt::format("{} {}: built-in published key list", base::EscapeControls(k.key_id),
                       k.algorithm);
    if (!k.from.empty()) out += ", from " + base::EscapeControls(k.from);
    if (!k.until.empty()) out += ", until " + base::EscapeControls(k.until);
    out += "\n";
  }
  return Done(ExitStatus::kSuccess, std::move(out), "");
}

// The value of --full-every: whole days ("7d"), or a duration in hours and smaller units as
// the configuration writes them ("36h", "90m"); it must be positive.
std::optional<std::chrono::microseconds> ParseFullEvery(std::string_view text) {
  int64_t n = 0;
  if (text.size() >= 2 && text.back() == 'd' && text[0] != '-' && text[0] != '+') {
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size() - 1, n);
    // At most about 270 years, so that the microseconds fit.
    if (ec != std::errc() || end != text.data() + text.size() - 1 || n < 1 || n > 100000) {
      return std::nullopt;
    }
    return std::chrono::days(n);
  }
  auto nanos = config::ParseDuration(text);
  if (!nanos || *nanos < 1000) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(*nanos));
}

// The value of --jobs: decimal digits only, at least 1, within int range.
std::optional<int> ParseJobs(std::string_view text) {
  int n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || text[0] == '-' || ec != std::errc() || end != text.data() + text.size() ||
      n < 1) {
    return std::nullopt;
  }
  return n;
}

// A refusal by the database road's option checks: kNotVerifiable and `err`, with the
// notices of what the road ignored.
Plan Refused(const Plan& plan, std::string err) {
  Plan p = Done(ExitStatus::kNotVerifiable, "", std::move(err));
  p.options = plan.options;
  p.refused_road = "database";
  p.notices = plan.notices;
  return p;
}

// Whether `arg` is named like an export archive.
bool LooksLikeArchive(std::string_view arg) {
  return arg.ends_with(".tar.gz") || arg.ends_with(".tgz") || arg.ends_with(".tar");
}

// The notice for the arguments the parser left after the options, which no road reads
// (nothing when there are none): each named, and a hint when one is named like an archive.
std::optional<std::string> LeftoverNotice(std::vector<std::string> rest, bool archive_given) {
  if (!rest.empty() && rest.front() == "--") rest.erase(rest.begin());
  if (rest.empty()) return std::nullopt;
  std::string text = rest.size() == 1 ? "ignored argument " : "ignored arguments ";
  bool archive_like = false;
  for (size_t i = 0; i < rest.size(); i++) {
    text += (i == 0 ? "" : ", ") + base::Quote(rest[i]);
    archive_like = archive_like || LooksLikeArchive(rest[i]);
  }
  text += ": options must come before the first argument that is not one";
  if (archive_like) {
    // With --archive given, a further archive belongs to a series.
    text += archive_given ? "; did you mean --series FILE?" : "; did you mean --archive FILE?";
  }
  return text;
}

// The notices of what the chosen road ignores among the options given in `flags`.
std::vector<std::string> IgnoredNotices(const FlagSet& flags, const Options& o, bool archive) {
  std::vector<std::string> notices;
  if (auto leftover =
          LeftoverNotice(o.series.empty() ? flags.Args() : std::vector<std::string>{}, archive)) {
    notices.push_back(std::move(*leftover));
  }
  if (archive) {
    for (const char* name : {"config", "mode", "workspace", "epoch", "full-every"}) {
      if (flags.Given(name)) {
        notices.push_back(
            fmt::format("--{} applies to the database run; ignored with --archive", name));
      }
    }
    return notices;
  }
  for (const char* name : {"public-key", "public-key-file"}) {
    if (flags.Given(name)) {
      notices.push_back(
          fmt::format("--{} applies to --archive; ignored by the database run", name));
    }
  }
  if (flags.Given("full-every") && !o.incremental) {
    notices.push_back("--full-every applies to --incremental; ignored without it");
  }
  if (!pgdb::Mode(o.mode).Valid()) {
    notices.push_back(
        fmt::format("unknown --mode {} (want live or sandbox): the {} plane is verified",
                    base::Quote(o.mode), pgdb::Mode(o.mode).String()));
  }
  return notices;
}

// Declares every option of the command line in `flags`, each writing into `o`.
void DefineFlags(FlagSet& flags, Options& o) {
  flags.Text("config", &o.config, "", "config file");
  flags.Text("mode", &o.mode, "live",
             "data plane to verify: live | sandbox (sandbox has its own HMAC chain)");
  flags.Text("workspace", &o.workspace, "", "verify only this workspace's chain");
  flags.Text("epoch", &o.epoch, "",
             "verify only this epoch: pre-tenancy (the sealed pre-PHASE_14 chain)");
  flags.Text("archive", &o.archive, "",
             "verify an audit export archive (.tar.gz) offline; needs no config or database");
  flags.Text("public-key", &o.public_key, "",
             "with --archive: trust this Ed25519 public key (hex) instead of the published ones");
  flags.Text("public-key-file", &o.public_key_file, "",
             "with --archive: read the public key (hex) from this file");
  flags.Switch("version", &o.version, "print the verifier version and exit");
  // Options added since the first release are listed after the original ones.
  flags.StartLaterOptions();
  flags.Text("state", &o.state, "",
             "trusted state file: every chain must have only grown since the run that wrote "
             "it; rewritten after a run that verifies everything");
  flags.List("series", &o.series,
             "with --archive: verify it and the later exports of its workspace given here, this "
             "value and every argument after it in order, as one series");
  flags.Number("jobs", &o.jobs, "",
               "verify chains on up to this many database connections at once, all reading one "
               "snapshot (an integer >= 1; 1 when not given)");
  flags.Switch("snapshot", &o.snapshot,
               "read every chain from one snapshot of the database, as --jobs does");
  flags.Text("format", &o.format, "text",
             "report form: text | json (json: one canonical JSON document on standard output)");
  flags.Switch("quiet", &o.quiet, "show no progress line, even on a terminal");
  flags.StartLaterOptions();
  flags.Switch("explain", &o.explain,
               "when a row fails, also show the bytes and hashes that were compared (database)");
  flags.Switch("series-sort", &o.series_sort,
               "with --series: verify the archives in the order of their first attestation "
               "(first_seq) instead of the order given");
  flags.Switch("list-keys", &o.list_keys,
               "print the id of every published key built into this verifier, and where it "
               "comes from, one a line, and exit");
  flags.StartLaterOptions();
  flags.Switch("incremental", &o.incremental,
               "with --state: take each chain up at the head the state recorded, counting the "
               "rows before it instead of reading them again; see --full-every");
  flags.Text("full-every", &o.full_every, "7d",
             "with --incremental: read a chain in full again when its last full read is this "
             "old (e.g. 7d, 36h)");
}

// The archive road's option checks: the options that apply only to the database Refuse it.
Plan ArchiveRoad(Plan plan) {
  const Options& o = plan.options;
  if (!o.state.empty()) {
    return Done(ExitStatus::kNotVerifiable, "",
                "audit-verify: --state applies to the database run, not to --archive\n");
  }
  if (o.explain) {
    return Done(ExitStatus::kNotVerifiable, "",
                "audit-verify: --explain applies to the database run, not to --archive\n");
  }
  if (o.incremental) {
    return Done(ExitStatus::kNotVerifiable, "",
                "audit-verify: --incremental applies to the database run, not to --archive\n");
  }
  if (!o.jobs.empty() || o.snapshot) {
    return Done(ExitStatus::kNotVerifiable, "",
                "audit-verify: --jobs and --snapshot apply to the database, not to "
                "--archive\n");
  }
  plan.road = Plan::Road::kArchive;
  return plan;
}

// The database road's option checks, in order; the values they parse go into the plan.
Plan DatabaseRoad(Plan plan) {
  const Options& o = plan.options;
  if (!o.jobs.empty()) {
    auto jobs = ParseJobs(o.jobs);
    if (!jobs) {
      return Done(ExitStatus::kNotVerifiable, "",
                  "audit-verify: --jobs " + base::Quote(o.jobs) + " is not an integer >= 1\n");
    }
    plan.jobs = *jobs;
  }
  if (!o.workspace.empty() && !o.epoch.empty()) {
    return Refused(plan, "audit-verify: --workspace and --epoch are mutually exclusive\n");
  }
  if (o.incremental && o.state.empty()) {
    return Refused(plan,
                   "audit-verify: --incremental needs --state, the trusted state it continues "
                   "from\n");
  }
  auto full_every = ParseFullEvery(o.full_every);
  if (!full_every) {
    return Refused(plan, "audit-verify: --full-every " + base::Quote(o.full_every) +
                             " is not a positive duration (e.g. 7d, 36h)\n");
  }
  plan.full_every = *full_every;
  if (!o.epoch.empty() && o.epoch != kPreTenancy) {
    return Refused(
        plan, "audit-verify: unknown --epoch " + base::Quote(o.epoch) + " (want pre-tenancy)\n");
  }
  plan.road = Plan::Road::kDatabase;
  return plan;
}

}  // namespace

Plan Decide(const std::vector<std::string>& args) {
  Options o;
  FlagSet flags{std::string(kCommandName)};
  DefineFlags(flags, o);
  auto parsed = flags.Parse(args);
  if (parsed && *parsed == FlagSet::Outcome::kParsed && !o.series.empty()) {
    parsed = CollectSeries(flags, o.series);
  }
  if (!parsed) {
    return Done(ExitStatus::kNotVerifiable, "", parsed.error().text() + "\n" + flags.Usage());
  }
  if (*parsed == FlagSet::Outcome::kHelp) return Done(ExitStatus::kSuccess, "", flags.Usage());

  if (o.version) {
    return Done(ExitStatus::kSuccess,
                std::string(kCommandName) + " " + std::string(kVersion) + "\n", "");
  }
  if (o.list_keys) return ListKeys();
  if (!o.series.empty() && o.archive.empty()) {
    return Done(ExitStatus::kNotVerifiable, "",
                "audit-verify: --series needs --archive, the first export of the series\n");
  }
  if (o.series_sort && o.series.empty()) {
    return Done(ExitStatus::kNotVerifiable, "",
                "audit-verify: --series-sort orders the archives of --series; there is none\n");
  }
  if (auto format = ParseFormat(o.format); !format) {
    return Done(ExitStatus::kNotVerifiable, "", "audit-verify: " + format.error().text() + "\n");
  }
  Plan plan;
  plan.options = o;
  plan.notices = IgnoredNotices(flags, o, !o.archive.empty());
  return o.archive.empty() ? DatabaseRoad(std::move(plan)) : ArchiveRoad(std::move(plan));
}

namespace {

// How long the database road has, once an interrupt has cancelled its queries, to return and
// report the interrupt itself before the run is ended without it.
constexpr auto kCancelGrace = std::chrono::seconds(3);

ExitStatus RunPlan(const Plan& plan, std::ostream& out, std::ostream& err) {
  const Options& o = plan.options;
  Output output;
  output.format = ParseFormat(o.format).value_or(Format::kText);
  output.progress = ProgressWanted(STDERR_FILENO, o.quiet);
  output.explain = o.explain;
  output.notices = plan.notices;
  // An interrupt ends the database road through its cancelled queries. The archive road reads
  // local files and has nothing to cancel: it is ended at once, the progress line cleared.
  const std::string road = plan.road == Plan::Road::kArchive ? "archive" : "database";
  const InterruptScope scope(
      plan.road == Plan::Road::kDatabase ? kCancelGrace : std::chrono::milliseconds(0),
      [format = output.format, road, clear = output.progress, notices = plan.notices](int sig) {
        std::vector<base::json::Value> values;
        for (const std::string& n : notices) values.push_back(TextToJSON(n));
        std::string text = InterruptedReport(format, road, sig, std::move(values));
        const std::string erase = clear ? "\r\x1b[K" : "";
        if (format == Format::kJson && text != kInterruptedLine) return LastWord{erase, text};
        return LastWord{erase + text, ""};
      });
  switch (plan.road) {
    case Plan::Road::kArchive:
      if (!o.series.empty()) {
        std::vector<std::string> paths = {o.archive};
        paths.insert(paths.end(), o.series.begin(), o.series.end());
        return VerifySeries(out, err, paths, o.public_key, o.public_key_file, o.series_sort,
                            output);
      }
      return VerifyArchive(out, err, o.archive, o.public_key, o.public_key_file, output);
    case Plan::Road::kDatabase:
      return RunDatabase(out, err,
                         DatabaseRequest{.config_path = o.config,
                                         .mode = o.mode,
                                         .workspace = o.workspace,
                                         .epoch = o.epoch,
                                         .state_path = o.state,
                                         .jobs = plan.jobs,
                                         .snapshot = o.snapshot,
                                         .incremental = o.incremental,
                                         .full_every = plan.full_every},
                         output);
    case Plan::Road::kDone: break;
  }
  if (!plan.refused_road.empty()) {
    Reporter reporter(output.format, plan.refused_road, out, err, nullptr);
    reporter.Notices(plan.notices);
    return reporter.Finish(plan.status, Stream::kErr, plan.err,
                           MembersToJSON({{"error", TextToJSON(base::FirstLine(plan.err))}}));
  }
  if (!SettleVerdict()) {
    err << kInterruptedLine;
    return InterruptedStatus(InterruptSignal());
  }
  out << plan.out;
  err << plan.err;
  return plan.status;
}

}  // namespace

ExitStatus Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  ExitStatus status = RunPlan(Decide(args), out, err);
  out.flush();
  if (!out) {
    err << "audit-verify: cannot write the result to standard output\n";
    return ExitStatus::kNotVerifiable;
  }
  return status;
}

}  // namespace av::cli
