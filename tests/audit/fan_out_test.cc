/*
 * Tests FanOut, which passes each watcher call on to a list of watchers. Recorder acts as both a
 * run watcher and a chain watcher. It appends every call, prefixed by its name, to a shared log,
 * so the tests can read the order in which FanOut forwards calls. The checks are that each watcher
 * sees every call in list order with null entries skipped, that the first failing watcher stops a
 * call before later ones, and what Watch returns when none or one of the watchers watches.
 */
#include "audit/fan_out.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "audit/verifier.h"

namespace av::audit {
namespace {

// Notes what it is shown in `log`, prefixed by its name, and fails the row at `fail_at`.
class Recorder : public RunWatcher, public ChainWatcher {
 public:
  // A fail_at_ of -1 matches no row index, since indexes start at 0, so the recorder never fails a
  // row. When watches is false, Watch declines but still logs that it was asked.
  Recorder(std::string name, std::vector<std::string>& log, int64_t fail_at = -1,
           bool watches = true)
      : name_(std::move(name)), log_(log), fail_at_(fail_at), watches_(watches) {}

  ChainWatcher* Watch(const Chain& chain) override {
    log_.push_back(name_ + " watch " + chain.String());
    return watches_ ? this : nullptr;
  }
  base::Status Listed(std::span<const std::string> workspaces) override {
    log_.push_back(name_ + " listed " + std::to_string(workspaces.size()));
    return base::Ok();
  }
  base::Status Verified(const Row& r, int64_t index) override {
    log_.push_back(name_ + " row " + std::string(r.ID));
    if (index == fail_at_) return base::Fail(name_ + " refuses " + std::string(r.ID));
    return base::Ok();
  }
  base::Status Ended(const Report& report) override {
    log_.push_back(name_ + " ended " + std::to_string(report.TotalRows));
    return base::Ok();
  }

 private:
  std::string name_;
  // This is a reference, so the log vector must outlive the recorder, and recorders that share one
  // log interleave their entries.
  std::vector<std::string>& log_;
  int64_t fail_at_;
  bool watches_;
};

TEST(FanOutTest, EachWatcherSeesEverythingInOrder) {
  std::vector<std::string> log;
  Recorder a("a", log), b("b", log);
  FanOut both({&a, nullptr, &b});
  const std::vector<std::string> ws = {"w"};
  ASSERT_TRUE(both.Listed(ws));
  ChainWatcher* cw = both.Watch(PreTenancy);
  ASSERT_NE(cw, nullptr);
  Row r;
  r.ID = "r1";
  ASSERT_TRUE(cw->Verified(r, 0));
  ASSERT_TRUE(cw->Ended(Report{.TotalRows = 1}));
  // Each call reaches a and then b before the next call begins, and the null entry in the list
  // leaves no trace in the log.
  EXPECT_EQ(log, (std::vector<std::string>{"a listed 1", "b listed 1", "a watch pre-tenancy epoch",
                                           "b watch pre-tenancy epoch", "a row r1", "b row r1",
                                           "a ended 1", "b ended 1"}));
}

TEST(FanOutTest, FirstFailureStopsTheCall) {
  std::vector<std::string> log;
  Recorder a("a", log, 0), b("b", log);
  FanOut both({&a, &b});
  Row r;
  r.ID = "r1";
  auto st = both.Watch(PreTenancy)->Verified(r, 0);
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().text(), "a refuses r1");
  EXPECT_EQ(log.back(), "a row r1") << "b is not shown a row that failed";
}

TEST(FanOutTest, OnlyTheWatchersThatWatch) {
  std::vector<std::string> log;
  Recorder a("a", log, -1, false), b("b", log);
  EXPECT_EQ(FanOut({}).Watch(PreTenancy), nullptr);
  EXPECT_EQ(FanOut({&a}).Watch(PreTenancy), nullptr);
  FanOut one({&a, &b});
  // Only b watches, so FanOut returns b itself rather than a joint watcher.
  EXPECT_EQ(one.Watch(PreTenancy), static_cast<ChainWatcher*>(&b)) << "no joint for one";
}

}  // namespace
}  // namespace av::audit
