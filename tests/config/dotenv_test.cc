/*
 * Exercises the .env reader at three levels. ParseDotEnvLine classifies one line as a pair, a skip
 * or a malformed line. LoadDotEnv reads a file and adds its pairs to the process environment.
 * ParseDotenvFile turns a whole text into an ordered list of key/text members, or into a
 * line-numbered error. The LoadDotEnv tests derive from EnvTest, so each runs in a fresh temporary
 * working directory where relative paths such as ".env" resolve, and the environment is put back
 * afterwards.
 */
#include "config/dotenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "env_fixture.h"

namespace av::config {
namespace {

using Kind = DotEnvLine::Kind;

TEST(ParseDotEnvLineTest, LineForms) {
  struct Case {
    const char* line;
    Kind kind;
    const char* name;
    const char* value;
  };
  // The rows pin the comment and quoting rules. A # ends the value only after a space or tab:
  // "A=x#y" and "A=#c" keep it, while "A= #c" gives an empty value. Quotes are removed only when
  // they enclose the whole value, so "\"x\" # note" keeps its quotes and an unclosed quote stays
  // literal. No escape or ${} is expanded, and "export " stays part of the name.
  const Case cases[] = {
      {"A=1 # note", Kind::kPair, "A", "1"},
      {"A=\"x # y\"", Kind::kPair, "A", "x # y"},
      {"A='x # y'", Kind::kPair, "A", "x # y"},
      {"A=x#y", Kind::kPair, "A", "x#y"},
      {"A= #c", Kind::kPair, "A", ""},
      {"A=#c", Kind::kPair, "A", "#c"},
      {"A=\"x\" # note", Kind::kPair, "A", "\"x\""},
      {"A=x\t# tab comment", Kind::kPair, "A", "x"},
      {"A=\"unclosed", Kind::kPair, "A", "\"unclosed"},
      {"A=\"", Kind::kPair, "A", "\""},
      {"A=\"\\n\"", Kind::kPair, "A", "\\n"},
      {"A=${B}", Kind::kPair, "A", "${B}"},
      {"  A  =  spaced  ", Kind::kPair, "A", "spaced"},
      {"A=b=c", Kind::kPair, "A", "b=c"},
      {"A=", Kind::kPair, "A", ""},
      {"export A=1", Kind::kPair, "export A", "1"},
      {"=1", Kind::kMalformed, "", ""},
      {"no equals sign", Kind::kMalformed, "", ""},
      {"# A=1", Kind::kSkip, "", ""},
      {"   ", Kind::kSkip, "", ""},
  };
  for (const Case& c : cases) {
    DotEnvLine got = ParseDotEnvLine(c.line);
    EXPECT_EQ(got.kind, c.kind) << c.line;
    EXPECT_EQ(got.name, c.name) << c.line;
    EXPECT_EQ(got.value, c.value) << c.line;
  }
}

class LoadDotEnvTest : public config_test::EnvTest {
 protected:
  // Returns nullopt for an unset variable, so a test can tell a missing variable from one set to
  // the empty string.
  static std::optional<std::string> Get(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::nullopt : std::optional<std::string>(v);
  }
};

TEST_F(LoadDotEnvTest, AddsVariablesWithoutReplacingAny) {
  Set("AV_T_PRESENT", "from-env");
  Set("AV_T_EMPTY", "");
  // Lines end in CRLF, LF or nothing; AV_T_NEW reading back as "one" shows that the carriage
  // return and the trailing comment are both dropped.
  Write(".env",
        "# comment\r\n"
        "AV_T_NEW=one # trailing\r\n"
        "AV_T_PRESENT=from-file\n"
        "AV_T_EMPTY=from-file\n"
        "garbage line\n"
        "=nameless\n"
        "AV_T_QUOTED='a # b'\n"
        "AV_T_LAST=no line end");
  ASSERT_TRUE(LoadDotEnv(".env"));
  EXPECT_EQ(Get("AV_T_NEW"), "one");
  // A variable already set wins even when its value is empty, and the garbage and nameless lines
  // do not make the load fail.
  EXPECT_EQ(Get("AV_T_PRESENT"), "from-env");
  EXPECT_EQ(Get("AV_T_EMPTY"), "");
  EXPECT_EQ(Get("AV_T_QUOTED"), "a # b");
  EXPECT_EQ(Get("AV_T_LAST"), "no line end");
}

// A missing file changes nothing. A file the user does not control, or that is not a
// regular file, is refused whole: none of its variables is applied, and nothing waits on a
// FIFO.
TEST_F(LoadDotEnvTest, MissingFileDoesNothingAndAnUntrustedOneIsRefused) {
  // Copies environ as NAME=value strings in order, so comparing two copies catches any variable
  // added, removed or changed.
  auto environment = [] {
    std::vector<std::string> all;
    for (char** e = environ; *e != nullptr; ++e) all.emplace_back(*e);
    return all;
  };
  const auto before = environment();
  EXPECT_TRUE(LoadDotEnv("missing.env"));

  auto write = [&](const std::string& name, mode_t mode) {
    Write(name, "AV_T_PLANTED=1\n");
    EXPECT_EQ(::chmod((dir_ + "/" + name).c_str(), mode), 0);
    return name;
  };
  const std::string foreign = write("foreign.env", 0600);
  // Gives the file an owner that is neither the caller nor root; the ASSERT stops the test if the
  // owner change is not permitted.
  ASSERT_EQ(::chown((dir_ + "/" + foreign).c_str(), 4321, 0), 0);
  std::filesystem::create_directory(dir_ + "/dir.env");
  ASSERT_EQ(::mkfifo((dir_ + "/fifo.env").c_str(), 0600), 0);
  Write("huge.env", "");
  // Makes the file one byte over kSettingsFileLimit without writing content; the expected message
  // shows that limit as 4194304 bytes.
  std::filesystem::resize_file(dir_ + "/huge.env", kSettingsFileLimit + 1);

  const std::string uid = std::to_string(::geteuid());
  const struct {
    std::string path, error;
  } cases[] = {
      {foreign,
       "foreign.env: owned by uid 4321, neither the invoking user (uid " + uid + ") nor root"},
      {write("group.env", 0660), "group.env: group or others may write it (mode 0660)"},
      {write("others.env", 0646), "others.env: group or others may write it (mode 0646)"},
      {"dir.env", "dir.env: not a regular file"},
      {"fifo.env", "fifo.env: not a regular file"},
      {"huge.env", "huge.env: larger than the 4194304-byte limit"},
  };
  for (const auto& c : cases) {
    auto st = LoadDotEnv(c.path);
    ASSERT_FALSE(st) << c.path;
    EXPECT_EQ(st.error().text(), c.error);
  }
  // Every refused file holds AV_T_PLANTED=1, so an unchanged environment shows that none of them
  // was partly applied.
  EXPECT_EQ(environment(), before);

  // Readable by others is fine: only who may change the file matters.
  EXPECT_TRUE(LoadDotEnv(write("shared.env", 0644)));
  EXPECT_EQ(Get("AV_T_PLANTED"), "1");
}

// A line that does not fit, with its line end, into 64 KiB ends the reading; the lines
// before it stay applied. The longest line that fits is still read.
TEST_F(LoadDotEnvTest, LongLineEndsReading) {
  const std::string prefix = "AV_T_FITS=";
  // The 10 prefix bytes plus 65525 'a' make 65535, and the newline brings the line to exactly
  // 65536. The AV_T_LONG line is 65546 bytes before its newline, so it is over.
  const std::string fits = prefix + std::string(65535 - prefix.size(), 'a');  // + "\n" = 64 KiB
  Write(".env", "AV_T_BEFORE=1\n" + fits + "\nAV_T_AFTER_FIT=1\n" +
                    "AV_T_LONG=" + std::string(65536, 'b') + "\nAV_T_AFTER_LONG=1\n");
  ASSERT_TRUE(LoadDotEnv(".env"));
  EXPECT_EQ(Get("AV_T_BEFORE"), "1");
  EXPECT_EQ(Get("AV_T_FITS"), std::string(65535 - prefix.size(), 'a'));
  EXPECT_EQ(Get("AV_T_AFTER_FIT"), "1");
  // The long line and every line after it are dropped, yet LoadDotEnv still reports success.
  EXPECT_EQ(Get("AV_T_LONG"), std::nullopt);
  EXPECT_EQ(Get("AV_T_AFTER_LONG"), std::nullopt);
}

// Comments and blank lines are skipped, members keep file order, and spaces around '=' are trimmed
// from the value.
TEST(ParseDotenvFileTest, KeysAndErrors) {
  auto tree = ParseDotenvFile("# settings\ndatabase.url=postgres://x\n\nHTTP.Read_Timeout = 60s\n");
  ASSERT_TRUE(tree.has_value()) << tree.error().text();
  ASSERT_EQ(tree->members.size(), 2u);
  EXPECT_EQ(tree->members[0].first, "database.url");
  EXPECT_EQ(tree->members[1].second.text, "60s");

  auto bad = ParseDotenvFile("database.url=x\nsecret_key hunter2hunter2\n");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().text(), "dotenv: line 2: expected key=value");
}

}  // namespace
}  // namespace av::config
