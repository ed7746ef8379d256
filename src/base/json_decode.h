// Lenient decoding of JSON objects into records, declared as tables of fields.
//
// The rules are those the archive records and row metadata are read with:
//   - members that the table does not name are skipped (their syntax is still checked);
//   - a missing member, or a member whose value is null, leaves its field as it was, so a
//     record decoded fresh keeps the empty text or 0;
//   - a member matches the field of exactly its name; failing that, a field whose name is
//     equal to it with letter case ignored (ASCII letters, plus U+017F and U+212A, which fold
//     to s and k);
//   - when several members fill one field, the last one in the document wins;
//   - a text field takes only a string, an integer field only a number written without
//     fraction or exponent that fits in 64 bits, a raw field any value (kept as its exact
//     text, null included).
//
// A record type declares its table once, e.g.
//
//   constexpr base::json::Field<FileDigest> kFileDigestFields[] = {
//       base::json::IntField("bytes", &FileDigest::bytes),
//       base::json::TextField("sha256", &FileDigest::sha256),
//   };
//   base::Status s = base::json::Decode(text, kFileDigestFields, digest);
//
// Errors name the field and what was wrong, e.g. `member "row_count": expected an integer,
// found a string`; errors inside nested records are prefixed with each enclosing member
// (`member "files": member "rows.jsonl": member "bytes": ...`) or array position
// (`element 2: ...`). Syntax errors are the reader's own (see json.h).
#ifndef AUDIT_VERIFY_BASE_JSON_DECODE_H_
#define AUDIT_VERIFY_BASE_JSON_DECODE_H_

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace av::base::json {

// One field of a record type T: the member name it is read from and where it goes.
template <class T>
struct Field {
  enum class Kind : uint8_t { kText, kInt, kRaw, kCustom };
  std::string_view name;
  Kind kind = Kind::kText;
  std::string T::* text = nullptr;  // kText and kRaw
  int64_t T::* integer = nullptr;   // kInt
  // kCustom: reads the member's value (the reader stands before it) into the record. Use the
  // helpers below (DecodeRecord, DecodeList, DecodeMap, DecodeText, ...) to write one.
  Status (*custom)(Reader& reader, T& record) = nullptr;
};

// A text field: takes a JSON string.
template <class T>
constexpr Field<T> TextField(std::string_view name, std::string T::* member) {
  Field<T> f{name, Field<T>::Kind::kText};
  f.text = member;
  return f;
}

// A 64-bit integer field: takes a JSON number written as a whole number in range.
template <class T>
constexpr Field<T> IntField(std::string_view name, int64_t T::* member) {
  Field<T> f{name, Field<T>::Kind::kInt};
  f.integer = member;
  return f;
}

// A raw field: keeps the member's value as its exact text in the input, whatever it is
// (a null member is kept as "null").
template <class T>
constexpr Field<T> RawField(std::string_view name, std::string T::* member) {
  Field<T> f{name, Field<T>::Kind::kRaw};
  f.text = member;
  return f;
}

// A field read by a function of the record's own, for nested records, lists and maps.
template <class T>
constexpr Field<T> CustomField(std::string_view name, Status (*decode)(Reader&, T&)) {
  Field<T> f{name, Field<T>::Kind::kCustom};
  f.custom = decode;
  return f;
}

// Reads a JSON string into `out`; null leaves it unchanged. Fails with "expected a string,
// found a number" (or an array, an object, a boolean) or with the reader's error.
Status DecodeText(Reader& reader, std::string& out);

// Reads a JSON number that is a whole number within 64 bits into `out`; null leaves it
// unchanged. Fails with "expected an integer, found a string" (etc.), with
// "number 1.5 is not a 64-bit integer", or with the reader's error.
Status DecodeInt(Reader& reader, int64_t& out);

// Reads any JSON value and stores its exact text in `out` (null is stored as "null").
// Fails with the reader's error.
Status DecodeRaw(Reader& reader, std::string& out);

// True when `member` names the field `field` with letter case ignored in the way described
// at the top of this file.
bool FoldEqual(std::string_view member, std::string_view field);

namespace internal {

// Reads the start of an object. Returns true when an object was opened, false when the value
// was null (which is consumed); fails with "expected an object, found ..." otherwise.
Result<bool> BeginObject(Reader& reader);

// Reads the start of an array: true for an array, false for null, or an error.
Result<bool> BeginArray(Reader& reader);

// Reads the name of the next member (the reader stands inside an object and More() was
// true).
Result<std::string_view> MemberName(Reader& reader);

// Reads the closing delimiter of the object or array being read.
Status End(Reader& reader);

// Completes a top-level decode: the input must hold nothing more than white space.
Status ExpectEnd(Reader& reader);

// Returns the failure of a top-level decode of an input of `input_size` bytes: the reader's
// end-of-input condition, which only an input without a value gives there, becomes
// NoValueError; other errors pass.
std::unexpected<Error> AtStart(const Error& e, size_t input_size);

// Prefixes errors of one member's value with `member "name": `.
Error InMember(std::string_view name, const Error& e);

// Prefixes errors of one array element with `element N: `.
Error InElement(size_t index, const Error& e);

}  // namespace internal

// Reads the next value into `record`: an object's members go to the fields of the table,
// null leaves the record unchanged, anything else fails with "expected an object, found ...".
template <class T>
Status DecodeRecord(Reader& reader, std::span<const Field<std::type_identity_t<T>>> fields,
                    T& record) {
  auto open = internal::BeginObject(reader);
  if (!open) return base::Fail(open.error());
  if (!*open) return Ok();
  while (reader.More()) {
    auto name = internal::MemberName(reader);
    if (!name) return base::Fail(name.error());
    const Field<T>* field = nullptr;
    for (const Field<T>& f : fields) {
      if (f.name == *name) {
        field = &f;
        break;
      }
    }
    if (field == nullptr) {
      for (const Field<T>& f : fields) {
        if (FoldEqual(*name, f.name)) {
          field = &f;
          break;
        }
      }
    }
    if (field == nullptr) {
      if (auto s = reader.Skip(); !s) return s;
      continue;
    }
    Status s;
    switch (field->kind) {
      case Field<T>::Kind::kText: s = DecodeText(reader, record.*(field->text)); break;
      case Field<T>::Kind::kInt: s = DecodeInt(reader, record.*(field->integer)); break;
      case Field<T>::Kind::kRaw: s = DecodeRaw(reader, record.*(field->text)); break;
      case Field<T>::Kind::kCustom: s = field->custom(reader, record); break;
    }
    if (!s) return base::Fail(internal::InMember(field->name, s.error()));
  }
  return internal::End(reader);
}

// Reads the next value into `list`: an array replaces the list by its elements, each
// decoded into a fresh E; null empties the list; anything else fails.
template <class E>
Status DecodeList(Reader& reader, std::span<const Field<std::type_identity_t<E>>> fields,
                  std::vector<E>& list) {
  auto open = internal::BeginArray(reader);
  if (!open) return base::Fail(open.error());
  list.clear();
  if (!*open) return Ok();
  while (reader.More()) {
    E element{};
    if (auto s = DecodeRecord(reader, fields, element); !s) {
      return base::Fail(internal::InElement(list.size(), s.error()));
    }
    list.push_back(std::move(element));
  }
  return internal::End(reader);
}

// Reads the next value into `map`: each member of an object is decoded into a fresh E and
// stored under its name (replacing an entry of that name; the map is created when absent,
// and entries it held before are kept); null resets the map to absent; anything else fails.
template <class E>
Status DecodeMap(Reader& reader, std::span<const Field<std::type_identity_t<E>>> fields,
                 std::optional<std::map<std::string, E>>& map) {
  auto open = internal::BeginObject(reader);
  if (!open) return base::Fail(open.error());
  if (!*open) {
    map.reset();
    return Ok();
  }
  if (!map) map.emplace();
  while (reader.More()) {
    auto name = internal::MemberName(reader);
    if (!name) return base::Fail(name.error());
    std::string key(*name);
    E element{};
    if (auto s = DecodeRecord(reader, fields, element); !s) {
      return base::Fail(internal::InMember(key, s.error()));
    }
    (*map)[std::move(key)] = std::move(element);
  }
  return internal::End(reader);
}

// Decodes the whole of `text`, one JSON value with optional white space around it, into
// `record` as DecodeRecord does. Fails on an empty text ("unexpected end of JSON input"),
// on a syntax error anywhere, on anything after the value, and on the field errors above.
template <class T>
Status Decode(std::string_view text, std::span<const Field<std::type_identity_t<T>>> fields,
              T& record) {
  Reader reader(text);
  if (auto s = DecodeRecord(reader, fields, record); !s) {
    return internal::AtStart(s.error(), text.size());
  }
  return internal::ExpectEnd(reader);
}

}  // namespace av::base::json

#endif  // AUDIT_VERIFY_BASE_JSON_DECODE_H_
