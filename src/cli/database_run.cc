#include "cli/database_run.h"

#include <fmt/format.h>

#include <chrono>
#include <memory>

#include "audit/chain.h"
#include "audit/verifier.h"
#include "audit_db/plane.h"
#include "audit_db/snapshot_run.h"
#include "audit_db/verify.h"
#include "cli/version.h"
#include "config/load.h"
#include "pgdb/mode.h"
#include "pgdb/pool.h"
#include "secrets/keyring.h"
#include "state/check.h"
#include "state/store.h"

namespace cli {
namespace {

void Line(std::ostream& s, std::string_view label, std::string_view text) {
  s << label << ' ' << text << '\n';
  s.flush();
}

}  // namespace

int runDatabase(std::ostream& out, std::ostream& err, const std::string& config_path,
                const std::string& mode, const std::string& workspace,
                const std::string& epoch, const std::string& state_path, int jobs,
                bool snapshot) {
  // 1. Configuration.
  auto cfg = config::Load(config_path);
  if (!cfg) {
    Line(err, "config:", cfg.error().text());
    return 2;
  }

  // The trusted state, read before anything is verified; a file that is there but cannot be
  // used stops the run rather than being taken for no state.
  state::Document recorded;
  if (!state_path.empty()) {
    auto loaded = state::Load(state_path);
    if (!loaded) {
      Line(err, "state:", loaded.error().text());
      return 2;
    }
    if (*loaded) recorded = std::move(**loaded);
  }

  // 2. The data plane's pool. Only the URL and the plane's search path are passed: the
  // pool's own defaults apply to everything else.
  pgdb::Mode plane = pgdb::ParseMode(mode);
  pgdb::Options options;
  options.URL = cfg->Database.URL;
  if (plane == pgdb::ModeSandbox) options.SearchPath = "sandbox, public";
  // Each worker holds one connection for the whole run.
  if (jobs > 1) options.MaxConns = jobs;
  const pgdb::Context ctx = pgdb::Context::Background();
  auto pool = pgdb::Open(ctx, options);
  if (!pool) {
    Line(err, "db:", pool.error().text());
    return 2;
  }

  // 3. The keyring; verification never signs, so no attestation key is configured.
  secrets::KeyringOptions keyring_options;
  keyring_options.MasterKey = cfg->Secret;
  keyring_options.TokenKey = cfg->Secrets.TokenKey;
  keyring_options.EnvelopeKey = cfg->Secrets.EnvelopeKey;
  keyring_options.AuditKeys = cfg->Secrets.AuditKeys;
  keyring_options.AuditActiveVersion = cfg->Secrets.AuditActiveVersion;
  auto keyring = secrets::NewKeyring(keyring_options);
  if (!keyring) {
    Line(err, "keyring:", keyring.error().text());
    return 2;
  }

  // 4. One chain or all of them, held to the recorded state when there is one.
  std::unique_ptr<state::RunCheck> check;
  if (!state_path.empty()) check = std::make_unique<state::RunCheck>(recorded, plane.String());
  auto watch = [&](const audit::Chain& chain) {
    return check != nullptr ? check->Watch(chain) : nullptr;
  };
  std::string scope;
  audit::Outcome outcome;
  if (!workspace.empty()) {
    scope = "workspace " + workspace;
    const audit::Chain chain{1, workspace};
    outcome = audit_db::VerifyChain(ctx, **pool, *keyring, chain, plane, watch(chain));
  } else if (!epoch.empty()) {
    scope = "pre-tenancy epoch";
    outcome = audit_db::VerifyChain(ctx, **pool, *keyring, audit::PreTenancy, plane,
                                    watch(audit::PreTenancy));
  } else {
    scope = "all chains";
    outcome = jobs > 1 || snapshot
                  ? audit_db::VerifySnapshot(ctx, **pool, *keyring, plane, jobs)
                  : audit_db::Verify(ctx, **pool, *keyring, plane, check.get());
  }

  // 5.-6. A failed proof is status 1; anything else that stopped the walk is status 2. Tables
  // of another data plane than the one asked for were not read: that is the database's
  // setup, reported as such.
  if (!outcome.status) {
    const base::Error& e = outcome.status.error();
    if (e.Is(audit_db::kWrongPlane)) {
      Line(err, "db:", e.text());
      return 2;
    }
    if (e.As<audit::ChainError>() != nullptr) {
      Line(err, "VERIFY FAIL:", e.text());
      return 1;
    }
    Line(err, "verify:", e.text());
    return 2;
  }

  // Everything asked verified: record what was proved before saying so.
  if (check != nullptr) {
    std::string now = audit::formatTime(
        std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now()));
    state::Document updated =
        check->Updated(now, std::string(kCommandName) + " " + std::string(kVersion));
    if (auto st = state::Save(state_path, updated); !st) {
      Line(err, "state:", st.error().text());
      return 2;
    }
  }

  // 7. The report line.
  out << fmt::format("{} ({}): {}\n", plane.String(), scope, outcome.report.String());
  out.flush();
  (*pool)->Close();
  return 0;
}

}  // namespace cli
