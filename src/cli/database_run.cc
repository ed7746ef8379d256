#include "cli/database_run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <variant>

#include "audit/chain.h"
#include "audit/fan_out.h"
#include "audit/row.h"
#include "audit/verifier.h"
#include "audit_db/coverage.h"
#include "audit_db/incremental.h"
#include "audit_db/plane.h"
#include "audit_db/row_estimate.h"
#include "audit_db/snapshot_run.h"
#include "audit_db/verify.h"
#include "base/text.h"
#include "cli/chain_counts.h"
#include "cli/database_progress.h"
#include "cli/explain.h"
#include "cli/incremental_report.h"
#include "cli/interrupt.h"
#include "cli/progress.h"
#include "cli/version.h"
#include "config/load.h"
#include "pgdb/db.h"
#include "pgdb/mode.h"
#include "pgdb/pool.h"
#include "secrets/keyring.h"
#include "state/check.h"
#include "state/heads.h"
#include "state/store.h"

namespace av::cli {
namespace {

// A failure that stopped the run before any verdict: "LABEL TEXT" on standard error, and in
// the JSON report the same line as "error". The text may hold what the database or a file
// said: its control bytes are escaped, so that it stays one line a terminal only shows.
ExitStatus Refuse(Reporter& reporter, std::string_view label, std::string_view text) {
  std::string line = std::string(label) + " " + base::EscapeControls(text);
  return reporter.Finish(ExitStatus::kNotVerifiable, Stream::kErr, line + "\n",
                         MembersToJSON({{"error", TextToJSON(line)}}));
}

// Why a run on a hot standby was cut short by the standby itself, and the two settings of
// the standby that keep it from happening again.
constexpr std::string_view kRecoveryConflictText =
    "the standby cancelled the read to replay changes from the primary (a recovery "
    "conflict); set hot_standby_feedback = on, or raise max_standby_streaming_delay, on the "
    "standby";

// What a hash mismatch on a chain's first keyed row may mean besides an edited row, named
// with the key version the row was checked with.
std::string KeyHint(const audit::ChainError& e) {
  return fmt::format(
      "hint: {} is the first keyed row of its chain: a wrong secret key (secret_key, "
      "SORRELBAY_SECRET_KEY) or audit key set (secrets.audit_keys) gives the same failure as "
      "an edited row; it was checked with key version {}",
      e.RowID, e.Explain.KeyVersion);
}

// Checks, before anything is read, that a state file can be written where `path` names it:
// its directory exists, is a directory, and this process may create files in it. Fails with
// "PATH: directory DIR does not exist", "... is not a directory" or "... is not writable: "
// and the system's reason.
base::Status CheckStateDir(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  const std::string dir = parent.empty() ? "." : parent.string();
  struct stat st{};
  if (::stat(dir.c_str(), &st) != 0) {
    if (errno == ENOENT) return base::Fail(path + ": directory " + dir + " does not exist");
    return base::Fail(path + ": directory " + dir + ": " + std::strerror(errno));
  }
  if (!S_ISDIR(st.st_mode)) return base::Fail(path + ": " + dir + " is not a directory");
  if (::access(dir.c_str(), W_OK | X_OK) != 0) {
    return base::Fail(path + ": directory " + dir + " is not writable: " + std::strerror(errno));
  }
  return base::Ok();
}

// Now, to the microsecond.
audit::Time Now() {
  return std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
}

base::json::Value NullOr(std::string_view text) {
  return text.empty() ? base::json::Value() : TextToJSON(text);
}

// The "database" member of the JSON report before a verdict: the plane and scope, and the
// time of the snapshot read when there is one.
base::json::Value ScopeToJSON(std::string_view plane, std::string_view scope,
                              std::string_view snapshot_at) {
  base::json::Value v = MembersToJSON({{"plane", TextToJSON(plane)}, {"scope", TextToJSON(scope)}});
  if (!snapshot_at.empty()) v.members().push_back({"snapshot_at", TextToJSON(snapshot_at)});
  return v;
}

// A chain's head as the JSON report gives it: the chain's length, its last row, when that
// was verified, and when the chain was last read in full (null when never recorded).
base::json::Value HeadToJSON(const state::Entry& e, std::string_view verified_at,
                             std::string_view full_read_at) {
  return MembersToJSON({{"rows", IntToJSON(e.Rows)},
                        {"last_id", NullOr(e.LastID)},
                        {"last_hash", NullOr(e.LastHash)},
                        {"verified_at", TextToJSON(verified_at)},
                        {"full_read_at", NullOr(full_read_at)}});
}

// The "state" member of a verified run's JSON report: each chain verified, how it was read
// ("full" from its first row, or "continued" from its trusted head), with its head as
// recorded at the last verification (null when none was) and the head recorded at `now`.
base::json::Value StateToJSON(const std::vector<state::RunCheck::Head>& heads,
                              std::string_view now) {
  std::vector<base::json::Value> chains;
  for (const state::RunCheck::Head& h : heads) {
    const std::string_view full_read_at =
        h.continued && h.recorded != nullptr ? std::string_view(h.recorded->FullReadAt) : now;
    chains.push_back(MembersToJSON({
        {"chain", TextToJSON(h.seen.Chain.String())},
        {"read", TextToJSON(h.continued ? "continued" : "full")},
        {"recorded", h.recorded != nullptr
                         ? HeadToJSON(*h.recorded, h.recorded->VerifiedAt, h.recorded->FullReadAt)
                         : base::json::Value()},
        {"new", HeadToJSON(h.seen, now, full_read_at)},
    }));
  }
  return MembersToJSON({{"chains", base::json::Value::Array(std::move(chains))}});
}

// The "database" member of a verified run's JSON report.
base::json::Value ReportToJSON(std::string_view plane, std::string_view scope,
                               const audit::Report& r) {
  base::json::Value checkpoint;
  if (!r.CheckpointID.empty()) {
    checkpoint = MembersToJSON({{"id", TextToJSON(r.CheckpointID)},
                                {"at", TextToJSON(audit::FormatTime(r.CheckpointAt))}});
  }
  return MembersToJSON({
      {"plane", TextToJSON(plane)},
      {"scope", TextToJSON(scope)},
      {"chains", IntToJSON(r.Chains)},
      {"legacy_rows", IntToJSON(r.LegacyRows)},
      {"checkpoint", std::move(checkpoint)},
      {"rows", IntToJSON(r.TotalRows)},
      {"verified_rows", IntToJSON(r.VerifiedRows)},
      {"seal", NullOr(r.SealID)},
  });
}

// What a run needs before it reads anything: the configuration's pool and keyring, and the
// recorded state.
struct Inputs {
  std::unique_ptr<pgdb::Pool> pool;
  std::optional<secrets::Keyring> keyring;
  state::Document recorded;
};

// Loads the configuration and the trusted state, and opens the data plane's pool and the
// keyring, all before anything is verified. A failure is reported through `reporter`, and its
// exit status returned instead.
std::variant<Inputs, ExitStatus> LoadInputs(const pgdb::Context& ctx, Reporter& reporter,
                                            const DatabaseRequest& request,
                                            const pgdb::Mode& plane) {
  Inputs in;
  auto cfg = config::Load(request.config_path);
  if (!cfg) return Refuse(reporter, "config:", cfg.error().text());

  // The trusted state, read before anything is verified; a file that is there but cannot be
  // used stops the run rather than being taken for no state.
  if (!request.state_path.empty()) {
    auto loaded = state::Load(request.state_path);
    if (!loaded) return Refuse(reporter, "state:", loaded.error().text());
    if (*loaded) in.recorded = std::move(**loaded);
    // The file is rewritten only after the whole run: a directory it cannot go into is
    // found now, not after every chain was read.
    if (auto writable = CheckStateDir(request.state_path); !writable) {
      return Refuse(reporter, "state:", writable.error().text());
    }
  }

  // The data plane's pool. Only the URL and the plane's search path are passed: the
  // pool's own defaults apply to everything else.
  pgdb::Options options;
  options.URL = cfg->Database.URL;
  if (plane == pgdb::ModeSandbox) options.SearchPath = "sandbox, public";
  // Each worker holds one connection for the whole run.
  if (request.jobs > 1) options.MaxConns = request.jobs;
  auto pool = pgdb::Open(ctx, options);
  if (!pool) return Refuse(reporter, "db:", pool.error().text());
  in.pool = std::move(*pool);

  // The keyring; verification never signs, so no attestation key is configured.
  secrets::KeyringOptions keyring_options;
  keyring_options.MasterKey = cfg->Secret;
  keyring_options.TokenKey = cfg->Secrets.TokenKey;
  keyring_options.EnvelopeKey = cfg->Secrets.EnvelopeKey;
  keyring_options.AuditKeys = cfg->Secrets.AuditKeys;
  keyring_options.AuditActiveVersion = cfg->Secrets.AuditActiveVersion;
  auto keyring = secrets::NewKeyring(keyring_options);
  if (!keyring) return Refuse(reporter, "keyring:", keyring.error().text());
  in.keyring = std::move(*keyring);
  return in;
}

// Reports a run whose chains did not all verify: a failed proof is status 1; anything else
// that stopped the walk is status 2. Tables of another data plane than the one asked for
// were not read: that is the database's setup, reported as such, and so is a read the
// standby cancelled: the rows read before it prove nothing about the rest.
ExitStatus ReportFailure(Reporter& reporter, const base::Error& e, const Output& output) {
  if (e.Is(pgdb::kRecoveryConflict)) return Refuse(reporter, "db:", kRecoveryConflictText);
  if (e.Is(audit_db::kWrongPlane) || e.Is(audit_db::kRowSecurity)) {
    return Refuse(reporter, "db:", e.text());
  }
  if (const auto* outside = e.As<audit_db::OutsideRows>();
      outside != nullptr && e.Is(audit_db::kRowsOutsideChains)) {
    return reporter.Finish(
        ExitStatus::kNotIntact, Stream::kErr,
        "VERIFY FAIL: " + base::EscapeControls(e.text()) + "\n",
        MembersToJSON(
            {{"reason", TextToJSON(audit_db::kRowsOutsideChains.text)},
             {"outside_rows", IntToJSON(outside->Count)},
             {"row_id", TextToJSON(outside->RowID)},
             {"epoch", outside->Epoch ? TextToJSON(*outside->Epoch) : base::json::Value()},
             {"workspace",
              outside->Workspace ? TextToJSON(*outside->Workspace) : base::json::Value()}}));
  }
  if (const auto* chain = e.As<audit::ChainError>(); chain != nullptr) {
    // Row and workspace ids are the database's: escaped, the failure stays one line.
    std::string text = "VERIFY FAIL: " + base::EscapeControls(e.text()) + "\n";
    base::json::Value failure = MembersToJSON({{"chain", TextToJSON(chain->Chain)},
                                               {"row_id", TextToJSON(chain->RowID)},
                                               {"index", IntToJSON(chain->Index)},
                                               {"reason", TextToJSON(chain->Reason)}});
    if (chain->FirstKeyed) {
      const std::string hint = KeyHint(*chain);
      text += base::EscapeControls(hint) + "\n";
      failure.members().push_back({"hint", TextToJSON(hint)});
    }
    if (output.explain) {
      text += ExplainText(*chain);
      if (base::json::Value explain = ExplainToJSON(*chain); !explain.is_null()) {
        failure.members().push_back({"explain", std::move(explain)});
      }
    }
    return reporter.Finish(ExitStatus::kNotIntact, Stream::kErr, text, std::move(failure));
  }
  return Refuse(reporter, "verify:", e.text());
}

// What every step of a run after its inputs reads: what was asked, how the result is shown,
// the plane read and the scope the reports name.
struct Run {
  const DatabaseRequest& request;
  const Output& output;
  pgdb::Mode plane;
  std::string scope;
};

// The chains a request covers as the reports name them: "workspace ID", "pre-tenancy epoch"
// or "all chains".
std::string ScopeOf(const DatabaseRequest& request) {
  if (!request.epoch.empty()) return "pre-tenancy epoch";
  if (!request.workspace.empty()) return "workspace " + request.workspace;
  return "all chains";
}

// What a walk over the chains left for the report: its outcome, the time of the snapshot
// read (empty without one), and the watchers whose findings a verified run reports.
struct Walk {
  audit::Outcome outcome;
  std::string snapshot_at;
  std::unique_ptr<state::RunCheck> check;
  std::unique_ptr<state::TrustedHeads> heads;
  std::unique_ptr<audit_db::Incremental> incremental;  // reads `heads`: declared after it
  ChainCounts counts;
};

// Sets up what watches the walk (the recorded state, the incremental heads, the per-chain
// counts and the progress line, each only when wanted) and walks the chains asked for: one
// chain, one chain split over workers, every chain from one snapshot, or every chain in
// turn. Tells the snapshot's time and a missing index through `reporter`. A failure of the
// walk is in the outcome's status.
void WalkChains(const pgdb::Context& ctx, const Run& run, Inputs& in, Reporter& reporter,
                ProgressLine& progress, Walk& walk) {
  const DatabaseRequest& request = run.request;
  const bool all = request.workspace.empty() && request.epoch.empty();
  const audit::Chain one =
      request.workspace.empty() ? audit::PreTenancy : audit::Chain{1, request.workspace};
  if (!request.state_path.empty()) {
    walk.check = std::make_unique<state::RunCheck>(in.recorded, run.plane.String());
  }
  // An incremental run takes chains up at the heads recorded, as of the run's start.
  if (request.incremental) {
    walk.heads = std::make_unique<state::TrustedHeads>(in.recorded, run.plane.String(), Now(),
                                                       request.full_every);
    walk.incremental = std::make_unique<audit_db::Incremental>(*walk.heads);
  }
  std::unique_ptr<DatabaseProgress> shown;
  if (progress.enabled()) {
    // The planner's guess of the rows to read, asked in a query of its own; without it the
    // line shows no time left.
    auto estimate = audit_db::EstimateRows(ctx, *in.pool, all ? nullptr : &one);
    shown = std::make_unique<DatabaseProgress>(progress, all ? 0 : 1, estimate.value_or(0));
  }
  audit::FanOut watchers(
      {walk.check.get(), run.output.format == Format::kJson ? &walk.counts : nullptr, shown.get()});

  // Large workspace chains are cut into parts for the workers.
  audit_db::SampleSplitter splitter;
  const audit_db::SnapshotRun snapshot{.jobs = request.jobs,
                                       .watcher = &watchers,
                                       .snapshot_at = &walk.snapshot_at,
                                       .incremental = walk.incremental.get(),
                                       .splitter = &splitter};
  if (!all && request.jobs > 1 && one.Epoch != 0) {
    // One chain on several workers: split when it is large; reported as a run over one chain.
    audit_db::SnapshotRun alone = snapshot;
    alone.only = one;
    alone.snapshot_at = nullptr;
    walk.outcome = audit_db::VerifySnapshot(ctx, *in.pool, *in.keyring, run.plane, alone);
  } else if (!all) {
    walk.outcome = audit_db::VerifyChain(ctx, *in.pool, *in.keyring, one, run.plane,
                                         watchers.Watch(one), walk.incremental.get());
  } else if (request.jobs > 1 || request.snapshot) {
    walk.outcome = audit_db::VerifySnapshot(ctx, *in.pool, *in.keyring, run.plane, snapshot);
  } else {
    walk.outcome =
        audit_db::Verify(ctx, *in.pool, *in.keyring, run.plane, &watchers, walk.incremental.get());
  }
  if (!walk.snapshot_at.empty()) {
    reporter.Set("database", ScopeToJSON(run.plane.String(), run.scope, walk.snapshot_at));
  }
  if (walk.incremental != nullptr && walk.incremental->SortsWholeChain()) {
    reporter.Notice(
        "action_logs has no index on (epoch, workspace_id, created_at, id): each chain taken "
        "up at its trusted head is sorted whole on the server; create that index (see the "
        "README) to read only the rows after the heads");
  }
}

// Reports a walk that verified everything asked: settles the verdict, then saves the state
// (before the verdict is told, so that a run that says VERIFIED has recorded what it proved)
// and tells the report line. Returns kSuccess; an interrupt before the verdict was settled
// is reported as such, and a state file that cannot be saved is status 2.
ExitStatus ReportVerified(const Run& run, const Walk& walk, Reporter& reporter) {
  const std::string& workspace = run.request.workspace;
  const audit::Report& report = walk.outcome.report;
  // A workspace chain without rows verifies (nothing to prove), but a mistyped or wrongly
  // encoded name gives the same: say so.
  if (!workspace.empty() && report.TotalRows + report.HeadRows == 0) {
    reporter.Notice(fmt::format("workspace {} has no rows on the {} plane", base::Quote(workspace),
                                run.plane.String()));
  }

  // The verdict is settled first, so that an interrupt either comes before it and leaves the
  // state file as it was, or after it and changes nothing.
  if (!SettleVerdict()) return reporter.Interrupted();
  base::json::Value state_report;
  std::vector<state::RunCheck::Head> verified;
  if (walk.check != nullptr) {
    std::string now = audit::FormatTime(Now());
    state::Document updated =
        walk.check->Updated(now, std::string(kCommandName) + " " + std::string(kVersion));
    if (auto st = state::Save(run.request.state_path, updated); !st) {
      return Refuse(reporter, "state:", st.error().text());
    }
    verified = walk.check->Verified();
    state_report = StateToJSON(verified, now);
  }

  // The report line.
  base::json::Value database = ReportToJSON(run.plane.String(), run.scope, report);
  database.members().push_back({"verified_chains", walk.counts.ToJSON()});
  if (!walk.snapshot_at.empty()) {
    database.members().push_back({"snapshot_at", TextToJSON(walk.snapshot_at)});
  }
  if (!state_report.is_null()) database.members().push_back({"state", std::move(state_report)});
  if (walk.incremental != nullptr) {
    database.members().push_back({"incremental", IncrementalToJSON(report, verified)});
  }
  reporter.Set("database", std::move(database));
  const std::string summary =
      walk.incremental != nullptr ? IncrementalLine(report, verified) : report.String();
  return reporter.Finish(
      ExitStatus::kSuccess, Stream::kOut,
      fmt::format("{} ({}): {}\n", run.plane.String(), base::EscapeControls(run.scope),
                  base::EscapeControls(summary)));
}

}  // namespace

ExitStatus RunDatabase(std::ostream& out, std::ostream& err, const DatabaseRequest& request,
                       const Output& output) {
  ProgressLine progress(err, output.progress);
  Reporter reporter(output.format, "database", out, err, &progress);
  reporter.Notices(output.notices);
  const Run run{.request = request,
                .output = output,
                .plane = pgdb::ParseMode(request.mode),
                .scope = ScopeOf(request)};
  reporter.Set("database", ScopeToJSON(run.plane.String(), run.scope, ""));

  // An interrupt cancels every query of the run, on the server too; the walk then stops
  // with the cancel's error and the reporter tells of the interrupt instead.
  const pgdb::Context ctx = pgdb::Context::Background().WithCancel();
  const InterruptCancel on_interrupt([ctx] { ctx.Cancel(); });
  auto loaded = LoadInputs(ctx, reporter, request, run.plane);
  if (const ExitStatus* refused = std::get_if<ExitStatus>(&loaded)) return *refused;
  Inputs& in = std::get<Inputs>(loaded);

  Walk walk;
  WalkChains(ctx, run, in, reporter, progress, walk);
  if (!walk.outcome.status) return ReportFailure(reporter, walk.outcome.status.error(), output);
  const ExitStatus status = ReportVerified(run, walk, reporter);
  in.pool->Close();
  return status;
}

}  // namespace av::cli
