/*
 * Formats the report of a verified incremental run in two forms from the same audit::Report counts
 * and the run's chain heads. Both derive the chains read in full as Chains minus ContinuedChains
 * and the rows in them as TotalRows minus NewRows. OldestFullRead gives the earliest full-read
 * time among the continued heads; the text line also asks PreTenancyContinued whether the epoch 0
 * chain was continued, to qualify its legacy part.
 */
#include "cli/incremental_report.h"

#include <fmt/format.h>

#include "cli/report.h"

namespace av::cli {
namespace {

// The earliest last full read among the continued chains; empty when none was continued.
std::string OldestFullRead(const std::vector<state::RunCheck::Head>& heads) {
  std::string oldest;
  for (const state::RunCheck::Head& h : heads) {
    // Heads read in full or without a recorded state carry no last full read, so they are skipped.
    if (!h.continued || h.recorded == nullptr) continue;
    // Times in one fixed form: their text order is their time order.
    if (oldest.empty() || h.recorded->FullReadAt < oldest) oldest = h.recorded->FullReadAt;
  }
  return oldest;
}

// True when any continued head belongs to the chain of epoch 0.
bool PreTenancyContinued(const std::vector<state::RunCheck::Head>& heads) {
  for (const state::RunCheck::Head& h : heads) {
    if (h.continued && h.seen.Chain.Epoch == 0) return true;
  }
  return false;
}

}  // namespace

std::string IncrementalLine(const audit::Report& r,
                            const std::vector<state::RunCheck::Head>& heads) {
  std::string line = fmt::format(
      "incremental: {} chain(s): {} continued from their trusted heads, {} read in "
      "full; ",
      r.Chains, r.ContinuedChains, r.Chains - r.ContinuedChains);
  // With no continued chain the counted part is left out, since no rows were taken from heads.
  if (r.ContinuedChains > 0) {
    line += fmt::format(
        "{} rows up to the heads counted, not read again (read in full at {} or later); ",
        r.HeadRows, OldestFullRead(heads));
  }
  // With TotalRows 1000 and NewRows 40 this reads "40 rows read after the heads, 960 in chains
  // read in full".
  line += fmt::format("{} rows read after the heads, {} in chains read in full; {}", r.NewRows,
                      r.TotalRows - r.NewRows, r.Legacy());
  // When the epoch 0 chain was continued, its legacy rows were not read again in this run, so the
  // figure stands as of that earlier full read.
  if (r.LegacyRows > 0 && PreTenancyContinued(heads)) line += ", as of its last full read";
  line += fmt::format("; {} rows individually verified", r.VerifiedRows);
  if (!r.SealID.empty()) line += fmt::format("; pre-tenancy epoch sealed by {}", r.SealID);
  return line + "; chain ok";
}

base::json::Value IncrementalToJSON(const audit::Report& r,
                                    const std::vector<state::RunCheck::Head>& heads) {
  const std::string oldest = OldestFullRead(heads);
  // oldest_full_read is null when no continued head had a recorded full read.
  return MembersToJSON({
      {"continued_chains", IntToJSON(r.ContinuedChains)},
      {"full_chains", IntToJSON(r.Chains - r.ContinuedChains)},
      {"head_rows", IntToJSON(r.HeadRows)},
      {"new_rows", IntToJSON(r.NewRows)},
      {"full_rows", IntToJSON(r.TotalRows - r.NewRows)},
      {"oldest_full_read", oldest.empty() ? base::json::Value() : TextToJSON(oldest)},
  });
}

}  // namespace av::cli
