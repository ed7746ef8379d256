// The small parsers and printers of base over arbitrary text: IP addresses and prefixes,
// URLs and host:port pairs, mail addresses, the quoted form of texts and the %g form of
// numbers. Checked:
//   - an address or prefix that parses prints as a text that parses back to it, and prints
//     the same again;
//   - a parsed mail address has an "@";
//   - the quoted form is printable, valid UTF-8, and reads back to the exact bytes quoted
//     (through the reading written below, which follows the escapes Quote documents);
//   - the %g text of a double reads back to the same double.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

#include "base/ip.h"
#include "base/mail.h"
#include "base/text.h"
#include "base/url.h"
#include "check.h"

namespace {

using av::fuzz::Check;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads a text written by Quote back into its bytes; nothing when it is not one.
std::optional<std::string> Unquote(std::string_view q) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return std::nullopt;
  q = q.substr(1, q.size() - 2);
  std::string out;
  for (size_t i = 0; i < q.size(); i++) {
    if (q[i] != '\\') {
      out.push_back(q[i]);
      continue;
    }
    if (++i >= q.size()) return std::nullopt;
    char e = q[i];
    static constexpr std::string_view kSimple = "abfnrtv\"\\";
    static constexpr std::string_view kValues = "\a\b\f\n\r\t\v\"\\";
    if (size_t k = kSimple.find(e); k != std::string_view::npos) {
      out.push_back(kValues[k]);
      continue;
    }
    size_t digits = e == 'x' ? 2 : e == 'u' ? 4 : e == 'U' ? 8 : 0;
    if (digits == 0 || q.size() - i - 1 < digits) return std::nullopt;
    uint32_t v = 0;
    for (size_t j = 1; j <= digits; j++) {
      int h = HexValue(q[i + j]);
      if (h < 0) return std::nullopt;
      v = v * 16 + static_cast<uint32_t>(h);
    }
    i += digits;
    if (e == 'x') {
      out.push_back(static_cast<char>(v));
    } else {
      av::base::AppendRune(out, v);
    }
  }
  return out;
}

void CheckQuote(std::string_view s) {
  std::string q = av::base::Quote(s);
  Check(av::base::ValidUTF8(q), "the quoted form is not valid UTF-8");
  for (unsigned char c : q) Check(c >= 0x20 && c != 0x7f, "the quoted form holds a control byte");
  auto back = Unquote(q);
  Check(back.has_value() && *back == s, "the quoted form does not read back to its text");
  if (!s.empty()) {
    size_t len = 0;
    std::string r = av::base::QuoteRune(av::base::DecodeRune(s, &len));
    Check(len >= 1 && len <= s.size() && r.size() >= 3 && r.front() == '\'' && r.back() == '\'',
          "QuoteRune is not a single-quoted character");
  }
}

void CheckAddress(std::string_view text) {
  if (auto a = av::base::ParseAddr(text)) {
    std::string printed = a->String();
    auto back = av::base::ParseAddr(printed);
    Check(back && *back == *a, "an address does not survive printing and parsing");
    Check(back->String() == printed, "an address prints differently after a round trip");
    if (a->Is4In6()) Check(a->Unmap().Is4(), "a mapped address does not unmap to IPv4");
  }
  if (auto p = av::base::ParsePrefix(text)) {
    std::string printed = p->String();
    auto back = av::base::ParsePrefix(printed);
    Check(back && *back == *p, "a prefix does not survive printing and parsing");
    Check(p->Masked().Contains(p->addr()), "a prefix does not contain its own address");
  }
}

void CheckDouble(std::string_view s) {
  if (s.size() < 8) return;
  double x;
  std::memcpy(&x, s.data(), 8);
  std::string g = av::base::FormatG(x);
  if (std::isnan(x)) {
    Check(g == "NaN", "NaN is not printed as NaN");
    return;
  }
  if (std::isinf(x)) return;
  Check(std::strtod(g.c_str(), nullptr) == x, "the %g text does not read back to its double");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view s(reinterpret_cast<const char*>(data), size);
  CheckQuote(s);
  CheckAddress(s);
  CheckDouble(s);
  if (auto u = av::base::ParseURL(s)) {
    (void)u->Hostname();
    (void)u->Port();
  }
  (void)av::base::SplitHostPort(s);
  if (auto m = av::base::ParseMailAddress(s)) {
    Check(m->address.find('@') != std::string::npos, "a parsed mail address has no @");
  }
  return 0;
}
