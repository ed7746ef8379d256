/*
 * Computes values that callers read from the configuration record in place of its raw fields.
 * Fallback functions replace settings at 0 or below with fixed values. TrustStatementOf uses
 * PurgeWindowDays and Days for the retention figures, and uses ServiceHost through ProcessorName
 * to name outside services. BackupTarget merges the backup section with the media storage settings
 * and validates the result. FromAlignment compares the sender's domain with the application host,
 * and ParseDate is the YYYY-MM-DD parser shared by Stale and SunsetDate.
 */
#include "config/derived.h"

#include "base/json.h"
#include "base/mail.h"
#include "base/text.h"
#include "base/url.h"

namespace av::config {
namespace {

// One day in the units of Duration::ns, used by Days to round up.
constexpr int64_t kDay = 24 * kHour;

std::string TrimRightSlashes(std::string_view s) {
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return std::string(s);
}

// The name of a processor: its configured name, else the host of its service address.
std::string ProcessorName(std::string_view configured, std::string_view address) {
  // A name made only of spaces counts as unset. An address that yields no host gives an empty
  // name, and TrustStatementOf then leaves that processor out.
  std::string_view name = base::TrimSpace(configured);
  if (!name.empty()) return std::string(name);
  return ServiceHost(address);
}

// The error names the whole text, the remaining text where parsing stopped, and the layout element
// expected there. For "24-01-01" both the value element and the text are "24-01-01", and the
// layout element is "2006".
base::Error DateError(std::string_view value, std::string_view value_elem,
                      std::string_view layout_elem) {
  return base::Error("parsing time " + base::Quote(value) + " as \"2006-01-02\": cannot parse " +
                     base::Quote(value_elem) + " as " + base::Quote(layout_elem));
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int64_t PurgeWindowDays(const Account& a) { return a.PurgeDays > 0 ? a.PurgeDays : 30; }
Duration PurgeEvery(const Account& a) {
  return a.PurgeInterval.ns > 0 ? a.PurgeInterval : Duration{kHour};
}
int64_t PurgeBatchSize(const Account& a) { return a.PurgeBatch > 0 ? a.PurgeBatch : 20; }
Duration CalendarSpacingOrDefault(const Cadence& c) {
  return c.CalendarSpacing.ns > 0 ? c.CalendarSpacing : Duration{30 * kMinute};
}
Duration StaleAfterOrDefault(const PublishingStatus& p) {
  return p.StaleAfter.ns > 0 ? p.StaleAfter : Duration{2 * kMinute};
}
Duration OverdueAfterOrDefault(const PublishingStatus& p) {
  return p.OverdueAfter.ns > 0 ? p.OverdueAfter : Duration{2 * kMinute};
}
Duration IncidentWindowOrDefault(const PublishingStatus& p) {
  return p.IncidentWindow.ns > 0 ? p.IncidentWindow : Duration{10 * kMinute};
}
int64_t IncidentMinFailuresOrDefault(const PublishingStatus& p) {
  return p.IncidentMinFailures > 0 ? p.IncidentMinFailures : 5;
}
double IncidentFailureRatioOrDefault(const PublishingStatus& p) {
  return p.IncidentFailureRatio > 0 ? p.IncidentFailureRatio : 0.5;
}

// The JSON is built by hand in a fixed key order. Numbers are written with std::to_string and
// strings by base::json::AppendString. A comma goes before every processor except the first.
std::string TrustStatement::ToJSON() const {
  const TrustRetention& r = Retention;
  std::string out = "{\"retention\":{\"account_purge_days\":" + std::to_string(r.AccountPurgeDays) +
                    ",\"engagement_raw_days\":" + std::to_string(r.EngagementRawDays) +
                    ",\"export_link_days\":" + std::to_string(r.ExportLinkDays) +
                    ",\"listening_days\":" + std::to_string(r.ListeningDays) +
                    ",\"untracked_competitor_days\":" + std::to_string(r.UntrackedCompetitorDays) +
                    "},\"processors\":[";
  for (size_t i = 0; i < Processors.size(); ++i) {
    const TrustProcessor& p = Processors[i];
    if (i > 0) out.push_back(',');
    out += "{\"kind\":";
    base::json::AppendString(out, p.Kind);
    out += ",\"name\":";
    base::json::AppendString(out, p.Name);
    if (!p.Region.empty()) {
      out += ",\"region\":";
      base::json::AppendString(out, p.Region);
    }
    out.push_back('}');
  }
  out += "]}";
  return out;
}

TrustStatement TrustStatementOf(const Config& cfg) {
  TrustStatement st;
  // ExportLinkDays and UntrackedCompetitorDays are durations rounded up by Days, so an export TTL
  // of 36h becomes 2. The other values are copied as they are, except the account purge, which
  // falls back to 30 when not positive.
  st.Retention = {
      .AccountPurgeDays = PurgeWindowDays(cfg.Account),
      .EngagementRawDays = cfg.Engagement.RawRetentionDays,
      .ExportLinkDays = Days(cfg.Reports.ExportTTL),
      .ListeningDays = cfg.Listening.RetentionDays,
      .UntrackedCompetitorDays = Days(cfg.Benchmarks.PurgeGrace),
  };
  // A processor whose name comes out empty is skipped, which covers a service with no configured
  // name and an address that yields no host. The region is copied as given.
  auto add = [&](const char* kind, std::string name, const std::string& region) {
    if (!name.empty()) st.Processors.push_back({kind, std::move(name), region});
  };
  const Trust& t = cfg.Trust;
  // A service counts only when its address is non-blank after trimming. Tracing also needs
  // TracingEnabled. The AI service depends on its API key, while its fallback name is the host of
  // BaseURL.
  if (!base::TrimSpace(cfg.Notify.SMTPAddr).empty()) {
    add("email", ProcessorName(t.EmailName, cfg.Notify.SMTPAddr), t.EmailRegion);
  }
  if (!base::TrimSpace(cfg.Observ.SentryDSN).empty()) {
    add("errors", ProcessorName(t.ErrorsName, cfg.Observ.SentryDSN), t.ErrorsRegion);
  }
  if (cfg.Observ.TracingEnabled && !base::TrimSpace(cfg.Observ.OTLPEndpoint).empty()) {
    add("tracing", ProcessorName(t.TracingName, cfg.Observ.OTLPEndpoint), t.TracingRegion);
  }
  if (!cfg.AI.APIKey.empty()) {
    add("ai", ProcessorName(t.AIName, cfg.AI.BaseURL), t.AIRegion);
  }
  return st;
}

base::Result<Storage> BackupTarget(const Config& cfg) {
  const Backup& b = cfg.Backup;
  // These checks run before any merging, so a bad interval fails even when the bucket is also
  // missing.
  if (b.Interval.ns <= 0 || b.RetryAfter.ns < 0 || b.RetentionDays <= 0 || b.KeepMin < 0) {
    return base::Fail(
        "config: backup.interval and backup.retention_days must be positive, backup.retry_after "
        "and backup.keep_min not negative");
  }
  Storage target;
  target.Endpoint = b.Endpoint;
  target.Region = b.Region;
  target.Bucket = std::string(base::TrimSpace(b.Bucket));
  target.AccessKey = b.AccessKey;
  target.SecretKey = b.SecretKey;
  target.UsePath = b.UsePath;
  // Endpoint, keys and path style come from media storage together. The region comes from media
  // storage only when the backup's region is empty, and the bucket is never inherited.
  if (base::TrimSpace(b.Endpoint).empty()) {
    // Backups go to the media storage service, in a bucket of their own.
    target.Endpoint = cfg.Storage.Endpoint;
    target.AccessKey = cfg.Storage.AccessKey;
    target.SecretKey = cfg.Storage.SecretKey;
    target.UsePath = cfg.Storage.UsePath;
    if (b.Region.empty()) target.Region = cfg.Storage.Region;
  }
  // The bucket was trimmed above, so a bucket made only of spaces counts as missing.
  if (target.Bucket.empty()) return base::Fail("config: backup.bucket is required");
  // Endpoints are compared after trailing slashes are removed; a bucket with the same name on a
  // different endpoint is accepted.
  if (target.Bucket == cfg.Storage.Bucket &&
      TrimRightSlashes(target.Endpoint) == TrimRightSlashes(cfg.Storage.Endpoint)) {
    return base::Fail("config: backup.bucket " + base::Quote(target.Bucket) +
                      " is the media bucket; backups need a bucket of their own");
  }
  return target;
}

FromAlignmentResult FromAlignment(const Notify& n, std::string_view app_base_url) {
  std::string_view from = base::TrimSpace(n.From);
  // With no sender there is no domain and no problem; a sender that does not parse returns only a
  // problem.
  if (from.empty()) return {};
  auto addr = base::ParseMailAddress(from);
  if (!addr) return {"", "notify.from does not parse as an address: " + addr.error().text()};
  std::string domain = base::AsciiLower(addr->address.substr(addr->address.rfind('@') + 1));

  auto url = base::ParseURL(base::TrimSpace(app_base_url));
  // An app URL that does not parse or has no host cannot be compared, so no problem is reported.
  if (!url || url->host.empty()) return {domain, ""};
  std::string host = url->Hostname();
  if (host.ends_with('.')) host.pop_back();
  host = base::AsciiLower(host);
  // Alignment holds in either subdomain direction: host "app.example.com" with domain
  // "example.com", or host "example.com" with domain "mail.example.com". The "." prefix stops
  // "badexample.com" from matching "example.com".
  bool aligned = host == domain || host.ends_with("." + domain) || domain.ends_with("." + host);
  if (aligned) return {domain, ""};
  return {domain, "notify.from domain " + domain + " is not the app domain " + host +
                      ": SPF/DKIM/DMARC are published for the app domain (docs/runbooks/mail.md),"
                      " so this mail cannot pass DMARC"};
}

bool MailEnabled(const Notify& n) { return !base::TrimSpace(n.SMTPAddr).empty(); }

bool Stale(const XPricing& p, Time now) {
  auto verified = ParseDate(p.VerifiedOn);
  if (!verified) return true;
  // A date exactly 720 hours old is still fresh; a date that does not parse counts as stale.
  return now - *verified > std::chrono::hours(720);
}

base::Result<Time> SunsetDate(const LinkedIn& l) { return ParseDate(l.VersionSunset); }

bool SallaConfigured(const Stores& s) {
  return !s.Salla.ClientID.empty() && !s.Salla.ClientSecret.empty() &&
         !s.Salla.WebhookSecret.empty();
}

bool ZidConfigured(const Stores& s) {
  return !s.Zid.ClientID.empty() && !s.Zid.ClientSecret.empty() && !s.Zid.RedirectURL.empty();
}

int64_t Days(Duration d) {
  if (d.ns <= 0) return 0;
  // Rounds up: 24h gives 1, 25h gives 2, and 1ns gives 1.
  return d.ns / kDay + (d.ns % kDay != 0 ? 1 : 0);
}

std::string ServiceHost(std::string_view address) {
  std::string_view a = base::TrimSpace(address);
  if (a.empty()) return "";
  // Without a scheme, the text is split into host and port. When that split fails, the trimmed
  // text itself is returned as the host.
  if (a.find("://") == std::string_view::npos) {
    auto hp = base::SplitHostPort(a);
    return hp ? hp->host : std::string(a);
  }
  auto url = base::ParseURL(a);
  // A URL that does not parse yields an empty host.
  if (!url) return "";
  return url->Hostname();
}

base::Result<Time> ParseDate(std::string_view text) {
  // Layout 2006-01-02: four-digit year, "-", two-digit month, "-", two-digit day.
  std::string_view v = text;
  // Each step checks the next layout element, so a failure names exactly where parsing stopped.
  // For example, "2024-1-05" fails at the text "1-05" against the layout element "01".
  if (v.size() < 4 || !IsDigit(v[0]) || !IsDigit(v[1]) || !IsDigit(v[2]) || !IsDigit(v[3])) {
    return base::Fail(DateError(text, v, "2006"));
  }
  int year = (v[0] - '0') * 1000 + (v[1] - '0') * 100 + (v[2] - '0') * 10 + (v[3] - '0');
  v.remove_prefix(4);
  int fields[2] = {0, 0};
  const char* layouts[2] = {"01", "02"};
  for (int i = 0; i < 2; ++i) {
    if (v.empty() || v[0] != '-') return base::Fail(DateError(text, v, "-"));
    v.remove_prefix(1);
    if (v.size() < 2 || !IsDigit(v[0]) || !IsDigit(v[1])) {
      return base::Fail(DateError(text, v, layouts[i]));
    }
    fields[i] = (v[0] - '0') * 10 + (v[1] - '0');
    // Month and day are first checked only as numbers; whether the day exists in that month is
    // checked after the loop.
    if (i == 0 && (fields[0] < 1 || fields[0] > 12)) {
      return base::Fail("parsing time " + base::Quote(text) + ": month out of range");
    }
    if (i == 1 && (fields[1] < 1 || fields[1] > 31)) {
      return base::Fail("parsing time " + base::Quote(text) + ": day out of range");
    }
    v.remove_prefix(2);
  }
  if (!v.empty()) {
    return base::Fail("parsing time " + base::Quote(text) + ": extra text: " + base::Quote(v));
  }
  std::chrono::year_month_day ymd{std::chrono::year(year),
                                  std::chrono::month(static_cast<unsigned>(fields[0])),
                                  std::chrono::day(static_cast<unsigned>(fields[1]))};
  // Catches days inside 1 to 31 that the month lacks, such as "2023-02-29" or "2024-04-31";
  // "2024-02-29" is accepted.
  if (!ymd.ok()) return base::Fail("parsing time " + base::Quote(text) + ": day out of range");
  // The result is midnight UTC of that day, converted from sys_days to the nanosecond Time.
  return Time(std::chrono::sys_days(ymd));
}

}  // namespace av::config
