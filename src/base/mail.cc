/*
 * Parses one mail address from text by recursive descent. A Parser holds only a view of the unread
 * text, and every Consume method narrows that view as it accepts input. ParseSingle drives the
 * work: ParseAddress first tries a bare addr-spec, and otherwise reads a display-name phrase
 * followed by an angle-addr or a group. Lower-level readers handle quoted strings, atoms, domain
 * literals and comments. Failures come back as "mail: " results, and ConsumeAddrSpec rewinds the
 * view so another form can be tried.
 */
#include "base/mail.h"

#include <vector>

#include "base/ip.h"
#include "base/text.h"

namespace av::base {
namespace {

// Every rune at or above 0x80 counts as visible, which is how non-ASCII text gets through the
// atext, qtext and dtext tests.
bool IsVchar(char32_t r) { return (r >= '!' && r <= '~') || r >= 0x80; }
bool IsWSP(char32_t r) { return r == ' ' || r == '\t'; }

// Space, tab and control characters fall through to IsVchar and are rejected, so they end an atom.
bool IsAtext(char32_t r, bool dot) {
  switch (r) {
    case '.': return dot;
    case '(':
    case ')':
    case '<':
    case '>':
    case '[':
    case ']':
    case ':':
    case ';':
    case '@':
    case '\\':
    case ',':
    case '"': return false;
  }
  return IsVchar(r);
}

bool IsQtext(char32_t r) { return r != '\\' && r != '"' && IsVchar(r); }
bool IsDtext(char32_t r) { return r != '[' && r != ']' && r != '\\' && IsVchar(r); }

// Decodes the character at the front of s; *invalid is set for a byte that does not begin
// a valid UTF-8 sequence.
char32_t Next(std::string_view s, size_t* len, bool* invalid) {
  char32_t r = DecodeRune(s, len);
  *invalid = (r == 0xFFFD && *len == 1 && static_cast<unsigned char>(s[0]) >= 0x80);
  return r;
}

// A recursive-descent reader over the remaining text, in the grammar of RFC 5322 section
// 3.4 with the usual leniencies (dots anywhere in display-name atoms).
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  // Trailing text is checked before the group size, so "g: a@b; junk" reports the leftover text
  // rather than the group.
  Result<MailAddress> ParseSingle() {
    auto addrs = ParseAddress(true);
    if (!addrs) return Fail(addrs.error());
    if (!SkipCFWS()) return Fail("mail: misformatted parenthetical comment");
    if (!s_.empty()) return Fail("mail: expected single address, got " + Quote(s_));
    if (addrs->empty()) return Fail("mail: empty group");
    if (addrs->size() > 1) return Fail("mail: group with multiple addresses");
    return (*addrs)[0];
  }

 private:
  bool Consume(char c) {
    if (s_.empty() || s_[0] != c) return false;
    s_.remove_prefix(1);
    return true;
  }

  void SkipSpace() {
    while (!s_.empty() && (s_[0] == ' ' || s_[0] == '\t')) s_.remove_prefix(1);
  }

  // Comments found here are read and thrown away; only the comment right after a bare addr-spec is
  // kept, as the name.
  bool SkipCFWS() {
    SkipSpace();
    while (Consume('(')) {
      if (!ConsumeComment(nullptr)) return false;
      SkipSpace();
    }
    return true;
  }

  // After "(": reads up to the matching ")"; false when the text ends first.
  bool ConsumeComment(std::string* comment) {
    int depth = 1;
    while (!s_.empty() && depth > 0) {
      // A backslash is dropped and the character after it is kept without counting as a
      // parenthesis, so "a\)b)" records "a)b". A backslash that is the last character is kept as
      // is, and the text then ends unclosed.
      if (s_[0] == '\\' && s_.size() > 1) {
        s_.remove_prefix(1);
      } else if (s_[0] == '(') {
        ++depth;
      } else if (s_[0] == ')') {
        --depth;
      }
      // The ")" that brings depth to zero is not recorded, so the comment holds only the inner
      // text.
      if (depth > 0 && comment != nullptr) comment->push_back(s_[0]);
      s_.remove_prefix(1);
    }
    return depth == 0;
  }

  Result<std::vector<MailAddress>> ParseAddress(bool handle_group) {
    SkipSpace();
    if (s_.empty()) return Fail("mail: no address");

    // A bare addr-spec is tried first; if it fails, the text is left untouched for the
    // display-name forms below.
    if (auto spec = ConsumeAddrSpec()) {
      MailAddress a{.name = "", .address = std::move(*spec)};
      SkipSpace();
      // Only spaces may separate the address from its comment, and that comment's words become the
      // display name.
      if (!s_.empty() && s_[0] == '(') {
        s_.remove_prefix(1);
        std::string comment;
        if (!ConsumeComment(&comment)) return Fail("mail: misformatted parenthetical comment");
        a.name = JoinFields(comment);
      }
      return std::vector<MailAddress>{std::move(a)};
    }

    std::string name;
    if (s_.empty() || s_[0] != '<') {
      auto phrase = ConsumePhrase();
      if (!phrase) return Fail(phrase.error());
      name = std::move(*phrase);
    }
    SkipSpace();
    // Groups are only accepted at the top level, because ConsumeGroupList calls ParseAddress with
    // false, so groups cannot nest.
    if (handle_group && Consume(':')) return ConsumeGroupList();
    if (!Consume('<')) {
      // This picks the error message: "ops" alone gives "missing @ in addr-spec", while "Ops Team"
      // (which contains a space) gives "no angle-addr".
      bool atext = true;
      std::string_view n = name;
      while (!n.empty()) {
        size_t len = 0;
        if (!IsAtext(DecodeRune(n, &len), true)) {
          atext = false;
          break;
        }
        n.remove_prefix(len);
      }
      if (atext) return Fail("mail: missing @ in addr-spec");
      return Fail("mail: no angle-addr");
    }
    auto spec = ConsumeAddrSpec();
    if (!spec) return Fail(spec.error());
    if (!Consume('>')) return Fail("mail: unclosed angle-addr");
    return std::vector<MailAddress>{
        MailAddress{.name = std::move(name), .address = std::move(*spec)}};
  }

  Result<std::vector<MailAddress>> ConsumeGroupList() {
    std::vector<MailAddress> group;
    SkipSpace();
    // "g:;" gives an empty list, which ParseSingle then rejects as an empty group.
    if (Consume(';')) {
      if (!SkipCFWS()) return Fail("mail: misformatted parenthetical comment");
      return group;
    }
    for (;;) {
      SkipSpace();
      auto addrs = ParseAddress(false);
      if (!addrs) return Fail(addrs.error());
      for (auto& a : *addrs) group.push_back(std::move(a));
      if (!SkipCFWS()) return Fail("mail: misformatted parenthetical comment");
      if (Consume(';')) {
        if (!SkipCFWS()) return Fail("mail: misformatted parenthetical comment");
        break;
      }
      if (!Consume(',')) return Fail("mail: expected comma");
    }
    return group;
  }

  // local-part "@" domain; on failure the reader is left where it was.
  Result<std::string> ConsumeAddrSpec() {
    // AddrSpec consumes text as it goes, and ConsumeAtom consumes an atom before rejecting its
    // dots, so without this rewind a failed try would leave the reader in the middle of a word.
    std::string_view saved = s_;
    auto r = AddrSpec();
    if (!r) s_ = saved;
    return r;
  }

  Result<std::string> AddrSpec() {
    SkipSpace();
    if (s_.empty()) return Fail("mail: no addr-spec");
    std::string local;
    // The quoted local part is stored unquoted and unescaped, so "\"a b\"@x" yields the address "a
    // b@x".
    if (s_[0] == '"') {
      auto q = ConsumeQuotedString();
      if (!q) return Fail(q.error());
      if (q->empty()) return Fail("mail: empty quoted-string in addr-spec");
      local = std::move(*q);
    } else {
      // The local part and the domain are strict dot-atoms: no leading, trailing or doubled dots.
      auto atom = ConsumeAtom(true, false);
      if (!atom) return Fail(atom.error());
      local = std::move(*atom);
    }
    if (!Consume('@')) return Fail("mail: missing @ in addr-spec");
    SkipSpace();
    if (s_.empty()) return Fail("mail: no domain in addr-spec");
    std::string domain;
    if (s_[0] == '[') {
      auto lit = ConsumeDomainLiteral();
      if (!lit) return Fail(lit.error());
      domain = std::move(*lit);
    } else {
      auto atom = ConsumeAtom(true, false);
      if (!atom) return Fail(atom.error());
      domain = std::move(*atom);
    }
    return local + "@" + domain;
  }

  Result<std::string> ConsumePhrase() {
    std::vector<std::string> words;
    for (;;) {
      // Spaces and comments between words are skipped, and the words are later joined by single
      // blanks.
      if (!words.empty() && !SkipCFWS()) return Fail("mail: misformatted parenthetical comment");
      SkipSpace();
      if (s_.empty()) break;
      Result<std::string> word = s_[0] == '"' ? ConsumeQuotedString() : ConsumeAtom(true, true);
      if (!word) {
        // A phrase ends at the first text that is not a word; it needs at least one.
        if (words.empty()) return Fail("mail: missing word in phrase: " + word.error().text());
        break;
      }
      words.push_back(std::move(*word));
    }
    std::string phrase;
    for (size_t i = 0; i < words.size(); ++i) {
      if (i > 0) phrase.push_back(' ');
      phrase += words[i];
    }
    return phrase;
  }

  Result<std::string> ConsumeQuotedString() {
    // The caller guarantees that s_[0] is the opening quote.
    size_t i = 1;  // past the opening quote
    std::string out;
    bool escaped = false;
    for (;;) {
      if (i >= s_.size()) return Fail("mail: unclosed quoted-string");
      size_t len = 0;
      bool invalid = false;
      char32_t r = Next(s_.substr(i), &len, &invalid);
      if (invalid) return Fail("mail: invalid utf-8 in quoted-string: " + Quote(s_));
      // After a backslash, any visible character or a blank is taken literally, including a quote
      // or a backslash.
      if (escaped) {
        if (!IsVchar(r) && !IsWSP(r))
          return Fail("mail: bad character in quoted-string: " + QuoteRune(r));
        AppendRune(out, r);
        escaped = false;
      } else if (IsQtext(r) || IsWSP(r)) {
        AppendRune(out, r);
      } else if (r == '"') {
        break;
      } else if (r == '\\') {
        escaped = true;
      } else {
        return Fail("mail: bad character in quoted-string: " + QuoteRune(r));
      }
      i += len;
    }
    // At this point i indexes the closing quote, so adding one also consumes the quote.
    s_.remove_prefix(i + 1);
    return out;
  }

  Result<std::string> ConsumeAtom(bool dot, bool permissive) {
    size_t i = 0;
    while (i < s_.size()) {
      size_t len = 0;
      bool invalid = false;
      char32_t r = Next(s_.substr(i), &len, &invalid);
      if (invalid) return Fail("mail: invalid utf-8 in address: " + Quote(s_));
      if (!IsAtext(r, dot)) break;
      i += len;
    }
    // On this failure and on invalid UTF-8 nothing is consumed, which lets ConsumePhrase stop
    // cleanly at a non-word.
    if (i == 0) return Fail("mail: invalid string");
    std::string atom(s_.substr(0, i));
    s_.remove_prefix(i);
    // Permissive atoms (used in phrases) may put dots anywhere, such as "J..R."; the strict checks
    // run only after the atom has been consumed.
    if (!permissive) {
      if (atom.starts_with('.')) return Fail("mail: leading dot in atom");
      if (atom.find("..") != std::string::npos) return Fail("mail: double dot in atom");
      if (atom.ends_with('.')) return Fail("mail: trailing dot in atom");
    }
    return atom;
  }

  Result<std::string> ConsumeDomainLiteral() {
    if (!Consume('[')) return Fail("mail: missing \"[\" in domain-literal");
    std::string dtext;
    for (;;) {
      if (s_.empty()) return Fail("mail: unclosed domain-literal");
      if (s_[0] == ']') break;
      size_t len = 0;
      bool invalid = false;
      char32_t r = Next(s_, &len, &invalid);
      if (invalid) return Fail("mail: invalid utf-8 in domain-literal: " + Quote(s_));
      if (!IsDtext(r)) return Fail("mail: bad character in domain-literal: " + QuoteRune(r));
      dtext.append(s_.substr(0, len));
      s_.remove_prefix(len);
    }
    s_.remove_prefix(1);
    auto ip = ParseAddr(dtext);
    if (!ip || !ip->zone().empty()) {
      return Fail("mail: invalid IP address in domain-literal: " + Quote(dtext));
    }
    return "[" + dtext + "]";
  }

  // The blank-separated words of a comment joined by single blanks.
  static std::string JoinFields(std::string_view comment) {
    // For example, "  Ops \t Team " becomes "Ops Team", and a comment made only of blanks gives an
    // empty name.
    std::string out;
    size_t i = 0;
    while (i < comment.size()) {
      while (i < comment.size() && (comment[i] == ' ' || comment[i] == '\t')) ++i;
      size_t start = i;
      while (i < comment.size() && comment[i] != ' ' && comment[i] != '\t') ++i;
      if (i > start) {
        if (!out.empty()) out.push_back(' ');
        out.append(comment.substr(start, i - start));
      }
    }
    return out;
  }

  // This is the unread remainder of the input; it is only ever shortened or restored to an earlier
  // view of the same text.
  std::string_view s_;
};

}  // namespace

// Each call builds a fresh Parser, so no state carries over from one call to the next.
Result<MailAddress> ParseMailAddress(std::string_view text) { return Parser(text).ParseSingle(); }

}  // namespace av::base
