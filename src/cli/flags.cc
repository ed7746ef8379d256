/*
 * Parses command-line options into variables the caller owns, so each target must outlive the
 * FlagSet. Text, Number, List and Switch set the target's starting value at once and record a Flag
 * entry; Parse tells the kinds apart by which of the entry's pointers is set. Parse walks the
 * arguments left to right, finds each option with Find, records its name in given_ and stores its
 * value, keeping the arguments after the options in args_. Usage sorts entries by the group
 * StartLaterOptions opened, then by name.
 */
#include "cli/flags.h"

#include <algorithm>
#include <cstddef>

#include "base/text.h"

namespace av::cli {
namespace {

// The truth values a switch accepts after "=".
bool ParseTruth(std::string_view v, bool* out) {
  // Only exact spellings match: "yes" or "TRUE " fail. The comma expression stores the value and
  // returns true in one statement.
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    if (v == t) return *out = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (v == f) return *out = false, true;
  }
  return false;
}

}  // namespace

void FlagSet::Text(std::string name, std::string* target, std::string def, std::string help) {
  *target = def;
  flags_.push_back(Flag{std::move(name), std::move(help), std::move(def), target, nullptr});
}

void FlagSet::Number(std::string name, std::string* target, std::string def, std::string help) {
  Text(std::move(name), target, std::move(def), std::move(help));
  // Relies on Text having just appended this option, so back() is its entry.
  flags_.back().value_name = "int";
}

void FlagSet::List(std::string name, std::vector<std::string>* target, std::string help) {
  // The list is emptied at definition, not at Parse, so values from repeated Parse calls
  // accumulate.
  target->clear();
  flags_.push_back(Flag{std::move(name), std::move(help), "", nullptr, nullptr, target});
}

void FlagSet::Switch(std::string name, bool* target, std::string help) {
  *target = false;
  flags_.push_back(Flag{std::move(name), std::move(help), "", nullptr, target});
}

// A linear search returning the first match, so if a name were defined twice, the earlier
// definition would win.
FlagSet::Flag* FlagSet::Find(std::string_view name) {
  for (auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

bool FlagSet::Given(std::string_view name) const {
  return std::find(given_.begin(), given_.end(), name) != given_.end();
}

base::Result<FlagSet::Outcome> FlagSet::Parse(const std::vector<std::string>& args) {
  args_.clear();
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& arg = args[i];
    // A lone "-" has size 1 and so counts as a non-option. For ["-v", "file", "-x"], args_ becomes
    // ["file", "-x"].
    if (arg.size() < 2 || arg[0] != '-') {  // the first non-option ends the options
      args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
      break;
    }
    size_t dashes = 1;
    if (arg[1] == '-') {
      if (arg.size() == 2) {  // "--" ends the options
        args_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
        break;
      }
      dashes = 2;
    }
    std::string_view name = std::string_view(arg).substr(dashes);
    // Rejects "---x" and "-=v".
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return base::Fail("bad flag syntax: " + arg);
    }
    std::string_view value;
    // Splits at the first "=": "--key=a=b" gives name "key" and value "a=b".
    const size_t eq = name.find('=');
    const bool has_value = eq != std::string_view::npos;
    if (has_value) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    Flag* flag = Find(name);
    if (flag == nullptr) {
      // Help is answered only when no option of that name is defined.
      if (name == "help" || name == "h") return Outcome::kHelp;
      return base::Fail("flag provided but not defined: -" + std::string(name));
    }
    // The name is recorded before its value is checked, so a Parse that then fails still leaves it
    // in given_.
    given_.push_back(flag->name);
    if (flag->on != nullptr) {
      bool v = true;
      // A switch never takes the next argument: in "-q false", "false" ends the options.
      if (has_value && !ParseTruth(value, &v)) {
        return base::Fail("invalid boolean value " + base::Quote(value) + " for -" +
                          std::string(name) + ": parse error");
      }
      *flag->on = v;
      continue;
    }
    if (!has_value) {
      if (i + 1 >= args.size()) {
        return base::Fail("flag needs an argument: -" + std::string(name));
      }
      // The next argument is taken even if it begins with "-": "-key -x" gives value "-x".
      value = args[++i];
    }
    if (flag->list != nullptr) {
      // An empty value counts as given but adds nothing to the list.
      if (!value.empty()) flag->list->emplace_back(value);
    } else {
      *flag->text = std::string(value);
    }
  }
  return Outcome::kParsed;
}

std::string FlagSet::Usage() const {
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  // The group of an option: how many groups of later options had started before it.
  auto group = [&](const Flag* f) {
    const auto index = static_cast<size_t>(f - flags_.data());
    // Counts group starts at or before the index: with group_starts_ {3}, options 0 to 2 are in
    // group 0 and option 3 onwards in group 1.
    return std::upper_bound(group_starts_.begin(), group_starts_.end(), index) -
           group_starts_.begin();
  };
  std::sort(sorted.begin(), sorted.end(), [&](const Flag* a, const Flag* b) {
    if (group(a) != group(b)) return group(a) < group(b);
    return a->name < b->name;
  });
  std::string out = "Usage of " + program_ + ":\n";
  for (const Flag* f : sorted) {
    out += "  -" + f->name;
    // Switches take no value, so their line shows none.
    if (f->on == nullptr) out += std::string(" ") + f->value_name;
    out += "\n    \t" + f->help;
    // Switches and list options never show a default; a number's default is shown unquoted.
    if (f->text != nullptr && !f->def.empty()) {
      const bool number = std::string_view(f->value_name) == "int";
      out += " (default " + (number ? f->def : base::Quote(f->def)) + ")";
    }
    out += "\n";
  }
  return out;
}

}  // namespace av::cli
