/*
 * Builds the table of configuration keys once: each key's dotted path, a typed accessor that
 * reaches the matching field of a Config, an optional default Value and whether the key is bound
 * to the environment. BuildKeys walks the Config record through the Section helper, which joins
 * path prefixes and chains member accessors for each nested record. Keys caches the finished
 * vector in a function-local static, and FindKey and EnvKeys answer queries against it, while
 * IsSensitiveKey judges a path from its text alone. Most time defaults are text in the duration
 * syntax such as "24h"; the guard.* and two backup.* time keys are nanosecond integers, and the
 * guard values come from DefaultGuard.
 */
#include "config/keys.h"

#include <utility>

#include "base/text.h"
#include "httpx/proxies.h"

namespace av::config {
namespace {

// Origins of the platform's own services on a developer's machine.
constexpr const char* kConsoleDevOrigin = "http://localhost:3000";
// These two origins are shared defaults: the console origin feeds both http.cors_allowed and
// auth.app_base_url, and the API origin feeds the telegram, whatsapp, stores and billing base URL
// keys, so editing one constant moves all of its keys together.
constexpr const char* kAPIDevOrigin = "http://localhost:8080";
// The origin of Google's REST APIs (YouTube Data API, Drive).
constexpr const char* kGoogleAPIsOrigin = "https://www.googleapis.com";

// Passed as the default of keys that have none, so their KeySpec carries an empty optional; this
// differs from Text("") or an empty TextList, which register a present default that happens to be
// empty.
const std::optional<Value> kNoDefault = std::nullopt;

// Turned into the KeySpec's env_bound flag, which EnvKeys filters on. A section hands its binding
// to every key and sub-section it makes unless a call passes one of its own.
enum class EnvBinding { kBound, kUnbound };

// Thin wrappers that forward to the matching Value factory, so each line in BuildKeys reads as
// name, member and default.
Value Text(std::string s) { return Value::Text(std::move(s)); }
Value Int(int64_t v) { return Value::Int(v); }
Value Float(double v) { return Value::Float(v); }
Value Bool(bool v) { return Value::Bool(v); }
// A duration registered as a value rather than as text: a number of nanoseconds.
Value Dur(int64_t ns) { return Value::Int(ns); }

// Builds a Map value from name and integer pairs in the given order; names are copied into
// std::string and repeated names are kept as separate members, not merged. IntMap({{"default",
// 500}, {"upload", 300}}) yields a two-member map holding Int 500 and Int 300.
Value IntMap(std::initializer_list<std::pair<const char*, int64_t>> entries) {
  std::vector<std::pair<std::string, Value>> members;
  for (const auto& [k, v] : entries) members.emplace_back(k, Value::Int(v));
  return Value::Map(std::move(members));
}

// Builds the list default of boost presets: one map per pair, with the integer under "days" and
// the double under "daily". Presets({{3, 10}}) gives a one-item list holding {days: 3, daily:
// 10.0}, the 10 turned into a double by the pair type.
Value Presets(std::initializer_list<std::pair<int64_t, double>> presets) {
  std::vector<Value> items;
  for (const auto& [days, daily] : presets) {
    // Each item is itself a two-member Map, so the default is a list of records rather than a list
    // of scalars.
    items.push_back(Value::Map({{"days", Value::Int(days)}, {"daily", Value::Float(daily)}}));
  }
  return Value::List(std::move(items));
}

// Adds the keys of one record (found in the tree through `get`) under a key prefix.
template <class R>
class Section {
 public:
  // keys_ is borrowed, not owned: every Section derived from this one appends to the same vector,
  // which must outlive them all. In BuildKeys every section is a local over the local keys vector,
  // so the rule holds.
  Section(std::vector<KeySpec>* keys, std::string prefix, FieldAccess<R> get, EnvBinding binding)
      : keys_(keys), prefix_(std::move(prefix)), get_(std::move(get)), binding_(binding) {}

  // Adds the key `prefix.name` for `member`. `binding` overrides the section's binding.
  template <class T>
  void Add(std::string_view name, T R::* member, std::optional<Value> default_value,
           std::optional<EnvBinding> binding = std::nullopt) {
    // The section's accessor is copied into the lambda so the new accessor stands on its own; it
    // first resolves the record through the chain of parent accessors and then selects member. For
    // http.addr that is the root identity, then .HTTP, then .Addr.
    FieldAccess<R> get = get_;
    FieldAccess<T> access = [get, member](Config& c) -> T& { return get(c).*member; };
    // The full path is prefix plus name with no separator added here, because Sub already ends
    // each prefix with a dot; the root prefix is empty, so root keys such as "env" have no dot. A
    // binding passed to this call wins; otherwise the section's binding decides env_bound.
    keys_->push_back(KeySpec{prefix_ + std::string(name), Field(std::move(access)),
                             std::move(default_value),
                             binding.value_or(binding_) == EnvBinding::kBound});
  }

  // The nested record `member`, whose keys sit under `prefix.name.`.
  template <class S>
  Section<S> Sub(std::string_view name, S R::* member,
                 std::optional<EnvBinding> binding = std::nullopt) {
    // Builds the child accessor the same way Add builds a field accessor, so nesting can go to any
    // depth. Tracing stores.webhook_base_url: the prefix grows from "" to "integrations." to
    // "integrations.stores.", and the key reaches c.Integration.Stores.WebhookBaseURL through
    // three chained lambdas.
    FieldAccess<R> get = get_;
    FieldAccess<S> access = [get, member](Config& c) -> S& { return get(c).*member; };
    // The child inherits this section's binding unless one is passed. The returned Section is
    // independent, so the parent can keep adding its own keys afterwards, as integrations and
    // stores do after their sub-sections.
    return Section<S>(keys_, prefix_ + std::string(name) + ".", std::move(access),
                      binding.value_or(binding_));
  }

 private:
  std::vector<KeySpec>* keys_;
  // Ends with "." for every section except the root, whose prefix is empty.
  std::string prefix_;
  // Returns the record of type R inside a given Config; copied into every accessor this section
  // creates.
  FieldAccess<R> get_;
  // Default binding for this section's keys and sub-sections; per-call overrides do not change it.
  EnvBinding binding_;
};

// Registration order here is the order Keys, FindKey and EnvKeys see. The kind of each default
// picks the Value kind: text for strings and duration text, Int for counts and byte sizes, Float
// for ratios and money amounts, Bool for switches, and TextList or a map for collections.
std::vector<KeySpec> BuildKeys() {
  std::vector<KeySpec> keys;
  // Computed once so the guard.* keys below take their defaults from DefaultGuard rather than from
  // repeated literals; editing DefaultGuard changes those registered defaults as well.
  const Guard guard_defaults = DefaultGuard();
  // The root accessor is the identity on Config and the root binding is kBound, so a key is
  // env-bound unless its section or its own call says kUnbound.
  Section<Config> root(&keys, "", [](Config& c) -> Config& { return c; }, EnvBinding::kBound);

  // Registered on the root section, so its path is just "env".
  root.Add("env", &Config::Env, Text("dev"));
  auto http = root.Sub("http", &Config::HTTP);
  http.Add("addr", &HTTP::Addr, Text(":8080"));
  http.Add("metrics_addr", &HTTP::MetricsAddr, Text("127.0.0.1:9100"));
  // Duration text in the syntax ParseDuration reads: "15s" comes to 15 000 000 000 ns, and "30s"
  // to twice that.
  http.Add("read_timeout", &HTTP::ReadTimeout, Text("15s"));
  http.Add("write_timeout", &HTTP::WriteTimeout, Text("30s"));
  http.Add("shutdown_grace", &HTTP::ShutdownGrace, Text("30s"));
  http.Add("cors_allowed", &HTTP::CORSAllowed, Value::TextList({kConsoleDevOrigin}));
  http.Add("rate_per_minute", &HTTP::RatePerMinute, Int(600));
  http.Add("rate_burst", &HTTP::RateBurst, Int(60));
  // 33554432 bytes is 32 × 1024 × 1024, that is 32 MiB.
  http.Add("max_body_bytes", &HTTP::MaxBodyBytes, Int(33554432));
  http.Add("login_rate_per_minute", &HTTP::LoginRatePerMinute, Int(10));
  http.Add("login_rate_burst", &HTTP::LoginRateBurst, Int(5));
  http.Add("signup_rate_per_minute", &HTTP::SignupRatePerMinute, Int(5));
  http.Add("signup_rate_burst", &HTTP::SignupRateBurst, Int(3));
  http.Add("public_rate_per_minute", &HTTP::PublicRatePerMinute, Int(60));
  http.Add("public_rate_burst", &HTTP::PublicRateBurst, Int(20));
  http.Add("public_miss_rate_per_minute", &HTTP::PublicMissRatePerMinute, Int(10));
  http.Add("public_miss_rate_burst", &HTTP::PublicMissRateBurst, Int(5));
  http.Add("csrf_enabled", &HTTP::CSRFEnabled, Bool(true));
  http.Add("csp", &HTTP::CSP, Text("default-src 'none'; frame-ancestors 'none'"));
  http.Add("hsts", &HTTP::HSTS, Bool(true));
  // The HTTP layer's own default set, so the two can never drift apart.
  http.Add("trusted_proxies", &HTTP::TrustedProxies,
           Value::TextList(httpx::DefaultTrustedProxies()));
  // "24h" comes to 86 400 s; the lease "2m" is 120 s and the wait "5s" is 5 s.
  http.Add("idempotency_ttl", &HTTP::IdempotencyTTL, Text("24h"));
  http.Add("idempotency_lease", &HTTP::IdempotencyLease, Text("2m"));
  http.Add("idempotency_wait", &HTTP::IdempotencyWait, Text("5s"));
  http.Add("idempotency_max_response_bytes", &HTTP::IdempotencyMaxResponseBytes, Int(1048576));
  auto database = root.Sub("database", &Config::Database);
  // Has no default, and IsSensitiveKey matches database.url by exact path, so its value counts as
  // sensitive.
  database.Add("url", &Database::URL, kNoDefault);
  database.Add("max_conns", &Database::MaxConns, Int(10));
  database.Add("min_conns", &Database::MinConns, Int(2));
  database.Add("conn_max_lifetime", &Database::ConnMaxLifetime, Text("1h"));
  database.Add("pooler_mode", &Database::PoolerMode, Text("session"));
  auto storage = root.Sub("storage", &Config::Storage);
  storage.Add("endpoint", &Storage::Endpoint, kNoDefault);
  storage.Add("region", &Storage::Region, kNoDefault);
  storage.Add("bucket", &Storage::Bucket, kNoDefault);
  storage.Add("access_key", &Storage::AccessKey, kNoDefault);
  storage.Add("secret_key", &Storage::SecretKey, kNoDefault);
  storage.Add("use_path_style", &Storage::UsePath, kNoDefault);
  storage.Add("public_base_url", &Storage::PublicBaseURL, kNoDefault);
  // Unlike most time keys, publish_url_ttl is registered as the integer 21600 rather than as
  // duration text, so its default has the Int kind.
  storage.Add("publish_url_ttl", &Storage::PublishURLTTL, Int(21600));
  auto auth = root.Sub("auth", &Config::Auth);
  // "168h" is 7 × 24 h, one week; session_rotate's "24h" is a seventh of it.
  auth.Add("session_ttl", &Auth::SessionTTL, Text("168h"));
  auth.Add("session_rotate", &Auth::SessionRotate, Text("24h"));
  auth.Add("cookie_domain", &Auth::CookieDomain, kNoDefault);
  auth.Add("cookie_secure", &Auth::CookieSecure, Bool(true));
  auth.Add("totp_issuer", &Auth::TOTPIssuer, Text("Sorrelbay"));
  auth.Add("app_base_url", &Auth::AppBaseURL, Text(kConsoleDevOrigin));
  // An empty TextList is a present default with no items, not an absent one like kNoDefault.
  auth.Add("signup_allowed_domains", &Auth::SignupAllowedDomains, Value::TextList({}));
  auth.Add("support_email", &Auth::SupportEmail, Text("support@sorrelbay.com"));
  auth.Add("mail_cooldown", &Auth::MailCooldown, Text("60s"));
  auto ai = root.Sub("ai", &Config::AI);
  ai.Add("api_key", &AI::APIKey, kNoDefault);
  ai.Add("default_model", &AI::DefaultModel, Text("claude-opus-5"));
  ai.Add("high_volume_model", &AI::HighVolumeModel, Text("claude-haiku-4-5"));
  ai.Add("base_url", &AI::BaseURL, Text("https://api.anthropic.com"));
  ai.Add("daily_usd_cap", &AI::DailyUSDCap, Float(50));
  ai.Add("per_call_usd_cap", &AI::PerCallUSDCap, Float(5));
  ai.Add("prompt_cache", &AI::PromptCacheEnable, Bool(true));
  ai.Add("max_daily_usd_override", &AI::MaxDailyUSDOverride, Float(1000));
  ai.Add("max_per_call_usd_override", &AI::MaxPerCallUSDOverride, Float(50));
  ai.Add("rate_per_minute", &AI::RatePerMinute, Int(20));
  ai.Add("rate_burst", &AI::RateBurst, Int(5));
  ai.Add("request_timeout", &AI::RequestTimeout, Text("25s"));
  ai.Add("max_draft_tokens", &AI::MaxDraftTokens, Int(1200));
  ai.Add("briefing_llm", &AI::BriefingLLM, Bool(false));
  auto cadence = root.Sub("cadence", &Config::Cadence);
  cadence.Add("decision", &Cadence::Decision, Text("24h"));
  // "84h" is three and a half days.
  cadence.Add("learning", &Cadence::Learning, Text("84h"));
  cadence.Add("dedup_window", &Cadence::DedupWindow, Text("24h"));
  cadence.Add("calendar_spacing", &Cadence::CalendarSpacing, Text("30m"));
  auto ingestion = root.Sub("ingestion", &Config::Ingestion);
  ingestion.Add("engagement_early_interval", &Ingestion::EngagementEarlyInterval, Text("2h"));
  ingestion.Add("engagement_early_window", &Ingestion::EngagementEarlyWindow, Text("72h"));
  ingestion.Add("engagement_late_interval", &Ingestion::EngagementLateInterval, Text("24h"));
  // "720h" is 30 × 24 h.
  ingestion.Add("engagement_max_age", &Ingestion::EngagementMaxAge, Text("720h"));
  ingestion.Add("campaign_interval", &Ingestion::CampaignInterval, Text("1h"));
  ingestion.Add("batch", &Ingestion::Batch, Int(200));
  ingestion.Add("account_concurrency", &Ingestion::AccountConcurrency, Int(4));
  ingestion.Add("max_poll_failures", &Ingestion::MaxPollFailures, Int(2));
  ingestion.Add("poll_lease", &Ingestion::PollLease, Text("15m"));
  auto budgets = root.Sub("budgets", &Config::Budgets);
  budgets.Add("global_daily_ad_spend", &Budgets::GlobalDailyAdSpend, Float(1000));
  budgets.Add("cap_currency", &Budgets::CapCurrency, Text("USD"));
  // Registered with no default and kUnbound, so EnvKeys leaves it out even though the budgets
  // section is bound.
  budgets.Add("currency_caps", &Budgets::CurrencyCaps, kNoDefault, EnvBinding::kUnbound);
  auto notify = root.Sub("notify", &Config::Notify);
  notify.Add("from", &Notify::From, kNoDefault);
  notify.Add("smtp_addr", &Notify::SMTPAddr, kNoDefault);
  notify.Add("smtp_user", &Notify::SMTPUser, kNoDefault);
  notify.Add("smtp_password", &Notify::SMTPPassword, kNoDefault);
  notify.Add("smtp_dial_timeout", &Notify::SMTPDialTimeout, Text("5s"));
  notify.Add("smtp_timeout", &Notify::SMTPTimeout, Text("15s"));
  notify.Add("outbox_interval", &Notify::OutboxInterval, Text("2s"));
  notify.Add("outbox_concurrency", &Notify::OutboxConcurrency, Int(4));
  notify.Add("retry_base", &Notify::RetryBase, Text("30s"));
  notify.Add("retry_max", &Notify::RetryMax, Text("30m"));
  notify.Add("max_age", &Notify::MaxAge, Text("24h"));
  notify.Add("outbox_retention", &Notify::OutboxRetention, Text("720h"));
  auto integrations = root.Sub("integrations", &Config::Integration);
  integrations.Add("meta_app_id", &Integrations::MetaAppID, kNoDefault);
  integrations.Add("meta_app_secret", &Integrations::MetaAppSecret, kNoDefault);
  integrations.Add("meta_base_url", &Integrations::MetaBaseURL,
                   Text("https://graph.facebook.com/v26.0"));
  integrations.Add("meta_dialog_url", &Integrations::MetaDialogURL,
                   Text("https://www.facebook.com/v26.0/dialog/oauth"));
  integrations.Add("meta_webhook_verify_token", &Integrations::MetaWebhookVerifyToken, kNoDefault);
  integrations.Add("meta_engagement_scopes", &Integrations::MetaEngagementScopes, kNoDefault);
  auto meta_login_config = integrations.Sub("meta_login_config", &Integrations::MetaLoginConfig);
  meta_login_config.Add("facebook", &MetaLoginConfig::Facebook, kNoDefault);
  meta_login_config.Add("instagram", &MetaLoginConfig::Instagram, kNoDefault);
  meta_login_config.Add("meta_ads", &MetaLoginConfig::MetaAds, kNoDefault);
  integrations.Add("refresh_window", &Integrations::RefreshWindow, Text("168h"));
  integrations.Add("refresh_batch", &Integrations::RefreshBatch, Int(200));
  integrations.Add("verify_publish", &Integrations::VerifyPublish, Bool(true));
  auto tiktok = integrations.Sub("tiktok", &Integrations::TikTok);
  tiktok.Add("client_key", &TikTok::ClientKey, kNoDefault);
  tiktok.Add("client_secret", &TikTok::ClientSecret, kNoDefault);
  tiktok.Add("base_url", &TikTok::BaseURL, Text("https://open.tiktokapis.com"));
  tiktok.Add("auth_url", &TikTok::AuthURL, Text("https://www.tiktok.com/v2/auth/authorize/"));
  tiktok.Add("audited", &TikTok::Audited, Bool(false));
  tiktok.Add("pull_url_prefix_verified", &TikTok::PullURLPrefixVerified, Bool(false));
  // 10485760 bytes is 10 × 1024 × 1024.
  tiktok.Add("chunk_size", &TikTok::ChunkSize, Int(10485760));
  auto google = integrations.Sub("google", &Integrations::Google);
  google.Add("client_id", &Google::ClientID, kNoDefault);
  google.Add("client_secret", &Google::ClientSecret, kNoDefault);
  auto linkedin = integrations.Sub("linkedin", &Integrations::LinkedIn);
  linkedin.Add("client_id", &LinkedIn::ClientID, kNoDefault);
  linkedin.Add("client_secret", &LinkedIn::ClientSecret, kNoDefault);
  linkedin.Add("version", &LinkedIn::Version, Text("202609"));
  linkedin.Add("version_sunset", &LinkedIn::VersionSunset, Text("2027-09-15"));
  linkedin.Add("base_url", &LinkedIn::BaseURL, Text("https://api.linkedin.com"));
  linkedin.Add("auth_base_url", &LinkedIn::AuthBaseURL, Text("https://www.linkedin.com"));
  linkedin.Add("refresh_enabled", &LinkedIn::RefreshEnabled, Bool(false));
  auto google_business = integrations.Sub("google_business", &Integrations::GoogleBusiness);
  google_business.Add("base_url", &GoogleBusiness::BaseURL, kNoDefault);
  auto threads = integrations.Sub("threads", &Integrations::Threads);
  threads.Add("app_id", &Threads::AppID, kNoDefault);
  threads.Add("app_secret", &Threads::AppSecret, kNoDefault);
  threads.Add("base_url", &Threads::BaseURL, Text("https://graph.threads.net"));
  threads.Add("auth_url", &Threads::AuthURL, Text("https://threads.net/oauth/authorize"));
  auto bluesky = integrations.Sub("bluesky", &Integrations::Bluesky);
  bluesky.Add("client_metadata_url", &Bluesky::ClientMetadataURL, kNoDefault);
  bluesky.Add("signing_key", &Bluesky::SigningKey, kNoDefault);
  bluesky.Add("redirect_uris", &Bluesky::RedirectURIs, Value::TextList({}));
  bluesky.Add("client_name", &Bluesky::ClientName, Text("Sorrelbay"));
  bluesky.Add("appview_url", &Bluesky::AppViewURL, Text("https://public.api.bsky.app"));
  bluesky.Add("plc_url", &Bluesky::PLCURL, Text("https://plc.directory"));
  auto youtube = integrations.Sub("youtube", &Integrations::YouTube);
  youtube.Add("audited", &YouTube::Audited, Bool(false));
  youtube.Add("base_url", &YouTube::BaseURL, Text(kGoogleAPIsOrigin));
  youtube.Add("api_key", &YouTube::APIKey, kNoDefault);
  youtube.Add("chunk_size", &YouTube::ChunkSize, Int(8388608));
  auto quota = youtube.Sub("quota", &YouTube::Quota);
  // Map-valued defaults are kept out of EnvKeys by kUnbound; each of the three quota maps passes
  // it on its own call because the quota section inherits kBound from its parents.
  quota.Add("costs", &YouTubeQuota::Costs,
            IntMap({{"videos.insert", 100},
                    {"videos.list", 1},
                    {"channels.list", 1},
                    {"thumbnails.set", 50},
                    {"playlistItems.list", 1}}),
            EnvBinding::kUnbound);
  // limits and sandbox_limits use the same member names, each mapped to its own count.
  quota.Add("limits", &YouTubeQuota::Limits, IntMap({{"default", 10000}, {"upload", 10000}}),
            EnvBinding::kUnbound);
  quota.Add("sandbox_limits", &YouTubeQuota::SandboxLimits,
            IntMap({{"default", 500}, {"upload", 300}}), EnvBinding::kUnbound);
  auto google_ads = integrations.Sub("google_ads", &Integrations::GoogleAds);
  google_ads.Add("developer_token", &GoogleAds::DeveloperToken, kNoDefault);
  google_ads.Add("base_url", &GoogleAds::BaseURL, Text("https://googleads.googleapis.com"));
  google_ads.Add("api_version", &GoogleAds::APIVersion, Text("v25"));
  google_ads.Add("version_sunset", &GoogleAds::VersionSunset, Text("2027-07-31"));
  google_ads.Add("results_ttl", &GoogleAds::ResultsTTL, Text("50m"));
  auto x = integrations.Sub("x", &Integrations::X);
  x.Add("client_id", &X::ClientID, kNoDefault);
  x.Add("client_secret", &X::ClientSecret, kNoDefault);
  x.Add("enabled", &X::Enabled, Bool(true));
  x.Add("base_url", &X::BaseURL, Text("https://api.x.com"));
  x.Add("auth_url", &X::AuthURL, Text("https://x.com/i/oauth2/authorize"));
  auto pricing = x.Sub("pricing", &X::Pricing);
  pricing.Add("verified_on", &XPricing::VerifiedOn, Text("2026-10-05"));
  pricing.Add("micros", &XPricing::Micros,
              IntMap({{"create", 15000},
                      {"create_url", 200000},
                      {"reply", 15000},
                      {"reply_url", 200000},
                      {"media", 0},
                      {"read", 5000}}),
              EnvBinding::kUnbound);
  x.Add("insights_checkpoints", &X::InsightsCheckpoints, Value::TextList({"24h", "168h"}),
        EnvBinding::kUnbound);
  auto snapchat = integrations.Sub("snapchat", &Integrations::Snapchat);
  snapchat.Add("client_id", &Snapchat::ClientID, kNoDefault);
  snapchat.Add("client_secret", &Snapchat::ClientSecret, kNoDefault);
  snapchat.Add("base_url", &Snapchat::BaseURL, Text("https://businessapi.snapchat.com"));
  snapchat.Add("auth_url", &Snapchat::AuthURL, Text("https://accounts.snapchat.com"));
  snapchat.Add("granted_surfaces", &Snapchat::GrantedSurfaces, Value::TextList({}));
  snapchat.Add("chunk_size", &Snapchat::ChunkSize, Int(16777216));
  auto telegram = integrations.Sub("telegram", &Integrations::Telegram);
  telegram.Add("base_url", &Telegram::BaseURL, Text("https://api.telegram.org"));
  telegram.Add("webhook_base_url", &Telegram::WebhookBaseURL, Text(kAPIDevOrigin));
  auto whatsapp = integrations.Sub("whatsapp", &Integrations::WhatsApp);
  whatsapp.Add("base_url", &WhatsApp::BaseURL, Text("https://graph.facebook.com"));
  whatsapp.Add("version", &WhatsApp::Version, Text("v26.0"));
  whatsapp.Add("webhook_base_url", &WhatsApp::WebhookBaseURL, Text(kAPIDevOrigin));
  whatsapp.Add("messages_per_second", &WhatsApp::MessagesPerSecond, Int(10));
  whatsapp.Add("opt_out_keywords", &WhatsApp::OptOutKeywords,
               Value::TextList({"STOP", "UNSUBSCRIBE", "إيقاف", "الغاء", "إلغاء"}));
  whatsapp.Add("embedded_signup_enabled", &WhatsApp::EmbeddedSignupEnabled, Bool(false));
  // Text("") registers a present empty string, not a missing default.
  whatsapp.Add("embedded_signup_app_id", &WhatsApp::EmbeddedSignupAppID, Text(""));
  whatsapp.Add("embedded_signup_app_secret", &WhatsApp::EmbeddedSignupAppSecret, Text(""));
  whatsapp.Add("embedded_signup_config_id", &WhatsApp::EmbeddedSignupConfigID, Text(""));
  // Overrides the bound whatsapp section for this one key only; the keys above stay bound.
  whatsapp.Add("sweep_interval", &WhatsApp::SweepInterval, Text("30s"), EnvBinding::kUnbound);
  // stores gets its own sub-sections first, then its own keys; both land under
  // "integrations.stores." because the child prefixes are built from this section's prefix.
  auto stores = integrations.Sub("stores", &Integrations::Stores);
  auto salla = stores.Sub("salla", &Stores::Salla);
  salla.Add("client_id", &Salla::ClientID, kNoDefault);
  salla.Add("client_secret", &Salla::ClientSecret, kNoDefault);
  salla.Add("webhook_secret", &Salla::WebhookSecret, kNoDefault);
  salla.Add("auth_url", &Salla::AuthURL, Text("https://accounts.salla.sa"));
  salla.Add("api_url", &Salla::APIURL, Text("https://api.salla.dev"));
  auto zid = stores.Sub("zid", &Stores::Zid);
  zid.Add("client_id", &Zid::ClientID, kNoDefault);
  zid.Add("client_secret", &Zid::ClientSecret, kNoDefault);
  zid.Add("redirect_url", &Zid::RedirectURL, kNoDefault);
  zid.Add("oauth_url", &Zid::OAuthURL, Text("https://oauth.zid.sa"));
  zid.Add("api_url", &Zid::APIURL, Text("https://api.zid.sa"));
  stores.Add("webhook_base_url", &Stores::WebhookBaseURL, Text(kAPIDevOrigin));
  stores.Add("drafts_per_hour", &Stores::DraftsPerHour, Int(10));
  stores.Add("images_per_product", &Stores::ImagesPerProduct, Int(4));
  stores.Add("link_ttl", &Stores::LinkTTL, Text("168h"));
  stores.Add("permit_sweep_interval", &Stores::PermitSweepInterval, Text("1h"));
  auto media = root.Sub("media", &Config::Media);
  media.Add("max_upload_bytes", &Media::MaxUploadBytes, Int(0));
  // 16777216 bytes is 16 × 1024 × 1024.
  media.Add("part_size", &Media::PartSize, Int(16777216));
  media.Add("max_parts", &Media::MaxParts, Int(10000));
  media.Add("part_url_ttl", &Media::PartURLTTL, Text("1h"));
  media.Add("session_ttl", &Media::SessionTTL, Text("24h"));
  media.Add("ingest_concurrency", &Media::IngestConcurrency, Int(4));
  // 4294967296 is 2^32 bytes, past the 32-bit range; it fits because Int takes int64_t.
  media.Add("ingest_max_bytes", &Media::IngestMaxBytes, Int(4294967296));
  media.Add("ffmpeg_path", &Media::FFmpegPath, Text("ffmpeg"));
  media.Add("ffmpeg_timeout", &Media::FFmpegTimeout, Text("2m"));
  media.Add("image_threshold", &Media::ImageThreshold, Int(10));
  media.Add("video_threshold", &Media::VideoThreshold, Int(12));
  media.Add("caption_threshold", &Media::CaptionThreshold, Float(0.8));
  media.Add("sweep_interval", &Media::SweepInterval, Text("15m"));
  media.Add("pexels_api_key", &Media::PexelsAPIKey, Text(""));
  media.Add("pexels_base_url", &Media::PexelsBaseURL, Text("https://api.pexels.com"));
  media.Add("pexels_rate_per_minute", &Media::PexelsRatePerMin, Int(20));
  media.Add("dropbox_app_key", &Media::DropboxAppKey, Text(""));
  media.Add("dropbox_app_secret", &Media::DropboxAppSecret, Text(""));
  media.Add("dropbox_api_url", &Media::DropboxAPIURL, Text("https://api.dropboxapi.com"));
  media.Add("dropbox_content_url", &Media::DropboxContentURL,
            Text("https://content.dropboxapi.com"));
  media.Add("dropbox_auth_url", &Media::DropboxAuthURL, Text("https://www.dropbox.com"));
  media.Add("google_api_key", &Media::GoogleAPIKey, Text(""));
  media.Add("google_app_id", &Media::GoogleAppID, Text(""));
  media.Add("google_auth_url", &Media::GoogleAuthURL,
            Text("https://accounts.google.com/o/oauth2/v2/auth"));
  media.Add("google_token_url", &Media::GoogleTokenURL,
            Text("https://oauth2.googleapis.com/token"));
  media.Add("drive_api_url", &Media::DriveAPIURL, Text(kGoogleAPIsOrigin));
  media.Add("canva_client_id", &Media::CanvaClientID, Text(""));
  media.Add("canva_client_secret", &Media::CanvaSecret, Text(""));
  media.Add("canva_api_url", &Media::CanvaAPIURL, Text("https://api.canva.com/rest"));
  media.Add("canva_auth_url", &Media::CanvaAuthURL,
            Text("https://www.canva.com/api/oauth/authorize"));
  media.Add("recycle_interval", &Media::RecycleInterval, Text("15m"));
  media.Add("rss_interval", &Media::RSSInterval, Text("2m"));
  media.Add("rss_poll_every", &Media::RSSPollEvery, Text("30m"));
  media.Add("rss_max_errors", &Media::RSSMaxErrors, Int(8));
  media.Add("rss_max_feeds", &Media::RSSMaxFeeds, Int(50));
  auto planner = root.Sub("planner", &Config::Planner);
  planner.Add("generation_lease", &Planner::GenerationLease, Text("2m"));
  planner.Add("sweep_interval", &Planner::SweepInterval, Text("1m"));
  planner.Add("default_per_day_cap", &Planner::DefaultPerDayCap, Int(1));
  planner.Add("default_min_gap", &Planner::DefaultMinGap, Text("3h"));
  planner.Add("default_weekly_posts", &Planner::DefaultWeeklyPosts, Int(3));
  planner.Add("max_items", &Planner::MaxItems, Int(120));
  planner.Add("fallback_credits_per_item", &Planner::FallbackCreditsPerItem, Int(10));
  planner.Add("fallback_usd_per_draft", &Planner::FallbackUSDPerDraft, Float(0.01));
  auto guard = root.Sub("guard", &Config::Guard);
  // Each guard default is read from the DefaultGuard record computed at the top of BuildKeys.
  guard.Add("image_hamming", &Guard::ImageHamming, Int(guard_defaults.ImageHamming));
  guard.Add("video_hamming", &Guard::VideoHamming, Int(guard_defaults.VideoHamming));
  guard.Add("video_frame_share", &Guard::VideoFrameShare, Float(guard_defaults.VideoFrameShare));
  guard.Add("caption_jaccard", &Guard::CaptionJaccard, Float(guard_defaults.CaptionJaccard));
  guard.Add("repost_ratio_warn", &Guard::RepostRatioWarn, Float(guard_defaults.RepostRatioWarn));
  guard.Add("saturation_min_marginal", &Guard::SaturationMinMarginal,
            Float(guard_defaults.SaturationMinMarginal));
  // These three durations come from DefaultGuard's Duration values and go through Dur as
  // nanosecond integers, so their defaults have the Int kind, not the text kind of most other time
  // keys.
  guard.Add("hold_escalate_after", &Guard::HoldEscalateAfter,
            Dur(guard_defaults.HoldEscalateAfter.ns));
  guard.Add("quota_sync_interval", &Guard::QuotaSyncInterval,
            Dur(guard_defaults.QuotaSyncInterval.ns));
  guard.Add("escalation_interval", &Guard::EscalationInterval,
            Dur(guard_defaults.EscalationInterval.ns));
  auto sandbox = root.Sub("sandbox", &Config::Sandbox);
  sandbox.Add("enabled", &Sandbox::Enabled, Bool(true));
  sandbox.Add("data_ttl", &Sandbox::DataTTL, Text("720h"));
  auto logging = root.Sub("logging", &Config::Logging);
  logging.Add("level", &Logging::Level, Text("info"));
  auto ratelimit = root.Sub("ratelimit", &Config::RateLimit);
  ratelimit.Add("backend", &RateLimit::Backend, Text("postgres"));
  auto workers = root.Sub("workers", &Config::Workers);
  workers.Add("max_concurrent", &Workers::MaxConcurrent, Int(10));
  workers.Add("drain_grace", &Workers::DrainGrace, Text("25s"));
  workers.Add("metrics_addr", &Workers::MetricsAddr, Text(":9091"));
  workers.Add("queue_poll_interval", &Workers::QueuePollInterval, Text("5s"));
  workers.Add("token_refresh_interval", &Workers::TokenRefreshInterval, Text("1h"));
  workers.Add("dlq_scan_interval", &Workers::DLQScanInterval, Text("1m"));
  workers.Add("billing_interval", &Workers::BillingInterval, Text("5m"));
  workers.Add("scheduler_interval", &Workers::SchedulerInterval, Text("5s"));
  workers.Add("scheduler_batch", &Workers::SchedulerBatch, Int(100));
  workers.Add("metrics_scan_interval", &Workers::MetricsScanInterval, Text("1m"));
  workers.Add("learning_scan_interval", &Workers::LearningScanInterval, Text("1h"));
  workers.Add("history_sync_interval", &Workers::HistorySyncInterval, Text("6h"));
  auto review = root.Sub("review", &Config::Review);
  review.Add("link_ttl", &Review::LinkTTL, Text("336h"));
  review.Add("max_link_ttl", &Review::MaxLinkTTL, Text("2160h"));
  review.Add("late_approval_window", &Review::LateApprovalWindow, Text("60m"));
  auto reports = root.Sub("reports", &Config::Reports);
  reports.Add("render_concurrency", &Reports::RenderConcurrency, Int(2));
  reports.Add("render_timeout", &Reports::RenderTimeout, Text("60s"));
  reports.Add("chromium_path", &Reports::ChromiumPath, Text(""));
  reports.Add("chromium_no_sandbox", &Reports::ChromiumNoSandbox, Bool(false));
  reports.Add("schedule_interval", &Reports::ScheduleInterval, Text("1m"));
  reports.Add("download_token_ttl", &Reports::DownloadTokenTTL, Text("1080h"));
  reports.Add("presign_ttl", &Reports::PresignTTL, Text("5m"));
  // 2097152 bytes is 2 × 1024 × 1024.
  reports.Add("attach_max_bytes", &Reports::AttachMaxBytes, Int(2097152));
  reports.Add("link_ttl", &Reports::LinkTTL, Text("720h"));
  reports.Add("max_link_ttl", &Reports::MaxLinkTTL, Text("2160h"));
  reports.Add("export_ttl", &Reports::ExportTTL, Text("168h"));
  // 1073741824 bytes is 1024 × 1024 × 1024.
  reports.Add("export_media_max_bytes", &Reports::ExportMediaMaxBytes, Int(1073741824));
  auto proof = root.Sub("proof", &Config::Proof);
  proof.Add("sweep_interval", &Proof::SweepInterval, Text("1h"));
  proof.Add("stale_after", &Proof::StaleAfter, Text("1m"));
  proof.Add("export_rate_per_minute", &Proof::ExportRatePerMinute, Int(1));
  proof.Add("export_rate_burst", &Proof::ExportRateBurst, Int(3));
  auto webhooks = root.Sub("webhooks", &Config::Webhooks);
  webhooks.Add("retry_base", &Webhooks::RetryBase, Text("30s"));
  webhooks.Add("sweep_interval", &Webhooks::SweepInterval, Text("1m"));
  // Passing kUnbound to Sub makes every analytics.* key unbound, since the Add calls below pass no
  // binding of their own.
  auto analytics = root.Sub("analytics", &Config::Analytics, EnvBinding::kUnbound);
  analytics.Add("baseline_min_n", &Analytics::BaselineMinN, Int(10));
  analytics.Add("best_time_min_n", &Analytics::BestTimeMinN, Int(20));
  analytics.Add("max_range_days", &Analytics::MaxRangeDays, Int(366));
  analytics.Add("export_max_rows", &Analytics::ExportMaxRows, Int(10000));
  // Unbound like analytics, so no scorecard.* key appears in EnvKeys.
  auto scorecard = root.Sub("scorecard", &Config::Scorecard, EnvBinding::kUnbound);
  // The checkpoints default is an ascending list of duration strings from "2h" to "168h", held as
  // a TextList rather than as one duration.
  scorecard.Add("checkpoints", &Scorecard::Checkpoints,
                Value::TextList({"2h", "6h", "24h", "72h", "168h"}));
  scorecard.Add("min_n", &Scorecard::MinN, Int(10));
  scorecard.Add("reference_window", &Scorecard::ReferenceWindow, Text("2160h"));
  scorecard.Add("breakout_percentile", &Scorecard::BreakoutPercentile, Float(0.9));
  scorecard.Add("breakout_ratio", &Scorecard::BreakoutRatio, Float(1.5));
  scorecard.Add("dud_percentile", &Scorecard::DudPercentile, Float(0.1));
  scorecard.Add("dud_ratio", &Scorecard::DudRatio, Float(0.5));
  scorecard.Add("under_percentile", &Scorecard::UnderPercentile, Float(0.35));
  scorecard.Add("high_confidence", &Scorecard::HighConfidence, Float(0.9));
  scorecard.Add("medium_confidence", &Scorecard::MediumConfidence, Float(0.75));
  scorecard.Add("recommend_min_checkpoint", &Scorecard::RecommendMinCheckpoint, Text("6h"));
  scorecard.Add("recommend_min_confidence", &Scorecard::RecommendMinConfidence, Text("medium"));
  scorecard.Add("retire_duds", &Scorecard::RetireDuds, Int(3));
  scorecard.Add("retire_window", &Scorecard::RetireWindow, Text("720h"));
  scorecard.Add("variant_count", &Scorecard::VariantCount, Int(3));
  scorecard.Add("trial_decision_age", &Scorecard::TrialDecisionAge, Text("72h"));
  scorecard.Add("trial_graduate_kpi_fraction", &Scorecard::TrialGraduateKPIFraction, Float(0.5));
  scorecard.Add("trial_kill_kpi_fraction", &Scorecard::TrialKillKPIFraction, Float(0.2));
  scorecard.Add("historical_in_baselines", &Scorecard::HistoricalInBaselines, Bool(true));
  scorecard.Add("sweep_interval", &Scorecard::SweepInterval, Text("1h"));
  // "2328h" is 97 days (2328 / 24).
  scorecard.Add("backfill_window", &Scorecard::BackfillWindow, Text("2328h"));
  auto alerts = root.Sub("alerts", &Config::Alerts);
  alerts.Add("kpi_ratio", &Alerts::KPIRatio, Float(1.4));
  alerts.Add("over_budget_ratio", &Alerts::OverBudgetRatio, Float(1.2));
  alerts.Add("stale_after", &Alerts::StaleAfter, Text("3h"));
  alerts.Add("min_spend_for_kpi", &Alerts::MinSpendForKPI, Float(0));
  alerts.Add("digest_hour", &Alerts::DigestHour, Int(9));
  alerts.Add("sweep_interval", &Alerts::SweepInterval, Text("1h"));
  auto autonomy = root.Sub("autonomy", &Config::Autonomy);
  autonomy.Add("sweep_interval", &Autonomy::SweepInterval, Text("5m"));
  autonomy.Add("rule_tick", &Autonomy::RuleTick, Text("1m"));
  autonomy.Add("expire_after", &Autonomy::ExpireAfter, Text("336h"));
  autonomy.Add("digest_every", &Autonomy::DigestEvery, Text("20h"));
  auto copilot = root.Sub("copilot", &Config::Copilot);
  copilot.Add("model", &Copilot::Model, Text(""));
  copilot.Add("max_steps", &Copilot::MaxSteps, Int(6));
  copilot.Add("max_tokens", &Copilot::MaxTokens, Int(1024));
  copilot.Add("conversation_usd", &Copilot::ConversationUSD, Float(2));
  copilot.Add("daily_usd", &Copilot::DailyUSD, Float(10));
  copilot.Add("transcript_messages", &Copilot::TranscriptMessages, Int(40));
  copilot.Add("action_token_ttl", &Copilot::ActionTokenTTL, Text("24h"));
  copilot.Add("link_code_ttl", &Copilot::LinkCodeTTL, Text("10m"));
  copilot.Add("whatsapp_exceptions_per_hour", &Copilot::WhatsAppExceptionsPerHour, Int(10));
  copilot.Add("summary_interval", &Copilot::SummaryInterval, Text("1h"));
  auto boost = root.Sub("boost", &Config::Boost);
  // Yields three maps, {3, 10.0}, {7, 10.0} and {7, 25.0}; two presets may share a day count
  // because Presets checks nothing.
  boost.Add("presets", &Boost::Presets, Presets({{3, 10}, {7, 10}, {7, 25}}), EnvBinding::kUnbound);
  boost.Add("default_countries", &Boost::DefaultCountries, Value::TextList({"SA"}));
  boost.Add("age_min", &Boost::AgeMin, Int(18));
  boost.Add("age_max", &Boost::AgeMax, Int(65));
  boost.Add("meta_webhook_verify_token", &Boost::MetaWebhookVerifyToken, kNoDefault);
  auto billing = root.Sub("billing", &Config::Billing);
  billing.Add("processor", &Billing::Processor, Text("none"));
  billing.Add("invoice_issuer", &Billing::InvoiceIssuer, Text("none"));
  billing.Add("simulator_profile", &Billing::SimulatorProfile, Text("gateway"));
  billing.Add("api_base_url", &Billing::APIBaseURL, Text(kAPIDevOrigin));
  billing.Add("config_ttl", &Billing::ConfigTTL, Text("30s"));
  billing.Add("webhook_tolerance", &Billing::WebhookTolerance, Text("5m"));
  // The root-level secret_key is a separate key from storage.secret_key and backup.secret_key;
  // IsSensitiveKey matches this one by exact path.
  root.Add("secret_key", &Config::Secret, kNoDefault);
  // Every key under "secrets." is reported sensitive by the prefix rule in IsSensitiveKey,
  // whatever its last segment.
  auto secrets = root.Sub("secrets", &Config::Secrets);
  secrets.Add("token_key", &Secrets::TokenKey, kNoDefault);
  secrets.Add("envelope_key", &Secrets::EnvelopeKey, kNoDefault);
  secrets.Add("audit_keys", &Secrets::AuditKeys, kNoDefault);
  secrets.Add("audit_active_version", &Secrets::AuditActiveVersion, kNoDefault);
  secrets.Add("attestation_keys", &Secrets::AttestationKeys, kNoDefault);
  secrets.Add("attestation_active_key", &Secrets::AttestationActiveKey, kNoDefault);
  auto observability = root.Sub("observability", &Config::Observ);
  observability.Add("sentry_dsn", &Observability::SentryDSN, kNoDefault);
  observability.Add("sentry_sample_rate", &Observability::SentrySampleRate, Float(1));
  observability.Add("tracing_enabled", &Observability::TracingEnabled, Bool(false));
  observability.Add("otlp_endpoint", &Observability::OTLPEndpoint, kNoDefault);
  observability.Add("trace_sample_ratio", &Observability::TraceSampleRatio, Float(0.1));
  observability.Add("service_name", &Observability::ServiceName, Text("sorrelbay"));
  // A root key registered between sections; its place in the table follows call order, not path
  // order.
  root.Add("platforms", &Config::Platforms, Value::TextList({"instagram", "facebook", "meta_ads"}));
  auto egress = root.Sub("egress", &Config::Egress);
  egress.Add("dev_allowlist", &Egress::DevAllowlist, Value::TextList({}));
  egress.Add("media_import_max_urls", &Egress::MediaImportMaxURLs, Int(200));
  egress.Add("media_import_concurrency", &Egress::MediaImportConcurrency, Int(3));
  // Unbound section, so its rate, buffer and flush keys are all missing from EnvKeys.
  auto links = root.Sub("links", &Config::Links, EnvBinding::kUnbound);
  links.Add("rate_per_minute", &Links::RatePerMinute, Int(120));
  links.Add("rate_burst", &Links::RateBurst, Int(30));
  links.Add("buffer_size", &Links::BufferSize, Int(10000));
  links.Add("flush_interval", &Links::FlushInterval, Text("2s"));
  links.Add("flush_batch", &Links::FlushBatch, Int(500));
  links.Add("country_header", &Links::CountryHeader, Text(""));
  links.Add("geoip_path", &Links::GeoIPPath, Text(""));
  auto engagement = root.Sub("engagement", &Config::Engagement);
  engagement.Add("raw_retention_days", &Engagement::RawRetentionDays, Int(30));
  engagement.Add("x_daily_read_cap", &Engagement::XDailyReadCap, Int(200));
  engagement.Add("queue_concurrency", &Engagement::QueueConcurrency, Int(4));
  engagement.Add("sweep_interval", &Engagement::SweepInterval, Text("1m"));
  auto listening = root.Sub("listening", &Config::Listening);
  listening.Add("sweep_interval", &Listening::SweepInterval, Text("1m"));
  listening.Add("collect_every", &Listening::CollectEvery, Text("15m"));
  listening.Add("classify_daily_budget", &Listening::ClassifyDailyBudget, Int(5000));
  listening.Add("classify_batch", &Listening::ClassifyBatch, Int(100));
  listening.Add("retention_days", &Listening::RetentionDays, Int(90));
  listening.Add("low_sample_n", &Listening::LowSampleN, Int(10));
  auto benchmarks = root.Sub("benchmarks", &Config::Benchmarks);
  benchmarks.Add("sweep_interval", &Benchmarks::SweepInterval, Text("5m"));
  benchmarks.Add("rules_interval", &Benchmarks::RulesInterval, Text("6h"));
  benchmarks.Add("queue_concurrency", &Benchmarks::QueueConcurrency, Int(2));
  benchmarks.Add("collect_stagger", &Benchmarks::CollectStagger, Text("6h"));
  benchmarks.Add("usage_threshold", &Benchmarks::UsageThreshold, Int(75));
  benchmarks.Add("budget_retry", &Benchmarks::BudgetRetry, Text("1h"));
  benchmarks.Add("purge_grace", &Benchmarks::PurgeGrace, Text("720h"));
  benchmarks.Add("post_window_days", &Benchmarks::PostWindowDays, Int(90));
  benchmarks.Add("post_limit", &Benchmarks::PostLimit, Int(50));
  benchmarks.Add("min_posts", &Benchmarks::MinPosts, Int(8));
  benchmarks.Add("gap_ratio", &Benchmarks::GapRatio, Float(1.5));
  benchmarks.Add("top_post_multiple", &Benchmarks::TopPostMultiple, Float(2));
  benchmarks.Add("resolve_per_minute", &Benchmarks::ResolvePerMinute, Int(10));
  benchmarks.Add("resolve_burst", &Benchmarks::ResolveBurst, Int(5));
  auto region = root.Sub("region", &Config::Region);
  region.Add("aladhan_base_url", &Region::AladhanBaseURL, Text("https://api.aladhan.com/v1"));
  region.Add("aladhan_timeout", &Region::AladhanTimeout, Text("15s"));
  region.Add("prayer_refresh_interval", &Region::PrayerRefreshInterval, Text("6h"));
  region.Add("prayer_days_ahead", &Region::PrayerDaysAhead, Int(35));
  // "1344h" is 56 days, eight weeks.
  region.Add("nudge_lead", &Region::NudgeLead, Text("1344h"));
  region.Add("nudge_interval", &Region::NudgeInterval, Text("1h"));
  auto account = root.Sub("account", &Config::Account);
  account.Add("purge_days", &Account::PurgeDays, Int(30));
  account.Add("purge_interval", &Account::PurgeInterval, Text("1h"));
  account.Add("purge_batch", &Account::PurgeBatch, Int(20));
  auto backup = root.Sub("backup", &Config::Backup);
  backup.Add("endpoint", &Backup::Endpoint, kNoDefault);
  backup.Add("region", &Backup::Region, kNoDefault);
  backup.Add("bucket", &Backup::Bucket, Text("sorrelbay-backups"));
  backup.Add("access_key", &Backup::AccessKey, kNoDefault);
  backup.Add("secret_key", &Backup::SecretKey, kNoDefault);
  backup.Add("use_path_style", &Backup::UsePath, kNoDefault);
  backup.Add("prefix", &Backup::Prefix, kNoDefault);
  // Backup times go through Dur, so the defaults are nanosecond integers, 24 * kHour and 1 *
  // kHour, rather than duration text.
  backup.Add("interval", &Backup::Interval, Dur(24 * kHour));
  backup.Add("retry_after", &Backup::RetryAfter, Dur(1 * kHour));
  backup.Add("retention_days", &Backup::RetentionDays, Int(30));
  backup.Add("keep_min", &Backup::KeepMin, Int(3));
  backup.Add("media", &Backup::Media, Bool(true));
  backup.Add("metrics_addr", &Backup::MetricsAddr, Text(":9092"));
  backup.Add("pg_dump_path", &Backup::PGDumpPath, kNoDefault);
  auto trust = root.Sub("trust", &Config::Trust);
  trust.Add("email_name", &Trust::EmailName, Text(""));
  trust.Add("email_region", &Trust::EmailRegion, Text(""));
  trust.Add("errors_name", &Trust::ErrorsName, Text(""));
  trust.Add("errors_region", &Trust::ErrorsRegion, Text(""));
  trust.Add("tracing_name", &Trust::TracingName, Text(""));
  trust.Add("tracing_region", &Trust::TracingRegion, Text(""));
  trust.Add("ai_name", &Trust::AIName, Text("Anthropic"));
  trust.Add("ai_region", &Trust::AIRegion, Text("US"));
  trust.Add("verifier_dir", &Trust::VerifierDir, Text("/usr/share/sorrelbay/audit-verify"));
  auto publishing_status = root.Sub("publishing_status", &Config::PubStatus);
  publishing_status.Add("stale_after", &PublishingStatus::StaleAfter, Text("2m"));
  publishing_status.Add("overdue_after", &PublishingStatus::OverdueAfter, Text("2m"));
  publishing_status.Add("incident_window", &PublishingStatus::IncidentWindow, Text("10m"));
  publishing_status.Add("incident_min_failures", &PublishingStatus::IncidentMinFailures, Int(5));
  publishing_status.Add("incident_failure_ratio", &PublishingStatus::IncidentFailureRatio,
                        Float(0.5));
  // The vector is returned by value; the Section objects holding pointers to it end here, so none
  // outlives the vector it wrote to.
  return keys;
}

}  // namespace

// BuildKeys reads this same record for the guard.* defaults, so the two always agree. The Hamming
// limits are integers, the share and ratio fields are doubles, and the three Duration fields keep
// a nanosecond count in their ns member, which BuildKeys passes to Dur.
Guard DefaultGuard() {
  Guard g;
  g.ImageHamming = 6;
  g.VideoHamming = 8;
  g.VideoFrameShare = 0.7;
  g.CaptionJaccard = 0.85;
  g.RepostRatioWarn = 0.5;
  g.SaturationMinMarginal = 0.5;
  // 24 * kHour and 15 * kMinute set the three time limits.
  g.HoldEscalateAfter = Duration{24 * kHour};
  g.QuotaSyncInterval = Duration{24 * kHour};
  g.EscalationInterval = Duration{15 * kMinute};
  return g;
}

// Built on the first call and kept for the life of the program; C++ initializes a function-local
// static exactly once even when several threads call at the same time. The vector is never changed
// afterwards, so references and pointers into it, such as FindKey's result, stay valid.
const std::vector<KeySpec>& Keys() {
  static const std::vector<KeySpec> keys = BuildKeys();
  return keys;
}

// Linear scan in registration order comparing with base::EqualFold; returns the first match, or
// nullptr when no path matches. Each call costs one comparison per registered key.
const KeySpec* FindKey(std::string_view path) {
  for (const KeySpec& k : Keys()) {
    if (base::EqualFold(k.path, path)) return &k;
  }
  return nullptr;
}

// Builds a fresh vector of the bound paths on each call, in registration order; keys registered
// under kUnbound, such as every analytics.* key, are left out.
std::vector<std::string> EnvKeys() {
  std::vector<std::string> out;
  for (const KeySpec& k : Keys()) {
    if (k.env_bound) out.push_back(k.path);
  }
  return out;
}

// Decides from the path text alone, whether or not the key is registered. The path goes through
// base::AsciiLower before every check, and every literal compared against it is lower case.
bool IsSensitiveKey(std::string_view path) {
  const std::string p = base::AsciiLower(path);
  // Three whole-path rules: the root secret_key, database.url, and anything under "secrets.".
  // storage.secret_key is no exact match here but is still caught by the word rule below.
  if (p == "secret_key" || p == "database.url" || p.starts_with("secrets.")) return true;
  // When the path has no dot, rfind returns npos and npos + 1 wraps to 0, so last is the whole
  // path; for "ai.api_key" last is "api_key".
  const std::string_view last = std::string_view(p).substr(p.rfind('.') + 1);
  for (std::string_view word : {"secret", "password", "token", "api_key", "access_key",
                                "signing_key", "client_key", "dsn"}) {
    // A word may sit anywhere in the last segment: "client_secret" contains "secret" and
    // "developer_token" contains "token".
    if (last.find(word) == std::string_view::npos) continue;
    // Durations and counts named after tokens (download_token_ttl, max_tokens) hold no
    // secret.
    if (last.ends_with("_ttl") || last.ends_with("tokens")) continue;
    return true;
  }
  // Reached when no rule fires, for example for "auth.cookie_domain" or "http.csp".
  return false;
}

}  // namespace av::config
