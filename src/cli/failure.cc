/*
 * Builds the Failure value that the archive and series commands report, and renders it in two
 * forms. ArchiveFailure, Refusal and LinkFailure set the status and texts; String and Destination
 * give the text form and its stream, and ToJSON gives the JSON "failure" member. Both forms share
 * Line, which puts the check's subject before the detail for kNotIntact and the program label
 * before it otherwise, escaping control bytes. kUnknownKey instead gets a multi-line notice built
 * from the error's key id and what is signed.
 */
#include "cli/failure.h"

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/text.h"
#include "cli/version.h"

namespace av::cli {
namespace {

// The public page that lists the published keys of every verifier build.
constexpr std::string_view kTrustPage = "https://sorrelbay.com/trust/audit-verify";

// The five-line unknown-key notice for `u`; `prefix` goes before the signed thing's name.
std::string UnknownKeyNotice(const archive::UnknownKeyError& u, std::string_view prefix) {
  // The prefix and what is signed are escaped because they come from the command line or the
  // archive; the key id goes through base::Quote instead.
  std::string out = fmt::format(
      "UNKNOWN KEY: {}{} is signed with key id {}, which is not in this verifier's trust list.\n",
      base::EscapeControls(prefix), base::EscapeControls(u.What), base::Quote(u.KeyID));
  out +=
      "  This is not a pass. It does not by itself mean the archive was changed: the key may be "
      "newer than\n";
  // kVersion names this build, so the reader can match it against the published list of keys.
  out += fmt::format("  this verifier ({}). Compare the key id with the published keys at {};\n",
                     kVersion, kTrustPage);
  out +=
      "  if it is listed there, download the current verifier and run it again. If it is not "
      "listed,\n";
  out += "  do not rely on the file.\n";
  return out;
}

// What the failed check concerns, before its text: the link, the archive of a series, or
// nothing for a single archive.
std::string CheckPrefix(const Failure& f) {
  // Link is tested first: LinkFailure leaves Archive empty, so a broken link reads "series:
  // DETAIL", while archive "b.tar" of a series reads "b.tar: DETAIL".
  if (f.Link) return "series: ";
  if (!f.Archive.empty()) return f.Archive + ": ";
  return "";
}

// The text form's line without its label and line feed, control bytes escaped.
std::string Line(const Failure& f) {
  // Escaping covers the prefix and the detail together, since both may hold file names or archive
  // texts.
  if (f.Status == ExitStatus::kNotIntact) return base::EscapeControls(CheckPrefix(f) + f.Detail);
  return "audit-verify: " + base::EscapeControls(f.Detail);
}

}  // namespace

std::string Failure::String() const {
  switch (Status) {
    case ExitStatus::kUnknownKey:
      // A single archive has an empty Archive, so the notice then names only what is signed.
      return UnknownKeyNotice(UnknownKey, Archive.empty() ? "" : Archive + ": ");
    case ExitStatus::kNotIntact: return "NOT VERIFIED: " + Line(*this) + "\n";
    case ExitStatus::kSuccess:
    case ExitStatus::kNotVerifiable: break;
  }
  return Line(*this) + "\n";
}

Stream Failure::Destination() const {
  // kUnknownKey and kNotIntact are verdicts about the archive and go to standard output;
  // kNotVerifiable and kSuccess go to standard error.
  return Status == ExitStatus::kUnknownKey || Status == ExitStatus::kNotIntact ? Stream::kOut
                                                                               : Stream::kErr;
}

base::json::Value Failure::ToJSON() const {
  std::vector<base::json::Member> members;
  if (!Archive.empty()) members.push_back({"archive", TextToJSON(Archive)});
  switch (Status) {
    case ExitStatus::kUnknownKey:
      members.push_back({"key_id", TextToJSON(UnknownKey.KeyID)});
      members.push_back({"what", TextToJSON(UnknownKey.What)});
      break;
    case ExitStatus::kNotIntact:
      // Reuses Line, so "check" has the same prefix and escaping as the text form, only without
      // the "NOT VERIFIED: " label.
      members.push_back({"check", TextToJSON(Line(*this))});
      if (Link) {
        members.push_back({"link", MembersToJSON({{"from", TextToJSON(Link->From)},
                                                  {"to", TextToJSON(Link->To)}})});
      }
      break;
    case ExitStatus::kSuccess:
    case ExitStatus::kNotVerifiable: members.push_back({"error", TextToJSON(Line(*this))}); break;
  }
  return MembersToJSON(std::move(members));
}

Failure ArchiveFailure(const base::Error& e, std::string_view name) {
  Failure f;
  f.Archive = std::string(name);
  // Both tests must hold: an error of kind kUnknownKey without the UnknownKeyError detail falls
  // through to the checks below. Testing this first means an error that is also kDoesNotVerify is
  // reported as an unknown key.
  if (const auto* unknown = e.As<archive::UnknownKeyError>();
      unknown != nullptr && e.Is(archive::kUnknownKey)) {
    f.Status = ExitStatus::kUnknownKey;
    f.UnknownKey = *unknown;
    return f;
  }
  if (e.Is(archive::kDoesNotVerify)) {
    f.Status = ExitStatus::kNotIntact;
    const auto* check = e.As<archive::FailedCheck>();
    // Without a FailedCheck detail the error's whole text stands in as the check.
    f.Detail = check != nullptr ? check->Text : e.text();
    return f;
  }
  f.Status = ExitStatus::kNotVerifiable;
  f.Detail = e.text();
  return f;
}

Failure Refusal(std::string text) {
  Failure f;
  f.Status = ExitStatus::kNotVerifiable;
  f.Detail = std::move(text);
  return f;
}

Failure LinkFailure(std::string from, std::string to, std::string check) {
  Failure f;
  f.Status = ExitStatus::kNotIntact;
  f.Detail = std::move(check);
  // Archive stays empty here, which is what makes CheckPrefix print "series: ".
  f.Link = BrokenLink{std::move(from), std::move(to)};
  return f;
}

}  // namespace av::cli
