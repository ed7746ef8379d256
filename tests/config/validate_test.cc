/*
 * Checks configuration validation end to end through Load. Each table row sets environment
 * variables, optionally writes a YAML file, calls Load and compares the whole error text, or
 * expects success when no text is given. Rows follow the rule numbers, and some break two rules at
 * once to show that only the first broken rule is reported. Production rows start from a fully
 * set-up production environment and override single variables, which works because later
 * assignments replace earlier ones. The remaining tests call IsProduction, IsRegionCode,
 * IsCurrencyCode and PublicHTTPSOrigin directly to pin down trimming, case folding and the exact
 * rejection reasons.
 */
#include "config/validate.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "config/load.h"
#include "env_fixture.h"

namespace av::config {
namespace {

// A variable value that removes the variable instead of setting it.
constexpr const char* kUnset = "<unset>";

// Variables that make a production deployment pass every production rule.
const std::vector<std::pair<std::string, std::string>> kProduction = {
    {"SORRELBAY_ENV", "prod"},
    {"SORRELBAY_NOTIFY_SMTP_ADDR", "smtp.mail.example:587"},
    {"SORRELBAY_NOTIFY_FROM", "Ops <ops@example.com>"},
    {"SORRELBAY_INTEGRATIONS_TELEGRAM_WEBHOOK_BASE_URL", "https://api.example.com/api"},
    {"SORRELBAY_INTEGRATIONS_WHATSAPP_WEBHOOK_BASE_URL", "https://api.example.com/api"},
};

// One table row: the runner applies env after the fixture's minimal setup, writes yaml when it is
// given, loads, and checks the outcome against err.
struct Case {
  // Also becomes the generated test name, so it must be unique and hold only letters, digits and
  // underscores, as gtest requires of parameter names.
  std::string name;
  // Applied in order, so a later entry for the same variable replaces an earlier one, and the
  // value kUnset removes the variable. Integration version checks only run once that integration's
  // credential is set: an uppercase V25 API version passes when no developer token is given.
  std::vector<std::pair<std::string, std::string>> env;  // on top of the minimal two
  // Currency keys in the file are uppercased before checking. A key written sa is reported as SA,
  // and sar is accepted and reported as SAR.
  std::string yaml;                                      // a configuration file, when not empty
  // Compared with EXPECT_EQ, so any change of wording, quoting or duration format in the validator
  // must be copied here.
  std::string err;  // the whole message, or empty when the configuration must load
};

// Names the case in failure output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

// Returns the production baseline followed by more. Because the runner applies entries in order,
// an entry in more overrides the baseline. For example, Prod({{ENV, "Production "}}) first sets
// prod and then Production with a trailing blank.
std::vector<std::pair<std::string, std::string>> Prod(
    std::vector<std::pair<std::string, std::string>> more) {
  // A copy, so kProduction stays unchanged for the rows that use it directly.
  auto env = kProduction;
  // Appended rather than merged: duplicate names stay in the list, and the last one wins when the
  // runner applies them.
  env.insert(env.end(), more.begin(), more.end());
  // Rows built here also show that the dev allowlist rule compares the environment exactly as
  // written. prod and production trigger it, but Prod does not, even though Prod counts as
  // production for the billing, mail and webhook rules. A list of only blanks and commas counts as
  // empty.
  return env;
}

// Builds the full production webhook error: the key, then the reason, then a fixed remedy naming
// the variable. For key K, reason "is empty" and variable V, the text is config: K is empty in
// production: set V to ... The reason carries its own quoted value, exactly as PublicHTTPSOrigin
// returns it.
std::string WebhookMessage(const std::string& key, const std::string& reason,
                           const std::string& variable) {
  return "config: " + key + " " + reason + " in production: set " + variable +
         " to this API's public https origin (e.g. https://sorrelbay.com/api; "
         "docs/runbooks/telegram.md)";
}

// Shared by the rows that put the simulator as processor or issuer in production, including ENV
// written "Production " or Prod, which IsProduction trims and folds. Processor names are matched
// exactly: Simulator is refused as unregistered.
const std::string kBillingSimulatorInProd =
    "config: billing simulator refused in production: set SORRELBAY_BILLING_PROCESSOR and "
    "SORRELBAY_BILLING_INVOICE_ISSUER to a real adapter or none";
// Shared by the row that only sets the environment to prod, the row whose sender is blanks only,
// and the row using Prod. A blank-only sender therefore counts as missing.
const std::string kMailInProd =
    "config: notify.smtp_addr and notify.from are required in production: without them no "
    "verification, reset, invite, billing or report mail is ever sent";
// Appended after the offending value in duration form, such as 1h0m1s or -1s. Both bounds are
// inclusive, since 0 and exactly 1h pass.
const std::string kWebhookTolerance = " must be between 0 (the 5m default) and 1h";

// R1_BeforeR15 and R17_BeforeR29 break two rules at once to show that only the first broken rule
// is reported. List values are split on commas and trimmed: a star between blanks is still found,
// a leading blank is dropped from the quoted domain, a trailing blank element is reported as "",
// and NONE alone passes. Dates must be real calendar days, so 2027-02-29 and 2026-13-01 fail. A
// six-digit version only needs its form, so it passes with month 13.
std::vector<Case> Cases() {
  // Exact boundaries pinned below: an idempotency lease equal to the 30s write timeout fails, but
  // a zero TTL drops the upper bound. A zero stale_after is reported as 2m0s and must reach twice
  // a 90s interval, so 3m passes, 2m fails, and a zero interval skips the check. kpi_ratio 1 fails
  // but 1.01 passes; over_budget_ratio 0.99 fails but 1 passes. Digest hours 0 and 23 pass; -1 and
  // 24 fail. Eleven three-byte characters are 33 bytes and clear the 32 minimum that 31 ASCII
  // bytes miss.
  return {
      // Baselines: the defaults pass in development and, fully set up, in production.
      {"DefaultsPassInDev", {}, "", ""},
      {"ProductionSetUpPasses", kProduction, "", ""},

      // 1, and the first broken rule wins over 15.
      {"R1_DatabaseURLMissing",
       {{"SORRELBAY_DATABASE_URL", kUnset}},
       "",
       "config: database.url is required"},
      {"R1_BeforeR15",
       {{"SORRELBAY_DATABASE_URL", kUnset}, {"SORRELBAY_SECRET_KEY", "short"}},
       "",
       "config: database.url is required"},
      {"R1_EmptyInFile",
       {{"SORRELBAY_DATABASE_URL", kUnset}},
       "database:\n  url: \"\"\n",
       "config: database.url is required"},

      // 2
      {"R2_NegativePurgeBatch",
       {{"SORRELBAY_ACCOUNT_PURGE_BATCH", "-1"}},
       "",
       "config: account.purge_days, account.purge_interval and account.purge_batch must not be "
       "negative"},

      // 3: checked in key order, the value quoted; empty passes.
      {"R3_LowerCaseRegion",
       {{"SORRELBAY_TRUST_AI_REGION", "us"}},
       "",
       "config: trust.ai_region must be an ISO 3166-1 alpha-2 code such as US or DE, got \"us\""},
      {"R3_EmailBeforeAI",
       {{"SORRELBAY_TRUST_AI_REGION", "usa"}, {"SORRELBAY_TRUST_EMAIL_REGION", "DEU"}},
       "",
       "config: trust.email_region must be an ISO 3166-1 alpha-2 code such as US or DE, got "
       "\"DEU\""},
      {"R3_EmptyRegionPasses", {}, "trust:\n  ai_region: \"\"\n", ""},

      // 4
      {"R4_NegativeWait",
       {{"SORRELBAY_HTTP_IDEMPOTENCY_WAIT", "-1s"}},
       "",
       "config: http.idempotency_* must not be negative"},

      // 5
      {"R5_LeaseEqualsWriteTimeout",
       {{"SORRELBAY_HTTP_IDEMPOTENCY_LEASE", "30s"}, {"SORRELBAY_HTTP_WRITE_TIMEOUT", "30s"}},
       "",
       "config: http.idempotency_lease (30s) must be longer than http.write_timeout (30s) and "
       "no longer than http.idempotency_ttl (24h0m0s)"},
      {"R5_LeaseLongerThanTTL",
       {{"SORRELBAY_HTTP_IDEMPOTENCY_LEASE", "2h"}, {"SORRELBAY_HTTP_IDEMPOTENCY_TTL", "1h"}},
       "",
       "config: http.idempotency_lease (2h0m0s) must be longer than http.write_timeout (30s) "
       "and no longer than http.idempotency_ttl (1h0m0s)"},
      {"R5_ZeroTTLRemovesUpperBound",
       {{"SORRELBAY_HTTP_IDEMPOTENCY_LEASE", "2h"}, {"SORRELBAY_HTTP_IDEMPOTENCY_TTL", "0"}},
       "",
       ""},

      // 6
      {"R6_RatioAboveOne",
       {{"SORRELBAY_PUBLISHING_STATUS_INCIDENT_FAILURE_RATIO", "1.5"}},
       "",
       "config: publishing_status.* must not be negative and incident_failure_ratio must be at "
       "most 1"},

      // 7
      {"R7_FallbackStaleTooShort",
       {{"SORRELBAY_PUBLISHING_STATUS_STALE_AFTER", "0"},
        {"SORRELBAY_WORKERS_SCHEDULER_INTERVAL", "90s"}},
       "",
       "config: publishing_status.stale_after (2m0s) must be at least twice "
       "workers.scheduler_interval (1m30s)"},
      {"R7_ZeroIntervalSkipped",
       {{"SORRELBAY_PUBLISHING_STATUS_STALE_AFTER", "1s"},
        {"SORRELBAY_WORKERS_SCHEDULER_INTERVAL", "0"}},
       "",
       ""},
      {"R7_ExactlyTwicePasses",
       {{"SORRELBAY_PUBLISHING_STATUS_STALE_AFTER", "3m"},
        {"SORRELBAY_WORKERS_SCHEDULER_INTERVAL", "90s"}},
       "",
       ""},

      // 8
      {"R8_CheckpointShorterThanEarlyInterval",
       {{"SORRELBAY_SCORECARD_CHECKPOINTS", "2h,90m"}},
       "",
       "config: scorecard.checkpoints: 1h30m0s is shorter than "
       "ingestion.engagement_early_interval (2h0m0s)"},
      {"R8_ZeroCheckpoint",
       {{"SORRELBAY_SCORECARD_CHECKPOINTS", "0"},
        {"SORRELBAY_INGESTION_ENGAGEMENT_EARLY_INTERVAL", "0"}},
       "",
       "config: scorecard.checkpoints: 0s is shorter than ingestion.engagement_early_interval "
       "(0s)"},

      // 9
      {"R9_NegativeSpacing",
       {{"SORRELBAY_CADENCE_CALENDAR_SPACING", "-1m"}},
       "",
       "config: cadence.calendar_spacing must not be negative"},

      // 10: 0 passes for both ratios; kpi must be above 1, over-budget at least 1.
      {"R10_KPIRatioOne",
       {{"SORRELBAY_ALERTS_KPI_RATIO", "1"}},
       "",
       "config: alerts.sweep_interval must not be negative, alerts.kpi_ratio must be above 1 "
       "and alerts.over_budget_ratio at least 1"},
      {"R10_OverBudgetBelowOne",
       {{"SORRELBAY_ALERTS_OVER_BUDGET_RATIO", "0.99"}},
       "",
       "config: alerts.sweep_interval must not be negative, alerts.kpi_ratio must be above 1 "
       "and alerts.over_budget_ratio at least 1"},
      {"R10_BoundaryValuesPass",
       {{"SORRELBAY_ALERTS_KPI_RATIO", "1.01"}, {"SORRELBAY_ALERTS_OVER_BUDGET_RATIO", "1"}},
       "",
       ""},
      {"R10_ZeroRatiosPass", {}, "alerts:\n  kpi_ratio: 0\n  over_budget_ratio: 0\n", ""},

      // 11
      {"R11_CapExceedsOverride",
       {{"SORRELBAY_AI_DAILY_USD_CAP", "60"}, {"SORRELBAY_AI_MAX_DAILY_USD_OVERRIDE", "50"}},
       "",
       "config: ai.daily_usd_cap (60) must not exceed ai.max_daily_usd_override (50)"},
      {"R11_ZeroOverride",
       {{"SORRELBAY_AI_MAX_PER_CALL_USD_OVERRIDE", "0"}},
       "",
       "config: ai.max_per_call_usd_override must be a positive amount"},
      {"R11_NegativeCap",
       {{"SORRELBAY_AI_PER_CALL_USD_CAP", "-0.5"}},
       "",
       "config: ai.per_call_usd_cap must not be negative"},
      {"R11_NaNOverride",
       {{"SORRELBAY_AI_MAX_DAILY_USD_OVERRIDE", "NaN"}},
       "",
       "config: ai.max_daily_usd_override must be a positive amount"},
      {"R11_FractionsPrintedShortest",
       {{"SORRELBAY_AI_PER_CALL_USD_CAP", "2.5"},
        {"SORRELBAY_AI_MAX_PER_CALL_USD_OVERRIDE", "0.5"}},
       "",
       "config: ai.per_call_usd_cap (2.5) must not exceed ai.max_per_call_usd_override (0.5)"},

      // 12
      {"R12_NegativeRuleTick",
       {{"SORRELBAY_AUTONOMY_RULE_TICK", "-1s"}},
       "",
       "config: autonomy.* durations must not be negative"},

      // 13
      {"R13_NegativeMaxConcurrent",
       {{"SORRELBAY_WORKERS_MAX_CONCURRENT", "-1"}},
       "",
       "config: workers.max_concurrent and workers.drain_grace must not be negative"},

      // 14
      {"R14_Hour24",
       {{"SORRELBAY_ALERTS_DIGEST_HOUR", "24"}},
       "",
       "config: alerts.digest_hour must be 0-23"},
      {"R14_HourMinus1",
       {{"SORRELBAY_ALERTS_DIGEST_HOUR", "-1"}},
       "",
       "config: alerts.digest_hour must be 0-23"},
      {"R14_Hour0Passes", {{"SORRELBAY_ALERTS_DIGEST_HOUR", "0"}}, "", ""},
      {"R14_Hour23Passes", {{"SORRELBAY_ALERTS_DIGEST_HOUR", "23"}}, "", ""},

      // 15: bytes, not characters.
      {"R15_31Bytes",
       {{"SORRELBAY_SECRET_KEY", std::string(31, 'k')}},
       "",
       "config: secret_key must be at least 32 chars"},
      {"R15_ElevenThreeByteCharactersPass", {{"SORRELBAY_SECRET_KEY", "€€€€€€€€€€€"}}, "", ""},

      // 16
      {"R16_StarBetweenBlanks",
       {{"SORRELBAY_HTTP_CORS_ALLOWED", "https://a.example, * "}},
       "",
       "config: http.cors_allowed must not contain \"*\" \u2014 list the console origins "
       "explicitly (e.g. https://sorrelbay.com)"},

      // 17
      {"R17_NoneCombined",
       {{"SORRELBAY_HTTP_TRUSTED_PROXIES", "none,10.0.0.1"}},
       "",
       "config: http.trusted_proxies: trusted proxies: \"none\" cannot be combined with other "
       "entries"},
      {"R17_BadCIDR",
       {{"SORRELBAY_HTTP_TRUSTED_PROXIES", "10.0.0.0/33"}},
       "",
       "config: http.trusted_proxies: trusted proxies: \"10.0.0.0/33\" is not a CIDR: "
       "netip.ParsePrefix(\"10.0.0.0/33\"): prefix length out of range"},
      {"R17_NoneAlonePasses", {{"SORRELBAY_HTTP_TRUSTED_PROXIES", "NONE"}}, "", ""},
      {"R17_BeforeR29",
       {{"SORRELBAY_HTTP_TRUSTED_PROXIES", "proxy"}, {"SORRELBAY_EGRESS_DEV_ALLOWLIST", "::/0"}},
       "",
       "config: http.trusted_proxies: trusted proxies: \"proxy\" is not an IP address or CIDR: "
       "ParseAddr(\"proxy\"): unable to parse IP"},

      // 18
      {"R18_AtInFront",
       {{"SORRELBAY_AUTH_SIGNUP_ALLOWED_DOMAINS", " @example.com"}},
       "",
       "config: auth.signup_allowed_domains: \"@example.com\" is not a bare email domain (e.g. "
       "example.com)"},
      {"R18_NoDot",
       {{"SORRELBAY_AUTH_SIGNUP_ALLOWED_DOMAINS", "example.org,intranet"}},
       "",
       "config: auth.signup_allowed_domains: \"intranet\" is not a bare email domain (e.g. "
       "example.com)"},
      {"R18_BlankElement",
       {{"SORRELBAY_AUTH_SIGNUP_ALLOWED_DOMAINS", "example.org, "}},
       "",
       "config: auth.signup_allowed_domains: \"\" is not a bare email domain (e.g. "
       "example.com)"},
      {"R18_MixedCasePasses", {{"SORRELBAY_AUTH_SIGNUP_ALLOWED_DOMAINS", "Example.ORG"}}, "", ""},

      // 19
      {"R19_LinkLongerThanMax",
       {{"SORRELBAY_REVIEW_LINK_TTL", "2h"}, {"SORRELBAY_REVIEW_MAX_LINK_TTL", "1h"}},
       "",
       "config: review.link_ttl must not be negative or longer than review.max_link_ttl"},
      {"R19_ZeroMaxSetsNoBound",
       {{"SORRELBAY_REVIEW_LINK_TTL", "1000h"}, {"SORRELBAY_REVIEW_MAX_LINK_TTL", "0"}},
       "",
       ""},

      // 20
      {"R20_NegativeLateWindow",
       {{"SORRELBAY_REVIEW_LATE_APPROVAL_WINDOW", "-1ns"}},
       "",
       "config: review.late_approval_window must not be negative"},

      // 21
      {"R21_NegativeGlobalSpend",
       {{"SORRELBAY_BUDGETS_GLOBAL_DAILY_AD_SPEND", "-1"}},
       "",
       "config: budgets.global_daily_ad_spend must be a number, 0 or more (0 uncaps "
       "budgets.cap_currency)"},
      {"R21_TwoLetterCode",
       {},
       "budgets:\n  currency_caps:\n    sa: 10\n",
       "config: budgets.currency_caps: \"SA\" is not a three-letter currency code"},
      {"R21_NegativeCap",
       {},
       "budgets:\n  currency_caps:\n    sar: -1\n",
       "config: budgets.currency_caps.SAR must be a number, 0 or more (0 uncaps it)"},
      {"R21_ZeroCapPasses", {}, "budgets:\n  currency_caps:\n    sar: 0\n", ""},

      // 22
      {"R22_CapitalV",
       {{"SORRELBAY_INTEGRATIONS_GOOGLE_ADS_DEVELOPER_TOKEN", "t"},
        {"SORRELBAY_INTEGRATIONS_GOOGLE_ADS_API_VERSION", "V25"}},
       "",
       "config: integrations.google_ads.api_version \"V25\" must look like v25"},
      {"R22_BareV",
       {},
       "integrations:\n  google_ads:\n    developer_token: t\n    api_version: v\n",
       "config: integrations.google_ads.api_version \"v\" must look like v25"},
      {"R22_BadSunset",
       {{"SORRELBAY_INTEGRATIONS_GOOGLE_ADS_DEVELOPER_TOKEN", "t"},
        {"SORRELBAY_INTEGRATIONS_GOOGLE_ADS_API_VERSION", "v2025"},
        {"SORRELBAY_INTEGRATIONS_GOOGLE_ADS_VERSION_SUNSET", "2027-02-29"}},
       "",
       "config: integrations.google_ads.version_sunset \"2027-02-29\" must be YYYY-MM-DD"},
      {"R22_NoTokenNoCheck", {{"SORRELBAY_INTEGRATIONS_GOOGLE_ADS_API_VERSION", "V25"}}, "", ""},

      // 23
      {"R23_FiveDigitVersion",
       {{"SORRELBAY_INTEGRATIONS_LINKEDIN_CLIENT_ID", "id"},
        {"SORRELBAY_INTEGRATIONS_LINKEDIN_VERSION", "20261"}},
       "",
       "config: integrations.linkedin.version \"20261\" must be YYYYMM"},
      {"R23_Month13Passes",
       {{"SORRELBAY_INTEGRATIONS_LINKEDIN_CLIENT_ID", "id"},
        {"SORRELBAY_INTEGRATIONS_LINKEDIN_VERSION", "202613"}},
       "",
       ""},
      {"R23_BadSunset",
       {{"SORRELBAY_INTEGRATIONS_LINKEDIN_CLIENT_ID", "id"},
        {"SORRELBAY_INTEGRATIONS_LINKEDIN_VERSION_SUNSET", "2027-9-15"}},
       "",
       "config: integrations.linkedin.version_sunset \"2027-9-15\" must be YYYY-MM-DD"},

      // 24
      {"R24_KeyWithoutURL",
       {{"SORRELBAY_INTEGRATIONS_BLUESKY_SIGNING_KEY", "k"}},
       "",
       "config: integrations.bluesky.client_metadata_url and signing_key must be set together"},
      {"R24_PlainHTTP",
       {{"SORRELBAY_INTEGRATIONS_BLUESKY_SIGNING_KEY", "k"},
        {"SORRELBAY_INTEGRATIONS_BLUESKY_CLIENT_METADATA_URL", "http://a.example/meta.json"}},
       "",
       "config: integrations.bluesky.client_metadata_url must be https"},

      // 25
      {"R25_NegativeMicros",
       {},
       "integrations:\n  x:\n    pricing:\n      micros:\n        post: -1\n",
       "config: integrations.x.pricing.micros.post must not be negative"},
      {"R25_Month13",
       {{"SORRELBAY_INTEGRATIONS_X_PRICING_VERIFIED_ON", "2026-13-01"}},
       "",
       "config: integrations.x.pricing.verified_on must be a YYYY-MM-DD date"},
      {"R25_EmptyDatePasses",
       {},
       "integrations:\n  x:\n    pricing:\n      verified_on: \"\"\n",
       ""},

      // 26
      {"R26_CapitalProcessor",
       {{"SORRELBAY_BILLING_PROCESSOR", "Simulator"}},
       "",
       "config: billing.processor \"Simulator\" is not a registered payment processor (none, "
       "simulator)"},
      {"R26_UnknownIssuer",
       {{"SORRELBAY_BILLING_INVOICE_ISSUER", "acme"}},
       "",
       "config: billing.invoice_issuer \"acme\" is not a registered invoice issuer (none, "
       "simulator, platform)"},
      {"R26_SimulatorNeedsIssuer",
       {{"SORRELBAY_BILLING_PROCESSOR", "simulator"}},
       "",
       "config: a payment processor needs an invoice issuer to record its payments: set "
       "SORRELBAY_BILLING_INVOICE_ISSUER"},
      {"R26_BadProfile",
       {{"SORRELBAY_BILLING_PROCESSOR", "simulator"},
        {"SORRELBAY_BILLING_INVOICE_ISSUER", "platform"},
        {"SORRELBAY_BILLING_SIMULATOR_PROFILE", "merchant"}},
       "",
       "config: billing.simulator_profile \"merchant\" must be merchant_of_record or gateway"},
      {"R26_SimulatorPassesInDev",
       {{"SORRELBAY_BILLING_PROCESSOR", "simulator"},
        {"SORRELBAY_BILLING_INVOICE_ISSUER", "platform"},
        {"SORRELBAY_BILLING_SIMULATOR_PROFILE", "gateway"}},
       "",
       ""},
      {"R26_SimulatorRefusedInProductionBlank",
       Prod({{"SORRELBAY_ENV", "Production "}, {"SORRELBAY_BILLING_PROCESSOR", "simulator"}}), "",
       kBillingSimulatorInProd},
      {"R26_IssuerSimulatorRefusedInProd",
       Prod({{"SORRELBAY_BILLING_INVOICE_ISSUER", "simulator"}}), "", kBillingSimulatorInProd},
      {"R26_NegativeConfigTTL",
       {{"SORRELBAY_BILLING_CONFIG_TTL", "-1s"}},
       "",
       "config: billing.config_ttl must not be negative"},
      {"R26_ToleranceJustOverAnHour",
       {{"SORRELBAY_BILLING_WEBHOOK_TOLERANCE", "1h0m1s"}},
       "",
       "config: billing.webhook_tolerance 1h0m1s" + kWebhookTolerance},
      {"R26_NegativeTolerance",
       {{"SORRELBAY_BILLING_WEBHOOK_TOLERANCE", "-1s"}},
       "",
       "config: billing.webhook_tolerance -1s" + kWebhookTolerance},
      {"R26_ToleranceHourPasses", {{"SORRELBAY_BILLING_WEBHOOK_TOLERANCE", "1h"}}, "", ""},
      {"R26_ToleranceZeroPasses", {{"SORRELBAY_BILLING_WEBHOOK_TOLERANCE", "0"}}, "", ""},

      // 27
      {"R27_ProdWithoutMail", {{"SORRELBAY_ENV", "prod"}}, "", kMailInProd},
      {"R27_ProdBlankFrom", Prod({{"SORRELBAY_NOTIFY_FROM", "  "}}), "", kMailInProd},
      {"R27_NegativeDuration",
       {{"SORRELBAY_NOTIFY_OUTBOX_RETENTION", "-1h"}},
       "",
       "config: notify.* durations must not be negative"},
      {"R27_NegativeConcurrency",
       {{"SORRELBAY_NOTIFY_OUTBOX_CONCURRENCY", "-1"}},
       "",
       "config: notify.outbox_concurrency must not be negative"},
      {"R27_RetryMaxBelowBase",
       {{"SORRELBAY_NOTIFY_RETRY_BASE", "10s"}, {"SORRELBAY_NOTIFY_RETRY_MAX", "5s"}},
       "",
       "config: notify.retry_base must not exceed notify.retry_max"},

      // 28
      {"R28_DefaultTelegramIsPlainHTTP",
       {{"SORRELBAY_ENV", "prod"},
        {"SORRELBAY_NOTIFY_SMTP_ADDR", "smtp.mail.example:587"},
        {"SORRELBAY_NOTIFY_FROM", "ops@example.com"}},
       "",
       WebhookMessage("integrations.telegram.webhook_base_url",
                      "\"http://localhost:8080\" is not https",
                      "SORRELBAY_INTEGRATIONS_TELEGRAM_WEBHOOK_BASE_URL")},
      {"R28_PrivateAddress",
       Prod({{"SORRELBAY_INTEGRATIONS_WHATSAPP_WEBHOOK_BASE_URL", " https://10.1.2.3/api "}}), "",
       WebhookMessage("integrations.whatsapp.webhook_base_url",
                      "\"https://10.1.2.3/api\" is not a public address",
                      "SORRELBAY_INTEGRATIONS_WHATSAPP_WEBHOOK_BASE_URL")},
      {"R28_DotLocalhost",
       Prod({{"SORRELBAY_INTEGRATIONS_TELEGRAM_WEBHOOK_BASE_URL", "https://api.localhost/"}}), "",
       WebhookMessage("integrations.telegram.webhook_base_url",
                      "\"https://api.localhost/\" points at localhost",
                      "SORRELBAY_INTEGRATIONS_TELEGRAM_WEBHOOK_BASE_URL")},
      {"R28_Query",
       Prod({{"SORRELBAY_INTEGRATIONS_TELEGRAM_WEBHOOK_BASE_URL", "https://api.example.com/?a=1"}}),
       "",
       WebhookMessage("integrations.telegram.webhook_base_url",
                      "\"https://api.example.com/?a=1\" must not carry credentials, a query or a "
                      "fragment",
                      "SORRELBAY_INTEGRATIONS_TELEGRAM_WEBHOOK_BASE_URL")},
      {"R28_StoresNotCheckedUnconfigured", kProduction, "", ""},
      {"R28_StoresCheckedWhenZidConfigured",
       Prod({{"SORRELBAY_INTEGRATIONS_STORES_ZID_CLIENT_ID", "id"},
             {"SORRELBAY_INTEGRATIONS_STORES_ZID_CLIENT_SECRET", "s"},
             {"SORRELBAY_INTEGRATIONS_STORES_ZID_REDIRECT_URL", "https://a.example/cb"}}),
       "",
       WebhookMessage("integrations.stores.webhook_base_url",
                      "\"http://localhost:8080\" is not https",
                      "SORRELBAY_INTEGRATIONS_STORES_WEBHOOK_BASE_URL")},
      {"R28_StoresNotCheckedWhenSallaHalfConfigured",
       Prod({{"SORRELBAY_INTEGRATIONS_STORES_SALLA_CLIENT_ID", "id"},
             {"SORRELBAY_INTEGRATIONS_STORES_SALLA_CLIENT_SECRET", "s"}}),
       "", ""},
      {"R28_EmptyInFile", kProduction,
       "integrations:\n  stores:\n    webhook_base_url: \"\"\n    salla:\n      client_id: a\n"
       "      client_secret: b\n      webhook_secret: c\n",
       WebhookMessage("integrations.stores.webhook_base_url", "is empty",
                      "SORRELBAY_INTEGRATIONS_STORES_WEBHOOK_BASE_URL")},

      // 29
      {"R29_EveryAddress",
       {{"SORRELBAY_EGRESS_DEV_ALLOWLIST", "cdn.example,0.0.0.0/0"}},
       "",
       "config: egress.dev_allowlist: egress: allowlist entry \"0.0.0.0/0\" would allow every "
       "address"},
      {"R29_AllowlistPassesInDev",
       {{"SORRELBAY_EGRESS_DEV_ALLOWLIST", "cdn.example,10.0.0.0/8"}},
       "",
       ""},

      // 30: env compared as written, unlike the production rules above it.
      {"R30_NonEmptyInProd", Prod({{"SORRELBAY_EGRESS_DEV_ALLOWLIST", "cdn.example"}}), "",
       "config: egress.dev_allowlist must be empty in production"},
      {"R30_ProductionSpelledOut",
       Prod({{"SORRELBAY_ENV", "production"}, {"SORRELBAY_EGRESS_DEV_ALLOWLIST", "cdn.example"}}),
       "", "config: egress.dev_allowlist must be empty in production"},
      {"R30_CapitalProdNotHere",
       Prod({{"SORRELBAY_ENV", "Prod"}, {"SORRELBAY_EGRESS_DEV_ALLOWLIST", "cdn.example"}}), "",
       ""},
      {"R30_BlankEntriesAreEmpty", Prod({{"SORRELBAY_EGRESS_DEV_ALLOWLIST", " , "}}), "", ""},
      // ... while "Prod" is still production for the billing, mail and webhook rules.
      {"Prod_CapitalIsProductionForBilling",
       Prod({{"SORRELBAY_ENV", "Prod"}, {"SORRELBAY_BILLING_PROCESSOR", "simulator"}}), "",
       kBillingSimulatorInProd},
      {"Prod_CapitalIsProductionForMail", {{"SORRELBAY_ENV", "Prod"}}, "", kMailInProd},
      {"Prod_CapitalIsProductionForWebhooks",
       Prod({{"SORRELBAY_ENV", "Prod"},
             {"SORRELBAY_INTEGRATIONS_TELEGRAM_WEBHOOK_BASE_URL", "https://127.0.0.1"}}),
       "",
       WebhookMessage("integrations.telegram.webhook_base_url",
                      "\"https://127.0.0.1\" is not a public address",
                      "SORRELBAY_INTEGRATIONS_TELEGRAM_WEBHOOK_BASE_URL")},
      {"Prod_StagingIsNot",
       {{"SORRELBAY_ENV", "staging"},
        {"SORRELBAY_BILLING_PROCESSOR", "simulator"},
        {"SORRELBAY_BILLING_INVOICE_ISSUER", "simulator"}},
       "",
       ""},
  };
}

// Runs each Cases() row with the environment fixture, whose SetMinimal, Set and Write helpers the
// test body uses.
class ValidateThroughLoad : public config_test::EnvTest,
                            public testing::WithParamInterface<Case> {};

TEST_P(ValidateThroughLoad, FirstBrokenRuleDecides) {
  const Case& c = GetParam();
  // Must come before the loop; otherwise the minimal values would overwrite the row's, and
  // unsetting a variable the minimal setup provides would have no effect.
  SetMinimal();
  for (const auto& [name, value] : c.env) {
    // The variable is removed with unsetenv, so it is absent rather than set through Set to some
    // value.
    if (value == kUnset) {
      ::unsetenv(name.c_str());
    } else {
      Set(name, value);
    }
  }
  // Only rows with file content get a path; rows such as R1_EmptyInFile use the file to give a key
  // an explicitly empty value.
  std::string path = c.yaml.empty() ? "" : Write("config.yaml", c.yaml);
  // Load both parses and validates, so the rules are exercised only through this public entry
  // point.
  auto cfg = Load(path);
  if (c.err.empty()) {
    // gtest evaluates the streamed message only when the expectation fails, that is when cfg holds
    // an error, so error() is only read in that case.
    EXPECT_TRUE(cfg.has_value()) << cfg.error().text();
  } else {
    // ASSERT stops the test here, so the next line never reads error() from a configuration that
    // loaded.
    ASSERT_FALSE(cfg.has_value()) << "loaded, want: " << c.err;
    EXPECT_EQ(cfg.error().text(), c.err);
  }
}

// Names each instance after its row, so failure output shows which rule broke without dumping the
// row's contents.
INSTANTIATE_TEST_SUITE_P(Rules, ValidateThroughLoad, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<Case>& info) { return info.param.name; });

// IsProduction trims surrounding blanks, tabs included, and ignores case, but it accepts only the
// whole words prod and production. prod1, preprod and pro d with its inner blank all fail, and an
// empty value is not production.
TEST(IsProduction, TrimsAndFoldsCase) {
  for (const char* env : {"prod", "production", "Prod", " PRODUCTION\t", "Production "}) {
    EXPECT_TRUE(IsProduction(env)) << env;
  }
  // staging is never production, which is why Prod_StagingIsNot may use the simulator for both
  // processor and issuer.
  for (const char* env : {"dev", "", "staging", "prod1", "pro d", "preprod"}) {
    EXPECT_FALSE(IsProduction(env)) << env;
  }
}

// Region codes are exactly two uppercase ASCII letters. Empty fails here, although rule 3 lets an
// empty configured region pass, so rule 3 treats an empty value separately.
TEST(CodeForms, RegionAndCurrency) {
  EXPECT_TRUE(IsRegionCode("DE"));
  // Lowercase fails, matching R3_LowerCaseRegion, which rejects us.
  EXPECT_FALSE(IsRegionCode("De"));
  EXPECT_FALSE(IsRegionCode("DEU"));
  EXPECT_FALSE(IsRegionCode(""));
  // Currency codes are three uppercase letters. The file's keys are uppercased before this check,
  // which is why sar in a file passes.
  EXPECT_TRUE(IsCurrencyCode("SAR"));
  // A digit in any position fails.
  EXPECT_FALSE(IsCurrencyCode("SA1"));
  EXPECT_FALSE(IsCurrencyCode("ÄBC"));  // non-ASCII fails, whatever its byte count
  // Length must be exactly three, so a fourth letter fails.
  EXPECT_FALSE(IsCurrencyCode("SARS"));
}

TEST(PublicHTTPSOrigin, Reasons) {
  // This local type hides the outer Case within this test only.
  struct Case {
    // Ports and paths are accepted. An uppercase HTTP scheme is reported as not https. localhost
    // matches in any case, with a trailing dot, or as a parent domain. Loopback beyond .1,
    // unspecified, private, unique-local, zoned link-local and IPv4-mapped private addresses all
    // count as non-public.
    const char* value;
    // Empty means the value is accepted; otherwise it holds the exact reason, including the quoted
    // trimmed value.
    const char* reason;
  } cases[] = {
      {"https://api.example.com/api", ""},
      {"  https://API.Example.com:8443  ", ""},
      {"https://8.8.8.8", ""},
      {"https://[2001:4860::8888]/api", ""},
      {" \t", "is empty"},
      {"api.example.com", "\"api.example.com\" is not an absolute URL"},
      {"https:api.example.com", "\"https:api.example.com\" is not an absolute URL"},
      {"https://[::1", "\"https://[::1\" is not an absolute URL"},
      {"HTTP://api.example.com", "\"HTTP://api.example.com\" is not https"},
      {"https://u:p@api.example.com",
       "\"https://u:p@api.example.com\" must not carry "
       "credentials, a query or a fragment"},
      {"https://api.example.com/#x",
       "\"https://api.example.com/#x\" must not carry "
       "credentials, a query or a fragment"},
      {"https://LOCALHOST./", "\"https://LOCALHOST./\" points at localhost"},
      {"https://a.b.localhost:8443", "\"https://a.b.localhost:8443\" points at localhost"},
      {"https://127.0.0.2", "\"https://127.0.0.2\" is not a public address"},
      {"https://[::1]:443", "\"https://[::1]:443\" is not a public address"},
      {"https://0.0.0.0", "\"https://0.0.0.0\" is not a public address"},
      {"https://[::]", "\"https://[::]\" is not a public address"},
      {"https://172.20.0.1", "\"https://172.20.0.1\" is not a public address"},
      {"https://[fd00::1]", "\"https://[fd00::1]\" is not a public address"},
      {"https://169.254.169.254", "\"https://169.254.169.254\" is not a public address"},
      {"https://[fe80::1%25eth0]", "\"https://[fe80::1%25eth0]\" is not a public address"},
      {"https://[::ffff:192.168.1.1]", "\"https://[::ffff:192.168.1.1]\" is not a public address"},
  };
  // Each row is checked on its own and streams its input, so one failure names the value and the
  // remaining rows still run.
  for (const auto& c : cases) EXPECT_EQ(PublicHTTPSOrigin(c.value), c.reason) << c.value;
}

}  // namespace
}  // namespace av::config
