// The end of a run whose database server goes away while the run reads a chain.
#ifndef AUDIT_VERIFY_TESTS_E2E_DB_STOPPED_SERVER_H_
#define AUDIT_VERIFY_TESTS_E2E_DB_STOPPED_SERVER_H_

#include <future>
#include <string>

#include <gtest/gtest.h>

#include "support/pg.h"
#include "support/run.h"

namespace av {

// Stops the private server in `dir` while the verifier run `run` (on another thread) is held
// inside its chain query, `paused` saying whether the hold was seen, and checks how the run
// ends: status 2, nothing on standard output, and one line on standard error, the chain's
// read error.
inline void StopServerAndExpectReadError(const std::string& dir, bool paused,
                                         std::future<testing_support::RunResult>& run) {
  int stopped = testing_support::StopPrivateServer(dir);
  testing_support::RunResult r = run.get();
  ASSERT_TRUE(paused);
  EXPECT_EQ(stopped, 0);
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(r.err.starts_with("verify: audit: read chain: ")) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

}  // namespace av

#endif  // AUDIT_VERIFY_TESTS_E2E_DB_STOPPED_SERVER_H_
