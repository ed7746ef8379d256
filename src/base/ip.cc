/*
 * Parses, prints and classifies IP addresses and prefixes. ParseAddr picks IPv4 or IPv6 from the
 * first '.', ':' or '%' it meets. ParseIPv6 hands a trailing dotted part to the same
 * ParseIPv4Fields that ParseIPv4 uses, writing into its own byte array. Every IPAddr keeps sixteen
 * bytes: an IPv4 address uses the mapped layout (bytes 10 and 11 set to 0xff, the address in
 * 12..15), and family_ tells the two kinds apart. The prefix methods work bit by bit on those
 * sixteen bytes, starting at bit 96 for IPv4.
 */
#include "base/ip.h"

#include <cstdio>
#include <cstdlib>

#include "base/hex.h"
#include "base/text.h"

namespace av::base {
namespace {

// Builds the ParseAddr error text with the whole input quoted; the " (at ...)" part, naming the
// unparsed rest, is added only when `at` is non-empty.
Error AddrError(std::string_view in, std::string_view msg, std::string_view at = {}) {
  std::string text = "ParseAddr(" + Quote(in) + "): ";
  text.append(msg);
  if (!at.empty()) text += " (at " + Quote(at) + ")";
  return Error(std::move(text));
}

Error PrefixError(std::string_view in, std::string_view msg) {
  std::string text = "netip.ParsePrefix(" + Quote(in) + "): ";
  text.append(msg);
  return Error(std::move(text));
}

// Parses in[off, end) as four dotted-decimal fields into out[0..3]. `in` is the whole
// text given to ParseAddr, used in messages.
Status ParseIPv4Fields(std::string_view in, size_t off, size_t end, uint8_t* out) {
  std::string_view s = in.substr(off, end - off);
  int val = 0;
  int pos = 0;
  int digits = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      // A digit after a lone leading 0 is refused, so "01" fails while "0" and "10" parse.
      if (digits == 1 && val == 0) {
        return Fail(AddrError(in, "IPv4 field has octet with leading zero"));
      }
      val = val * 10 + (c - '0');
      ++digits;
      // Checking after every digit keeps val at most 255 before the next multiply, so "256" fails
      // at its third digit and a long digit run cannot overflow.
      if (val > 255) return Fail(AddrError(in, "IPv4 field has value >255"));
    } else if (c == '.') {
      // A dot that is first, last or right after another dot means an empty field.
      if (i == 0 || i == s.size() - 1 || s[i - 1] == '.') {
        return Fail(AddrError(in, "IPv4 field must have at least one digit", s.substr(i)));
      }
      // A fourth dot would start a fifth field.
      if (pos == 3) return Fail(AddrError(in, "IPv4 address too long"));
      out[pos++] = static_cast<uint8_t>(val);
      val = 0;
      digits = 0;
    } else {
      return Fail(AddrError(in, "unexpected character", s.substr(i)));
    }
  }
  // Fewer than three dots were seen; the empty text also ends here.
  if (pos < 3) return Fail(AddrError(in, "IPv4 address too short"));
  out[3] = static_cast<uint8_t>(val);
  return Ok();
}

Result<IPAddr> ParseIPv4(std::string_view in) {
  std::array<uint8_t, 4> b{};
  if (auto st = ParseIPv4Fields(in, 0, in.size(), b.data()); !st) return Fail(st.error());
  return IPAddr::From4(b);
}

Result<IPAddr> ParseIPv6(std::string_view in) {
  std::string_view s = in;
  std::string zone;
  // The zone is everything after the first '%', taken as it is.
  if (size_t pct = s.find('%'); pct != std::string_view::npos) {
    zone = std::string(s.substr(pct + 1));
    s = s.substr(0, pct);
    if (zone.empty()) return Fail(AddrError(in, "zone must be a non-empty string"));
  }

  std::array<uint8_t, 16> ip{};
  int ellipsis = -1;
  // A leading "::" puts the zero run at byte 0; "::" alone is the all-zero address.
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    s.remove_prefix(2);
    if (s.empty()) return IPAddr::From16(ip).WithZone(zone);
  }

  // i counts the bytes filled, two per hex group, in text order; groups after a "::" are moved to
  // the end afterwards.
  int i = 0;
  while (i < 16) {
    size_t off = 0;
    uint32_t acc = 0;
    for (; off < s.size(); ++off) {
      int h = HexDigitValue(s[off]);
      if (h < 0) break;
      acc = (acc << 4) + static_cast<uint32_t>(h);
      // The check runs after the digit is added, so the fifth digit is the one refused; acc then
      // holds at most five hex digits, well inside 32 bits.
      if (off > 3) {
        return Fail(AddrError(in, "each colon-separated field must have at most 4 hex digits", s));
      }
    }
    if (off == 0) {
      return Fail(AddrError(in, "each colon-separated field must have at least one digit", s));
    }
    // A dot after the field means this field began a dotted IPv4 part, so the text is parsed again
    // from the field's start as decimal. The four bytes must land at byte 12 or follow a "::".
    if (off < s.size() && s[off] == '.') {
      if (ellipsis < 0 && i != 12) {
        return Fail(AddrError(
            in, "embedded IPv4 address must replace the final 2 fields of the address", s));
      }
      if (i + 4 > 16) {
        return Fail(AddrError(
            in, "too many hex fields to fit an embedded IPv4 at the end of the address", s));
      }
      // s is a suffix of the address part of `in`, so end minus s.size() is where the dotted part
      // begins in `in`, which is the offset ParseIPv4Fields needs for its messages.
      size_t end = in.size() - (zone.empty() ? 0 : zone.size() + 1);
      if (auto st = ParseIPv4Fields(in, end - s.size(), end, ip.data() + i); !st) {
        return Fail(st.error());
      }
      s = {};
      i += 4;
      break;
    }
    // The group is stored high byte first.
    ip[i] = static_cast<uint8_t>(acc >> 8);
    ip[i + 1] = static_cast<uint8_t>(acc);
    i += 2;
    s.remove_prefix(off);
    if (s.empty()) break;
    if (s[0] != ':') return Fail(AddrError(in, "unexpected character, want colon", s));
    if (s.size() == 1) {
      return Fail(AddrError(in, "colon must be followed by more characters", s));
    }
    s.remove_prefix(1);
    // A second colon marks "::", and ellipsis records the byte where the zeros go.
    if (s[0] == ':') {
      if (ellipsis >= 0) return Fail(AddrError(in, "multiple :: in address", s));
      ellipsis = i;
      s.remove_prefix(1);
      if (s.empty()) break;
    }
  }
  // The loop stops with text left over only once sixteen bytes are filled.
  if (!s.empty()) return Fail(AddrError(in, "trailing garbage after address", s));
  if (i < 16) {
    if (ellipsis < 0) return Fail(AddrError(in, "address string too short"));
    int n = 16 - i;
    for (int j = i - 1; j >= ellipsis; --j) ip[j + n] = ip[j];
    for (int j = ellipsis; j < ellipsis + n; ++j) ip[j] = 0;
  } else if (ellipsis >= 0) {
    return Fail(AddrError(in, "the :: must expand to at least one field of zeros"));
  }
  return IPAddr::From16(ip).WithZone(zone);
}

void AppendIPv4(std::string& out, const uint8_t* b) {
  for (int i = 0; i < 4; ++i) {
    if (i > 0) out.push_back('.');
    out += std::to_string(b[i]);
  }
}

// Returns 16-bit group i of the address, high byte first.
uint16_t Group(const std::array<uint8_t, 16>& b, int i) {
  return static_cast<uint16_t>((b[2 * i] << 8) | b[2 * i + 1]);
}

}  // namespace

// Bytes 0..9 stay zero from the default, so As16 of an IPv4 address is its mapped form; family_ 4
// still makes it unequal to the From16 address with the same bytes.
IPAddr IPAddr::From4(const std::array<uint8_t, 4>& b) {
  IPAddr a;
  a.family_ = 4;
  a.bytes_[10] = 0xff;
  a.bytes_[11] = 0xff;
  for (int i = 0; i < 4; ++i) a.bytes_[12 + i] = b[i];
  return a;
}

IPAddr IPAddr::From16(const std::array<uint8_t, 16>& b) {
  IPAddr a;
  a.family_ = 6;
  a.bytes_ = b;
  return a;
}

bool IPAddr::Is4In6() const {
  if (family_ != 6) return false;
  for (int i = 0; i < 10; ++i) {
    if (bytes_[i] != 0) return false;
  }
  return bytes_[10] == 0xff && bytes_[11] == 0xff;
}

IPAddr IPAddr::Unmap() const {
  // From4 starts from a default IPAddr, which drops the zone.
  if (!Is4In6()) return *this;
  return From4(As4());
}

IPAddr IPAddr::WithZone(std::string zone) const {
  IPAddr a = *this;
  if (family_ == 6) a.zone_ = std::move(zone);
  return a;
}

std::array<uint8_t, 4> IPAddr::As4() const {
  return {bytes_[12], bytes_[13], bytes_[14], bytes_[15]};
}

bool IPAddr::IsLoopback() const {
  IPAddr a = Unmap();
  // Any 127.x.y.z counts for IPv4; for IPv6 only ::1 counts.
  if (a.Is4()) return a.bytes_[12] == 127;
  if (!a.Is6()) return false;
  for (int i = 0; i < 15; ++i) {
    if (a.bytes_[i] != 0) return false;
  }
  return a.bytes_[15] == 1;
}

bool IPAddr::IsUnspecified() const {
  IPAddr a = Unmap();
  if (a.Is4()) return a.As4() == std::array<uint8_t, 4>{0, 0, 0, 0};
  if (!a.Is6()) return false;
  for (uint8_t b : a.bytes_) {
    if (b != 0) return false;
  }
  return true;
}

bool IPAddr::IsPrivate() const {
  IPAddr a = Unmap();
  if (a.Is4()) {
    auto b = a.As4();
    // (b[1] & 0xf0) == 16 accepts second bytes 16 through 31, which is 172.16/12.
    return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168);
  }
  // Masking with 0xfe accepts first bytes 0xfc and 0xfd, which is fc00::/7.
  return a.Is6() && (a.bytes_[0] & 0xfe) == 0xfc;
}

bool IPAddr::IsLinkLocalUnicast() const {
  IPAddr a = Unmap();
  if (a.Is4()) return a.bytes_[12] == 169 && a.bytes_[13] == 254;
  // The top two bits of byte 1 must be 10, which accepts fe80 through febf, that is fe80::/10.
  return a.Is6() && a.bytes_[0] == 0xfe && (a.bytes_[1] & 0xc0) == 0x80;
}

std::string IPAddr::String() const {
  std::string out;
  if (family_ == 0) return "invalid IP";
  if (family_ == 4) {
    AppendIPv4(out, bytes_.data() + 12);
    return out;
  }
  if (Is4In6()) {
    out = "::ffff:";
    AppendIPv4(out, bytes_.data() + 12);
  } else {
    // For each start, counts the zero groups that follow. Only runs of two or more qualify, and
    // the strict > keeps the first of equally long runs. For 1:0:0:2:0:0:0:3 the run at 4 of
    // length 3 beats the run at 1.
    int zero_start = -1, zero_len = 0;
    for (int i = 0; i < 8; ++i) {
      int j = i;
      while (j < 8 && Group(bytes_, j) == 0) ++j;
      if (j - i >= 2 && j - i > zero_len) {
        zero_start = i;
        zero_len = j - i;
      }
    }
    char buf[8];
    for (int i = 0; i < 8; ++i) {
      // Prints "::" for the chosen run and skips it; the group right after gets no colon of its
      // own, giving "1:0:0:2::3". With no run, zero_start + zero_len is -1 and never matches.
      if (i == zero_start) {
        out += "::";
        i += zero_len - 1;
        continue;
      }
      if (i > 0 && i != zero_start + zero_len) out.push_back(':');
      std::snprintf(buf, sizeof buf, "%x", Group(bytes_, i));
      out += buf;
    }
  }
  if (!zone_.empty()) out += "%" + zone_;
  return out;
}

Result<IPPrefix> IPPrefix::From(const IPAddr& addr, int bits) {
  if (!addr.IsValid() || bits < 0 || bits > addr.BitLen()) {
    return Fail("prefix length out of range");
  }
  IPPrefix p;
  // The prefix never carries a zone.
  p.addr_ = addr.WithZone("");
  p.bits_ = bits;
  return p;
}

IPPrefix IPPrefix::Masked() const {
  IPPrefix p = *this;
  if (!IsValid()) return p;
  // For IPv4, bit positions start at 96 so that they fall in bytes 12..15 of the mapped form.
  int offset = addr_.Is4() ? 96 : 0;
  std::array<uint8_t, 16> b = addr_.As16();
  for (int bit = offset + bits_; bit < 128; ++bit)
    b[bit / 8] &= static_cast<uint8_t>(~(0x80 >> (bit % 8)));
  // Rebuilding with From4 keeps the IPv4 family.
  p.addr_ = addr_.Is4() ? IPAddr::From4({b[12], b[13], b[14], b[15]}) : IPAddr::From16(b);
  return p;
}

bool IPPrefix::Contains(const IPAddr& ip) const {
  // Families must match, so an IPv4-mapped IPv6 address is not inside an IPv4 prefix, nor the
  // reverse; zones are not compared. A zero-length prefix contains every address of its family.
  if (!IsValid() || !ip.IsValid() || ip.Is4() != addr_.Is4()) return false;
  int offset = addr_.Is4() ? 96 : 0;
  const auto& a = addr_.As16();
  const auto& b = ip.As16();
  for (int bit = offset; bit < offset + bits_; ++bit) {
    uint8_t mask = static_cast<uint8_t>(0x80 >> (bit % 8));
    if ((a[bit / 8] & mask) != (b[bit / 8] & mask)) return false;
  }
  return true;
}

std::string IPPrefix::String() const {
  if (!IsValid()) return "invalid Prefix";
  return addr_.String() + "/" + std::to_string(bits_);
}

Result<IPAddr> ParseAddr(std::string_view text) {
  for (char c : text) {
    if (c == '.') return ParseIPv4(text);
    if (c == ':') return ParseIPv6(text);
    if (c == '%') return Fail(AddrError(text, "missing IPv6 address"));
  }
  return Fail(AddrError(text, "unable to parse IP"));
}

Result<IPPrefix> ParsePrefix(std::string_view text) {
  // The last slash splits the text; an earlier slash stays in the address text and fails there.
  size_t slash = text.rfind('/');
  if (slash == std::string_view::npos) return Fail(PrefixError(text, "no '/'"));
  auto addr = ParseAddr(text.substr(0, slash));
  // The address error's text is nested inside the ParsePrefix message.
  if (!addr) return Fail(PrefixError(text, addr.error().text()));
  if (addr->Is6() && !addr->zone().empty()) {
    return Fail(PrefixError(text, "IPv6 zones cannot be present in a prefix"));
  }
  std::string_view bits_text = text.substr(slash + 1);
  std::string bad = "bad bits after slash: " + Quote(bits_text);
  // Refuses an empty length and any multi-character length not starting with 1..9, such as "08" or
  // "-1"; "0" alone is allowed.
  if (bits_text.empty() || (bits_text.size() > 1 && (bits_text[0] < '1' || bits_text[0] > '9'))) {
    return Fail(PrefixError(text, bad));
  }
  int bits = 0;
  for (char c : bits_text) {
    if (c < '0' || c > '9') return Fail(PrefixError(text, bad));
    // bits can reach at most 10009, so a long digit string cannot overflow int.
    if (bits <= 1000)
      bits = bits * 10 + (c - '0');  // saturates; anything this large is out of range
  }
  // From repeats the range check and drops the zone.
  if (bits > addr->BitLen()) return Fail(PrefixError(text, "prefix length out of range"));
  return IPPrefix::From(*addr, bits);
}

IPAddr MustParseAddr(std::string_view text) {
  auto a = ParseAddr(text);
  if (!a) {
    std::fprintf(stderr, "built-in address does not parse: %s\n", a.error().text().c_str());
    std::abort();
  }
  return *a;
}

IPPrefix MustParsePrefix(std::string_view text) {
  auto p = ParsePrefix(text);
  if (!p) {
    std::fprintf(stderr, "built-in prefix does not parse: %s\n", p.error().text().c_str());
    std::abort();
  }
  return *p;
}

}  // namespace av::base
