// The floor under the database run: reads the pre-tenancy chain exactly as the verifier does
// (the same pool, transaction, plane check and chain query) but does no work on the rows.
// bench/database.sh times it against psql to show what any client of this read path costs.
//
//   bench_chain_read_floor URL
//
// Prints the number of rows read; exits 1 with the error's text when the read fails, 2 on a
// wrong command line.
#include <cstdio>

#include "audit/chain.h"
#include "audit_db/chain_query.h"
#include "audit_db/plane.h"
#include "base/error.h"
#include "pgdb/mode.h"
#include "pgdb/pool.h"

namespace {

// Writes the error's text and a newline to standard error; the exit status of a failed read.
int Report(const av::base::Error& err) {
  std::fprintf(stderr, "%s\n", err.text().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: bench_chain_read_floor URL\n", stderr);
    return 2;
  }
  const av::pgdb::Context ctx = av::pgdb::Context::Background();
  av::pgdb::Options options;
  options.URL = argv[1];
  auto pool = av::pgdb::Open(ctx, options);
  if (!pool) return Report(pool.error());
  auto tx = av::audit_db::BeginConfirmed(ctx, **pool, av::pgdb::ModeLive);
  if (!tx) return Report(tx.error());
  const av::audit::Chain& chain = av::audit::PreTenancy;
  auto rows =
      (*tx)->QueryMany(ctx, av::audit_db::ChainQuery(chain), {av::audit_db::ChainArg(chain)});
  if (!rows) return Report(rows.error());
  long count = 0;
  while ((*rows)->Next()) count++;
  (*rows)->Close();
  if (auto st = (*rows)->Err(); !st) return Report(st.error());
  if (auto st = (*tx)->Commit(ctx); !st) return Report(st.error());
  std::printf("%ld rows\n", count);
  return 0;
}
