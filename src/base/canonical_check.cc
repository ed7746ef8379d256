#include "base/canonical_check.h"

#include <cstring>
#include <vector>

#include "base/json.h"
#include "base/json_grammar.h"
#include "base/number_text.h"
#include "base/text.h"
#include "base/utf16_order.h"

namespace av::base::json {
namespace {

// The open arrays and objects of the check, kept on the stack for ordinary depths.
class CheckStack {
 public:
  struct Entry {
    bool object;
    const char* key;  // the body of the last member name read in this object
    size_t key_len;
  };

  size_t size() const { return size_; }
  Entry& Back() { return size_ <= kInline ? inline_[size_ - 1] : spill_[size_ - kInline - 1]; }
  void Push(Entry e) {
    if (size_ < kInline) {
      inline_[size_] = e;
    } else {
      spill_.push_back(e);
    }
    size_++;
  }
  void Pop() {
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
  return internal::UnitsLess<true>(a, alen, b, blen);
}

// Checks a canonical string starting at the quote at `p`; returns the position after the
// closing quote, or null. A body checked here holds whole escapes and characters, so
// NextChar may read it later.
const char* CheckString(const char* p, const char* end) {
  const char* const quote = p;
  p++;
  while (p < end) {
    p = SkipPlain(p, end, quote);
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
      // Only the controls without a short escape are written as \u00xx, in lower case: a
      // control's escape has no letter but its last digit.
      if (e != 'u') return nullptr;
      const EscapedChar u = ReadEscapedChar(p, end);
      if (u.len != 6 || u.c >= 0x20 || (p[5] >= 'A' && p[5] <= 'F')) return nullptr;
      if (u.c == '\b' || u.c == '\f' || u.c == '\n' || u.c == '\r' || u.c == '\t') return nullptr;
      p += 6;
      continue;
    }
    size_t len;
    const std::string_view rest(p, static_cast<size_t>(end - p));
    if (DecodeRune(rest, &len) == 0xFFFD && len == 1) return nullptr;
    p += len;
  }
  return nullptr;
}

// Checks a canonical number starting at `p`, which is before `end`; returns the position
// after it, or null.
const char* CheckNumber(const char* p, const char* end) {
  const NumberScan scan = ScanNumber(p, end);
  if (scan.fault != NumberFault::kNone) return nullptr;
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
        if (stack.size() >= static_cast<size_t>(kMaxDepth)) return false;
        const bool object = *p == '{';
        p++;
        if (p < end && *p == (object ? '}' : ']')) {
          p++;
          break;  // an empty container is a complete value
        }
        stack.Push({object, nullptr, 0});
        if (object) {
          if (p == end || *p != '"') return false;
          const char* key = p + 1;
          p = CheckString(p, end);
          if (p == nullptr || p == end || *p != ':') return false;
          stack.Back().key = key;
          stack.Back().key_len = static_cast<size_t>(p - 1 - key);
          p++;
        }
        continue;
      }
      default:
        if (*p != '-' && !IsDigit(*p)) return false;
        p = CheckNumber(p, end);
        if (p == nullptr) return false;
        break;
    }
    // A value ended at p: continue in the innermost open container.
    while (true) {
      if (stack.size() == 0) return p == end;
      if (p == end) return false;
      CheckStack::Entry& top = stack.Back();
      if (stack.size() == 1 && top.object) {
        on_member(std::string_view(top.key, top.key_len),
                  std::string_view(member_value, static_cast<size_t>(p - member_value)));
      }
      if (*p == (top.object ? '}' : ']')) {
        p++;
        stack.Pop();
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

bool IsCanonical(std::string_view data) {
  return CheckCanonical(data, [](std::string_view, std::string_view) {});
}

bool IsCanonical(std::string_view data, TopMembers& members) {
  return CheckCanonical(data, [&members](std::string_view name, std::string_view value) {
    members.Member(name, value);
  });
}

}  // namespace av::base::json
