/*
 * Gathers the secrets a connection string holds and strips them from messages. SecretsIn collects
 * them from the URL form through FromURL, and from the key=value form through FromKeywords. Each
 * is taken raw and percent-decoded or unescaped, and AddSecret drops empties and duplicates. User
 * names are stored only in double quotes. CleanMessage replaces every collected secret with
 * "xxxxx" and folds the text onto one line; CheckUserInfo separately refuses URLs whose '@'
 * placement is ambiguous.
 */
#include "pgdb/scrub.h"

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "base/hex.h"

namespace av::pgdb {
namespace {

// %XX sequences decoded; malformed ones kept as written.
std::string PercentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    // "p%40ss" gives "p@ss", while "50%" or "%zz" stay as written.
    if (s[i] == '%' && i + 2 < s.size() && base::HexDigitValue(s[i + 1]) >= 0 &&
        base::HexDigitValue(s[i + 2]) >= 0) {
      out.push_back(
          static_cast<char>(base::HexDigitValue(s[i + 1]) * 16 + base::HexDigitValue(s[i + 2])));
      i += 2;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

void AddSecret(std::vector<std::string>& out, std::string s) {
  // Empty strings and strings already listed are skipped.
  if (s.empty() || std::find(out.begin(), out.end(), s) != out.end()) return;
  out.push_back(std::move(s));
}

// The text after the scheme of a postgres URL, or nullopt for any other text.
std::optional<std::string_view> AfterScheme(std::string_view conninfo) {
  for (std::string_view scheme : {"postgresql://", "postgres://"}) {
    if (conninfo.starts_with(scheme)) return conninfo.substr(scheme.size());
  }
  return std::nullopt;
}

// Adds the raw and the decoded form of a user name.
void AddUserForms(std::vector<std::string>& out, std::string_view raw) {
  AddUserName(out, raw);
  AddUserName(out, PercentDecode(raw));
}

void FromURL(std::string_view url, std::vector<std::string>& out) {
  size_t scheme = url.find("://");
  if (scheme == std::string_view::npos) return;
  std::string_view rest = url.substr(scheme + 3);
  size_t query = rest.find('?');
  std::string_view before_query = rest.substr(0, query);
  // The last '@' before the query ends the user information, so a password containing '@' stays
  // whole. The user name ends at the first ':', so "u:p:w@h" gives user "u" and password "p:w".
  size_t at = before_query.rfind('@');
  if (at != std::string_view::npos) {
    std::string_view userinfo = before_query.substr(0, at);
    size_t colon = userinfo.find(':');
    AddUserForms(out, userinfo.substr(0, colon));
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
    // A parameter without '=' is skipped.
    if (eq == std::string_view::npos) continue;
    // Names are decoded before comparing, so "pass%77ord" counts as "password".
    const std::string name = PercentDecode(param.substr(0, eq));
    std::string_view value = param.substr(eq + 1);
    if (name == "user") AddUserForms(out, value);
    if (name != "password") continue;
    AddSecret(out, std::string(value));
    AddSecret(out, PercentDecode(value));
  }
}

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

// key=value form: each "KEYWORD = value", the value quoted ('...' with \ escapes) or not;
// `add` takes the value as written and as read. With `whole_word` the keyword must start
// the text or follow white space; without it, "sslpassword" counts as "password" too.
template <class Add>
void FromKeywords(std::string_view s, std::string_view keyword, bool whole_word, Add add) {
  size_t pos = 0;
  while ((pos = s.find(keyword, pos)) != std::string_view::npos) {
    // "dbuser=x" does not start a word, so the user pass skips it, while the password pass, which
    // does not require whole words, reads "sslpassword=x".
    const bool starts_word = pos == 0 || IsSpace(s[pos - 1]);
    size_t i = pos + keyword.size();
    // The search resumes right after this keyword whether or not a value follows.
    pos = i;
    if (whole_word && !starts_word) continue;
    while (i < s.size() && IsSpace(s[i])) i++;
    if (i >= s.size() || s[i] != '=') continue;
    i++;
    while (i < s.size() && IsSpace(s[i])) i++;
    std::string raw, value;
    // Inside quotes a backslash keeps the next character; raw is the text between the quotes as
    // written.
    if (i < s.size() && s[i] == '\'') {
      size_t start = i;
      i++;
      while (i < s.size() && s[i] != '\'') {
        if (s[i] == '\\' && i + 1 < s.size()) i++;
        value.push_back(s[i]);
        i++;
      }
      // If the quote never closes, the value runs to the end of the text.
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
    // Both spellings are added, because a message may echo either one.
    add(raw);
    add(value);
  }
}

}  // namespace

base::Status CheckUserInfo(std::string_view conninfo) {
  std::optional<std::string_view> rest = AfterScheme(conninfo);
  if (!rest) return base::Ok();
  const size_t authority_end = rest->find_first_of("/?#");
  const size_t at = rest->find('@');
  const bool ambiguous = at != std::string_view::npos &&
                         (rest->find('@', at + 1) != std::string_view::npos || at > authority_end);
  if (!ambiguous) return base::Ok();
  return base::Fail(
      "the URL's user information cannot be split unambiguously; percent-encode '@', '/', '?', "
      "'#' and ':' in the user name and password (e.g. '@' as %40)");
}

void AddUserName(std::vector<std::string>& secrets, std::string_view name) {
  // "bob" is stored as "\"bob\"".
  if (!name.empty()) AddSecret(secrets, fmt::format("\"{}\"", name));
}

std::vector<std::string> SecretsIn(std::string_view conninfo) {
  std::vector<std::string> out;
  FromURL(conninfo, out);
  FromKeywords(conninfo, "password", false, [&](std::string v) { AddSecret(out, std::move(v)); });
  FromKeywords(conninfo, "user", true, [&](const std::string& v) { AddUserName(out, v); });
  return out;
}

std::string CleanMessage(std::string_view message, const std::vector<std::string>& secrets) {
  std::string text(message);
  // Longest first, so that a secret containing another is replaced whole.
  std::vector<std::string> sorted = secrets;
  // Sorting longest first means that with "ab" and "abc", "abc" is replaced whole before "ab" can
  // split it.
  std::sort(sorted.begin(), sorted.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  for (const std::string& secret : sorted) {
    if (secret.empty()) continue;
    size_t pos = 0;
    while ((pos = text.find(secret, pos)) != std::string::npos) {
      text.replace(pos, secret.size(), "xxxxx");
      // The search skips past "xxxxx", so the replacement is never scanned again.
      pos += 5;
    }
  }
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    // A line break, together with any white space or further breaks after it, becomes one blank.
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

}  // namespace av::pgdb
