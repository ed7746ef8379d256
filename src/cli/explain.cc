/*
 * Turns the explanation attached to a failed chain row into the same facts twice: "explain:" text
 * lines printed after the failure line, and a JSON member for the report. A hash mismatch gives
 * the hashed bytes, key version, stored and recomputed hashes. A broken link gives the previous
 * and failing rows' ids and hashes. With no explanation, both forms are empty.
 */
#include "cli/explain.h"

#include <fmt/format.h>

#include "base/json.h"
#include "cli/report.h"

namespace av::cli {
namespace {

using Kind = audit::Explanation::Kind;

// Each value is written as base::json writes a string, so the text lines show ids and hashes
// delimited just as the JSON report gives them.
std::string Quoted(std::string_view s) {
  std::string out;
  base::json::AppendString(out, s);
  return out;
}

}  // namespace

std::string ExplainText(const audit::ChainError& e) {
  const audit::Explanation& x = e.Explain;
  switch (x.kind) {
    case Kind::kHash:
      return fmt::format(
          "explain: hashed bytes (prev_hash, then the canonical row form): {}\n"
          "explain: key version: {}\n"
          "explain: stored hash: {}\n"
          "explain: recomputed hash: {}\n",
          Quoted(x.Hashed), x.KeyVersion, Quoted(x.StoredHash), Quoted(x.ComputedHash));
    case Kind::kNeighbours: {
      std::string previous = "explain: previous row: none (first row of the chain)\n";
      // Index 0 is the chain's first row, which has no predecessor, so the default line stands.
      if (e.Index > 0) {
        previous = fmt::format("explain: previous row: id {}, hash {}\n", Quoted(x.PrevRowID),
                               Quoted(x.PrevRowHash));
      }
      return previous + fmt::format("explain: failing row: id {}, prev_hash {}, hash {}\n",
                                    Quoted(e.RowID), Quoted(x.RowPrevHash), Quoted(x.RowHash));
    }
    // kNone yields empty text, and the failure line is printed alone.
    case Kind::kNone: break;
  }
  return "";
}

base::json::Value ExplainToJSON(const audit::ChainError& e) {
  const audit::Explanation& x = e.Explain;
  switch (x.kind) {
    case Kind::kHash:
      return MembersToJSON({{"hashed", TextToJSON(x.Hashed)},
                            {"key_version", IntToJSON(x.KeyVersion)},
                            {"stored_hash", TextToJSON(x.StoredHash)},
                            {"computed_hash", TextToJSON(x.ComputedHash)}});
    case Kind::kNeighbours: {
      base::json::Value previous;
      // previous_row stays null for the chain's first row (Index 0).
      if (e.Index > 0) {
        previous =
            MembersToJSON({{"id", TextToJSON(x.PrevRowID)}, {"hash", TextToJSON(x.PrevRowHash)}});
      }
      return MembersToJSON({{"previous_row", std::move(previous)},
                            {"row", MembersToJSON({{"id", TextToJSON(e.RowID)},
                                                   {"prev_hash", TextToJSON(x.RowPrevHash)},
                                                   {"hash", TextToJSON(x.RowHash)}})}});
    }
    case Kind::kNone: break;
  }
  // For kNone the null tells the caller to leave "explain" out of the failure's JSON.
  return base::json::Value();
}

}  // namespace av::cli
