#include "audit/canon.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <numeric>
#include <unordered_set>
#include <vector>

#include "audit/number_text.h"
#include "base/hex.h"
#include "base/json.h"
#include "base/json_grammar.h"
#include "base/string_room.h"
#include "base/text.h"

namespace audit {
namespace {

using base::json::TokenKind;

// Writes the canonical text of the finite, non-zero `x` into `buf` and returns its length.
size_t WriteFinite(double x, char* buf) {
  char sci[kNumberText];
  // The shortest round-trip digits, as d.ddde±x.
  auto res = std::to_chars(sci, sci + sizeof sci, std::fabs(x), std::chars_format::scientific);
  const char* e = std::find(sci, res.ptr, 'e');
  char digits[24];
  int k = 0;
  for (const char* p = sci; p < e; p++) {
    if (*p != '.') digits[k++] = *p;
  }
  int exp10 = 0;
  std::from_chars(e[1] == '+' ? e + 2 : e + 1, res.ptr, exp10);
  // x = 0.d1d2...dk * 10^n, as ECMAScript's Number::toString states it.
  return WriteDigits(x < 0, digits, k, exp10 + 1, buf);
}

// True when a number literal that does not fit a double is too large rather than too small:
// its decimal exponent (position of the first significant digit plus the written exponent)
// is positive. Only called for literals that the JSON grammar accepted.
bool Overflows(std::string_view lit) {
  size_t i = lit[0] == '-' ? 1 : 0;
  const size_t e = lit.find_first_of("eE");
  const std::string_view mantissa = lit.substr(i, e == std::string_view::npos ? e : e - i);
  const size_t point = mantissa.find('.');
  const std::string_view whole = mantissa.substr(0, point);
  int64_t lead;
  if (whole != "0") {
    lead = static_cast<int64_t>(whole.size()) - 1;
  } else {
    const std::string_view frac =
        point == std::string_view::npos ? std::string_view() : mantissa.substr(point + 1);
    const size_t nz = frac.find_first_not_of('0');
    lead = -static_cast<int64_t>(nz == std::string_view::npos ? frac.size() : nz) - 1;
  }
  int64_t exp = 0;
  if (e != std::string_view::npos) {
    size_t j = e + 1;
    const bool neg = lit[j] == '-';
    if (lit[j] == '+' || lit[j] == '-') j++;
    for (; j < lit.size(); j++) {
      exp = std::min<int64_t>(exp * 10 + (lit[j] - '0'), int64_t{1} << 40);
    }
    if (neg) exp = -exp;
  }
  return lead + exp > 0;
}

// The double nearest to a JSON number literal. Literals beyond the largest double fail with
// "value out of range"; literals too small for a double give zero of their sign.
base::Result<double> ParseNumber(std::string_view lit) {
  double d = 0;
  auto [end, ec] = std::from_chars(lit.data(), lit.data() + lit.size(), d);
  if (ec == std::errc() && end == lit.data() + lit.size()) return d;
  if (ec == std::errc::result_out_of_range) {
    if (Overflows(lit)) return base::Fail("value out of range");
    return lit[0] == '-' ? -0.0 : 0.0;
  }
  return base::Fail("invalid syntax");
}

// The shortest text of the double nearest to the number literal `lit`, written into `buf`;
// "0" for zero of either sign. Empty when the literal is beyond the largest double.
std::string_view ShortestNumber(std::string_view lit, char (&buf)[kNumberText]) {
  auto d = ParseNumber(lit);
  if (!d) return {};
  if (*d == 0) return "0";
  return std::string_view(buf, WriteFinite(*d, buf));
}

// The canonical text of the number literal `lit`, one that ScanNumber read completely;
// `scan` is what ScanNumber found in it. Whole numbers of up to 15 digits are
// exact doubles and stand as they are, but for "-0"; most other literals are decided from
// their digits, and the rest are written as the shortest text of their double, into `buf`.
// Empty when the literal is beyond the largest double. Kept small so that it inlines: short
// whole numbers are the common case.
inline std::string_view CanonicalNumber(std::string_view lit, const base::json::NumberScan& scan,
                                        char (&buf)[kNumberText]) {
  if (scan.whole() && lit.size() <= 15 + static_cast<size_t>(lit[0] == '-')) {
    if (lit.size() == 2 && lit[0] == '-' && lit[1] == '0') return "0";
    return lit;
  }
  if (const std::string_view decided = DecidedNumber(lit, scan, buf); !decided.empty()) {
    return decided;
  }
  return ShortestNumber(lit, buf);
}

// The position of a code point in UTF-16 code-unit order: characters beyond the Basic
// Multilingual Plane are written as surrogates (U+D800 to U+DFFF), so they sort after
// U+D7FF and before U+E000.
uint32_t Utf16Rank(char32_t c) {
  if (c < 0xD800) return c;
  if (c < 0x10000) return c + 0x100000;
  return c - 0x10000 + 0xD800;
}

// The next character of a text; advances `p`, which is before `end`. With kEscaped the
// text is a canonical string body and an escape stands for the character it writes;
// otherwise it is UTF-8 text and every byte stands for itself.
template <bool kEscaped>
char32_t NextChar(const char*& p, const char* end) {
  const auto b = static_cast<unsigned char>(*p);
  if (!kEscaped || b != '\\') {
    if (b < 0x80) {
      p++;
      return b;
    }
    size_t len;
    const char32_t c = base::DecodeRune(std::string_view(p, static_cast<size_t>(end - p)), &len);
    p += len;
    return c;
  }
  const char e = p[1];
  p += 2;
  switch (e) {
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'u': {
      // Canonical bodies escape only controls, as \u00xx.
      const char32_t c =
          static_cast<char32_t>(base::HexDigitValue(p[2]) * 16 + base::HexDigitValue(p[3]));
      p += 4;
      return c;
    }
    default: return static_cast<unsigned char>(e);  // '"' or '\\'
  }
}

// True when text `a` sorts strictly before `b` by UTF-16 code units. With kEscaped both are
// canonical string bodies (see NextChar), otherwise valid UTF-8 texts.
template <bool kEscaped>
bool UnitsLess(const char* a, size_t alen, const char* b, size_t blen) {
  // Plain ASCII stands for itself and orders like its bytes; decode from the first byte that
  // is not plain on both sides.
  const size_t n = std::min(alen, blen);
  size_t i = 0;
  while (i < n && a[i] == b[i] && base::json::IsPlainStringByte(a[i])) i++;
  if (i == n) return alen < blen;
  const auto ai = static_cast<unsigned char>(a[i]);
  const auto bi = static_cast<unsigned char>(b[i]);
  if (ai != bi && base::json::kPlainStringByte[ai] && base::json::kPlainStringByte[bi]) {
    return ai < bi;
  }
  const char* const aend = a + alen;
  const char* const bend = b + blen;
  a += i;
  b += i;
  while (a < aend && b < bend) {
    const char32_t ca = NextChar<kEscaped>(a, aend);
    const char32_t cb = NextChar<kEscaped>(b, bend);
    if (ca != cb) return Utf16Rank(ca) < Utf16Rank(cb);
  }
  return a == aend && b < bend;
}

// The string writer: `s` in double quotes with the minimal escapes. Fails on invalid UTF-8.
base::Status WriteString(std::string& out, std::string_view s) {
  if (!base::ValidUTF8(s)) return base::Fail("jcs: string is not valid UTF-8");
  base::json::AppendString(out, s);
  return base::Ok();
}

// Canonicalize without recursion: one output buffer, and one frame per open array or
// object. An object's members are written in document order as `"name":value`; when the
// object closes they are reordered in place if they are not already sorted.
class Canonicalizer {
 public:
  explicit Canonicalizer(std::string_view data) : reader_(data) { out_.reserve(data.size()); }

  base::Result<std::string> Run();

 private:
  struct Member {
    std::string key;
    size_t begin = 0;  // of `"name":value` in out_
    size_t end = 0;
  };
  struct Frame {
    bool object = false;
    size_t start = 0;  // of the opening delimiter in out_
    size_t count = 0;
    std::vector<Member> members;
    std::unordered_set<std::string> seen;  // member names, once an object grows large
  };

  // Objects with fewer members than this look for duplicates by a linear scan.
  static constexpr size_t kScanLimit = 32;

  base::Status WriteValue(const base::json::Token& t, bool* opened);
  base::Status BeginMember(Frame& f);
  bool Duplicate(Frame& f, std::string_view name);
  void SortMembers(Frame& f);

  base::json::Reader reader_;
  std::string out_;
  std::vector<Frame> frames_;  // frames_[0, depth_) are open; the rest keep their capacity
  size_t depth_ = 0;
  std::string scratch_;
};

base::Result<std::string> Canonicalizer::Run() {
  while (true) {
    // The value step: the reader stands before a value.
    auto t = reader_.Next();
    if (!t) return base::Fail(t.error().Wrap("jcs"));
    bool opened = false;
    if (auto s = WriteValue(*t, &opened); !s) return std::unexpected(s.error());
    // Continue in the innermost open container until the next value is due.
    while (true) {
      if (depth_ == 0) {
        auto end = reader_.Next();
        if (!end && end.error().Is(base::json::kEOF)) return std::move(out_);
        return base::Fail("jcs: trailing data after JSON value");
      }
      Frame& f = frames_[depth_ - 1];
      if (!opened && f.object) f.members.back().end = out_.size();
      opened = false;
      if (reader_.More()) {
        if (f.count++ > 0) out_.push_back(',');
        if (f.object) {
          if (auto s = BeginMember(f); !s) return std::unexpected(s.error());
        }
        break;
      }
      if (auto close = reader_.Next(); !close) return base::Fail(close.error().Wrap("jcs"));
      if (f.object) SortMembers(f);
      out_.push_back(f.object ? '}' : ']');
      depth_--;
    }
  }
}

base::Status Canonicalizer::WriteValue(const base::json::Token& t, bool* opened) {
  switch (t.kind) {
    case TokenKind::kNull: out_ += "null"; return base::Ok();
    case TokenKind::kTrue: out_ += "true"; return base::Ok();
    case TokenKind::kFalse: out_ += "false"; return base::Ok();
    case TokenKind::kNumber: {
      auto d = ParseNumber(t.text);
      if (!d) return base::Fail("jcs: number " + base::Quote(t.text) + ": " + d.error().text());
      if (*d == 0) {
        out_.push_back('0');
        return base::Ok();
      }
      char buf[kNumberText];
      out_.append(buf, WriteFinite(*d, buf));
      return base::Ok();
    }
    case TokenKind::kString: return WriteString(out_, t.text);
    case TokenKind::kBeginArray:
    case TokenKind::kBeginObject: {
      if (depth_ == frames_.size()) frames_.emplace_back();
      Frame& f = frames_[depth_++];
      f.object = t.kind == TokenKind::kBeginObject;
      f.start = out_.size();
      f.count = 0;
      f.members.clear();
      f.seen.clear();
      out_.push_back(f.object ? '{' : '[');
      *opened = true;
      return base::Ok();
    }
    case TokenKind::kEndArray:
    case TokenKind::kEndObject: break;
  }
  return base::Fail("jcs: unexpected delimiter " +
                    base::QuoteRune(t.kind == TokenKind::kEndArray ? ']' : '}'));
}

// Reads a member name, refuses a duplicate, and writes `"name":`.
base::Status Canonicalizer::BeginMember(Frame& f) {
  auto name = reader_.Next();
  if (!name) return base::Fail(name.error().Wrap("jcs"));
  if (name->kind != TokenKind::kString) {
    return base::Fail("jcs: object key is " + std::string(base::json::KindName(name->kind)));
  }
  if (Duplicate(f, name->text)) {
    return base::Fail("jcs: duplicate object member " + base::Quote(name->text));
  }
  const size_t begin = out_.size();
  if (auto s = WriteString(out_, name->text); !s) return s;
  out_.push_back(':');
  f.members.push_back({std::string(name->text), begin, 0});
  return base::Ok();
}

bool Canonicalizer::Duplicate(Frame& f, std::string_view name) {
  if (f.members.size() < kScanLimit) {
    for (const Member& m : f.members) {
      if (m.key == name) return true;
    }
    return false;
  }
  if (f.seen.empty()) {
    for (const Member& m : f.members) f.seen.insert(m.key);
  }
  return !f.seen.insert(std::string(name)).second;
}

void Canonicalizer::SortMembers(Frame& f) {
  auto& m = f.members;
  bool sorted = true;
  for (size_t i = 1; i < m.size() && sorted; i++) sorted = lessUTF16(m[i - 1].key, m[i].key);
  if (sorted) return;
  std::vector<size_t> order(m.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&m](size_t a, size_t b) { return lessUTF16(m[a].key, m[b].key); });
  scratch_.clear();
  for (size_t i = 0; i < order.size(); i++) {
    if (i > 0) scratch_.push_back(',');
    const Member& mem = m[order[i]];
    scratch_.append(out_, mem.begin, mem.end - mem.begin);
  }
  out_.resize(f.start + 1);
  out_ += scratch_;
}

// ---- The quick path: the plain texts the database hands back, without a token reader ----

using base::json::IsBlank;

// Writes the canonical form of the texts it understands straight into the output: strict
// JSON whose member names are plain ASCII, whose \u escapes are characters or whole
// surrogate pairs, nested at most kMaxQuickDepth deep. Anything else (including every text that is
// not valid JSON, holds a duplicate member or an out-of-range number) makes Run return false, and
// the general Canonicalizer then produces the result or the error. Where Run succeeds, its bytes
// are the general path's.
class QuickCanonicalizer {
 public:
  // Appends the canonical form of `in` to `out`; false when the text needs the general path,
  // in which case `out` holds partial output past its former size.
  bool Run(std::string_view in, std::string& out);
  // The two parts of a text whose top-level array is cut at a comma; see
  // internal::QuickCanonicalizeHead and QuickCanonicalizeTail.
  size_t RunHead(std::string_view in, size_t from, std::string& out);
  bool RunTail(std::string_view in, size_t cut, std::string& out);

 private:
  struct Member {
    std::string_view key;  // the name as it stands in the input (plain ASCII, no escapes)
    uint64_t prefix = 0;   // its first eight bytes, big-endian, zero-padded: see KeyPrefix
    size_t begin = 0;      // of `"name":value` in the output
    size_t end = 0;
  };

  // The first eight bytes of a plain ASCII name as a big-endian number, zeros after a
  // shorter name: names with different prefixes sort as their prefixes do (plain names hold
  // no zero byte, so a shorter name sorts first, as it should).
  // `end` is the end of the input the name lies in: where eight bytes from the name's start
  // lie within it, they are read as one word and the bytes past the name masked off.
  static uint64_t KeyPrefix(std::string_view key, const char* end) {
    if (key.empty()) return 0;
    if (end - key.data() < 8) {
      uint64_t v = 0;
      for (size_t i = 0; i < 8; i++) {
        v = v << 8 | (i < key.size() ? static_cast<unsigned char>(key[i]) : 0);
      }
      return v;
    }
    uint64_t v;
    std::memcpy(&v, key.data(), 8);
    if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    return key.size() >= 8 ? v : v & (~uint64_t{0} << (64 - 8 * key.size()));
  }
  // Member names in byte order, which for plain ASCII names is their UTF-16 order.
  static bool KeyLess(const Member& a, const Member& b) {
    if (a.prefix != b.prefix) return a.prefix < b.prefix;
    return a.key < b.key;
  }
  void SortMembers(size_t first, size_t start);

  static constexpr int kMaxQuickDepth = 32;
  // Buffers grown past these sizes by an unusual text are released after it.
  static constexpr size_t kKeepMembers = 1024;
  static constexpr size_t kKeepScratch = 1 << 16;

  // What a run reads: a whole text, or the part of one before or after a cut.
  enum class Part { kWhole, kHead, kTail };

  void Begin(std::string_view in, size_t from, std::string& out, Part part);
  bool Finish(bool ok, bool to_end);
  bool Value(int depth);
  bool Object(int depth);
  bool Array(int depth);
  bool Elements(int depth);
  bool String(bool* plain);
  bool Unicode();
  bool Number();
  bool Word(std::string_view word);
  void SkipSpace() {
    // Every blank is below '!': most calls end at their first byte on one comparison.
    while (p_ < end_ && static_cast<unsigned char>(*p_) <= ' ' && IsBlank(*p_)) p_++;
  }

  // The output goes through w_ into *out_, which is kept longer than what has been written
  // (up to limit_), so that writing a byte is a store, not a call; Run trims it at the end.
  void Room(size_t n) {
    if (static_cast<size_t>(limit_ - w_) < n) Grow(n);
  }
  void Grow(size_t n);
  void Put(char c) {
    Room(1);
    *w_++ = c;
  }
  void Put(std::string_view s) {
    Room(s.size());
    CopyShort(w_, s.data(), s.size());
    w_ += s.size();
  }
  // memcpy, with the short copies most texts are made of done inline: two overlapping
  // words cover any length from a word to two.
  static void CopyShort(char* to, const char* from, size_t n) {
    if (n >= 8 && n <= 16) {
      uint64_t head;
      uint64_t tail;
      std::memcpy(&head, from, 8);
      std::memcpy(&tail, from + n - 8, 8);
      std::memcpy(to, &head, 8);
      std::memcpy(to + n - 8, &tail, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t head;
      uint32_t tail;
      std::memcpy(&head, from, 4);
      std::memcpy(&tail, from + n - 4, 4);
      std::memcpy(to, &head, 4);
      std::memcpy(to + n - 4, &tail, 4);
    } else {
      std::memcpy(to, from, n);
    }
  }
  // Put for `n` bytes of the input at `from`: short runs are copied as one fixed block of
  // kBlock bytes where both the input and the output have that many, which costs no
  // branch on the length; the bytes past `n` are overwritten by what follows.
  static constexpr size_t kBlock = 32;
  void PutInput(const char* from, size_t n) {
    if (n <= kBlock && static_cast<size_t>(end_ - from) >= kBlock &&
        static_cast<size_t>(limit_ - w_) >= kBlock) {
      std::memcpy(w_, from, kBlock);
      w_ += n;
      return;
    }
    Put(std::string_view(from, n));
  }
  // The length of *out_ written so far.
  size_t Written() const { return static_cast<size_t>(w_ - out_->data()); }

  const char* p_ = nullptr;
  const char* end_ = nullptr;
  Part part_ = Part::kWhole;
  const char* stop_ = nullptr;  // a head stops at the first top-level comma from here
  bool head_stopped_ = false;
  std::string* out_ = nullptr;
  char* w_ = nullptr;
  char* limit_ = nullptr;
  std::vector<Member> members_;  // of the objects open, innermost last
  std::string scratch_;
  std::string rune_;    // one character decoded from an escape
  std::string escape_;  // that character as a JSON string
};

void QuickCanonicalizer::Grow(size_t n) {
  const size_t at = Written();
  base::ExtendUninitialized(*out_, std::max(out_->size() * 2, at + n + 64));
  w_ = out_->data() + at;
  limit_ = out_->data() + out_->size();
}

void QuickCanonicalizer::Begin(std::string_view in, size_t from, std::string& out, Part part) {
  p_ = in.data() + from;
  end_ = in.data() + in.size();
  part_ = part;
  head_stopped_ = false;
  out_ = &out;
  // Canonical texts are rarely longer than their input: room for it is made once.
  const size_t at = out.size();
  base::ExtendUninitialized(out, at + (in.size() - from) + 64);
  w_ = out.data() + at;
  limit_ = out.data() + out.size();
  members_.clear();
}

// Trims the output to what was written; with `to_end`, the run has succeeded only if nothing
// but white space follows.
bool QuickCanonicalizer::Finish(bool ok, bool to_end) {
  out_->resize(Written());
  if (to_end) {
    SkipSpace();
    ok = ok && p_ == end_;
  }
  if (members_.capacity() > kKeepMembers) std::vector<Member>().swap(members_);
  if (scratch_.capacity() > kKeepScratch) std::string().swap(scratch_);
  return ok;
}

bool QuickCanonicalizer::Run(std::string_view in, std::string& out) {
  Begin(in, 0, out, Part::kWhole);
  SkipSpace();
  const bool ok = Value(0);
  return Finish(ok, true);
}

size_t QuickCanonicalizer::RunHead(std::string_view in, size_t from, std::string& out) {
  Begin(in, 0, out, Part::kHead);
  stop_ = in.data() + std::min(from, in.size());
  SkipSpace();
  // Only the top-level array stops at a comma; a head that does not stop has failed.
  const bool ok = p_ < end_ && *p_ == '[' && Value(0) && head_stopped_;
  const auto cut = static_cast<size_t>(p_ - in.data());
  return Finish(ok, false) ? cut : std::string_view::npos;
}

bool QuickCanonicalizer::RunTail(std::string_view in, size_t cut, std::string& out) {
  Begin(in, std::min(cut, in.size()), out, Part::kTail);
  if (p_ == end_ || *p_ != ',') return Finish(false, false);
  // The comma the head stopped at, then the array's further elements.
  p_++;
  Put(',');
  const bool ok = Elements(1);
  return Finish(ok, true);
}

bool QuickCanonicalizer::Value(int depth) {
  if (p_ == end_) return false;
  switch (*p_) {
    case '{': return Object(depth + 1);
    case '[': return Array(depth + 1);
    case '"': {
      bool plain;
      return String(&plain);
    }
    case 't': return Word("true");
    case 'f': return Word("false");
    case 'n': return Word("null");
    default: return Number();
  }
}

bool QuickCanonicalizer::Word(std::string_view word) {
  if (static_cast<size_t>(end_ - p_) < word.size() ||
      std::memcmp(p_, word.data(), word.size()) != 0) {
    return false;
  }
  p_ += word.size();
  Put(word);
  return true;
}

bool QuickCanonicalizer::Array(int depth) {
  if (depth > kMaxQuickDepth) return false;
  p_++;  // '['
  Put('[');
  SkipSpace();
  if (p_ < end_ && *p_ == ']') {
    p_++;
    Put(']');
    return true;
  }
  return Elements(depth);
}

// The elements of the array open at p_ (one at least) and its closing bracket. The top-level
// array of a head stops instead, open, at its first comma from stop_ on.
bool QuickCanonicalizer::Elements(int depth) {
  while (true) {
    SkipSpace();
    if (!Value(depth)) return false;
    SkipSpace();
    if (p_ == end_) return false;
    if (*p_ == ']') break;
    if (*p_ != ',') return false;
    if (depth == 1 && part_ == Part::kHead && p_ >= stop_) {
      head_stopped_ = true;
      return true;
    }
    p_++;
    Put(',');
  }
  p_++;
  Put(']');
  return true;
}

bool QuickCanonicalizer::Object(int depth) {
  if (depth > kMaxQuickDepth) return false;
  const size_t start = Written();
  const size_t first = members_.size();
  p_++;  // '{'
  Put('{');
  SkipSpace();
  if (p_ < end_ && *p_ == '}') {
    p_++;
    Put('}');
    return true;
  }
  while (true) {
    SkipSpace();
    if (p_ == end_ || *p_ != '"') return false;
    const size_t begin = Written();
    const char* name = p_ + 1;
    bool plain;
    if (!String(&plain) || !plain) return false;
    const std::string_view key(name, static_cast<size_t>(p_ - 1 - name));
    SkipSpace();
    if (p_ == end_ || *p_ != ':') return false;
    p_++;
    Put(':');
    SkipSpace();
    // The index, not a reference: the value's own objects may grow members_.
    const size_t at = members_.size();
    members_.push_back({key, KeyPrefix(key, end_), begin, 0});
    if (!Value(depth)) return false;
    members_[at].end = Written();
    SkipSpace();
    if (p_ == end_) return false;
    if (*p_ == '}') break;
    if (*p_ != ',') return false;
    p_++;
    Put(',');
  }
  p_++;
  SortMembers(first, start);
  const auto m = members_.begin() + static_cast<std::ptrdiff_t>(first);
  for (auto it = m + 1; it < members_.end(); ++it) {
    if (it[-1].key == it->key) return false;  // a duplicate: the general path reports it
  }
  members_.resize(first);
  Put('}');
  return true;
}

// Puts the members of the object whose '{' was written at `start`, members_[first] on,
// in order of their names, both in members_ and in the output. Objects are small: an
// insertion sort on the names' prefixes, then one copy of the members in their new order
// and one back.
void QuickCanonicalizer::SortMembers(size_t first, size_t start) {
  Member* const m = members_.data() + first;
  const size_t count = members_.size() - first;
  bool moved = false;
  for (size_t i = 1; i < count; i++) {
    if (!KeyLess(m[i], m[i - 1])) continue;
    const Member x = m[i];
    size_t j = i;
    for (; j > 0 && KeyLess(x, m[j - 1]); j--) m[j] = m[j - 1];
    m[j] = x;
    moved = true;
  }
  if (!moved) return;
  const size_t size = Written() - (start + 1);  // the members and the commas between them
  if (scratch_.size() < size) base::ExtendUninitialized(scratch_, size);
  char* out = scratch_.data();
  for (size_t i = 0; i < count; i++) {
    if (i > 0) *out++ = ',';
    const size_t len = m[i].end - m[i].begin;
    std::memcpy(out, out_->data() + m[i].begin, len);
    out += len;
  }
  std::memcpy(out_->data() + start + 1, scratch_.data(), size);
}

// Writes the string at the quote at p_ in canonical form. *plain tells whether its body is
// plain ASCII without escapes, so that it stands for itself.
bool QuickCanonicalizer::String(bool* plain) {
  // Runs of bytes that stand as they are (plain ASCII and whole UTF-8 characters) are found
  // first and written with one copy each, quotes included; only escapes break a run.
  const char* const end = end_;
  const char* run = p_;  // the opening quote starts the first run
  const char* p = p_ + 1;
  *plain = true;
  while (true) {
    p = base::json::SkipPlain(p, end);
    if (p == end) return false;
    const auto b = static_cast<unsigned char>(*p);
    if (b == '"') {
      p++;
      PutInput(run, static_cast<size_t>(p - run));
      p_ = p;
      return true;
    }
    *plain = false;
    if (b < 0x20) return false;
    if (b >= 0x80) {
      size_t len;
      if (base::DecodeRune(std::string_view(p, static_cast<size_t>(end - p)), &len) == 0xFFFD &&
          len == 1) {
        return false;
      }
      p += len;
      continue;
    }
    // A backslash: the short escapes are canonical as they stand, but for "\/".
    Put(std::string_view(run, static_cast<size_t>(p - run)));
    if (end - p < 2) return false;
    const char e = p[1];
    switch (e) {
      case '"':
      case '\\':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        Put('\\');
        Put(e);
        p += 2;
        break;
      case '/':
        Put('/');
        p += 2;
        break;
      case 'u':
        p_ = p;
        if (!Unicode()) return false;
        p = p_;
        break;
      default: return false;  // invalid escapes
    }
    run = p;
  }
}

// Writes the character of the \u escape at p_ (a surrogate pair taken whole) as the
// canonical form writes it; false for a lone surrogate or a malformed escape.
bool QuickCanonicalizer::Unicode() {
  const auto unit = [this](const char* at) -> int {
    if (end_ - at < 6 || at[0] != '\\' || at[1] != 'u') return -1;
    int v = 0;
    for (int i = 2; i < 6; i++) {
      const int d = base::HexDigitValue(at[i]);
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  const int hi = unit(p_);
  if (hi < 0 || (hi >= 0xDC00 && hi <= 0xDFFF)) return false;
  char32_t c = static_cast<char32_t>(hi);
  p_ += 6;
  if (hi >= 0xD800 && hi <= 0xDBFF) {
    const int lo = unit(p_);
    if (lo < 0xDC00 || lo > 0xDFFF) return false;
    c = 0x10000 + ((c - 0xD800) << 10) + static_cast<char32_t>(lo - 0xDC00);
    p_ += 6;
  }
  // The string writer escapes it as the canonical form wants; only its quotes are dropped.
  rune_.clear();
  base::AppendRune(rune_, c);
  escape_.clear();
  base::json::AppendString(escape_, rune_);
  Put(std::string_view(escape_).substr(1, escape_.size() - 2));
  return true;
}

bool QuickCanonicalizer::Number() {
  const base::json::NumberScan scan = base::json::ScanNumber(p_, end_);
  if (scan.fault != base::json::NumberFault::kNone) return false;
  const std::string_view lit(p_, static_cast<size_t>(scan.end - p_));
  p_ = scan.end;
  char buf[kNumberText];
  const std::string_view canonical = CanonicalNumber(lit, scan, buf);
  if (canonical.empty()) return false;
  Put(canonical);
  return true;
}

// The calling thread's quick canonicaliser, which keeps its buffers from one text to the next.
QuickCanonicalizer& ThreadQuick() {
  thread_local QuickCanonicalizer quick;
  return quick;
}

// ---- isCanonical: a direct check of the canonical grammar, without building anything ----

// The open arrays and objects of the check, kept on the stack for ordinary depths.
class CheckStack {
 public:
  struct Entry {
    bool object;
    const char* key;  // the body of the last member name read in this object
    size_t key_len;
  };

  size_t size() const { return size_; }
  Entry& back() { return size_ <= kInline ? inline_[size_ - 1] : spill_[size_ - kInline - 1]; }
  void push(Entry e) {
    if (size_ < kInline) {
      inline_[size_] = e;
    } else {
      spill_.push_back(e);
    }
    size_++;
  }
  void pop() {
    if (size_ > kInline) spill_.pop_back();
    size_--;
  }

 private:
  static constexpr size_t kInline = 64;
  Entry inline_[kInline];
  std::vector<Entry> spill_;
  size_t size_ = 0;
};

// True when the canonical string body a sorts strictly before b in UTF-16 order.
bool KeyLess(const char* a, size_t alen, const char* b, size_t blen) {
  return UnitsLess<true>(a, alen, b, blen);
}

// Checks a canonical string starting at the quote at `p`; returns the position after the
// closing quote, or null. A body checked here holds whole escapes and characters, so
// NextChar may read it later.
const char* CheckString(const char* p, const char* end) {
  p++;
  while (p < end) {
    p = base::json::SkipPlain(p, end);
    if (p == end) return nullptr;
    const auto b = static_cast<unsigned char>(*p);
    if (b == '"') return p + 1;
    if (b < 0x20) return nullptr;
    if (b == '\\') {
      if (end - p < 2) return nullptr;
      const char e = p[1];
      if (e == '"' || e == '\\' || e == 'b' || e == 'f' || e == 'n' || e == 'r' || e == 't') {
        p += 2;
        continue;
      }
      // Only the controls without a short escape are written as \u00xx, in lower case.
      if (e != 'u' || end - p < 6 || p[2] != '0' || p[3] != '0') return nullptr;
      const char h = p[4];
      const char l = p[5];
      if (h != '0' && h != '1') return nullptr;
      const int low = base::HexDigitValue(l);
      if (low < 0 || (l >= 'A' && l <= 'F')) return nullptr;
      const int v = (h - '0') * 16 + low;
      if (v == '\b' || v == '\f' || v == '\n' || v == '\r' || v == '\t') return nullptr;
      p += 6;
      continue;
    }
    size_t len;
    const std::string_view rest(p, static_cast<size_t>(end - p));
    if (base::DecodeRune(rest, &len) == 0xFFFD && len == 1) return nullptr;
    p += len;
  }
  return nullptr;
}

// Checks a canonical number starting at `p`, which is before `end`; returns the position
// after it, or null.
const char* CheckNumber(const char* p, const char* end) {
  const base::json::NumberScan scan = base::json::ScanNumber(p, end);
  if (scan.fault != base::json::NumberFault::kNone) return nullptr;
  const std::string_view lit(p, static_cast<size_t>(scan.end - p));
  char buf[kNumberText];
  const std::string_view canonical = CanonicalNumber(lit, scan, buf);
  // Most literals are their own canonical text, handed back as they stand.
  return canonical.data() == lit.data() || canonical == lit ? scan.end : nullptr;
}

bool Literal(const char*& p, const char* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) {
    return false;
  }
  p += word.size();
  return true;
}

// The canonical check; `on_member(name, value)` hears of each member of a top-level object
// once its value has been checked.
template <class OnMember>
bool CheckCanonical(std::string_view data, OnMember&& on_member) {
  const char* p = data.data();
  const char* const end = p + data.size();
  CheckStack stack;
  const char* member_value = nullptr;  // where the value of the current top-level member starts
  while (true) {
    // A value starts at p.
    if (p == end) return false;
    if (stack.size() == 1) member_value = p;
    switch (*p) {
      case 'n':
        if (!Literal(p, end, "null")) return false;
        break;
      case 't':
        if (!Literal(p, end, "true")) return false;
        break;
      case 'f':
        if (!Literal(p, end, "false")) return false;
        break;
      case '"':
        p = CheckString(p, end);
        if (p == nullptr) return false;
        break;
      case '[':
      case '{': {
        if (stack.size() >= static_cast<size_t>(base::json::kMaxDepth)) return false;
        const bool object = *p == '{';
        p++;
        if (p < end && *p == (object ? '}' : ']')) {
          p++;
          break;  // an empty container is a complete value
        }
        stack.push({object, nullptr, 0});
        if (object) {
          if (p == end || *p != '"') return false;
          const char* key = p + 1;
          p = CheckString(p, end);
          if (p == nullptr || p == end || *p != ':') return false;
          stack.back().key = key;
          stack.back().key_len = static_cast<size_t>(p - 1 - key);
          p++;
        }
        continue;
      }
      default:
        if (*p != '-' && !base::json::IsDigit(*p)) return false;
        p = CheckNumber(p, end);
        if (p == nullptr) return false;
        break;
    }
    // A value ended at p: continue in the innermost open container.
    while (true) {
      if (stack.size() == 0) return p == end;
      if (p == end) return false;
      CheckStack::Entry& top = stack.back();
      if (stack.size() == 1 && top.object) {
        on_member(std::string_view(top.key, top.key_len),
                  std::string_view(member_value, static_cast<size_t>(p - member_value)));
      }
      if (*p == (top.object ? '}' : ']')) {
        p++;
        stack.pop();
        continue;
      }
      if (*p != ',') return false;
      p++;
      if (top.object) {
        if (p == end || *p != '"') return false;
        const char* key = p + 1;
        p = CheckString(p, end);
        if (p == nullptr || p == end || *p != ':') return false;
        const size_t key_len = static_cast<size_t>(p - 1 - key);
        if (!KeyLess(top.key, top.key_len, key, key_len)) return false;
        top.key = key;
        top.key_len = key_len;
        p++;
      }
      break;
    }
  }
}

}  // namespace

bool lessUTF16(std::string_view a, std::string_view b) {
  return UnitsLess<false>(a.data(), a.size(), b.data(), b.size());
}

namespace internal {

bool QuickCanonicalize(std::string_view data, std::string& out) {
  return ThreadQuick().Run(data, out);
}

size_t QuickCanonicalizeHead(std::string_view data, size_t from, std::string& out) {
  return ThreadQuick().RunHead(data, from, out);
}

bool QuickCanonicalizeTail(std::string_view data, size_t cut, std::string& out) {
  return ThreadQuick().RunTail(data, cut, out);
}

base::Result<std::string> GeneralCanonicalize(std::string_view data) {
  return Canonicalizer(data).Run();
}

}  // namespace internal

base::Status AppendCanonical(std::string& out, std::string_view data) {
  const size_t mark = out.size();
  if (internal::QuickCanonicalize(data, out)) return base::Ok();
  out.resize(mark);
  auto canon = internal::GeneralCanonicalize(data);
  if (!canon) return std::unexpected(canon.error());
  out.append(*canon);
  return base::Ok();
}

base::Result<std::string> Canonicalize(std::string_view data) {
  {
    std::string out;
    out.reserve(data.size() + 64);  // the quick path's room
    if (internal::QuickCanonicalize(data, out)) return out;
  }
  // The quick output is gone before the general path builds its own.
  return internal::GeneralCanonicalize(data);
}

base::Result<std::string> FormatNumber(double x) {
  if (std::isnan(x) || std::isinf(x)) {
    return base::Fail("jcs: " + base::FormatG(x) + " is not a valid JSON number");
  }
  if (x == 0) return std::string("0");
  char buf[kNumberText];
  return std::string(buf, WriteFinite(x, buf));
}

bool isCanonical(std::string_view data) {
  return CheckCanonical(data, [](std::string_view, std::string_view) {});
}

bool isCanonical(std::string_view data, TopMembers& members) {
  return CheckCanonical(data, [&members](std::string_view name, std::string_view value) {
    members.Member(name, value);
  });
}

}  // namespace audit
