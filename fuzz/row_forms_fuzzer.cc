// The canonical row form from arbitrary column values. The input is the columns separated
// by NUL bytes, in this order: created_at (the server's timestamp text), id, entity_type,
// entity_id, action, actor, before, after, metadata (the three JSON texts), result, error.
// Checked:
//   - a timestamp that parses prints as a text that parses back to the same instant;
//   - the row form succeeds exactly when every non-empty JSON column canonicalises, and is
//     then canonical, an object of the eleven members, each text column read back intact;
//   - the row form written in place equals the one built member by member in another order,
//     and the stored row form succeeds and fails with it.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "audit/row.h"
#include "base/canonical_check.h"
#include "base/canonical_json.h"
#include "base/json_value.h"
#include "base/text.h"
#include "check.h"
#include "pgdb/scan.h"

namespace {

using av::fuzz::Check;

// The server's form of a time FormatTime printed: "2026-12-01 08:00:00.000000+00".
std::string ServerForm(std::string printed) {
  size_t t = printed.find('T');
  if (t != std::string::npos) printed[t] = ' ';
  if (!printed.empty() && printed.back() == 'Z') printed.replace(printed.size() - 1, 1, "+00");
  return printed;
}

void CheckTimestamp(std::string_view text) {
  auto t = av::pgdb::ParseTimestamp(text);
  if (!t) return;
  std::string printed = av::audit::FormatTime(*t);
  auto back = av::pgdb::ParseTimestamp(ServerForm(printed));
  Check(back.has_value(), "a printed timestamp does not parse");
  Check(*back == *t, "a timestamp does not survive printing and parsing");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  auto cols = av::fuzz::Split(in, std::string_view("\0", 1), 11);
  cols.resize(11);
  CheckTimestamp(cols[0]);

  av::audit::Row r;
  if (auto t = av::pgdb::ParseTimestamp(cols[0])) r.CreatedAt = *t;
  // Columns 1 to 10, in the order the input gives them.
  std::string_view av::audit::Row::* const kTextColumns[] = {
      &av::audit::Row::ID,     &av::audit::Row::EntityType, &av::audit::Row::EntityID,
      &av::audit::Row::Action, &av::audit::Row::Actor,      &av::audit::Row::Before,
      &av::audit::Row::After,  &av::audit::Row::Metadata,   &av::audit::Row::Result,
      &av::audit::Row::Error};
  for (size_t i = 0; i < std::size(kTextColumns); i++) r.*kTextColumns[i] = cols[i + 1];
  r.PrevHash = cols[1];
  r.Hash = cols[2];
  r.KeyVersion = static_cast<int64_t>(size);
  r.CanonVersion = 2;

  bool json_ok = true;
  for (const std::string_view* raw : {&r.Before, &r.After, &r.Metadata}) {
    if (!raw->empty() && !av::base::json::Canonicalize(*raw)) json_ok = false;
  }

  std::string reused = "left over from the row before";
  auto st = av::audit::CanonicalRowTo(r, reused);
  auto form = av::audit::CanonicalRow(r);
  Check(form.has_value() == json_ok,
        "the row form disagrees with the canonicaliser on the JSON columns");
  Check(st.has_value() == json_ok, "the in-place row form disagrees with the canonicaliser");
  Check(av::audit::StoredRow(r).has_value() == json_ok,
        "the stored row form disagrees with the row form");
  if (!form) return 0;
  Check(reused == *form, "the in-place row form differs");
  Check(av::base::json::IsCanonical(*form), "the row form is not canonical");

  // The same object built member by member, in reverse name order, through the sorting path.
  std::string created_at = av::audit::FormatTime(r.CreatedAt);
  using K = av::audit::Member::Kind;
  const av::audit::Member members[] = {
      {"result", K::kText, r.Result},
      {"metadata", K::kRaw, av::audit::RawOrNull(r.Metadata)},
      {"id", K::kText, r.ID},
      {"error", K::kText, r.Error},
      {"entity_type", K::kText, r.EntityType},
      {"entity_id", K::kText, r.EntityID},
      {"created_at", K::kText, created_at},
      {"before", K::kRaw, av::audit::RawOrNull(r.Before)},
      {"after", K::kRaw, av::audit::RawOrNull(r.After)},
      {"actor", K::kText, r.Actor},
      {"action", K::kText, r.Action},
  };
  auto sorted = av::audit::CanonicalObject(members);
  Check(sorted && *sorted == *form, "the row form differs from the sorted member form");

  auto tree = av::base::json::Parse(*form);
  Check(
      tree && tree->kind() == av::base::json::Value::Kind::kObject && tree->members().size() == 11,
      "the row form is not an object of eleven members");
  for (const av::audit::Member& m : members) {
    const av::base::json::Value* v = tree->Find(m.name);
    Check(v != nullptr, "a row form member is missing");
    if (m.kind == K::kText && av::base::ValidUTF8(m.text)) {
      Check(v->kind() == av::base::json::Value::Kind::kString && v->text() == m.text,
            "a text column does not read back intact");
    }
  }
  return 0;
}
