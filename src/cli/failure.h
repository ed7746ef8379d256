// How an archive run that did not pass is told: one value that the archive and series
// commands hand to their reporter, written once as the text form's lines and once as the
// JSON report's "failure" member.
#ifndef AUDIT_VERIFY_CLI_FAILURE_H_
#define AUDIT_VERIFY_CLI_FAILURE_H_

#include <optional>
#include <string>
#include <string_view>

#include "archive/errors.h"
#include "base/error.h"
#include "base/json_value.h"
#include "cli/exit_status.h"
#include "cli/report.h"

namespace av::cli {

// The two archives of a series whose link broke, as named on the command line.
struct BrokenLink {
  std::string From;
  std::string To;
};

// An archive run that ended without a pass. Its texts are kept as found (file names, texts
// from an archive); the text form escapes their control bytes, and so do the members of the
// JSON form that repeat the text form's line ("check", "error").
struct Failure {
  ExitStatus Status = ExitStatus::kNotVerifiable;
  // The archive of a series it concerns, as named on the command line; empty for a single
  // archive, for a broken link and for a refusal before any archive was read.
  std::string Archive;
  // kNotIntact: the text of the check that failed; kNotVerifiable: the error's text.
  std::string Detail;
  // kUnknownKey: what is signed, and the key id no trusted key answers for.
  archive::UnknownKeyError UnknownKey;
  // kNotIntact in a series: the link that broke; Detail then says how.
  std::optional<BrokenLink> Link;

  // The text form, whole lines. kUnknownKey: the five-line unknown-key notice, Archive and
  // ": " before what is signed. kNotIntact: "NOT VERIFIED: " and the check line (see ToJSON).
  // kNotVerifiable: "audit-verify: " and Detail.
  std::string String() const;

  // Where the text form goes: standard error for kNotVerifiable, else standard output.
  Stream Destination() const;

  // The "failure" member of the JSON report: "archive" when Archive is set, then by status
  // "key_id" and "what"; "check", the text form's line without its "NOT VERIFIED: " label
  // (Detail, after "series: " for a broken link or Archive and ": " for an archive of a
  // series), and "link" with "from" and "to" for a broken link; or "error", the text form's
  // line whole.
  base::json::Value ToJSON() const;
};

// The failure of the archive `name` (empty for a single archive) whose verification failed
// with `e`: kUnknownKey for an unknown-key error carrying its detail; kNotIntact, with the
// failed check's text (archive::FailedCheck; the error's whole text when it carries none),
// for any other error that says the archive does not verify; kNotVerifiable, with the
// error's text, for everything else (a file that cannot be opened or read).
Failure ArchiveFailure(const base::Error& e, std::string_view name);

// A run refused before any archive was read (the key options): kNotVerifiable with `text`.
Failure Refusal(std::string text);

// The link of a series from archive `from` to archive `to` that broke as `check` says:
// kNotIntact.
Failure LinkFailure(std::string from, std::string to, std::string check);

}  // namespace av::cli

#endif  // AUDIT_VERIFY_CLI_FAILURE_H_
