/*
 * Reads a libpq connection string for the host, port and connect timeout it names, so a run can
 * say where it connects. Host falls back to hostaddr, then PGHOST, then "the local socket"; port
 * falls back to PGPORT, then 5432.
 */
#include "cli/connect_target.h"

#include <libpq-fe.h>

#include <charconv>
#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace cli {
namespace {

struct OptionsFree {
  void operator()(PQconninfoOption* o) const { PQconninfoFree(o); }
};

// A variable set to the empty string counts as unset and gives the fallback.
std::string EnvOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::string(v) : std::move(fallback);
}

}  // namespace

std::string ConnectTarget::String() const { return fmt::format("host {} port {}", Host, Port); }

std::optional<ConnectTarget> ParseConnectTarget(std::string_view conninfo) {
  char* error = nullptr;
  std::unique_ptr<PQconninfoOption, OptionsFree> options(
      PQconninfoParse(std::string(conninfo).c_str(), &error));
  // The parser's message may quote the string, password and all: it is never shown.
  if (error != nullptr) PQfreemem(error);
  // A string libpq cannot parse yields no target.
  if (options == nullptr) return std::nullopt;
  ConnectTarget t;
  std::string hostaddr;
  for (const PQconninfoOption* o = options.get(); o->keyword != nullptr; o++) {
    if (o->val == nullptr || *o->val == '\0') continue;
    const std::string_view key = o->keyword;
    if (key == "host") t.Host = o->val;
    if (key == "hostaddr") hostaddr = o->val;
    if (key == "port") t.Port = o->val;
    if (key == "connect_timeout") {
      const std::string_view v = o->val;
      int seconds = 0;
      auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), seconds);
      // Zero, negative or partly numeric text such as "10s" leaves ConnectTimeout unchanged.
      if (ec == std::errc() && end == v.data() + v.size() && seconds > 0) {
        t.ConnectTimeout = seconds;
      }
    }
  }
  if (t.Host.empty()) t.Host = hostaddr.empty() ? EnvOr("PGHOST", "the local socket") : hostaddr;
  if (t.Port.empty()) t.Port = EnvOr("PGPORT", "5432");
  return t;
}

}  // namespace cli
