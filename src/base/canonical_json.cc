#include "base/canonical_json.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <unordered_set>
#include <vector>

#include "base/json.h"
#include "base/number_text.h"
#include "base/quick_canonical.h"
#include "base/text.h"
#include "base/utf16_order.h"

namespace av::base::json {
namespace {

// The string writer: `s` in double quotes with the minimal escapes. Fails on invalid UTF-8.
Status WriteString(std::string& out, std::string_view s) {
  if (!ValidUTF8(s)) return Fail("jcs: string is not valid UTF-8");
  AppendString(out, s);
  return Ok();
}

// Canonicalize without recursion: one output buffer, and one frame per open array or
// object. An object's members are written in document order as `"name":value`; when the
// object closes they are reordered in place if they are not already sorted.
class Canonicalizer {
 public:
  explicit Canonicalizer(std::string_view data) : reader_(data) { out_.reserve(data.size()); }

  Result<std::string> Run();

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

  Status WriteValue(const Token& t, bool* opened);
  Status BeginMember(Frame& f);
  bool Duplicate(Frame& f, std::string_view name);
  void SortMembers(Frame& f);

  Reader reader_;
  std::string out_;
  std::vector<Frame> frames_;  // frames_[0, depth_) are open; the rest keep their capacity
  size_t depth_ = 0;
  std::string scratch_;
};

Result<std::string> Canonicalizer::Run() {
  while (true) {
    // The value step: the reader stands before a value.
    auto t = reader_.Next();
    if (!t) return Fail(t.error().Wrap("jcs"));
    bool opened = false;
    if (auto s = WriteValue(*t, &opened); !s) return base::Fail(s.error());
    // Continue in the innermost open container until the next value is due.
    while (true) {
      if (depth_ == 0) {
        auto end = reader_.Next();
        if (!end && end.error().Is(kEOF)) return std::move(out_);
        return Fail("jcs: trailing data after JSON value");
      }
      Frame& f = frames_[depth_ - 1];
      if (!opened && f.object) f.members.back().end = out_.size();
      opened = false;
      if (reader_.More()) {
        if (f.count++ > 0) out_.push_back(',');
        if (f.object) {
          if (auto s = BeginMember(f); !s) return base::Fail(s.error());
        }
        break;
      }
      if (auto close = reader_.Next(); !close) return Fail(close.error().Wrap("jcs"));
      if (f.object) SortMembers(f);
      out_.push_back(f.object ? '}' : ']');
      depth_--;
    }
  }
}

Status Canonicalizer::WriteValue(const Token& t, bool* opened) {
  switch (t.kind) {
    case TokenKind::kNull: out_ += "null"; return Ok();
    case TokenKind::kTrue: out_ += "true"; return Ok();
    case TokenKind::kFalse: out_ += "false"; return Ok();
    case TokenKind::kNumber: {
      auto d = ParseNumber(t.text);
      if (!d) return Fail("jcs: number " + Quote(t.text) + ": " + d.error().text());
      if (*d == 0) {
        out_.push_back('0');
        return Ok();
      }
      char buf[kNumberText];
      out_.append(buf, WriteFinite(*d, buf));
      return Ok();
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
      return Ok();
    }
    case TokenKind::kEndArray:
    case TokenKind::kEndObject: break;
  }
  return Fail("jcs: unexpected delimiter " + QuoteRune(t.kind == TokenKind::kEndArray ? ']' : '}'));
}

// Reads a member name, refuses a duplicate, and writes `"name":`.
Status Canonicalizer::BeginMember(Frame& f) {
  auto name = reader_.Next();
  if (!name) return Fail(name.error().Wrap("jcs"));
  if (name->kind != TokenKind::kString) {
    return Fail("jcs: object key is " + std::string(KindName(name->kind)));
  }
  if (Duplicate(f, name->text)) {
    return Fail("jcs: duplicate object member " + Quote(name->text));
  }
  const size_t begin = out_.size();
  if (auto s = WriteString(out_, name->text); !s) return s;
  out_.push_back(':');
  f.members.push_back({std::string(name->text), begin, 0});
  return Ok();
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
  for (size_t i = 1; i < m.size() && sorted; i++) sorted = LessUTF16(m[i - 1].key, m[i].key);
  if (sorted) return;
  std::vector<size_t> order(m.size());
  std::iota(order.begin(), order.end(), 0);
  std::sort(order.begin(), order.end(),
            [&m](size_t a, size_t b) { return LessUTF16(m[a].key, m[b].key); });
  scratch_.clear();
  for (size_t i = 0; i < order.size(); i++) {
    if (i > 0) scratch_.push_back(',');
    const Member& mem = m[order[i]];
    scratch_.append(out_, mem.begin, mem.end - mem.begin);
  }
  out_.resize(f.start + 1);
  out_ += scratch_;
}

}  // namespace

namespace internal {

Result<std::string> GeneralCanonicalize(std::string_view data) { return Canonicalizer(data).Run(); }

}  // namespace internal

Status AppendCanonical(std::string& out, std::string_view data) {
  const size_t mark = out.size();
  if (internal::QuickCanonicalize(data, out)) return Ok();
  out.resize(mark);
  auto canon = internal::GeneralCanonicalize(data);
  if (!canon) return base::Fail(canon.error());
  out.append(*canon);
  return Ok();
}

Result<std::string> Canonicalize(std::string_view data) {
  {
    std::string out;
    out.reserve(data.size() + 64);  // the quick path's room
    if (internal::QuickCanonicalize(data, out)) return out;
  }
  // The quick output is gone before the general path builds its own.
  return internal::GeneralCanonicalize(data);
}

Result<std::string> FormatNumber(double x) {
  if (std::isnan(x) || std::isinf(x)) {
    return Fail("jcs: " + FormatG(x) + " is not a valid JSON number");
  }
  if (x == 0) return std::string("0");
  char buf[kNumberText];
  return std::string(buf, WriteFinite(x, buf));
}

}  // namespace av::base::json
