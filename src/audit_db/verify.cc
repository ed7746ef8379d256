#include "audit_db/verify.h"

#include <string>
#include <vector>

#include "audit_db/chain_query.h"
#include "audit_db/scan_row.h"

namespace audit_db {

audit::Outcome VerifyChain(const pgdb::Context& ctx, pgdb::DB& db, const audit::Signer& signer,
                           const audit::Chain& chain) {
  audit::ChainWalk walk(signer, chain);
  auto rows = db.Query(ctx, chainQuery(chain), {nullIfEmpty(chain.Workspace)});
  if (!rows) return {walk.report(), base::Fail(rows.error().Wrap("audit: read chain"))};
  pgdb::Rows& stream = **rows;  // closed on every way out by its owner
  audit::row r;
  while (stream.Next()) {
    if (auto st = scanRow(stream, r); !st) return {walk.report(), st};
    if (auto st = walk.Step(r); !st) return {walk.report(), st};
  }
  stream.Close();
  if (auto st = stream.Err(); !st) {
    return {walk.report(), base::Fail(st.error().Wrap("audit: read chain"))};
  }
  return {walk.report(), walk.End()};
}

audit::Outcome Verify(const pgdb::Context& ctx, pgdb::DB& db, const audit::Signer& signer) {
  audit::Outcome pre = VerifyChain(ctx, db, signer, audit::PreTenancy);
  if (!pre.status) return pre;
  audit::Report running = pre.report;

  std::vector<std::string> workspaces;
  {
    auto rows = db.Query(ctx, kListChains);
    if (!rows) return {running, base::Fail(rows.error().Wrap("audit: list chains"))};
    pgdb::Rows& stream = **rows;
    std::string id;
    while (stream.Next()) {
      if (auto st = stream.Scan({&id}); !st) {
        stream.Close();
        return {running, st};
      }
      workspaces.push_back(id);
    }
    stream.Close();
    if (auto st = stream.Err(); !st) return {running, st};
  }

  for (const std::string& id : workspaces) {
    audit::Outcome o = VerifyChain(ctx, db, signer, audit::Chain{1, id});
    audit::addChain(running, o.report);
    if (!o.status) return {running, o.status};
  }
  return {running, base::Ok()};
}

}  // namespace audit_db
