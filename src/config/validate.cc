/*
 * Checks a loaded Config with a fixed chain of rules and returns the first broken one as a failed
 * Status whose message begins with "config: ". Later rules are not evaluated. The per-section
 * checks (AI caps, budgets, each integration, billing, notifications, webhook origins) are
 * anonymous-namespace helpers that Validate calls near the end in that order. Several rules depend
 * on the deployment name through IsProduction, which trims and lower-cases it; the last egress
 * rule instead compares Env exactly as written. PublicHTTPSOrigin returns a reason text instead of
 * a bool so callers can splice it into their own message; the empty text means the value was
 * accepted.
 */
#include "config/validate.h"

#include <cmath>
#include <string>

#include "base/ip.h"
#include "base/text.h"
#include "base/url.h"
#include "config/derived.h"
#include "config/value.h"
#include "egress/policy.h"
#include "httpx/proxies.h"

namespace av::config {
namespace {

using base::Fail;
using base::FormatDuration;
using base::FormatG;
using base::Quote;

// Needed because a plain `x < 0` test is false for NaN, so NaN or infinity would otherwise pass
// every sign check below.
bool Finite(double x) { return std::isfinite(x); }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A valid calendar date written YYYY-MM-DD.
bool IsDate(std::string_view s) { return ParseDate(s).has_value(); }

// Pairs each AI override with the cap it bounds, so the daily and per-call amounts go through the
// same three checks. The override must be strictly positive; the cap may be zero.
base::Status ValidateCaps(const AI& ai) {
  struct Pair {
    const char* override_key;
    double override_value;
    const char* cap_key;
    double cap_value;
  };
  const Pair pairs[] = {
      {"ai.max_daily_usd_override", ai.MaxDailyUSDOverride, "ai.daily_usd_cap", ai.DailyUSDCap},
      {"ai.max_per_call_usd_override", ai.MaxPerCallUSDOverride, "ai.per_call_usd_cap",
       ai.PerCallUSDCap},
  };
  for (const Pair& p : pairs) {
    // The override and the cap are each proven finite before the comparison at the third check, so
    // that comparison never sees NaN. A daily cap of 12 with an override of 10 fails there; a cap
    // equal to its override passes, because only a larger cap is refused.
    if (!Finite(p.override_value) || p.override_value <= 0) {
      return Fail(std::string("config: ") + p.override_key + " must be a positive amount");
    }
    if (!Finite(p.cap_value) || p.cap_value < 0) {
      return Fail(std::string("config: ") + p.cap_key + " must not be negative");
    }
    if (p.cap_value > p.override_value) {
      return Fail(std::string("config: ") + p.cap_key + " (" + FormatG(p.cap_value) +
                  ") must not exceed " + p.override_key + " (" + FormatG(p.override_value) + ")");
    }
  }
  return base::Ok();
}

// A global daily spend of zero is accepted; the message gives it as the uncapped setting.
base::Status ValidateBudgets(const Budgets& b) {
  if (!Finite(b.GlobalDailyAdSpend) || b.GlobalDailyAdSpend < 0) {
    return Fail(
        "config: budgets.global_daily_ad_spend must be a number, 0 or more (0 uncaps "
        "budgets.cap_currency)");
  }
  // Each currency_caps key must be three capital letters, so "usd" fails here even though "USD"
  // passes. Each amount must be finite and zero or more.
  for (const auto& [code, amount] : b.CurrencyCaps) {
    if (!IsCurrencyCode(code)) {
      return Fail("config: budgets.currency_caps: " + Quote(code) +
                  " is not a three-letter currency code");
    }
    if (!Finite(amount) || amount < 0) {
      return Fail("config: budgets.currency_caps." + code +
                  " must be a number, 0 or more (0 uncaps it)");
    }
  }
  return base::Ok();
}

// The Google Ads rules apply only once a developer token is set; without one, api_version and
// version_sunset are not checked at all.
base::Status ValidateGoogleAds(const GoogleAds& g) {
  if (g.DeveloperToken.empty()) return base::Ok();
  const std::string& v = g.APIVersion;
  // "v25" passes. "v" alone fails the size test, "V25" fails the first-letter test, and "v2a"
  // fails the digit loop at index 2.
  bool ok = v.size() >= 2 && v[0] == 'v';
  for (size_t i = 1; ok && i < v.size(); ++i) ok = IsDigit(v[i]);
  if (!ok) {
    return Fail("config: integrations.google_ads.api_version " + Quote(v) + " must look like v25");
  }
  // An empty sunset also fails once a token is set, because IsDate needs ParseDate to succeed.
  if (!IsDate(g.VersionSunset)) {
    return Fail("config: integrations.google_ads.version_sunset " + Quote(g.VersionSunset) +
                " must be YYYY-MM-DD");
  }
  return base::Ok();
}

// As for Google Ads, the LinkedIn rules are skipped while ClientID is empty.
base::Status ValidateLinkedIn(const LinkedIn& l) {
  if (l.ClientID.empty()) return base::Ok();
  // The size is checked first and then every character must be a digit. "202609" passes, and
  // "2026-09" fails on its length.
  bool ok = l.Version.size() == 6;
  for (char c : l.Version) ok = ok && IsDigit(c);
  if (!ok) {
    return Fail("config: integrations.linkedin.version " + Quote(l.Version) + " must be YYYYMM");
  }
  if (!IsDate(l.VersionSunset)) {
    return Fail("config: integrations.linkedin.version_sunset " + Quote(l.VersionSunset) +
                " must be YYYY-MM-DD");
  }
  return base::Ok();
}

base::Status ValidateBluesky(const Bluesky& b) {
  // The two settings must both be set or both be empty. Setting only one of them fails.
  if (b.ClientMetadataURL.empty() != b.SigningKey.empty()) {
    return Fail(
        "config: integrations.bluesky.client_metadata_url and signing_key must be set "
        "together");
  }
  if (!b.ClientMetadataURL.empty() && !b.ClientMetadataURL.starts_with("https://")) {
    return Fail("config: integrations.bluesky.client_metadata_url must be https");
  }
  return base::Ok();
}

base::Status ValidateX(const X& x) {
  for (const auto& [name, micros] : x.Pricing.Micros) {
    if (micros < 0) {
      return Fail("config: integrations.x.pricing.micros." + name + " must not be negative");
    }
  }
  // verified_on may stay empty; once given, it must parse as a date.
  if (!x.Pricing.VerifiedOn.empty() && !IsDate(x.Pricing.VerifiedOn)) {
    return Fail("config: integrations.x.pricing.verified_on must be a YYYY-MM-DD date");
  }
  return base::Ok();
}

// An empty text is accepted alongside "none" for both processor and issuer. The checks run in this
// order: the names, then the production refusal of the simulator, then the simulator profile, then
// the processor-needs-issuer rule. For example, processor "simulator" with an empty issuer,
// outside production and with profile "gateway", passes the first three checks and then fails the
// issuer rule.
base::Status ValidateBilling(const Billing& b, std::string_view env) {
  const std::string& proc = b.Processor;
  const std::string& issuer = b.InvoiceIssuer;
  if (proc != "none" && proc != "simulator" && !proc.empty()) {
    return Fail("config: billing.processor " + Quote(proc) +
                " is not a registered payment processor (none, simulator)");
  }
  if (issuer != "none" && issuer != "simulator" && issuer != "platform" && !issuer.empty()) {
    return Fail("config: billing.invoice_issuer " + Quote(issuer) +
                " is not a registered invoice issuer (none, simulator, platform)");
  }
  if (IsProduction(env) && (proc == "simulator" || issuer == "simulator")) {
    return Fail(
        "config: billing simulator refused in production: set SORRELBAY_BILLING_PROCESSOR and "
        "SORRELBAY_BILLING_INVOICE_ISSUER to a real adapter or none");
  }
  if (proc == "simulator" && b.SimulatorProfile != "merchant_of_record" &&
      b.SimulatorProfile != "gateway") {
    return Fail("config: billing.simulator_profile " + Quote(b.SimulatorProfile) +
                " must be merchant_of_record or gateway");
  }
  if (!proc.empty() && proc != "none" && (issuer.empty() || issuer == "none")) {
    return Fail(
        "config: a payment processor needs an invoice issuer to record its payments: set "
        "SORRELBAY_BILLING_INVOICE_ISSUER");
  }
  if (b.ConfigTTL.ns < 0) return Fail("config: billing.config_ttl must not be negative");
  // The bounds are inclusive, so both zero and exactly kHour pass; the message gives zero as the
  // 5m default.
  if (b.WebhookTolerance.ns < 0 || b.WebhookTolerance.ns > kHour) {
    return Fail("config: billing.webhook_tolerance " + FormatDuration(b.WebhookTolerance.ns) +
                " must be between 0 (the 5m default) and 1h");
  }
  return base::Ok();
}

base::Status ValidateNotify(const Notify& n, std::string_view env) {
  // Blank-only values count as missing because both fields are trimmed first.
  if (IsProduction(env) &&
      (base::TrimSpace(n.SMTPAddr).empty() || base::TrimSpace(n.From).empty())) {
    return Fail(
        "config: notify.smtp_addr and notify.from are required in production: without them "
        "no verification, reset, invite, billing or report mail is ever sent");
  }
  // Every listed notify duration must be zero or more. The first negative one stops the loop.
  for (Duration d : {n.SMTPDialTimeout, n.SMTPTimeout, n.OutboxInterval, n.RetryBase, n.RetryMax,
                     n.MaxAge, n.OutboxRetention}) {
    if (d.ns < 0) return Fail("config: notify.* durations must not be negative");
  }
  if (n.OutboxConcurrency < 0) {
    return Fail("config: notify.outbox_concurrency must not be negative");
  }
  // The order rule applies only when both durations are positive. A base of 10s with a max of 5s
  // fails, while a max of 0 skips the rule.
  if (n.RetryBase.ns > 0 && n.RetryMax.ns > 0 && n.RetryMax < n.RetryBase) {
    return Fail("config: notify.retry_base must not exceed notify.retry_max");
  }
  return base::Ok();
}

// In production, the public origins that webhook providers call back must be public https
// origins; the stores origin only matters once a store integration is configured.
base::Status ValidateWebhookBases(const Integrations& in, std::string_view env) {
  // Outside production no webhook origin is checked.
  if (!IsProduction(env)) return base::Ok();
  struct Entry {
    const char* key;
    const char* variable;
    const std::string* value;
    bool checked;
  };
  // The telegram and whatsapp origins are always checked in production. The stores origin is
  // checked only when either store-configured predicate holds.
  const Entry entries[] = {
      {"integrations.telegram.webhook_base_url", "SORRELBAY_INTEGRATIONS_TELEGRAM_WEBHOOK_BASE_URL",
       &in.Telegram.WebhookBaseURL, true},
      {"integrations.whatsapp.webhook_base_url", "SORRELBAY_INTEGRATIONS_WHATSAPP_WEBHOOK_BASE_URL",
       &in.WhatsApp.WebhookBaseURL, true},
      {"integrations.stores.webhook_base_url", "SORRELBAY_INTEGRATIONS_STORES_WEBHOOK_BASE_URL",
       &in.Stores.WebhookBaseURL, SallaConfigured(in.Stores) || ZidConfigured(in.Stores)},
  };
  for (const Entry& e : entries) {
    if (!e.checked) continue;
    // The first entry whose origin is refused stops the loop, and its reason is spliced into the
    // message after the key.
    std::string reason = PublicHTTPSOrigin(*e.value);
    if (!reason.empty()) {
      return Fail(std::string("config: ") + e.key + " " + reason + " in production: set " +
                  e.variable +
                  " to this API's public https origin (e.g. https://sorrelbay.com/api; "
                  "docs/runbooks/telegram.md)");
    }
  }
  return base::Ok();
}

}  // namespace

std::string PublicHTTPSOrigin(std::string_view value) {
  std::string_view v = base::TrimSpace(value);
  if (v.empty()) return "is empty";
  const std::string q = Quote(v);
  auto url = base::ParseURL(v);
  // A relative value such as "/api" parses with an empty host and fails here.
  if (!url || url->host.empty()) return q + " is not an absolute URL";
  if (url->scheme != "https") return q + " is not https";
  if (url->has_user || !url->raw_query.empty() || !url->fragment.empty()) {
    return q + " must not carry credentials, a query or a fragment";
  }
  std::string host = url->Hostname();
  // Dropping one trailing dot and lower-casing the host makes "LOCALHOST." match the localhost
  // test as well.
  if (host.ends_with('.')) host.pop_back();
  host = base::AsciiLower(host);
  if (host == "localhost" || host.ends_with(".localhost")) return q + " points at localhost";
  if (auto ip = base::ParseAddr(host)) {
    if (ip->IsLoopback() || ip->IsUnspecified() || ip->IsPrivate() || ip->IsLinkLocalUnicast()) {
      return q + " is not a public address";
    }
  }
  return "";
}

bool IsProduction(std::string_view env) {
  const std::string e = base::AsciiLower(base::TrimSpace(env));
  return e == "prod" || e == "production";
}

bool IsRegionCode(std::string_view s) {
  return s.size() == 2 && s[0] >= 'A' && s[0] <= 'Z' && s[1] >= 'A' && s[1] <= 'Z';
}

bool IsCurrencyCode(std::string_view s) {
  if (s.size() != 3) return false;
  for (char c : s) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

base::Status Validate(const Config& c) {
  // The database URL.
  if (c.Database.URL.empty()) return Fail("config: database.url is required");
  // Account purging.
  if (c.Account.PurgeDays < 0 || c.Account.PurgeInterval.ns < 0 || c.Account.PurgeBatch < 0) {
    return Fail(
        "config: account.purge_days, account.purge_interval and account.purge_batch must not "
        "be negative");
  }
  // Data-residency regions.
  const std::pair<const char*, const std::string*> regions[] = {
      {"trust.email_region", &c.Trust.EmailRegion},
      {"trust.errors_region", &c.Trust.ErrorsRegion},
      {"trust.tracing_region", &c.Trust.TracingRegion},
      {"trust.ai_region", &c.Trust.AIRegion},
  };
  // An empty region is allowed. Otherwise the value must be two capital letters, so "us" fails.
  for (const auto& [key, value] : regions) {
    if (!value->empty() && !IsRegionCode(*value)) {
      return Fail(std::string("config: ") + key +
                  " must be an ISO 3166-1 alpha-2 code such as US or DE, got " + Quote(*value));
    }
  }
  // Idempotency settings.
  const HTTP& h = c.HTTP;
  // These checks come before the lease rule, so the lease comparison only ever sees durations that
  // are zero or more.
  if (h.IdempotencyTTL.ns < 0 || h.IdempotencyLease.ns < 0 || h.IdempotencyWait.ns < 0 ||
      h.IdempotencyMaxResponseBytes < 0) {
    return Fail("config: http.idempotency_* must not be negative");
  }
  // The idempotency lease against the write timeout and the TTL.
  if (h.IdempotencyLease.ns > 0 &&
      (h.IdempotencyLease <= h.WriteTimeout ||
       (h.IdempotencyTTL.ns > 0 && h.IdempotencyLease > h.IdempotencyTTL))) {
    // This failure is reached only for a positive lease that is no longer than the write timeout,
    // or that is longer than a positive TTL. A 30s lease with a 30s write timeout fails because
    // the lease must be strictly longer. A TTL of zero drops the upper bound.
    return Fail("config: http.idempotency_lease (" + FormatDuration(h.IdempotencyLease.ns) +
                ") must be longer than http.write_timeout (" + FormatDuration(h.WriteTimeout.ns) +
                ") and no longer than http.idempotency_ttl (" +
                FormatDuration(h.IdempotencyTTL.ns) + ")");
  }
  // Publishing-status thresholds.
  const PublishingStatus& ps = c.PubStatus;
  // `!(ratio >= 0)` also refuses NaN, since every comparison with NaN is false.
  if (ps.StaleAfter.ns < 0 || ps.OverdueAfter.ns < 0 || ps.IncidentWindow.ns < 0 ||
      ps.IncidentMinFailures < 0 || !(ps.IncidentFailureRatio >= 0) ||
      ps.IncidentFailureRatio > 1) {
    return Fail(
        "config: publishing_status.* must not be negative and incident_failure_ratio must be at "
        "most 1");
  }
  // Staleness against the scheduler interval.
  if (c.Workers.SchedulerInterval.ns > 0) {
    // An unset stale_after is treated as 2 minutes for this rule.
    int64_t stale = ps.StaleAfter.ns > 0 ? ps.StaleAfter.ns : 2 * kMinute;
    int64_t interval = c.Workers.SchedulerInterval.ns;
    // Integer division halves stale. With 2m, an interval of 61s fails (60s < 61s) and an interval
    // of 60s passes.
    if (stale / 2 < interval) {
      return Fail("config: publishing_status.stale_after (" + FormatDuration(stale) +
                  ") must be at least twice workers.scheduler_interval (" +
                  FormatDuration(interval) + ")");
    }
  }
  // Scorecard checkpoints against the early engagement interval.
  const Duration early = c.Ingestion.EngagementEarlyInterval;
  for (Duration cp : c.Scorecard.Checkpoints) {
    // Each checkpoint must be positive. When the early interval is set, each checkpoint must also
    // be at least that interval; a checkpoint equal to it passes.
    if (cp.ns <= 0 || (early.ns > 0 && cp < early)) {
      return Fail("config: scorecard.checkpoints: " + FormatDuration(cp.ns) +
                  " is shorter than ingestion.engagement_early_interval (" +
                  FormatDuration(early.ns) + ")");
    }
  }
  // Calendar spacing.
  if (c.Cadence.CalendarSpacing.ns < 0) {
    return Fail("config: cadence.calendar_spacing must not be negative");
  }
  // Alert intervals and ratios.
  const Alerts& a = c.Alerts;
  // A ratio of zero is treated as unset. Otherwise kpi_ratio 1.0 fails, because it must be above
  // 1, while over_budget_ratio 1.0 passes.
  if (a.SweepInterval.ns < 0 || (a.KPIRatio != 0 && a.KPIRatio <= 1) ||
      (a.OverBudgetRatio != 0 && a.OverBudgetRatio < 1)) {
    return Fail(
        "config: alerts.sweep_interval must not be negative, alerts.kpi_ratio must be above 1 "
        "and alerts.over_budget_ratio at least 1");
  }
  // AI spending caps.
  if (auto st = ValidateCaps(c.AI); !st) return st;
  // Autonomy durations.
  const Autonomy& au = c.Autonomy;
  if (au.SweepInterval.ns < 0 || au.RuleTick.ns < 0 || au.ExpireAfter.ns < 0 ||
      au.DigestEvery.ns < 0) {
    return Fail("config: autonomy.* durations must not be negative");
  }
  // Worker limits.
  if (c.Workers.MaxConcurrent < 0 || c.Workers.DrainGrace.ns < 0) {
    return Fail("config: workers.max_concurrent and workers.drain_grace must not be negative");
  }
  // The alert digest hour.
  if (a.DigestHour < 0 || a.DigestHour > 23) {
    // Both ends are inclusive, so hours 0 through 23 are valid.
    return Fail("config: alerts.digest_hour must be 0-23");
  }
  // The secret key's length.
  if (c.Secret.size() < 32) return Fail("config: secret_key must be at least 32 chars");
  // No wildcard CORS origin.
  for (const std::string& origin : h.CORSAllowed) {
    // Only an entry that is exactly "*" after trimming is refused. Origins that merely contain "*"
    // are not caught here.
    if (base::TrimSpace(origin) == "*") {
      return Fail(
          "config: http.cors_allowed must not contain \"*\" \u2014 list the console origins "
          "explicitly (e.g. https://sorrelbay.com)");
    }
  }
  // Trusted proxies.
  if (auto proxies = httpx::ParseTrustedProxies(h.TrustedProxies); !proxies) {
    // The proxy parser's own error is kept and wrapped with the key, so the message names both the
    // setting and the parse problem.
    return base::Fail(proxies.error().Wrap("config: http.trusted_proxies"));
  }
  // Sign-up email domains.
  for (const std::string& raw : c.Auth.SignupAllowedDomains) {
    std::string_view d = base::TrimSpace(raw);
    // A domain must be non-empty after trimming, contain no '@', '/', ':' or space, and contain at
    // least one dot. "example.com" passes, while "@example.com" and "localhost" fail.
    if (d.empty() || d.find_first_of("@/: ") != std::string_view::npos ||
        d.find('.') == std::string_view::npos) {
      return Fail("config: auth.signup_allowed_domains: " + Quote(d) +
                  " is not a bare email domain (e.g. example.com)");
    }
  }
  // Review link lifetimes.
  const Review& r = c.Review;
  // Both TTLs must be zero or more. When the maximum is positive, link_ttl may not exceed it.
  if (r.LinkTTL.ns < 0 || r.MaxLinkTTL.ns < 0 ||
      (r.MaxLinkTTL.ns > 0 && r.MaxLinkTTL < r.LinkTTL)) {
    return Fail("config: review.link_ttl must not be negative or longer than review.max_link_ttl");
  }
  // The late approval window.
  if (r.LateApprovalWindow.ns < 0) {
    return Fail("config: review.late_approval_window must not be negative");
  }
  // Budgets, integrations, billing and notifications.
  if (auto st = ValidateBudgets(c.Budgets); !st) return st;
  // The helpers return a Status that is true on success, so the first failing helper's status is
  // returned unchanged.
  if (auto st = ValidateGoogleAds(c.Integration.GoogleAds); !st) return st;
  if (auto st = ValidateLinkedIn(c.Integration.LinkedIn); !st) return st;
  if (auto st = ValidateBluesky(c.Integration.Bluesky); !st) return st;
  if (auto st = ValidateX(c.Integration.X); !st) return st;
  // Billing and notify receive Env because some of their rules apply only in production.
  if (auto st = ValidateBilling(c.Billing, c.Env); !st) return st;
  if (auto st = ValidateNotify(c.Notify, c.Env); !st) return st;
  // Webhook base URLs.
  if (auto st = ValidateWebhookBases(c.Integration, c.Env); !st) return st;
  // The development egress allowlist parses.
  auto allowlist = egress::ParseAllowlist(c.Egress.DevAllowlist);
  // The allowlist is parsed in every environment, so a malformed entry fails even outside
  // production.
  if (!allowlist) return base::Fail(allowlist.error().Wrap("config: egress.dev_allowlist"));
  // Production has no development egress allowlist; unlike the rules above, `env` is
  // compared as written.
  if (!allowlist->Empty() && (c.Env == "prod" || c.Env == "production")) {
    return Fail("config: egress.dev_allowlist must be empty in production");
  }
  return base::Ok();
}

}  // namespace av::config
