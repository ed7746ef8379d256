// Arguments the program does not use are named on standard error; the outcome is the one the
// program gives without them.
#include <gtest/gtest.h>

#include "support/run.h"

namespace av {
namespace {

using testing_support::BinaryPath;
using testing_support::RunOptions;
using testing_support::RunProgram;

TEST(NoticesRun, AnArchivePathWithoutTheOptionIsNamed) {
  RunOptions o;
  o.dir = testing_support::TempDir();
  const auto bare = RunProgram({BinaryPath(), "export.tar.gz"}, o);
  const auto without = RunProgram({BinaryPath()}, o);
  EXPECT_EQ(bare.status, without.status);
  EXPECT_EQ(bare.status, 2);
  EXPECT_EQ(bare.out, "");
  EXPECT_EQ(bare.err,
            "audit-verify: ignored argument \"export.tar.gz\": options must come before the first "
            "argument that is not one; did you mean --archive FILE?\n" +
                without.err);

  // The archive road: the key file after the extra archive is named too.
  const auto extra =
      RunProgram({BinaryPath(), "--archive", "a.tgz", "b.tgz", "--public-key-file", "k"}, o);
  const auto alone = RunProgram({BinaryPath(), "--archive", "a.tgz"}, o);
  EXPECT_EQ(extra.status, alone.status);
  EXPECT_EQ(extra.out, alone.out);
  EXPECT_EQ(extra.err,
            "audit-verify: ignored arguments \"b.tgz\", \"--public-key-file\", \"k\": options "
            "must come before the first argument that is not one; did you mean --series FILE?\n" +
                alone.err);
}

}  // namespace
}  // namespace av
