#include "pgdb/scrub.h"

#include <algorithm>

#include "base/hex.h"

namespace pgdb {
namespace {

// %XX sequences decoded; malformed ones kept as written.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] == '%' && i + 2 < s.size() && base::HexDigitValue(s[i + 1]) >= 0 &&
        base::HexDigitValue(s[i + 2]) >= 0) {
      out.push_back(static_cast<char>(base::HexDigitValue(s[i + 1]) * 16 + base::HexDigitValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void AddSecret(std::vector<std::string>& out, std::string s) {
  if (s.empty() || std::find(out.begin(), out.end(), s) != out.end()) return;
  out.push_back(std::move(s));
}

void FromURL(std::string_view url, std::vector<std::string>& out) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return;
  std::string_view rest = url.substr(scheme + 3);
  size_t query = rest.find('?');
  std::string_view before_query = rest.substr(0, query);
  size_t at = before_query.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = before_query.substr(0, at);
    size_t colon = userinfo.find(':');
    if (colon != std::string_view::npos) {
      std::string_view pw = userinfo.substr(colon + 1);
      AddSecret(out, std::string(pw));
      AddSecret(out, PercentDecode(pw));
    }
  }
  if (query == std::string_view::npos) return;
  std::string_view params = rest.substr(query + 1);
  while (!params.empty()) {
    size_t amp = params.find('&');
    std::string_view param = params.substr(0, amp);
    params = amp == std::string_view::npos ? std::string_view() : params.substr(amp + 1);
    size_t eq = param.find('=');
    if (eq == std::string_view::npos) continue;
    if (PercentDecode(param.substr(0, eq)) != "password") continue;
    std::string_view pw = param.substr(eq + 1);
    AddSecret(out, std::string(pw));
    AddSecret(out, PercentDecode(pw));
  }
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// key=value form: each "password = value", the value quoted ('...' with \ escapes) or not.
void FromKeywords(std::string_view s, std::vector<std::string>& out) {
  size_t pos = 0;
  while ((pos = s.find("password", pos)) != std::string_view::npos) {
    size_t i = pos + 8;
    pos = i;
    while (i < s.size() && IsSpace(s[i])) i++;
    if (i >= s.size() || s[i] != '=') continue;
    i++;
    while (i < s.size() && IsSpace(s[i])) i++;
    std::string raw, value;
    if (i < s.size() && s[i] == '\'') {
      size_t start = i;
      i++;
      while (i < s.size() && s[i] != '\'') {
        if (s[i] == '\\' && i + 1 < s.size()) i++;
        value.push_back(s[i]);
        i++;
      }
      raw = std::string(s.substr(start + 1, std::min(i, s.size()) - start - 1));
    } else {
      size_t start = i;
      while (i < s.size() && !IsSpace(s[i])) {
        if (s[i] == '\\' && i + 1 < s.size()) i++;
        value.push_back(s[i]);
        i++;
      }
      raw = std::string(s.substr(start, i - start));
    }
    AddSecret(out, raw);
    AddSecret(out, value);
  }
}

}  // namespace

std::vector<std::string> PasswordsIn(std::string_view conninfo) {
  std::vector<std::string> out;
  FromURL(conninfo, out);
  FromKeywords(conninfo, out);
  return out;
}

std::string CleanMessage(std::string_view message, const std::vector<std::string>& secrets) {
  std::string text(message);
  // Longest first, so that a secret containing another is replaced whole.
  std::vector<std::string> sorted = secrets;
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : sorted) {
    if (secret.empty()) continue;
    size_t pos = 0;
    while ((pos = text.find(secret, pos)) != std::string::npos) {
      text.replace(pos, secret.size(), "xxxxx");
      pos += 5;
    }
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\n' || text[i] == '\r') {
      while (i + 1 < text.size() && IsSpace(text[i + 1])) i++;
      out.push_back(' ');
    } else {
      out.push_back(text[i]);
    }
  }
  while (!out.empty() && IsSpace(out.back())) out.pop_back();
  return out;
}

}  // namespace pgdb
