// seed-audit-log: writes an audit log into a PostgreSQL database the way the platform
// does, for demos and benchmarks.
//
//   seed-audit-log --url URL --master SECRET [--schema public|sandbox]
//                  [--fault NAME | --rows N [--legacy N] [--workspaces K --workspace-rows M
//                                   [--first-workspace-rows F]] [--padding P]
//                                   [--shape plain|realistic]]
//
// Creates the action_logs tables of both schemas when missing, then writes into the chosen
// schema either the standard log (a sealed pre-tenancy chain and three workspace chains),
// carrying the named fault, or one pre-tenancy chain of N rows: `legacy` legacy rows
// (default 1000), their checkpoint, current rows, and an epoch seal as the last row,
// followed by K workspace chains ("ws0001", ...) of M current rows each (default none), the
// first of them of F rows when --first-workspace-rows is given (one tenant far larger than
// the others).
// --shape realistic gives each current row the JSON columns the platform writes (objects of
// 3 to 10 members, nested, with short arrays and 16- and 17-digit floats) instead of the
// plain fixed ones; --padding P then adds a member "note" of P characters to each current
// row's metadata, for rows of the size a benchmark wants.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "row_shape.h"
#include "support/audit_seed.h"

namespace {

using av::testing_support::ChainWriter;
using av::testing_support::SeedRow;

int Usage() {
  std::string faults;
  for (const auto& n : av::testing_support::FaultNames()) faults += " " + n;
  fmt::print(
      stderr,
      "usage: seed-audit-log --url URL --master SECRET [--schema public|sandbox]\n"
      "                      [--fault NAME | --rows N [--legacy N]\n"
      "                       [--workspaces K --workspace-rows M [--first-workspace-rows F]]\n"
      "                       [--padding P] [--shape plain|realistic]]\n"
      "faults:{}\n",
      faults);
  return 2;
}

bool ParseCount(std::string_view s, int64_t* out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), *out);
  return ec == std::errc() && end == s.data() + s.size() && *out >= 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, master, schema = "public", fault_name = "none", shape = "plain";
  int64_t rows = -1, legacy = 1000, workspaces = 0, workspace_rows = 0, padding = 0;
  int64_t first_workspace_rows = -1;
  for (int i = 1; i < argc; i++) {
    std::string_view arg = argv[i];
    if (i + 1 >= argc) return Usage();
    std::string_view val = argv[++i];
    if (arg == "--url") {
      url = val;
    } else if (arg == "--master") {
      master = val;
    } else if (arg == "--schema") {
      schema = val;
    } else if (arg == "--fault") {
      fault_name = val;
    } else if (arg == "--rows") {
      if (!ParseCount(val, &rows)) return Usage();
    } else if (arg == "--legacy") {
      if (!ParseCount(val, &legacy)) return Usage();
    } else if (arg == "--workspaces") {
      if (!ParseCount(val, &workspaces)) return Usage();
    } else if (arg == "--workspace-rows") {
      if (!ParseCount(val, &workspace_rows)) return Usage();
    } else if (arg == "--first-workspace-rows") {
      if (!ParseCount(val, &first_workspace_rows)) return Usage();
    } else if (arg == "--shape") {
      shape = val;
    } else if (arg == "--padding") {
      if (!ParseCount(val, &padding)) return Usage();
    } else {
      return Usage();
    }
  }
  auto fault = av::testing_support::ParseFault(fault_name);
  if (url.empty() || master.empty() || !fault || (schema != "public" && schema != "sandbox") ||
      (shape != "plain" && shape != "realistic")) {
    return Usage();
  }
  try {
    av::testing_support::CreateAuditTables(url);
    if (rows < 0) {
      av::testing_support::InsertRows(url, schema,
                                      av::testing_support::StandardLog(master, *fault));
      return 0;
    }
    if (rows < legacy + 2) {
      fmt::print(stderr, "seed-audit-log: --rows must leave room for the checkpoint and seal\n");
      return 2;
    }
    // A text of the padding's length, not all one letter.
    std::string note;
    for (int64_t i = 0; i < padding; i++) note.push_back(static_cast<char>('a' + i * 7 % 26));
    int64_t shaped = 0;
    const auto pad = [&](SeedRow& r) {
      if (shape == "realistic") av::seed::RealisticRow(++shaped, r);
      if (padding > 0 && r.metadata) r.metadata->insert(1, fmt::format("\"note\": \"{}\", ", note));
    };
    av::testing_support::CopyRows(url, schema, [&](const auto& sink) {
      ChainWriter w(master, "", int64_t{1741910400} * 1000000);
      w.StreamTo(sink);
      for (int64_t i = 1; i <= legacy; i++) w.Legacy(fmt::format("L{:07d}", i));
      if (legacy > 0) w.Checkpoint("C0000001");
      int64_t current = rows - legacy - (legacy > 0 ? 1 : 0) - 1;
      for (int64_t i = 1; i <= current; i++) w.Current(fmt::format("P{:07d}", i), pad);
      w.Seal("S0000001");
      for (int64_t k = 1; k <= workspaces; k++) {
        std::string ws = fmt::format("ws{:04d}", k);
        ChainWriter wc(master, ws, int64_t{1741910400} * 1000000);
        wc.StreamTo(sink);
        const int64_t n =
            k == 1 && first_workspace_rows >= 0 ? first_workspace_rows : workspace_rows;
        for (int64_t i = 1; i <= n; i++) wc.Current(fmt::format("{}-{:07d}", ws, i), pad);
      }
    });
  } catch (const std::exception& e) {
    fmt::print(stderr, "seed-audit-log: {}\n", e.what());
    return 1;
  }
  return 0;
}
