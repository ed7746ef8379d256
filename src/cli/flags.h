// A command-line option parser: options written with one or two dashes, values after "=" or
// as the next argument, switches with an optional truth value after "=", parsing stops at
// the first argument that is not an option or after a lone "--".
#ifndef AUDIT_VERIFY_CLI_FLAGS_H_
#define AUDIT_VERIFY_CLI_FLAGS_H_

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace cli {

class FlagSet {
 public:
  explicit FlagSet(std::string program) : program_(std::move(program)) {}
  FlagSet(const FlagSet&) = delete;
  FlagSet& operator=(const FlagSet&) = delete;

  // Defines a text option stored in *target, which starts as `def`.
  void Text(std::string name, std::string* target, std::string def, std::string help);

  // Defines a switch stored in *target, which starts off.
  void Switch(std::string name, bool* target, std::string help);

  // What Parse found besides the option values.
  enum class Outcome { kParsed, kHelp };

  // Parses `args` (without the program name). Returns kHelp for -h, -help and --help, or
  // fails with the parser's message: "flag provided but not defined: -NAME", "flag needs an
  // argument: -NAME", "invalid boolean value \"V\" for -NAME: parse error" or
  // "bad flag syntax: ARG".
  base::Result<Outcome> Parse(const std::vector<std::string>& args);

  // The usage text: a heading and every option in name order with its help text and, for
  // a text option with a non-empty default, that default.
  std::string Usage() const;

 private:
  struct Flag {
    std::string name;
    std::string help;
    std::string def;
    std::string* text = nullptr;  // text option
    bool* on = nullptr;           // switch
  };
  Flag* Find(std::string_view name);

  std::string program_;
  std::vector<Flag> flags_;
};

}  // namespace cli

#endif  // AUDIT_VERIFY_CLI_FLAGS_H_
