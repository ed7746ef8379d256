#include "cli/command_line.h"

#include "base/text.h"
#include "cli/archive_command.h"
#include "cli/database_run.h"
#include "cli/flags.h"
#include "cli/version.h"

namespace cli {
namespace {

constexpr char kPreTenancy[] = "pre-tenancy";

Plan Done(int status, std::string out, std::string err) {
  Plan p;
  p.status = status;
  p.out = std::move(out);
  p.err = std::move(err);
  return p;
}

}  // namespace

Plan Decide(const std::vector<std::string>& args) {
  Options o;
  FlagSet flags{std::string(kCommandName)};
  flags.Text("config", &o.config, "", "config file");
  flags.Text("mode", &o.mode, "live",
             "data plane to verify: live | sandbox (sandbox has its own HMAC chain)");
  flags.Text("workspace", &o.workspace, "", "verify only this workspace's chain");
  flags.Text("epoch", &o.epoch, "",
             "verify only this epoch: pre-tenancy (the sealed pre-PHASE_14 chain)");
  flags.Text("state", &o.state, "",
             "trusted state file: every chain must have only grown since the run that wrote "
             "it; rewritten after a run that verifies everything");
  flags.Text("archive", &o.archive, "",
             "verify an audit export archive (.tar.gz) offline; needs no config or database");
  flags.Text("public-key", &o.public_key, "",
             "with --archive: trust this Ed25519 public key (hex) instead of the published ones");
  flags.Text("public-key-file", &o.public_key_file, "",
             "with --archive: read the public key (hex) from this file");
  flags.Switch("version", &o.version, "print the verifier version and exit");

  auto parsed = flags.Parse(args);
  if (!parsed) return Done(2, "", parsed.error().text() + "\n" + flags.Usage());
  if (*parsed == FlagSet::Outcome::kHelp) return Done(0, "", flags.Usage());

  if (o.version) {
    return Done(0, std::string(kCommandName) + " " + std::string(kVersion) + "\n", "");
  }
  Plan plan;
  plan.options = o;
  if (!o.archive.empty()) {
    if (!o.state.empty()) {
      return Done(2, "", "audit-verify: --state applies to the database run, not to --archive\n");
    }
    plan.road = Plan::Road::kArchive;
    return plan;
  }
  if (!o.workspace.empty() && !o.epoch.empty()) {
    return Done(2, "", "audit-verify: --workspace and --epoch are mutually exclusive\n");
  }
  if (!o.epoch.empty() && o.epoch != kPreTenancy) {
    return Done(2, "",
                "audit-verify: unknown --epoch " + base::Quote(o.epoch) + " (want pre-tenancy)\n");
  }
  plan.road = Plan::Road::kDatabase;
  return plan;
}

int Run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  Plan plan = Decide(args);
  switch (plan.road) {
    case Plan::Road::kArchive:
      return verifyArchive(out, err, plan.options.archive, plan.options.public_key,
                           plan.options.public_key_file);
    case Plan::Road::kDatabase:
      return runDatabase(out, err, plan.options.config, plan.options.mode,
                         plan.options.workspace, plan.options.epoch, plan.options.state);
    case Plan::Road::kDone:
      break;
  }
  out << plan.out;
  err << plan.err;
  return plan.status;
}

}  // namespace cli
