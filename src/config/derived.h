// Ready-to-use values derived from the configuration record: effective values for settings
// left at 0, the storage target for backups, the trust statement (retention periods and
// the outside services that process data), the mail sender's domain alignment, and small
// predicates over integration settings. All are read-only functions of the record.
#ifndef AUDIT_VERIFY_CONFIG_DERIVED_H_
#define AUDIT_VERIFY_CONFIG_DERIVED_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "config/config.h"

namespace av::config {

// Effective values: the field when it is greater than 0, else the fixed fallback (so a
// negative value is replaced too).
int64_t PurgeWindowDays(const Account& a);                        // 30
Duration PurgeEvery(const Account& a);                            // 1h
int64_t PurgeBatchSize(const Account& a);                         // 20
Duration CalendarSpacingOrDefault(const Cadence& c);              // 30m
Duration StaleAfterOrDefault(const PublishingStatus& p);          // 2m
Duration OverdueAfterOrDefault(const PublishingStatus& p);        // 2m
Duration IncidentWindowOrDefault(const PublishingStatus& p);      // 10m
int64_t IncidentMinFailuresOrDefault(const PublishingStatus& p);  // 5
double IncidentFailureRatioOrDefault(const PublishingStatus& p);  // 0.5

// Data retention periods, in whole days.
struct TrustRetention {
  int64_t AccountPurgeDays = 0;
  int64_t EngagementRawDays = 0;
  int64_t ExportLinkDays = 0;
  int64_t ListeningDays = 0;
  int64_t UntrackedCompetitorDays = 0;

  bool operator==(const TrustRetention&) const = default;
};

// One outside service that processes data.
struct TrustProcessor {
  std::string Kind;  // "email", "errors", "tracing" or "ai"
  std::string Name;
  std::string Region;  // two-letter region code; may be empty

  bool operator==(const TrustProcessor&) const = default;
};

// The statement of retention periods and data processors published to customers.
struct TrustStatement {
  TrustRetention Retention;
  std::vector<TrustProcessor> Processors;

  // {"retention":{...},"processors":[...]}: processors always present ([] when none), a
  // processor's "region" left out when empty.
  std::string ToJSON() const;

  bool operator==(const TrustStatement&) const = default;
};

// The trust statement of `cfg`: retention from the account, engagement, reports, listening
// and benchmarks settings; one processor for each configured outside service (mail,
// error reporting, tracing, AI) whose name is known, in that order.
TrustStatement TrustStatementOf(const Config& cfg);

// The storage target for backups: the backup section's own endpoint and keys, or the media
// storage service's when no backup endpoint is set, always with the backup's own bucket.
// Fails (returning no target) on non-positive interval or retention, negative retry or
// keep-min, a missing bucket, or a bucket that is the media bucket on the same endpoint.
base::Result<Storage> BackupTarget(const Config& cfg);

// The domain of notify.from and, when mail from it cannot pass DMARC for the application's
// domain, the problem. Both are empty when no sender is set.
struct FromAlignmentResult {
  std::string domain;
  std::string problem;
};
FromAlignmentResult FromAlignment(const Notify& n, std::string_view app_base_url);

// True when notify.smtp_addr is set (after trimming).
bool MailEnabled(const Notify& n);

// A point in time in UTC.
using Time = std::chrono::sys_time<std::chrono::nanoseconds>;

// True when integrations.x.pricing.verified_on is not a YYYY-MM-DD date or lies more than
// 30 days (720 hours) before `now`.
bool Stale(const XPricing& p, Time now);

// integrations.linkedin.version_sunset as midnight UTC of its YYYY-MM-DD date. Fails with
// the date parser's message, e.g. `parsing time "2025-13-01": month out of range`.
base::Result<Time> SunsetDate(const LinkedIn& l);

// Whether the Salla store integration is configured: client id, client secret and webhook
// secret all non-empty.
bool SallaConfigured(const Stores& s);
// Whether the Zid store integration is configured: client id, client secret and redirect
// URL all non-empty.
bool ZidConfigured(const Stores& s);

// Whole days in `d`, a part day counted as a full one; 0 for 0 or less.
int64_t Days(Duration d);

// The host named by a service address: "host:port", "[v6]:port", a bare host, or a URL
// (its host without port, brackets or user information). Empty for an empty address or an
// unparseable URL.
std::string ServiceHost(std::string_view address);

// Midnight UTC of a date written YYYY-MM-DD (four-digit year, valid month and day). Fails
// with the date parser's message.
base::Result<Time> ParseDate(std::string_view text);

}  // namespace av::config

#endif  // AUDIT_VERIFY_CONFIG_DERIVED_H_
