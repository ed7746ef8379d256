#include "row_shape.h"

#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace av::seed {
namespace {

// splitmix64: a small, fast, well-mixed generator, seeded per row so that rows are
// reproducible one by one.
class Mix {
 public:
  explicit Mix(uint64_t seed) : s_(seed) {}
  uint64_t Next() {
    uint64_t z = (s_ += 0x9E3779B97F4A7C15);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EB;
    return z ^ (z >> 31);
  }
  // A double in [0, 1) with 53 random bits, as Math.random() makes one.
  double Unit() { return static_cast<double>(Next() >> 11) * 0x1p-53; }
  uint64_t Below(uint64_t n) { return Next() % n; }

 private:
  uint64_t s_;
};

constexpr std::array<std::string_view, 6> kStatus = {"draft",  "scheduled", "published",
                                                     "failed", "archived",  "pending_review"};
constexpr std::array<std::string_view, 5> kChannels = {"bluesky", "mastodon", "instagram",
                                                       "linkedin", "threads"};
constexpr std::array<std::string_view, 4> kAgents = {"web", "ios", "android", "api"};

// The shortest text of `x` that reads back to it, as JavaScript and Python print floats.
std::string Float(double x) { return fmt::format("{}", x); }

// A short array of 1 to 3 channel names.
std::string Channels(Mix& m) {
  const uint64_t k = 1 + m.Below(3);
  std::string s = "[";
  for (uint64_t i = 0; i < k; i++) {
    if (i > 0) s += ", ";
    s += fmt::format("\"{}\"", kChannels[m.Below(kChannels.size())]);
  }
  return s + "]";
}

// A post's state: 3 to 8 members, more for a higher `variant` (0 to 7).
std::string State(Mix& m, int64_t n, int variant) {
  std::string s = fmt::format(R"({{"status": "{}", "title": "Post {}", "version": {})",
                              kStatus[m.Below(kStatus.size())], n % 1000, m.Below(40));
  if (variant >= 2) s += fmt::format(R"(, "score": {})", Float(m.Unit()));
  if (variant >= 3) s += fmt::format(R"(, "channels": {})", Channels(m));
  if (variant >= 5) {
    s += fmt::format(R"(, "schedule": {{"at": "2026-03-{:02d}T{:02d}:30:00Z", "jitter": {}}})",
                     1 + m.Below(28), m.Below(24), Float(m.Unit() * 60));
  }
  if (variant >= 6) s += fmt::format(R"(, "rate": {})", Float(m.Unit() * m.Unit()));
  if (variant >= 7)
    s += fmt::format(R"(, "boost": {})", Float(0.1 * static_cast<double>(1 + m.Below(9)) + 0.2));
  return s + "}";
}

// The request's context: 3 to 5 members, one a nested object with an array of floats.
std::string Metadata(Mix& m, int variant) {
  std::string s = fmt::format(
      R"({{"ip": "203.0.113.{}", "ms": {}, "client": {{"app": "{}", "w": [{}, {}]}})", m.Below(250),
      Float(m.Unit() * 250), kAgents[m.Below(kAgents.size())], Float(m.Unit()), Float(m.Unit()));
  if (variant % 2 == 1) s += fmt::format(R"(, "retries": {})", m.Below(4));
  if (variant >= 4) s += fmt::format(R"(, "cost": {})", Float(m.Unit() * 0.02));
  return s + "}";
}

}  // namespace

void RealisticRow(int64_t n, testing_support::SeedRow& r) {
  Mix m(static_cast<uint64_t>(n) * 0x2545F4914F6CDD1D);
  const int variant = static_cast<int>(n % 8);
  if (r.before) r.before = State(m, n, variant);
  r.after = State(m, n, (variant + 3) % 8);
  r.metadata = Metadata(m, variant);
}

}  // namespace av::seed
