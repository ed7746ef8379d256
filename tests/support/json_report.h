// Checks of the JSON report (--format json) shared by the tests of both roads.
#ifndef AUDIT_VERIFY_TESTS_SUPPORT_JSON_REPORT_H_
#define AUDIT_VERIFY_TESTS_SUPPORT_JSON_REPORT_H_

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>

#include "base/canonical_check.h"
#include "base/canonical_json.h"
#include "base/json_value.h"
#include "support/run.h"

namespace av::testing_support {

// The verdict word the report must carry for an exit status.
inline std::string VerdictFor(int status) {
  switch (status) {
    case 0: return "verified";
    case 1: return "not_intact";
    case 3: return "unknown_key";
    default: return "unverifiable";
  }
}

// The violations of the report schema (docs/report-schema.json, JSON Schema draft 2020-12)
// that a real validator finds in the report `doc` (with or without its final newline): the
// system python3's jsonschema (Debian's python3-jsonschema, which scripts/install-deps
// installs), not whatever python3 comes first on PATH. One line per violation, the member's
// path and what is wrong; empty when the document is valid. A validator that cannot run is
// reported as a violation, never as a pass.
inline std::string ReportSchemaViolations(const std::string& doc) {
  static constexpr char kValidate[] = R"py(import json, sys
import jsonschema
with open(sys.argv[1], encoding="utf-8") as f:
    schema = json.load(f)
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
errors = sorted(validator.iter_errors(json.loads(sys.stdin.read())), key=lambda e: list(map(str, e.absolute_path)))
for e in errors:
    print("/".join(map(str, e.absolute_path)) or "(document)", ":", e.message)
print("valid" if not errors else "invalid")
)py";
  RunOptions o;
  o.stdin_text = doc;
  const RunResult r = RunProgram(
      {"/usr/bin/python3", "-c", kValidate, SourceDir() + "/docs/report-schema.json"}, o);
  if (r.status == 0 && r.out == "valid\n" && r.err.empty()) return "";
  if (r.out.ends_with("invalid\n") && r.err.empty()) return r.out.substr(0, r.out.size() - 8);
  return "the validator did not run (status " + std::to_string(r.status) + "): " + r.out + r.err;
}

// Checks that the report `doc` holds to the report schema; a failure of the calling test
// names every violation and the document.
inline void ExpectValidReport(const std::string& doc) {
  EXPECT_EQ(ReportSchemaViolations(doc), "") << "the report does not hold to the schema:\n" << doc;
}

// Checks the JSON run `json` against the text run `text` of the same arguments: the same exit
// status; standard output exactly one canonical JSON document and a newline; standard error
// empty; the common members set, with "message" the first line the text run printed (on
// standard output, or else on standard error) and "failure" present exactly when the verdict
// is not "verified"; the document holds to the report schema. Returns the document (null
// when it does not parse).
inline base::json::Value ExpectJsonReport(const RunResult& json, const RunResult& text,
                                          std::string_view road) {
  EXPECT_EQ(json.status, text.status);
  EXPECT_EQ(json.err, "") << "standard error must stay empty";
  EXPECT_TRUE(json.out.ends_with("\n")) << json.out;
  const std::string doc = json.out.substr(0, json.out.empty() ? 0 : json.out.size() - 1);
  EXPECT_EQ(doc.find('\n'), std::string::npos) << "one document on one line: " << json.out;
  EXPECT_TRUE(base::json::IsCanonical(doc)) << "not canonical: " << doc;
  ExpectValidReport(doc);
  auto v = base::json::Parse(doc);
  if (!v) {
    ADD_FAILURE() << "does not parse: " << v.error().text() << "\n" << json.out;
    return base::json::Value();
  }
  auto text_of = [&](std::string_view name) -> std::string {
    const base::json::Value* m = v->Find(name);
    EXPECT_NE(m, nullptr) << "member " << name << " missing in " << doc;
    return m == nullptr ? "" : m->text();
  };
  EXPECT_EQ(text_of("format"), "audit-verify/report/v1");
  EXPECT_FALSE(text_of("version").empty());
  EXPECT_EQ(text_of("road"), road);
  EXPECT_EQ(text_of("verdict"), VerdictFor(text.status));
  EXPECT_EQ(text_of("exit_status"), std::to_string(text.status));
  const std::string& printed = text.out.empty() ? text.err : text.out;
  EXPECT_EQ(text_of("message"), printed.substr(0, printed.find('\n')));
  const base::json::Value* failure = v->Find("failure");
  if (text.status == 0) {
    EXPECT_EQ(failure, nullptr) << doc;
  } else {
    EXPECT_TRUE(failure != nullptr && failure->kind() == base::json::Value::Kind::kObject) << doc;
  }
  return std::move(*v);
}

// The text of member `path` (names joined by '.') of `v`, or "<missing>".
inline std::string MemberText(const base::json::Value& v, std::string_view path) {
  const base::json::Value* at = &v;
  while (!path.empty()) {
    const size_t dot = path.find('.');
    at = at->Find(path.substr(0, dot));
    if (at == nullptr) return "<missing>";
    path = dot == std::string_view::npos ? std::string_view() : path.substr(dot + 1);
  }
  return at->text();
}

// The JSON examples of docs/report-format.md by name: each is the ```json block under a
// line "<!-- example: NAME -->".
inline std::map<std::string, std::string> DocExamples() {
  std::ifstream in(SourceDir() + "/docs/report-format.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  const std::string marker = "<!-- example: ";
  std::map<std::string, std::string> out;
  for (size_t at = doc.find(marker); at != std::string::npos; at = doc.find(marker, at + 1)) {
    const size_t name_end = doc.find(" -->", at);
    const size_t open = doc.find("```json\n", name_end);
    const size_t close = doc.find("```\n", open + 8);
    if (name_end == std::string::npos || open == std::string::npos || close == std::string::npos)
      break;
    out[doc.substr(at + marker.size(), name_end - at - marker.size())] =
        doc.substr(open + 8, close - open - 8);
  }
  return out;
}

// The canonical text of a report with its "version" member set to "V", so that examples
// stay valid from one release to the next; a text saying why when it is not a document.
inline std::string NormalisedReport(std::string_view json) {
  auto v = base::json::Parse(json);
  if (!v) return "unparsable: " + v.error().text();
  for (auto& m : v->members()) {
    if (m.name == "version") m.value = base::json::Value::String("V");
  }
  std::string raw;
  base::json::AppendJSON(raw, *v);
  auto canonical = base::json::Canonicalize(raw);
  return canonical ? *canonical : "not canonical: " + canonical.error().text();
}

}  // namespace av::testing_support

#endif  // AUDIT_VERIFY_TESTS_SUPPORT_JSON_REPORT_H_
