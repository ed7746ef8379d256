#include "base/quick_canonical.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/json.h"
#include "base/json_grammar.h"
#include "base/number_text.h"
#include "base/string_room.h"
#include "base/text.h"

namespace av::base::json::internal {
namespace {

// Writes the canonical form of the texts it understands straight into the output: strict
// JSON whose member names are plain ASCII, whose \u escapes are characters or whole
// surrogate pairs, nested at most kMaxQuickDepth deep. Anything else (including every text that is
// not valid JSON, holds a duplicate member or an out-of-range number) makes Run return false, and
// the general path (GeneralCanonicalize) then produces the result or the error. Where Run succeeds,
// its bytes are the general path's.
class QuickCanonicalizer {
 public:
  // Appends the canonical form of `in` to `out`; false when the text needs the general path,
  // in which case `out` holds partial output past its former size.
  bool Run(std::string_view in, std::string& out);
  // The two parts of a text whose top-level array is cut at a comma; see
  // QuickCanonicalizeHead and QuickCanonicalizeTail.
  size_t RunHead(std::string_view in, size_t from, std::string& out, const Drain* drain);
  bool RunTail(std::string_view in, size_t cut, std::string& out, const Drain* drain);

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
  // Objects, arrays and numbers are kept out of line: the value dispatch, run for every
  // value, then stays small and saves few registers.
  bool Value(int depth);
  [[gnu::noinline]] bool Object(int depth);
  [[gnu::noinline]] bool Array(int depth);
  bool Elements(int depth);
  bool String(const char* stop);
  // The first byte of the body of the string at the quote at p_ that is not plain.
  const char* PlainEnd() const { return SkipPlain(p_ + 1, end_, begin_); }
  // Writes the string at the quote at p_ when `stop` (its PlainEnd) is its closing quote: its
  // body is plain ASCII without escapes and stands for itself. False, having read and written
  // nothing, for any other string.
  bool PlainString(const char* stop) {
    if (stop == end_ || *stop != '"') return false;
    PutInput(p_, static_cast<size_t>(stop + 1 - p_));
    p_ = stop + 1;
    return true;
  }
  bool Unicode();
  [[gnu::noinline]] bool Number();
  bool Word(std::string_view word);
  void SkipSpace() {
    // Every blank is below '!': most calls end at their first byte on one comparison, or at
    // the byte after the one blank that the database writes after its colons and commas.
    if (p_ == end_ || static_cast<unsigned char>(*p_) > ' ') return;
    if (*p_ == ' ') p_++;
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

  const char* begin_ = nullptr;  // of the whole input
  const char* p_ = nullptr;
  const char* end_ = nullptr;
  Part part_ = Part::kWhole;
  const char* stop_ = nullptr;  // a head stops at the first top-level comma from here
  bool head_stopped_ = false;
  const Drain* drain_ = nullptr;  // where a head or a tail hands its output on, if anywhere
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
  ExtendUninitialized(*out_, std::max(out_->size() * 2, at + n + 64));
  w_ = out_->data() + at;
  limit_ = out_->data() + out_->size();
}

void QuickCanonicalizer::Begin(std::string_view in, size_t from, std::string& out, Part part) {
  begin_ = in.data();
  p_ = in.data() + from;
  end_ = in.data() + in.size();
  part_ = part;
  head_stopped_ = false;
  drain_ = nullptr;
  out_ = &out;
  // Canonical texts are rarely longer than their input: room for it is made once.
  const size_t at = out.size();
  ExtendUninitialized(out, at + (in.size() - from) + 64);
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

size_t QuickCanonicalizer::RunHead(std::string_view in, size_t from, std::string& out,
                                   const Drain* drain) {
  Begin(in, 0, out, Part::kHead);
  stop_ = in.data() + std::min(from, in.size());
  drain_ = drain;
  SkipSpace();
  // Only the top-level array stops at a comma; a head that does not stop has failed.
  const bool ok = p_ < end_ && *p_ == '[' && Value(0) && head_stopped_;
  const auto cut = static_cast<size_t>(p_ - in.data());
  return Finish(ok, false) ? cut : std::string_view::npos;
}

bool QuickCanonicalizer::RunTail(std::string_view in, size_t cut, std::string& out,
                                 const Drain* drain) {
  Begin(in, std::min(cut, in.size()), out, Part::kTail);
  drain_ = drain;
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
      const char* const stop = PlainEnd();
      return PlainString(stop) || String(stop);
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
    // Between two top-level elements no object is open, so what was written is final.
    if (depth == 1 && drain_ != nullptr && Written() >= drain_->at) {
      switch (drain_->take(std::string_view(out_->data(), Written()))) {
        case Drain::Step::kTaken: w_ = out_->data(); break;
        case Drain::Step::kHeld: break;
        case Drain::Step::kFailed: return false;
      }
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
    if (!PlainString(PlainEnd())) return false;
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
  if (scratch_.size() < size) ExtendUninitialized(scratch_, size);
  char* out = scratch_.data();
  for (size_t i = 0; i < count; i++) {
    if (i > 0) *out++ = ',';
    const size_t len = m[i].end - m[i].begin;
    std::memcpy(out, out_->data() + m[i].begin, len);
    out += len;
  }
  std::memcpy(out_->data() + start + 1, scratch_.data(), size);
}

// Writes the string at the quote at p_ in canonical form, escapes and multi-byte characters
// included; its body is plain up to `stop`, which is read on from there.
bool QuickCanonicalizer::String(const char* stop) {
  // Runs of bytes that stand as they are (plain ASCII and whole UTF-8 characters) are found
  // first and written with one copy each, quotes included; only escapes break a run.
  const char* const end = end_;
  const char* run = p_;  // the opening quote starts the first run
  const char* p = stop;
  while (true) {
    p = SkipPlain(p, end, begin_);
    if (p == end) return false;
    const auto b = static_cast<unsigned char>(*p);
    if (b == '"') {
      p++;
      PutInput(run, static_cast<size_t>(p - run));
      p_ = p;
      return true;
    }
    if (b < 0x20) return false;
    if (b >= 0x80) {
      size_t len;
      if (DecodeRune(std::string_view(p, static_cast<size_t>(end - p)), &len) == 0xFFFD &&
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
  const EscapedChar u = ReadEscapedChar(p_, end_);
  if (u.len == 0 || (u.c >= 0xD800 && u.c < 0xE000)) return false;
  p_ += u.len;
  // The string writer escapes it as the canonical form wants; only its quotes are dropped.
  rune_.clear();
  AppendRune(rune_, u.c);
  escape_.clear();
  AppendString(escape_, rune_);
  Put(std::string_view(escape_).substr(1, escape_.size() - 2));
  return true;
}

bool QuickCanonicalizer::Number() {
  const NumberScan scan = ScanNumber(p_, end_);
  if (scan.fault != NumberFault::kNone) return false;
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

}  // namespace

bool QuickCanonicalize(std::string_view data, std::string& out) {
  return ThreadQuick().Run(data, out);
}

size_t QuickCanonicalizeHead(std::string_view data, size_t from, std::string& out,
                             const Drain* drain) {
  return ThreadQuick().RunHead(data, from, out, drain);
}

bool QuickCanonicalizeTail(std::string_view data, size_t cut, std::string& out,
                           const Drain* drain) {
  return ThreadQuick().RunTail(data, cut, out, drain);
}

}  // namespace av::base::json::internal
