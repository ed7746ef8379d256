/*
 * Runs the built jcs tool through RunProgram, feeding JSON on standard input, and checks its exit
 * status, standard output and standard error against base::json::Canonicalize and fixed messages.
 * Slurp and Spill read and write whole files in binary for the cases that redirect output to a
 * file.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <sstream>
#include <string>

#include "base/canonical_json.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::ToolPath;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void Spill(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// A cleared environment with only PATH kept, and the default 120-second timeout.
testing_support::RunResult Jcs(const std::string& input) {
  RunOptions options;
  options.stdin_text = input;
  return RunProgram({ToolPath("jcs")}, options);
}

TEST(JcsToolTest, WritesTheCanonicalFormWithoutNewline) {
  auto r = Jcs(" {\"b\" : 1.0,\n \"a\" : [ true , null , \"\\u00e9\" ] }\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "{\"a\":[true,null,\"\u00e9\"],\"b\":1}");
  EXPECT_EQ(r.err, "");
}

TEST(JcsToolTest, ErrorsGoToStandardErrorWithStatusOne) {
  struct Case {
    std::string in;
    std::string err;
  };
  // Every failure must give status 1, no output, and one line prefixed "jcs: "; the million
  // brackets pass the depth limit of 10000 that the message names.
  const Case cases[] = {
      {"", "jcs: EOF\n"},
      {"[1] 2", "jcs: trailing data after JSON value\n"},
      {"{\"a\":1,\"a\":2}", "jcs: duplicate object member \"a\"\n"},
      {"[1e400]", "jcs: number \"1e400\": value out of range\n"},
      {std::string(1000000, '['), "jcs: nesting depth exceeds 10000\n"},
  };
  for (const Case& c : cases) {
    auto r = Jcs(c.in);
    EXPECT_EQ(r.status, 1) << c.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

// A text large enough to be done by two threads: the whole canonical form, or on a failure
// in either half nothing but the error.
TEST(JcsToolTest, LargeArraysComeOutWholeOrNotAtAll) {
  // The closing bracket is left off so the same text can end with "]" or with one more element
  // holding a duplicate member.
  std::string text = "[";
  for (int i = 0; i < 30000; i++) {
    text += fmt::format(
        R"({}{{ "id" : "r{}", "n" : {}.50, "meta" : {{ "z" : [ {{ }} ], "a" : null }} }})",
        i ? ",\n" : "", i, i);
  }
  // Keeps the generated text over 1 MiB, so that a change to the generator cannot make it too
  // small for the two-thread case.
  ASSERT_GT(text.size(), size_t{1} << 20);
  auto r = Jcs(text + "]");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, *base::json::Canonicalize(text + "]"));
  EXPECT_EQ(r.err, "");

  // The duplicate member sits first in one text and last in the other, so a failure in either half
  // is checked.
  for (const std::string& bad :
       {R"([{"a":1,"a":2},)" + text.substr(1) + "]", text + R"(,{"a":1,"a":2}])"}) {
    r = Jcs(bad);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "jcs: duplicate object member \"a\"\n");
  }

  // Into a regular file, where the start of the output is written while the rest is being
  // made: the same bytes, after what an appended-to file held, and nothing on a failure.
  const std::string dir = testing_support::TempDir();
  const struct {
    std::string input;
    std::string redirect;
    std::string held;  // in the file before
    int status;
    std::string after;
  } cases[] = {
      {text + "]", ">", "old", 0, *base::json::Canonicalize(text + "]")},
      {text + "]", ">>", "old", 0, "old" + *base::json::Canonicalize(text + "]")},
      {text + R"(,{"a":1,"a":2}])", ">", "old", 1, ""},
      {text + R"(,{"a":1,"a":2}])", ">>", "old", 1, "old"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirect + " " + std::to_string(c.status));
    Spill(dir + "/in.json", c.input);
    Spill(dir + "/out.json", c.held);
    // The shell gets the tool as $0, input as $1 and output as $2; exec makes the status the
    // tool's own. With ">" the shell truncates the file, so a failure leaves it empty; with ">>" a
    // failure leaves "old".
    r = testing_support::RunProgram({"/bin/sh", "-c",
                                     "exec \"$0\" < \"$1\" " + c.redirect + " \"$2\"",
                                     ToolPath("jcs"), dir + "/in.json", dir + "/out.json"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(Slurp(dir + "/out.json"), c.after);
  }
}

}  // namespace
}  // namespace av
