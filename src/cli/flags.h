// A command-line option parser: options written with one or two dashes, values after "=" or
// as the next argument, switches with an optional truth value after "=", parsing stops at
// the first argument that is not an option or after a lone "--".
#ifndef AUDIT_VERIFY_CLI_FLAGS_H_
#define AUDIT_VERIFY_CLI_FLAGS_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace av::cli {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defines a text option stored in *target, which starts as `def`.
  void Text(std::string name, std::string* target, std::string def, std::string help);

  // Defines an option whose value is a whole number, kept as the text given in *target
  // (which starts as `def`) for the caller to check and to name in its own message. The
  // usage text lists it as "-NAME int".
  void Number(std::string name, std::string* target, std::string def, std::string help);

  // Defines a text option that may be given more than once: each non-empty value is
  // appended to *target, which starts empty.
  void List(std::string name, std::vector<std::string>* target, std::string help);

  // Defines a switch stored in *target, which starts off.
  void Switch(std::string name, bool* target, std::string help);

  // Options defined after this call (up to the next one) are listed after all the earlier
  // ones in the usage text, in name order among themselves, so that the listing of the
  // earlier options stays exactly as it was.
  void StartLaterOptions() { group_starts_.push_back(flags_.size()); }

  // What Parse found besides the option values.
  enum class Outcome { kParsed, kHelp };

  // Parses `args` (without the program name). Returns kHelp for -h, -help and --help, or
  // fails with the parser's message: "flag provided but not defined: -NAME", "flag needs an
  // argument: -NAME", "invalid boolean value \"V\" for -NAME: parse error" or
  // "bad flag syntax: ARG".
  base::Result<Outcome> Parse(const std::vector<std::string>& args);

  // The arguments from the one that ended the options on: the first argument that is not
  // an option, or a lone "--" (kept, so that a caller can tell). Empty before Parse, after
  // a failed Parse and when every argument was an option.
  const std::vector<std::string>& Args() const { return args_; }

  // Whether option `name` was given, with any value, in any Parse so far.
  bool Given(std::string_view name) const;

  // The usage text: a heading and every option in name order (each group of later options
  // after the ones defined before it) with its help text and, for a text option with a
  // non-empty default, that default (quoted, but for a number option).
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    std::string def;
    std::string* text = nullptr;               // text option
    bool* on = nullptr;                        // switch
    std::vector<std::string>* list = nullptr;  // text option given any number of times
    const char* value_name = "string";         // how the usage text names the value
  };
  Flag* Find(std::string_view name);

  std::string program_;
  std::vector<Flag> flags_;
  std::vector<size_t> group_starts_;  // index of the first option of each later group
  std::vector<std::string> args_;
  std::vector<std::string> given_;  // the names of the options given, in order
};

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_FLAGS_H_
