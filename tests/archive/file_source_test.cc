// The archive file as a byte source: what it agrees to open, what it reads, and that it
// closes what it opened on every way out, moved or not.
#include "archive/source.h"

#include <dirent.h>
#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "support/run.h"

namespace av {
namespace {

// The number of file descriptors this process has open.
int OpenDescriptors() {
  DIR* d = opendir("/proc/self/fd");
  if (d == nullptr) return -1;
  int n = 0;
  while (readdir(d) != nullptr) n++;
  closedir(d);
  return n;
}

// Everything `source` reads, or the text of the error that stopped it.
std::string ReadAll(archive::FileSource& source) {
  std::string out;
  char buf[7];
  for (;;) {
    auto got = source.Read(buf, sizeof buf);
    if (!got) return "error: " + got.error().text();
    if (*got == 0) return out;
    out.append(buf, *got);
  }
}

TEST(FileSource, OpensOnlyWhatItMayRead) {
  const std::string dir = testing_support::TempDir();
  const std::string file = dir + "/a.tar.gz";
  std::ofstream(file, std::ios::binary) << "sixteen bytes!!\n";
  const std::string fifo = dir + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string error;  // empty when it opens
    int64_t size;
    std::string content;
  } cases[] = {
      {file, "", 16, "sixteen bytes!!\n"},
      // No writer: opening does not wait for one, and the pipe reads as empty.
      {fifo, "", 0, ""},
      {dir + "/missing", "open " + dir + "/missing: No such file or directory", 0, ""},
      {dir, dir + ": not a regular file, pipe or socket", 0, ""},
      {"/dev/null", "/dev/null: not a regular file, pipe or socket", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto source = archive::FileSource::Open(c.path);
    if (!c.error.empty()) {
      ASSERT_FALSE(source);
      EXPECT_EQ(source.error().text(), c.error);
      continue;
    }
    ASSERT_TRUE(source) << source.error().text();
    EXPECT_EQ(source->size(), c.size);
    EXPECT_EQ(ReadAll(*source), c.content);
  }
}

// Opened, refused, moved and destroyed: no descriptor outlives its source.
TEST(FileSource, ClosesWhatItOpened) {
  const std::string dir = testing_support::TempDir();
  const std::string file = dir + "/a.tar.gz";
  std::ofstream(file, std::ios::binary) << "abc";
  const int before = OpenDescriptors();
  ASSERT_GT(before, 0);
  {
    auto opened = archive::FileSource::Open(file);
    ASSERT_TRUE(opened);
    EXPECT_EQ(OpenDescriptors(), before + 1);
    std::optional<archive::FileSource> moved(std::move(*opened));
    EXPECT_EQ(OpenDescriptors(), before + 1);
    EXPECT_EQ(ReadAll(*moved), "abc");
    moved.reset();
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_FALSE(archive::FileSource::Open(dir));
    EXPECT_EQ(OpenDescriptors(), before);
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

}  // namespace
}  // namespace av
