/*
 * Tests Load and Save of the state file on disk. Load succeeds with no value when the file is
 * absent, returns an error when the file exists but cannot be used, and returns the decoded
 * Document otherwise. Save writes a temporary file in the target's directory and moves it into
 * place by a rename. The tests check the saved mode and how Load refuses files by owner, write
 * bits, file type, size and symbolic links. They also check that a failed or killed save leaves
 * either the old file or the new one whole, with no temporary file left behind.
 */
#include "state/store.h"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/run.h"

namespace av::state {
namespace {

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, because the
// stream just fails.
std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Truncates the file and writes `text` as its whole contents. The unnamed stream closes, and
// flushes, at the end of the statement.
void Spill(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Builds a one-entry document whose content depends only on `rows`. Two calls with the same count
// therefore encode to the same bytes, which the tests compare against the file.
Document WithRows(int64_t rows) {
  Document doc;
  doc.Verifier = "audit-verify test";
  doc.WrittenAt = "2026-12-16T18:00:00.000000Z";
  Entry e;
  e.Plane = "live";
  e.Chain = audit::Chain{1, "w-a"};
  e.Rows = rows;
  e.LastID = "w-a-" + std::to_string(rows);
  e.LastHash = std::string(64, 'b');
  e.VerifiedAt = doc.WrittenAt;
  doc.Put(e);
  return doc;
}

// The names in `dir` other than `keep`.
std::vector<std::string> Others(const std::string& dir, const std::string& keep) {
  std::vector<std::string> names;
  // Used after saves to show that nothing but state.json remains in the directory.
  for (const auto& f : std::filesystem::directory_iterator(dir)) {
    if (f.path().filename() != keep) names.push_back(f.path().filename());
  }
  return names;
}

TEST(StateStoreTest, NoFileIsNoStateAndASavedFileLoadsBack) {
  std::string dir = testing_support::TempDir();
  std::string path = dir + "/state.json";
  // The result has two layers. The outer one succeeds when the path could be examined, and an
  // empty inner optional means there is no file, so a missing file is "no state", not an error.
  auto none = Load(path);
  ASSERT_TRUE(none) << none.error().text();
  EXPECT_FALSE(none->has_value());

  ::umask(0);  // the file is private whatever the umask
  // Under umask 0 an ordinary create would not give mode 0600, so the mode checked below must come
  // from Save itself.
  ASSERT_TRUE(Save(path, WithRows(3)));
  ::umask(022);
  // Only the permission bits are compared, and they must be exactly 0600: read and write for the
  // owner alone.
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The file holds exactly Encode's text, with no newline added.
  EXPECT_EQ(Slurp(path), Encode(WithRows(3)).value());
  auto loaded = Load(path);
  ASSERT_TRUE(loaded && loaded->has_value());
  EXPECT_EQ((*loaded)->Chains.at(0).Rows, 3);

  // A second Save replaces the first file in place at the same path.
  ASSERT_TRUE(Save(path, WithRows(4)));
  EXPECT_EQ((*Load(path))->Chains.at(0).Rows, 4);
  EXPECT_TRUE(Others(dir, "state.json").empty()) << "no temporary file is left behind";
}

TEST(StateStoreTest, AFileThatCannotBeUsedIsAnErrorNeverNoState) {
  std::string dir = testing_support::TempDir();
  std::string path = dir + "/state.json";
  // The first 50 bytes of a valid document cut the JSON off mid-way, so Load must report a parse
  // error prefixed with the path.
  Spill(path, Encode(WithRows(3)).value().substr(0, 50));
  auto cut = Load(path);
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().text().starts_with(path + ": not JSON: ")) << cut.error().text();

  // An empty file exists, so it is a parse error and not the missing-file case.
  Spill(path, "");
  EXPECT_EQ(Load(path).error().text(), path + ": not JSON: unexpected end of JSON input");
}

// A state file decides which chain heads are trusted: one the user does not control, one that
// is not a regular file, or one too large is refused (never read as no state, never read
// until memory runs out, never waited on), and so is a symbolic link, dangling or not.
TEST(StateStoreTest, AFileTheUserDoesNotControlIsRefused) {
  const std::string dir = testing_support::TempDir();
  const std::string good = dir + "/good.json";
  ASSERT_TRUE(Save(good, WithRows(3)));
  // Copies the good file to a new name and sets its mode with chmod after writing, so the umask
  // cannot lower the requested bits.
  auto copy = [&](const std::string& name, mode_t mode) {
    std::string path = dir + "/" + name;
    Spill(path, Slurp(good));
    ::chmod(path.c_str(), mode);
    return path;
  };
  const std::string foreign = copy("foreign.json", 0600);
  // chown to another uid needs privilege. The assertion stops the test when the process cannot do
  // it.
  ASSERT_EQ(::chown(foreign.c_str(), 4321, 4321), 0);
  const std::string fifo = dir + "/fifo";
  // mkfifo makes a named pipe, which Load has to report as not a regular file.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = dir + "/huge.json";
  Spill(huge, "");
  // A file one byte over kStateFileLimit. The size check has to happen before any reading for the
  // expected message to come back.
  std::filesystem::resize_file(huge, kStateFileLimit + 1);
  std::filesystem::create_directory(dir + "/sub");
  std::filesystem::create_symlink(good, dir + "/link.json");
  // This link points at a path that does not exist, so Load must report it as a link and not as a
  // missing file.
  std::filesystem::create_symlink(dir + "/nothing.json", dir + "/dangling.json");

  // The effective uid, as it appears in the ownership message.
  const std::string uid = std::to_string(::geteuid());
  const struct {
    std::string path, error;
  } cases[] = {
      {foreign,
       foreign + ": owned by uid 4321, neither the invoking user (uid " + uid + ") nor root"},
      {copy("group.json", 0620), dir + "/group.json: group or others may write it (mode 0620)"},
      {copy("others.json", 0602), dir + "/others.json: group or others may write it (mode 0602)"},
      {fifo, fifo + ": not a regular file"},
      {"/dev/zero", "/dev/zero: not a regular file"},
      {dir + "/sub", dir + "/sub: not a regular file"},
      {huge, huge + ": larger than the 67108864-byte limit"},
      {dir + "/link.json",
       dir + "/link.json: is a symbolic link; give the path of the file itself"},
      {dir + "/dangling.json",
       dir + "/dangling.json: is a symbolic link; give the path of the file itself"},
  };
  // Each case pairs a path with its full error text, path included. /dev/zero is a character
  // device whose reads would never end.
  for (const auto& c : cases) {
    auto got = Load(c.path);
    ASSERT_FALSE(got) << c.path;
    EXPECT_EQ(got.error().text(), c.error);
  }
  // Mode 0644 is accepted: only write bits for group or others cause refusal, not read bits.
  auto readable = Load(copy("readable.json", 0644));
  ASSERT_TRUE(readable) << readable.error().text();
  EXPECT_TRUE(readable->has_value());

  // A save through a link is refused too: the link and its target stay as they were.
  const std::string before = Slurp(good);
  auto through = Save(dir + "/link.json", WithRows(4));
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error().text(),
            dir + "/link.json: is a symbolic link; give the path of the file itself");
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.json"));
  EXPECT_EQ(Slurp(good), before);
  // Saving to the dangling link must fail without creating the file it points at.
  EXPECT_FALSE(Save(dir + "/dangling.json", WithRows(4)));
  EXPECT_FALSE(std::filesystem::exists(dir + "/nothing.json"));
}

TEST(StateStoreTest, AFailedSaveLeavesTheOldFileAndNoTemporaryFile) {
  std::string dir = testing_support::TempDir();
  std::string path = dir + "/state.json";
  ASSERT_TRUE(Save(path, WithRows(3)));
  const std::string before = Slurp(path);

  // A directory that does not exist.
  auto nowhere = Save(dir + "/missing/state.json", WithRows(4));
  ASSERT_FALSE(nowhere);
  EXPECT_EQ(nowhere.error().text(), dir +
                                        "/missing/state.json: write: create temporary file: "
                                        "No such file or directory");

  // A disk that fills up part-way (as the file size limit makes it, even for root): done in a
  // child so that the limit stays there.
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    // A 10-byte limit is smaller than any encoded document, so writing the temporary file fails
    // part-way.
    rlimit limit{10, 10};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    auto st = Save(path, WithRows(4));
    bool expected =
        !st && st.error().text() == path + ": write: write temporary file: File too large";
    // _exit skips gtest's teardown in the child. The exit code alone carries the result to the
    // parent.
    _exit(expected ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the save did not fail as a full disk makes it";
  // The parent checks only after the child has ended: the old contents are still there, and the
  // partial temporary file was removed.
  EXPECT_EQ(Slurp(path), before);
  EXPECT_TRUE(Others(dir, "state.json").empty());
}

// Save calls the callback at each stage. Killing the process there stands in for a crash at that
// exact point.
TEST(StateStoreTest, AProcessKilledWhileSavingLeavesTheOldOrTheNewFileWhole) {
  const std::string old_text = Encode(WithRows(3)).value();
  const std::string new_text = Encode(WithRows(4)).value();
  // Before the rename the old file must remain; after it, the new one must be there. In both cases
  // the file must be whole.
  struct Case {
    SaveStage stage;
    const std::string& expect;
  } cases[] = {
      {SaveStage::kTempWritten, old_text},
      {SaveStage::kTempSynced, old_text},
      {SaveStage::kRenamed, new_text},
  };
  for (const auto& c : cases) {
    std::string path = testing_support::TempDir() + "/state.json";
    ASSERT_TRUE(Save(path, WithRows(3)));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      (void)Save(path, WithRows(4), [&](SaveStage s) {
        if (s == c.stage) ::kill(::getpid(), SIGKILL);
      });
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << static_cast<int>(c.stage);
    EXPECT_EQ(Slurp(path), c.expect) << static_cast<int>(c.stage);
    // Whichever stage the kill came at, the file at `path` still loads without error.
    EXPECT_TRUE(Load(path)) << static_cast<int>(c.stage);
  }
}

}  // namespace
}  // namespace av::state
