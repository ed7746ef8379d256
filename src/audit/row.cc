#include "audit/row.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <vector>

#include <fmt/format.h>

#include "base/canonical_json.h"
#include "base/civil_time.h"
#include "base/json.h"
#include "base/text.h"
#include "base/utf16_order.h"

namespace av::audit {
namespace {

// For ASCII names the UTF-16 order is the byte order.
bool AsciiNameLess(const Member* a, const Member* b) { return a->name < b->name; }
bool UTF16NameLess(const Member* a, const Member* b) {
  return base::json::LessUTF16(a->name, b->name);
}

}  // namespace

std::string_view RawOrNull(std::string_view value) { return value.empty() ? "null" : value; }

namespace {

// "00" to "99", two characters each.
constexpr std::array<char, 200> kTwoDigits = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; i++) {
    t[2 * i] = static_cast<char>('0' + i / 10);
    t[2 * i + 1] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

// Writes the two digits of `v` (0 to 99) at `to`.
void PutTwo(char* to, int64_t v) { std::memcpy(to, &kTwoDigits[2 * v], 2); }

// The date part, "YYYY-MM-DD", of the day `day` (days since 1970-01-01, year 0 to 9999).
struct DayText {
  int64_t day = INT64_MIN;
  char text[10];
};

// Appends `t` as FormatTime writes it.
void AppendTime(std::string& out, Time t) {
  auto day = std::chrono::floor<std::chrono::days>(t);
  const int64_t micros = (t - day).count();  // within the day
  const int64_t days = day.time_since_epoch().count();
  // Rows come in time order, so most share the day of the row before: its text is kept.
  thread_local DayText date;
  if (date.day != days) {
    const base::CivilDate ymd = base::CivilFromDays(days);
    if (ymd.year < 0 || ymd.year > 9999) {
      // Outside four digits the general formatter writes the year as it is.
      std::chrono::hh_mm_ss hms(t - day);
      fmt::format_to(std::back_inserter(out), "{:04d}-{:02d}-{:02d}T{:02d}:{:02d}:{:02d}.{:06d}Z",
                     ymd.year, ymd.month, ymd.day, hms.hours().count(), hms.minutes().count(),
                     hms.seconds().count(), hms.subseconds().count());
      return;
    }
    PutTwo(date.text, ymd.year / 100);
    PutTwo(date.text + 2, ymd.year % 100);
    date.text[4] = '-';
    PutTwo(date.text + 5, ymd.month);
    date.text[7] = '-';
    PutTwo(date.text + 8, ymd.day);
    date.day = days;
  }
  char buf[27];
  std::memcpy(buf, date.text, sizeof date.text);
  const int64_t secs = micros / 1000000;
  const int64_t frac = micros % 1000000;
  buf[10] = 'T';
  PutTwo(buf + 11, secs / 3600);
  buf[13] = ':';
  PutTwo(buf + 14, secs / 60 % 60);
  buf[16] = ':';
  PutTwo(buf + 17, secs % 60);
  buf[19] = '.';
  PutTwo(buf + 20, frac / 10000);
  PutTwo(buf + 22, frac / 100 % 100);
  PutTwo(buf + 24, frac % 100);
  buf[26] = 'Z';
  out.append(buf, sizeof buf);
}

}  // namespace

std::string FormatTime(Time t) {
  std::string out;
  AppendTime(out, t);
  return out;
}

std::optional<Time> ParseTime(std::string_view text) {
  // "YYYY-MM-DDTHH:MM:SS.ffffffZ": digits where the form has them, its punctuation elsewhere.
  constexpr std::string_view kForm = "0000-00-00T00:00:00.000000Z";
  if (text.size() != kForm.size()) return std::nullopt;
  for (size_t i = 0; i < kForm.size(); i++) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kForm[i] == '0' ? !digit : text[i] != kForm[i]) return std::nullopt;
  }
  auto num = [&](size_t at, size_t width) {
    int64_t v = 0;
    for (size_t i = at; i < at + width; i++) v = v * 10 + (text[i] - '0');
    return v;
  };
  const base::CivilDate date{num(0, 4), static_cast<int>(num(5, 2)), static_cast<int>(num(8, 2))};
  const int64_t days = base::DaysFromCivil(date);
  if (date.year < 1 || date.month < 1 || date.month > 12 || date.day < 1 ||
      base::CivilFromDays(days) != date) {
    return std::nullopt;
  }
  const int64_t h = num(11, 2), m = num(14, 2), s = num(17, 2);
  if (h > 23 || m > 59 || s > 59) return std::nullopt;
  const int64_t micros = ((days * 24 + h) * 60 + m) * 60 * 1000000 + s * 1000000 + num(20, 6);
  return Time(std::chrono::microseconds(micros));
}

namespace {

// Appends the canonical JSON of a member's value.
base::Status AppendMemberValue(std::string& out, const Member& m) {
  switch (m.kind) {
    case Member::Kind::kText: base::json::AppendString(out, m.text); break;
    case Member::Kind::kNumber: fmt::format_to(std::back_inserter(out), "{}", m.number); break;
    case Member::Kind::kRaw:
      if (auto st = base::json::AppendCanonical(out, m.text); !st) {
        return base::Fail(st.error().Wrap("audit: canonical"));
      }
      break;
  }
  return base::Ok();
}

// CanonicalObject, written into `out` (replacing its contents).
base::Status WriteCanonicalObject(std::span<const Member> members, std::string& out) {
  // The canonical form of the object is written directly: members sorted by name, texts as
  // canonical strings, numbers in decimal, and each raw value in its own canonical form.
  // Canonicalizing a raw value on its own also proves it is exactly one JSON value, so it
  // cannot add members to the object. The result is what canonicalizing the serialised
  // object would give, without reading it twice.
  const Member* order[32];
  std::vector<const Member*> many;
  const Member** sorted = order;
  if (members.size() > std::size(order)) {
    many.resize(members.size());
    sorted = many.data();
  }
  for (size_t i = 0; i < members.size(); i++) sorted[i] = &members[i];
  bool ascii = true;
  for (const Member& m : members) {
    for (char c : m.name) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  }
  auto less = ascii ? AsciiNameLess : UTF16NameLess;
  if (!std::is_sorted(sorted, sorted + members.size(), less)) {
    std::sort(sorted, sorted + members.size(), less);
  }
  out.clear();
  out.push_back('{');
  for (size_t i = 0; i < members.size(); i++) {
    const Member& m = *sorted[i];
    if (i > 0) {
      if (sorted[i - 1]->name == m.name) {
        return base::Fail(
            fmt::format("audit: canonical: jcs: duplicate object member {}", base::Quote(m.name)));
      }
      out.push_back(',');
    }
    base::json::AppendString(out, m.name);
    out.push_back(':');
    if (auto st = AppendMemberValue(out, m); !st) return st;
  }
  out.push_back('}');
  return base::Ok();
}

// Fills the eleven members shared by both forms into `m` (which has room for them).
// (Listed in canonical order, which spares CanonicalObject the sorting.)
void RowMembers(const Row& r, const std::string& created_at, Member* m) {
  using K = Member::Kind;
  m[0] = {"action", K::kText, r.Action};
  m[1] = {"actor", K::kText, r.Actor};
  m[2] = {"after", K::kRaw, RawOrNull(r.After)};
  m[3] = {"before", K::kRaw, RawOrNull(r.Before)};
  m[4] = {"created_at", K::kText, created_at};
  m[5] = {"entity_id", K::kText, r.EntityID};
  m[6] = {"entity_type", K::kText, r.EntityType};
  m[7] = {"error", K::kText, r.Error};
  m[8] = {"id", K::kText, r.ID};
  m[9] = {"metadata", K::kRaw, RawOrNull(r.Metadata)};
  m[10] = {"result", K::kText, r.Result};
}

}  // namespace

base::Result<std::string> CanonicalObject(std::span<const Member> members) {
  std::string out;
  out.reserve(512);
  if (auto st = WriteCanonicalObject(members, out); !st) return base::Fail(st.error());
  return out;
}

base::Status CanonicalRowTo(const Row& r, std::string& out) {
  // Written straight through, once per row: the names are fixed, distinct, plain ASCII and
  // written in canonical order, so they need no sorting, duplicate check or escaping; the
  // time needs no escaping either. The members are those of RowMembers.
  auto text = [&out](std::string_view name, std::string_view value) {
    out.append(name);
    base::json::AppendString(out, value);
  };
  auto raw = [&out](std::string_view name, std::string_view value) {
    out.append(name);
    return AppendMemberValue(out, {{}, Member::Kind::kRaw, RawOrNull(value)});
  };
  out.clear();
  text("{\"action\":", r.Action);
  text(",\"actor\":", r.Actor);
  if (auto st = raw(",\"after\":", r.After); !st) return st;
  if (auto st = raw(",\"before\":", r.Before); !st) return st;
  out.append(",\"created_at\":\"");
  AppendTime(out, r.CreatedAt);
  out.push_back('"');
  text(",\"entity_id\":", r.EntityID);
  text(",\"entity_type\":", r.EntityType);
  text(",\"error\":", r.Error);
  text(",\"id\":", r.ID);
  if (auto st = raw(",\"metadata\":", r.Metadata); !st) return st;
  text(",\"result\":", r.Result);
  out.push_back('}');
  return base::Ok();
}

base::Result<std::string> CanonicalRow(const Row& r) {
  std::string out;
  out.reserve(512);
  if (auto st = CanonicalRowTo(r, out); !st) return base::Fail(st.error());
  return out;
}

base::Result<std::string> StoredRow(const Row& r) {
  using K = Member::Kind;
  std::string created_at = FormatTime(r.CreatedAt);
  Member m[15];
  RowMembers(r, created_at, m);
  m[11] = {"prev_hash", K::kText, r.PrevHash};
  m[12] = {"hash", K::kText, r.Hash};
  m[13] = {"key_version", K::kNumber, {}, r.KeyVersion};
  m[14] = {"canon_version", K::kNumber, {}, r.CanonVersion};
  return CanonicalObject(m);
}

}  // namespace av::audit
