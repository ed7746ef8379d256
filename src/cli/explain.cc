#include "cli/explain.h"

#include <fmt/format.h>

#include "base/json.h"
#include "cli/report.h"

namespace cli {
namespace {

using Kind = audit::Explanation::Kind;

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
      if (e.Index > 0) {
        previous = fmt::format("explain: previous row: id {}, hash {}\n", Quoted(x.PrevRowID),
                               Quoted(x.PrevRowHash));
      }
      return previous + fmt::format("explain: failing row: id {}, prev_hash {}, hash {}\n",
                                    Quoted(e.RowID), Quoted(x.RowPrevHash), Quoted(x.RowHash));
    }
    case Kind::kNone: break;
  }
  return "";
}

base::json::Value ExplainJson(const audit::ChainError& e) {
  const audit::Explanation& x = e.Explain;
  switch (x.kind) {
    case Kind::kHash:
      return JsonObject({{"hashed", JsonText(x.Hashed)},
                         {"key_version", JsonInt(x.KeyVersion)},
                         {"stored_hash", JsonText(x.StoredHash)},
                         {"computed_hash", JsonText(x.ComputedHash)}});
    case Kind::kNeighbours: {
      base::json::Value previous;
      if (e.Index > 0) {
        previous = JsonObject({{"id", JsonText(x.PrevRowID)}, {"hash", JsonText(x.PrevRowHash)}});
      }
      return JsonObject({{"previous_row", std::move(previous)},
                         {"row", JsonObject({{"id", JsonText(e.RowID)},
                                             {"prev_hash", JsonText(x.RowPrevHash)},
                                             {"hash", JsonText(x.RowHash)}})}});
    }
    case Kind::kNone: break;
  }
  return base::json::Value();
}

}  // namespace cli
