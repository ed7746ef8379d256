/*
 * Converts result columns, as the server sent them in text or binary form, into the typed
 * destinations a Dest variant points at. ScanResult walks one row and hands each column to
 * ScanColumn, which reads textual values straight into string views and sends everything else
 * through ScanConverted to ScanOne. ScanOne picks the conversion from the destination's
 * alternative: AsText, AsView, AsInteger, AsTimestamp or the bool rule. A view points either into
 * the result's own value or into that column's scratch string, so it lasts only while both do and
 * until the next scan rewrites that scratch. ParseTimestamp reads text-format timestamps.
 */
#include "pgdb/scan.h"

#include <charconv>
#include <cstring>
#include <limits>

#include <fmt/format.h>

#include "base/civil_time.h"
#include "base/hex.h"

namespace av::pgdb {
namespace {

// Type identifiers of the server's built-in types that Scan converts.
constexpr Oid kBool = 16, kBytea = 17, kChar = 18, kName = 19, kInt8 = 20, kInt2 = 21, kInt4 = 23,
              kText = 25, kJSON = 114, kUnknown = 705, kBpchar = 1042, kVarchar = 1043,
              kTimestamp = 1114, kTimestampTZ = 1184, kUUID = 2950, kJSONB = 3802;

// Microseconds from 1970-01-01 to 2000-01-01, the server's epoch for binary timestamps.
constexpr int64_t kServerEpochMicros = 946684800LL * 1000000;

// Reads n bytes as an unsigned big-endian number, the wire order of binary integers; for example,
// bytes 01 02 give 258. Callers cast to the signed width to recover negative values.
uint64_t BigEndian(const char* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; i++) v = (v << 8) | static_cast<unsigned char>(p[i]);
  return v;
}

// Names a type in error texts; types without a case here, such as varchar or name, show as their
// number, for example "type OID 1043".
std::string TypeName(Oid oid) {
  switch (oid) {
    case kBool: return "bool";
    case kBytea: return "bytea";
    case kInt8: return "int8";
    case kInt2: return "int2";
    case kInt4: return "int4";
    case kText: return "text";
    case kJSON: return "json";
    case kJSONB: return "jsonb";
    case kTimestamp: return "timestamp";
    case kTimestampTZ: return "timestamptz";
    case kUUID: return "uuid";
    default: return fmt::format("type OID {}", oid);
  }
}

// Types whose binary form is the same bytes as their text, so either format reads as text. jsonb
// is absent because its binary form starts with a version byte.
bool IsTextual(Oid oid) {
  return oid == kText || oid == kVarchar || oid == kBpchar || oid == kName || oid == kChar ||
         oid == kUnknown || oid == kJSON;
}

// A column's value as text, whatever the wire format: textual types as sent, binary jsonb
// without its version byte, binary uuids and integers written out.
base::Status AsText(Oid oid, bool binary, const char* v, int len, std::string& out) {
  // In text format every type is already text, so the value is copied as sent whatever its type.
  if (!binary || IsTextual(oid)) {
    out.assign(v, len);
    return base::Ok();
  }
  // Only version 1 is accepted; any other version byte falls through to the failure at the end.
  if (oid == kJSONB && len >= 1 && v[0] == 1) {
    out.assign(v + 1, len - 1);
    return base::Ok();
  }
  // The 16 bytes become the 8-4-4-4-12 form: a dash goes before bytes 4, 6, 8 and 10, which is
  // after hex digits 8, 12, 16 and 20.
  if (oid == kUUID && len == 16) {
    out.clear();
    for (int i = 0; i < 16; i++) {
      if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
      unsigned char b = static_cast<unsigned char>(v[i]);
      out.push_back(base::kHexDigits[b >> 4]);
      out.push_back(base::kHexDigits[b & 15]);
    }
    return base::Ok();
  }
  // The length must match the type's width. Casting to the narrow signed type sign-extends: int2
  // bytes FF FE give u = 65534, then -2, written as "-2".
  if ((oid == kInt2 && len == 2) || (oid == kInt4 && len == 4) || (oid == kInt8 && len == 8)) {
    uint64_t u = BigEndian(v, len);
    int64_t n = len == 2   ? static_cast<int16_t>(u)
                : len == 4 ? static_cast<int32_t>(u)
                           : static_cast<int64_t>(u);
    out = std::to_string(n);
    return base::Ok();
  }
  return base::Fail(fmt::format("cannot scan {} into a text", TypeName(oid)));
}

// A column's value as text, as AsText gives it, without a copy where the wire form is the
// text itself (textual types; binary jsonb after its version byte); other values are written
// into `scratch`.
base::Result<std::string_view> AsView(Oid oid, bool binary, const char* v, int len,
                                      std::string& scratch) {
  // Uses the same shortcuts as AsText but returns views into v. Only other types are written into
  // scratch, and the view then points at scratch, so scratch must outlive it.
  if (!binary || IsTextual(oid)) return std::string_view(v, len);
  if (oid == kJSONB && len >= 1 && v[0] == 1) return std::string_view(v + 1, len - 1);
  if (auto st = AsText(oid, binary, v, len, scratch); !st) return base::Fail(st.error());
  return std::string_view(scratch);
}

// Binary values follow the same width rule as AsText.
base::Result<int64_t> AsInteger(Oid oid, bool binary, const char* v, int len) {
  if (binary) {
    if ((oid == kInt2 && len == 2) || (oid == kInt4 && len == 4) || (oid == kInt8 && len == 8)) {
      uint64_t u = BigEndian(v, len);
      return len == 2   ? static_cast<int16_t>(u)
             : len == 4 ? static_cast<int32_t>(u)
                        : static_cast<int64_t>(u);
    }
    return base::Fail(fmt::format("cannot scan {} into an integer", TypeName(oid)));
  }
  int64_t n = 0;
  // from_chars must consume the whole value, so "12 ", an empty value, a leading '+' and
  // "9223372036854775808" all fail.
  auto [end, ec] = std::from_chars(v, v + len, n);
  if (ec != std::errc() || end != v + len) {
    return base::Fail(fmt::format("cannot scan {} {:?} into an integer", TypeName(oid),
                                  std::string_view(v, len)));
  }
  return n;
}

base::Result<Timestamp> AsTimestamp(Oid oid, bool binary, const char* v, int len) {
  // Only the two timestamp types convert; a text column holding a timestamp is refused even when
  // its text would parse.
  if (oid != kTimestampTZ && oid != kTimestamp) {
    return base::Fail(fmt::format("cannot scan {} into a timestamp", TypeName(oid)));
  }
  if (!binary) return ParseTimestamp(std::string_view(v, len));
  if (len != 8) return base::Fail("invalid binary timestamp");
  // Binary timestamps are signed microseconds since 2000-01-01. The two int64 extremes are the
  // values this code treats as infinity.
  int64_t micros = static_cast<int64_t>(BigEndian(v, 8));
  if (micros == std::numeric_limits<int64_t>::max() ||
      micros == std::numeric_limits<int64_t>::min()) {
    return base::Fail("cannot scan an infinite timestamp");
  }
  // The server's range reaches about 30 years past what microseconds since 1970 hold in
  // 64 bits; such instants are refused, as their text form is, never wrapped.
  int64_t unix_micros;
  // For example, 0 becomes 946684800000000, which is 2000-01-01T00:00:00Z.
  if (__builtin_add_overflow(micros, kServerEpochMicros, &unix_micros)) {
    return base::Fail("timestamp out of range");
  }
  return Timestamp(std::chrono::microseconds(unix_micros));
}

// Nullable destinations take NULL as a reset; every other destination refuses it.
base::Status ScanOne(Oid oid, bool binary, bool is_null, const char* v, int len, const Dest& dest,
                     std::string& scratch) {
  if (auto* p = std::get_if<std::optional<std::string_view>*>(&dest)) {
    if (is_null) {
      (*p)->reset();
      return base::Ok();
    }
    auto view = AsView(oid, binary, v, len, scratch);
    if (!view) return base::Fail(view.error());
    **p = *view;
    return base::Ok();
  }
  if (auto* p = std::get_if<std::optional<std::string>*>(&dest)) {
    if (is_null) {
      (*p)->reset();
      return base::Ok();
    }
    // A string already held is kept, so AsText's assign can reuse its buffer.
    if (!(*p)->has_value()) (*p)->emplace();
    return AsText(oid, binary, v, len, **(*p));
  }
  if (is_null) return base::Fail("cannot scan NULL into a non-nullable destination");
  if (auto* p = std::get_if<std::string*>(&dest)) return AsText(oid, binary, v, len, **p);
  if (auto* p = std::get_if<std::string_view*>(&dest)) {
    auto view = AsView(oid, binary, v, len, scratch);
    if (!view) return base::Fail(view.error());
    **p = *view;
    return base::Ok();
  }
  if (auto* p = std::get_if<int64_t*>(&dest)) {
    auto n = AsInteger(oid, binary, v, len);
    if (!n) return base::Fail(n.error());
    **p = *n;
    return base::Ok();
  }
  if (auto* p = std::get_if<int32_t*>(&dest)) {
    auto n = AsInteger(oid, binary, v, len);
    if (!n) return base::Fail(n.error());
    // For example, int8 3000000000 fails with "3000000000 is out of range for a 32-bit integer".
    if (*n < std::numeric_limits<int32_t>::min() || *n > std::numeric_limits<int32_t>::max()) {
      return base::Fail(fmt::format("{} is out of range for a 32-bit integer", *n));
    }
    **p = static_cast<int32_t>(*n);
    return base::Ok();
  }
  if (auto* p = std::get_if<Timestamp*>(&dest)) {
    auto t = AsTimestamp(oid, binary, v, len);
    if (!t) return base::Fail(t.error());
    **p = *t;
    return base::Ok();
  }
  if (auto* p = std::get_if<bool*>(&dest)) {
    if (oid != kBool) return base::Fail(fmt::format("cannot scan {} into a bool", TypeName(oid)));
    **p = binary ? (len == 1 && v[0] != 0) : (len == 1 && v[0] == 't');
    return base::Ok();
  }
  return base::Fail("unsupported destination");
}

// The failure to scan column `index`, named `name`, for `reason`.
base::Error ColumnError(int index, const char* name, const base::Error& reason) {
  return base::Error(fmt::format("can't scan into dest[{}] ({}): {}", index, name, reason.text()));
}

// ScanColumn for every value other than a text read into a view. Kept out of line so that
// the common case stays a short function.
[[gnu::noinline]] base::Status ScanConverted(int index, const char* name, Oid type, bool binary,
                                             const char* value, int len, const Dest& dest,
                                             std::string& scratch) {
  // A NULL passes length 0, so no converter reads a length for a null pointer.
  const bool is_null = value == nullptr;
  auto st = ScanOne(type, binary, is_null, value, is_null ? 0 : len, dest, scratch);
  if (!st) return base::Fail(ColumnError(index, name, st.error()));
  return base::Ok();
}

// Reads exactly `n` decimal digits at `s[*i]`, advancing *i.
bool Digits(std::string_view s, size_t* i, int n, int64_t* out) {
  // Fails when fewer than n characters remain or one is not a digit; *i moves only on success.
  if (*i + n > s.size()) return false;
  int64_t v = 0;
  for (int k = 0; k < n; k++) {
    char c = s[*i + k];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  *i += n;
  *out = v;
  return true;
}

}  // namespace

// 0000-01-01T00:00:00Z, and the last whole second whose microseconds fit in 64 bits.
constexpr int64_t kYearZeroSeconds = -62167219200;
// max / 1000000 is 9223372036854, and 9223372036854 * 1000000 + 999999 would overflow. One second
// less, 9223372036853999999, still fits.
constexpr int64_t kLastSecond = std::numeric_limits<int64_t>::max() / 1000000 - 1;

base::Result<Timestamp> ParseTimestamp(std::string_view s) {
  auto bad = [&] { return base::Fail(fmt::format("cannot parse timestamp {:?}", s)); };
  size_t i = 0;
  // The year has at least four digits.
  size_t year_end = i;
  while (year_end < s.size() && s[year_end] >= '0' && s[year_end] <= '9') year_end++;
  // Digits are counted first so that Digits reads the whole year at once; "12025-01-01 ..." has a
  // five-digit year.
  if (year_end - i < 4 || year_end - i > 7) return bad();
  int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!Digits(s, &i, static_cast<int>(year_end - i), &year)) return bad();
  if (i >= s.size() || s[i++] != '-' || !Digits(s, &i, 2, &month)) return bad();
  if (i >= s.size() || s[i++] != '-' || !Digits(s, &i, 2, &day)) return bad();
  // A space, as the server writes it, or 'T' separates date and time.
  if (i >= s.size() || (s[i] != ' ' && s[i] != 'T')) return bad();
  i++;
  if (!Digits(s, &i, 2, &hour)) return bad();
  if (i >= s.size() || s[i++] != ':' || !Digits(s, &i, 2, &minute)) return bad();
  if (i >= s.size() || s[i++] != ':' || !Digits(s, &i, 2, &second)) return bad();
  int64_t micros = 0;
  // Any number of fraction digits is allowed; the first six are kept, then scaled. ".5" gives
  // 500000, and ".1234567" gives 123456.
  if (i < s.size() && s[i] == '.') {
    i++;
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (n < 6) micros = micros * 10 + (s[i] - '0');
      n++;
      i++;
    }
    if (n == 0) return bad();
    for (; n < 6; n++) micros *= 10;
  }
  int64_t offset = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    i++;
    int64_t oh = 0, om = 0, os = 0;
    if (!Digits(s, &i, 2, &oh)) return bad();
    if (i < s.size() && s[i] == ':') {
      i++;
      if (!Digits(s, &i, 2, &om)) return bad();
      if (i < s.size() && s[i] == ':') {
        i++;
        if (!Digits(s, &i, 2, &os)) return bad();
      }
    }
    // "+05:30" gives 19800 and "-08" gives -28800; the offset is subtracted below to reach UTC.
    offset = sign * (oh * 3600 + om * 60 + os);
  }
  if (i != s.size()) return bad();  // BC dates, "infinity" and the like
  // Hour 24 and second 60 pass here and roll into the next day or minute through the sum below.
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 24 || minute > 59 || second > 60) {
    return bad();
  }
  const base::CivilDate date{year, static_cast<int>(month), static_cast<int>(day)};
  const int64_t days = base::DaysFromCivil(date);
  // The round trip refuses days past the month's end, such as 2023-02-29.
  if (base::CivilFromDays(days) != date) return bad();  // e.g. February 30
  // "2000-01-01 00:00:00+01" gives days 10957 and secs 946684800 - 3600 = 946681200.
  const int64_t secs = days * 86400 + hour * 3600 + minute * 60 + second - offset;
  // Instants before year 0 never come from the server (it writes them as BC, refused
  // above), and years near the top of its range do not fit the microsecond clock.
  if (secs < kYearZeroSeconds || secs > kLastSecond) return bad();
  return Timestamp(std::chrono::microseconds(secs * 1000000 + micros));
}

base::Status ScanColumn(int index, const char* name, Oid type, bool binary, const char* value,
                        int len, const Dest& dest, std::string& scratch) {
  const bool is_null = value == nullptr;
  // Most columns are texts read into views, as ScanOne would give them, without its round of
  // checks.
  if (!binary || IsTextual(type)) {
    // The fast path gives the same result as ScanOne for these cases, without its chain of checks.
    if (auto* p = std::get_if<std::optional<std::string_view>*>(&dest)) {
      if (is_null) {
        (*p)->reset();
      } else {
        **p = std::string_view(value, len);
      }
      return base::Ok();
    }
    // Only a non-null value is taken here; a NULL into a plain view goes to ScanConverted, which
    // fails and names the column.
    if (auto* p = std::get_if<std::string_view*>(&dest); p != nullptr && !is_null) {
      **p = std::string_view(value, len);
      return base::Ok();
    }
  }
  return ScanConverted(index, name, type, binary, value, len, dest, scratch);
}

base::Error ColumnCountError(size_t columns, size_t dests) {
  return base::Error(
      fmt::format("number of field descriptions must equal number of destinations, got {} and {}",
                  columns, dests));
}

base::Status ScanResult(const PGresult* res, int row, std::span<const Dest> dests,
                        std::vector<std::string>& scratch) {
  int n = PQnfields(res);
  // The counts are checked before any destination is written.
  if (static_cast<size_t>(n) != dests.size()) return base::Fail(ColumnCountError(n, dests.size()));
  // Each destination gets one scratch string. Strings already present keep their buffers across
  // rows.
  if (scratch.size() != dests.size()) scratch.resize(dests.size());
  for (int c = 0; c < n; c++) {
    // libpq gives NULL as an empty value, so the null flag decides, and ScanColumn is told by a
    // null pointer. PQfformat 1 means binary.
    const bool is_null = PQgetisnull(res, row, c);
    if (auto st = ScanColumn(c, PQfname(res, c), PQftype(res, c), PQfformat(res, c) == 1,
                             is_null ? nullptr : PQgetvalue(res, row, c),
                             is_null ? 0 : PQgetlength(res, row, c), dests[c], scratch[c]);
        !st) {
      // Stops at the first failing column; destinations before it keep their new values.
      return st;
    }
  }
  return base::Ok();
}

}  // namespace av::pgdb
