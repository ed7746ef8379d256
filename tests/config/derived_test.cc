/*
 * Tests the values derived from a configuration: fallbacks for settings left at zero or below,
 * whole-day rounding, the host named by a mail address or a URL, the trust statement's retention
 * and processor list, where backups go and when that is refused, whether the From domain matches
 * the app domain, the mail and store predicates, and date parsing. Most tests build a Config by
 * hand, so anything not set stays at its type's default. Only the DerivedTest cases go through
 * Load, with the two required settings placed in the environment, so there the loaded defaults
 * apply.
 */
#include "config/derived.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "config/load.h"
#include "env_fixture.h"

namespace av::config {
namespace {

// Fills only the six fields that these tests compare. Comparing a BackupTarget result with it
// therefore also checks that every other Storage field stays at its default.
Storage MakeStorage(const char* endpoint, const char* region, const char* bucket,
                    const char* access, const char* secret, bool use_path) {
  Storage s;
  s.Endpoint = endpoint;
  s.Region = region;
  s.Bucket = bucket;
  s.AccessKey = access;
  s.SecretKey = secret;
  s.UsePath = use_path;
  return s;
}

// The fixture's environment handling comes from EnvTest, so each test sets only the variables it
// needs.
class DerivedTest : public config_test::EnvTest {
 protected:
  // The configuration of the defaults plus the two required settings.
  Config Defaults() {
    SetMinimal();
    auto cfg = Load("");
    // A failed load is reported with its error text but does not stop the test; the empty Config
    // from value_or lets the later checks fail on their own.
    EXPECT_TRUE(cfg.has_value()) << cfg.error().text();
    return cfg.value_or(Config{});
  }
};

// A zero-valued Account gives the fallbacks of 30 days, one hour and a batch of 20. Negative
// values give the same fallbacks, and only positive values are kept.
TEST(Fallbacks, ZeroAndNegativeYieldTheFallback) {
  Account a;
  EXPECT_EQ(PurgeWindowDays(a), 30);
  EXPECT_EQ(PurgeEvery(a), Duration{kHour});
  EXPECT_EQ(PurgeBatchSize(a), 20);
  a = {.PurgeDays = -5, .PurgeInterval = {-1}, .PurgeBatch = -1};
  EXPECT_EQ(PurgeWindowDays(a), 30);
  EXPECT_EQ(PurgeEvery(a), Duration{kHour});
  EXPECT_EQ(PurgeBatchSize(a), 20);
  a = {.PurgeDays = 7, .PurgeInterval = {kMinute}, .PurgeBatch = 3};
  EXPECT_EQ(PurgeWindowDays(a), 7);
  EXPECT_EQ(PurgeEvery(a), Duration{kMinute});
  EXPECT_EQ(PurgeBatchSize(a), 3);

  // A default Cadence falls back to a spacing of 30 minutes, and a default PublishingStatus gets
  // the fallbacks checked just below.
  EXPECT_EQ(CalendarSpacingOrDefault(Cadence{}), Duration{30 * kMinute});
  PublishingStatus p;
  EXPECT_EQ(StaleAfterOrDefault(p), Duration{2 * kMinute});
  EXPECT_EQ(OverdueAfterOrDefault(p), Duration{2 * kMinute});
  EXPECT_EQ(IncidentWindowOrDefault(p), Duration{10 * kMinute});
  EXPECT_EQ(IncidentMinFailuresOrDefault(p), 5);
  EXPECT_EQ(IncidentFailureRatioOrDefault(p), 0.5);
  // A negative ratio counts as unset, the same as zero. The comparisons are exact because 0.5 and
  // 0.75 are exactly representable.
  p.IncidentFailureRatio = -1;
  EXPECT_EQ(IncidentFailureRatioOrDefault(p), 0.5);
  p.IncidentFailureRatio = 0.75;
  EXPECT_EQ(IncidentFailureRatioOrDefault(p), 0.75);
  p.StaleAfter = {5 * kMinute};
  EXPECT_EQ(StaleAfterOrDefault(p), Duration{5 * kMinute});
}

// Partial days round up and nothing below or at zero counts. For example, 1 ns gives 1, 25 h gives
// 2, and 169 h gives 8 rather than 7.
TEST(Days, PartDaysCountWhole) {
  EXPECT_EQ(Days(Duration{0}), 0);
  EXPECT_EQ(Days(Duration{-kHour}), 0);
  EXPECT_EQ(Days(Duration{1}), 1);
  EXPECT_EQ(Days(Duration{24 * kHour}), 1);
  EXPECT_EQ(Days(Duration{25 * kHour}), 2);
  EXPECT_EQ(Days(Duration{168 * kHour}), 7);
  EXPECT_EQ(Days(Duration{169 * kHour}), 8);
}

// The cases show that ServiceHost trims surrounding blanks, drops a port, removes IPv6 brackets,
// and takes the host from a URL without its userinfo, port or path.
TEST(ServiceHost, Forms) {
  struct Case {
    const char* address;
    const char* host;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" smtp.mail.example:587 ", "smtp.mail.example"},
      {"smtp.mail.example", "smtp.mail.example"},
      {"[2001:db8::1]:25", "2001:db8::1"},
      {"https://key@o123.ingest.errors.example/42", "o123.ingest.errors.example"},
      {"https://otel.example:4318/v1/traces", "otel.example"},
      {"https://[2001:db8::2]:4318", "2001:db8::2"},
      {"https://bad host/", ""},  // a URL that does not parse names nothing
  };
  for (const auto& c : cases) EXPECT_EQ(ServiceHost(c.address), c.host) << c.address;
}

// The retention tuple is ordered like the JSON keys: account purge 30, engagement raw 30, export
// link 7, listening 90 and untracked competitor 30. With no AI key the processor list is empty but
// still written as [].
TEST_F(DerivedTest, TrustStatementFromDefaults) {
  Config cfg = Defaults();
  TrustStatement st = TrustStatementOf(cfg);
  EXPECT_EQ(st.Retention, (TrustRetention{30, 30, 7, 90, 30}));
  EXPECT_TRUE(st.Processors.empty());
  EXPECT_EQ(st.ToJSON(),
            R"({"retention":{"account_purge_days":30,"engagement_raw_days":30,)"
            R"("export_link_days":7,"listening_days":90,"untracked_competitor_days":30},)"
            R"("processors":[]})");

  // Setting only the API key adds a single AI processor with its fixed name and region.
  cfg.AI.APIKey = "sk-test";
  st = TrustStatementOf(cfg);
  ASSERT_EQ(st.Processors.size(), 1u);
  EXPECT_EQ(st.Processors[0], (TrustProcessor{"ai", "Anthropic", "US"}));
  EXPECT_TRUE(
      st.ToJSON().ends_with(R"("processors":[{"kind":"ai","name":"Anthropic","region":"US"}]})"));
}

// Nothing is loaded here. PurgeDays 0 falls back to 30, the 25 h export TTL rounds up to 2 days,
// and listening and untracked stay 0 because no defaults were applied.
TEST(TrustStatement, RetentionAndProcessors) {
  Config cfg;
  cfg.Account.PurgeDays = 0;
  cfg.Reports.ExportTTL = {25 * kHour};
  cfg.Engagement.RawRetentionDays = 14;
  EXPECT_EQ(TrustStatementOf(cfg).Retention, (TrustRetention{30, 14, 2, 0, 0}));

  // The email processor is named by the SMTP host with its port removed, and its empty region is
  // left out of the JSON. The errors name is trimmed.
  cfg.Notify.SMTPAddr = " smtp.mail.example:587 ";
  cfg.Observ.SentryDSN = "https://key@o1.ingest.errors.example/7";
  cfg.Trust.ErrorsName = "  Errors Inc  ";
  cfg.Trust.ErrorsRegion = "DE";
  // Without TracingEnabled, an OTLP endpoint adds no processor.
  cfg.Observ.OTLPEndpoint = "https://otel.example:4318";  // tracing not enabled
  cfg.AI.APIKey = "k";
  // Because the AI processor has no name it is left out, which is why only two processors remain.
  cfg.AI.BaseURL = "";  // and no configured name: the AI processor has no name
  TrustStatement st = TrustStatementOf(cfg);
  ASSERT_EQ(st.Processors.size(), 2u);
  EXPECT_EQ(st.Processors[0], (TrustProcessor{"email", "smtp.mail.example", ""}));
  EXPECT_EQ(st.Processors[1], (TrustProcessor{"errors", "Errors Inc", "DE"}));
  EXPECT_TRUE(st.ToJSON().ends_with(R"("processors":[{"kind":"email","name":"smtp.mail.example"},)"
                                    R"({"kind":"errors","name":"Errors Inc","region":"DE"}]})"));

  cfg.Notify.SMTPAddr = "smtp.mail.example";  // no port: the whole trimmed text
  cfg.Observ.TracingEnabled = true;
  st = TrustStatementOf(cfg);
  ASSERT_EQ(st.Processors.size(), 3u);
  EXPECT_EQ(st.Processors[0].Name, "smtp.mail.example");
  // Once tracing is enabled it is appended third, after email and errors; the AI processor is
  // still absent.
  EXPECT_EQ(st.Processors[2], (TrustProcessor{"tracing", "otel.example", ""}));
}

// The loaded default backup bucket replaces the media bucket. Endpoint, region, keys and UsePath
// come from storage, while PublicBaseURL and PublishURLTTL are not carried over.
TEST_F(DerivedTest, BackupTargetDefaultsToTheStorageService) {
  Config cfg = Defaults();
  cfg.Storage = MakeStorage("https://s3.example/", "eu-1", "media", "AK", "SK", true);
  cfg.Storage.PublicBaseURL = "https://cdn.example";
  cfg.Storage.PublishURLTTL = 60;
  auto target = BackupTarget(cfg);
  ASSERT_TRUE(target.has_value()) << target.error().text();
  EXPECT_EQ(*target,
            MakeStorage("https://s3.example/", "eu-1", "sorrelbay-backups", "AK", "SK", true));
}

// The base passes every rule. Its padded bucket name is trimmed to "backups", as the equality
// check at the end shows.
TEST(BackupTarget, Rules) {
  Config base;
  base.Backup.Bucket = " backups ";
  base.Backup.Interval = {kHour};
  base.Backup.RetentionDays = 7;
  base.Storage = MakeStorage("https://s3.example", "eu-1", "media", "", "", false);

  // All four range violations share this single message, so a case cannot tell which field tripped
  // it.
  const std::string kRange =
      "config: backup.interval and backup.retention_days must be positive, backup.retry_after "
      "and backup.keep_min not negative";
  // Each case edits a fresh copy of base, so exactly one rule is broken at a time.
  struct Case {
    const char* name;
    void (*edit)(Config&);
    std::string err;
  } cases[] = {
      {"keep_min 0 passes", [](Config& c) { c.Backup.KeepMin = 0; }, ""},
      {"retention 0", [](Config& c) { c.Backup.RetentionDays = 0; }, kRange},
      {"interval 0", [](Config& c) { c.Backup.Interval = {0}; }, kRange},
      {"negative retry", [](Config& c) { c.Backup.RetryAfter = {-1}; }, kRange},
      {"negative keep_min", [](Config& c) { c.Backup.KeepMin = -1; }, kRange},
      {"blank bucket", [](Config& c) { c.Backup.Bucket = "  "; },
       "config: backup.bucket is required"},
      {"media bucket on the storage endpoint", [](Config& c) { c.Backup.Bucket = "media"; },
       "config: backup.bucket \"media\" is the media bucket; backups need a bucket of their own"},
      {"same endpoint up to trailing slashes",
       [](Config& c) {
         // Endpoints are compared with trailing slashes ignored, so this still counts as the
         // storage endpoint and the media bucket is refused.
         c.Backup.Bucket = "media";
         c.Backup.Endpoint = "https://s3.example//";
       },
       "config: backup.bucket \"media\" is the media bucket; backups need a bucket of their own"},
      {"same bucket name on another endpoint",
       [](Config& c) {
         // A matching bucket name is refused only on the storage endpoint itself.
         c.Backup.Bucket = "media";
         c.Backup.Endpoint = "https://backup.example";
       },
       ""},
  };
  for (const auto& c : cases) {
    Config cfg = base;
    c.edit(cfg);
    auto target = BackupTarget(cfg);
    if (c.err.empty()) {
      EXPECT_TRUE(target.has_value()) << c.name << ": " << target.error().text();
    } else {
      ASSERT_FALSE(target.has_value()) << c.name;
      EXPECT_EQ(target.error().text(), c.err) << c.name;
    }
  }

  // An own endpoint keeps the backup's own keys and region; without one the region falls
  // back to the storage region only when the backup sets none.
  Config own = base;
  // With its own endpoint the backup takes nothing from storage. The secret key and region stay
  // empty, and UsePath stays false even though storage's region is eu-1.
  own.Backup.Endpoint = "https://backup.example";
  own.Backup.AccessKey = "BK";
  EXPECT_EQ(*BackupTarget(own),
            MakeStorage("https://backup.example", "", "backups", "BK", "", false));
  Config regional = base;
  regional.Backup.Region = "us-2";
  EXPECT_EQ(BackupTarget(regional)->Region, "us-2");
  // Without its own endpoint or region, the backup falls back to storage's region.
  EXPECT_EQ(BackupTarget(base)->Region, "eu-1");
}

// The app host is compared without its case, trailing dot, port or path. In these cases alignment
// passes when the From domain equals the app host, lies under it, or is a parent of it, and fails
// for a sibling or an unrelated domain.
TEST(FromAlignment, Domains) {
  const std::string kProblemTail =
      ": SPF/DKIM/DMARC are published for the app domain (docs/runbooks/mail.md), so this mail "
      "cannot pass DMARC";
  struct Case {
    const char* from;
    const char* app;
    std::string domain;
    std::string problem;
  } cases[] = {
      {"", "https://app.example.com", "", ""},
      {"  ", "https://app.example.com", "", ""},
      {"ops@example.com", "https://example.com", "example.com", ""},
      {"Ops <ops@Mail.App.Example.com>", "https://app.example.com/", "mail.app.example.com", ""},
      {"ops@example.com", "https://APP.example.com.:8443/x", "example.com", ""},
      {"ops@mail.example.com", "https://app.example.com", "mail.example.com",
       "notify.from domain mail.example.com is not the app domain app.example.com" + kProblemTail},
      {"ops@example.org", "https://example.com", "example.org",
       "notify.from domain example.org is not the app domain example.com" + kProblemTail},
      {"ops@example.org", "app.example.com/path", "example.org", ""},  // no host
      {"ops@example.org", "http://[::1", "example.org", ""},           // does not parse
      {"not an address", "https://example.com", "",
       "notify.from does not parse as an address: mail: no angle-addr"},
      {"ops", "https://example.com", "",
       "notify.from does not parse as an address: mail: missing @ in addr-spec"},
  };
  for (const auto& c : cases) {
    Notify n;
    n.From = c.from;
    FromAlignmentResult r = FromAlignment(n, c.app);
    EXPECT_EQ(r.domain, c.domain) << c.from << " / " << c.app;
    EXPECT_EQ(r.problem, c.problem) << c.from << " / " << c.app;
  }
}

// MailEnabled trims the SMTP address, so blanks alone leave mail off. The store predicates require
// all three of their fields to be non-empty, without trimming.
TEST(Predicates, MailAndStores) {
  Notify n;
  EXPECT_FALSE(MailEnabled(n));
  n.SMTPAddr = " \t";
  EXPECT_FALSE(MailEnabled(n));
  n.SMTPAddr = "smtp.mail.example:587";
  EXPECT_TRUE(MailEnabled(n));

  Stores s;
  EXPECT_FALSE(SallaConfigured(s));
  EXPECT_FALSE(ZidConfigured(s));
  s.Salla.ClientID = "id";
  s.Salla.ClientSecret = "secret";
  s.Salla.WebhookSecret = " ";
  EXPECT_TRUE(SallaConfigured(s));  // untrimmed: a blank is a value
  s.Salla.WebhookSecret = "";
  EXPECT_FALSE(SallaConfigured(s));
  s.Zid.ClientID = "id";
  s.Zid.ClientSecret = "secret";
  s.Zid.RedirectURL = "https://a.example/cb";
  EXPECT_TRUE(ZidConfigured(s));
  s.Zid.ClientSecret = "";
  EXPECT_FALSE(ZidConfigured(s));
}

// Stale allows exactly 720 hours after the verified day, and the next nanosecond is stale. An
// empty, malformed or impossible date always counts as stale.
TEST(Dates, StaleAndSunset) {
  using std::chrono::hours;
  using std::chrono::nanoseconds;
  const Time verified = std::chrono::sys_days(std::chrono::year(2026) / 3 / 1);
  XPricing p;
  p.VerifiedOn = "2026-03-01";
  EXPECT_FALSE(Stale(p, verified));
  EXPECT_FALSE(Stale(p, verified + hours(720)));
  EXPECT_TRUE(Stale(p, verified + hours(720) + nanoseconds(1)));
  for (const char* bad : {"", "2026-3-01", "2026-02-30", "yesterday"}) {
    p.VerifiedOn = bad;
    EXPECT_TRUE(Stale(p, verified)) << bad;
  }

  LinkedIn l;
  l.VersionSunset = "2027-09-15";
  auto sunset = SunsetDate(l);
  ASSERT_TRUE(sunset.has_value());
  EXPECT_EQ(*sunset, Time(std::chrono::sys_days(std::chrono::year(2027) / 9 / 15)));

  // SunsetDate passes on the parser's error text. Each message names the first thing that failed:
  // a field out of range, extra text, or the layout position where matching stopped.
  struct Case {
    const char* text;
    const char* err;
  } cases[] = {
      {"2027-13-01", R"(parsing time "2027-13-01": month out of range)"},
      {"2027-02-29", R"(parsing time "2027-02-29": day out of range)"},
      {"2027-09-15x", R"(parsing time "2027-09-15x": extra text: "x")"},
      {"27-09-15", R"(parsing time "27-09-15" as "2006-01-02": cannot parse "27-09-15" as "2006")"},
      {"2027/09/15", R"(parsing time "2027/09/15" as "2006-01-02": cannot parse "/09/15" as "-")"},
      {"2027-9-15", R"(parsing time "2027-9-15" as "2006-01-02": cannot parse "9-15" as "01")"},
  };
  for (const auto& c : cases) {
    l.VersionSunset = c.text;
    auto r = SunsetDate(l);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().text(), c.err);
  }
  // February 29 is accepted only in a leap year, while the earlier non-leap case was refused.
  EXPECT_TRUE(ParseDate("2028-02-29").has_value());  // leap year
}

}  // namespace
}  // namespace av::config
