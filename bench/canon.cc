// Throughput of the canonical JSON form on audit-row-sized texts: Canonicalize on a row as
// the database returns it (members unsorted, white space), Canonicalize and IsCanonical on
// the canonical row line as an export archive holds it; AppendCanonical on the three JSON
// columns of a row as the database writes them out.
#include <benchmark/benchmark.h>

#include <string>

#include "base/canonical_check.h"
#include "base/canonical_json.h"

namespace av {
namespace {

// A stored row as the database returns it: fifteen members, nested state objects, numbers
// and non-ASCII text (the row_bytes counter shows its size).
const std::string& RawRow() {
  static const std::string row = R"({
  "id": "0190f3a2-7c41-7b9e-9d2a-5f1e8c3b6a70",
  "workspace_id": "0190f3a1-1111-7000-8000-00000000beef",
  "entity_type": "post", "entity_id": "0190f3a2-7c41-7b9e-9d2a-5f1e8c3b6a71",
  "action": "post.schedule", "actor": "user:0190f3a0-aaaa-7bbb-8ccc-dddddddddddd",
  "before": {"status": "draft", "media": []},
  "after": {"status": "scheduled", "caption": "عرض خاص — خصم ٢٠٪",
            "scheduled_at": "2026-03-01T09:30:00Z", "media": [{"w": 1080, "h": 1350}]},
  "metadata": {"platforms": ["instagram", "x"], "budget": 37.5, "retry": 0},
  "result": "ok", "error": "",
  "prev_hash": "6f1e0c9d8b7a695847362514f3e2d1c0b9a8978675645342312f0e1d2c3b4a59",
  "hash": "a0b1c2d3e4f5061728394a5b6c7d8e9f00112233445566778899aabbccddeeff",
  "key_version": 3, "canon_version": 2, "created_at": "2026-02-27T18:04:05.123456Z"
})";
  return row;
}

const std::string& CanonicalRow() {
  static const std::string row = base::json::Canonicalize(RawRow()).value();
  return row;
}

void BM_CanonicalizeRaw(benchmark::State& state) {
  const std::string& in = RawRow();
  for (auto _ : state) {
    auto out = base::json::Canonicalize(in);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["row_bytes"] = static_cast<double>(in.size());
}
BENCHMARK(BM_CanonicalizeRaw);

void BM_CanonicalizeCanonical(benchmark::State& state) {
  const std::string& in = CanonicalRow();
  for (auto _ : state) {
    auto out = base::json::Canonicalize(in);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["row_bytes"] = static_cast<double>(in.size());
}
BENCHMARK(BM_CanonicalizeCanonical);

void BM_IsCanonical(benchmark::State& state) {
  const std::string& in = CanonicalRow();
  if (!base::json::IsCanonical(in)) state.SkipWithError("the row line is not canonical");
  for (auto _ : state) {
    bool ok = base::json::IsCanonical(in);
    benchmark::DoNotOptimize(ok);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * in.size()));
  state.counters["row_bytes"] = static_cast<double>(in.size());
}
BENCHMARK(BM_IsCanonical);

// The three JSON columns of one row as the database's text output writes them: members in
// its own order, a space after each colon and comma, floats of 16 and 17 digits.
constexpr std::string_view kColumns[] = {
    R"({"title": "Post 1", "status": "pending_review", "version": 17})",
    R"({"score": 0.6792488929163147, "title": "Post 2", "status": "failed", "version": 28, )"
    R"("channels": ["instagram"], "schedule": {"at": "2026-03-02T07:30:00Z", )"
    R"("jitter": 24.296212717017163}})",
    R"({"ip": "203.0.113.158", "ms": 173.38888359605687, "client": {"w": )"
    R"([0.17548841557539097, 0.789467916150382], "app": "android"}, "retries": 0})",
};

void BM_AppendCanonicalColumns(benchmark::State& state) {
  std::string out;
  size_t bytes = 0;
  for (std::string_view c : kColumns) bytes += c.size();
  for (auto _ : state) {
    out.clear();
    for (std::string_view c : kColumns) {
      if (!base::json::AppendCanonical(out, c)) state.SkipWithError("a column failed");
    }
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
  state.counters["row_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_AppendCanonicalColumns);

}  // namespace
}  // namespace av

BENCHMARK_MAIN();
