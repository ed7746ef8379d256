// The platform configuration record tree.
//
// One record per section of the configuration, each field carrying the key it is read from
// (a comment beside it). The records are plain values: default-constructed they hold zero
// values (empty texts, 0, false, empty lists and maps); `Load` (config/load.h) fills them.
// The table of keys that maps each key to its field, type and default is config/keys.h.
#ifndef AUDIT_VERIFY_CONFIG_CONFIG_H_
#define AUDIT_VERIFY_CONFIG_CONFIG_H_

#include <compare>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace av::config {

// A span of time as a signed count of nanoseconds. Configuration text writes it with units
// ("90s", "1h30m"); a bare number in a configuration file counts nanoseconds.
struct Duration {
  int64_t ns = 0;

  auto operator<=>(const Duration&) const = default;
};

inline constexpr int64_t kNanosecond = 1;
inline constexpr int64_t kMicrosecond = 1000 * kNanosecond;
inline constexpr int64_t kMillisecond = 1000 * kMicrosecond;
inline constexpr int64_t kSecond = 1000 * kMillisecond;
inline constexpr int64_t kMinute = 60 * kSecond;
inline constexpr int64_t kHour = 60 * kMinute;

// Settings under `http.*`.
struct HTTP {
  std::string Addr;                         // http.addr
  std::string MetricsAddr;                  // http.metrics_addr
  Duration ReadTimeout;                     // http.read_timeout
  Duration WriteTimeout;                    // http.write_timeout
  Duration ShutdownGrace;                   // http.shutdown_grace
  std::vector<std::string> CORSAllowed;     // http.cors_allowed
  int64_t RatePerMinute = 0;                // http.rate_per_minute
  int64_t RateBurst = 0;                    // http.rate_burst
  int64_t MaxBodyBytes = 0;                 // http.max_body_bytes
  int64_t LoginRatePerMinute = 0;           // http.login_rate_per_minute
  int64_t LoginRateBurst = 0;               // http.login_rate_burst
  int64_t SignupRatePerMinute = 0;          // http.signup_rate_per_minute
  int64_t SignupRateBurst = 0;              // http.signup_rate_burst
  int64_t PublicRatePerMinute = 0;          // http.public_rate_per_minute
  int64_t PublicRateBurst = 0;              // http.public_rate_burst
  int64_t PublicMissRatePerMinute = 0;      // http.public_miss_rate_per_minute
  int64_t PublicMissRateBurst = 0;          // http.public_miss_rate_burst
  bool CSRFEnabled = false;                 // http.csrf_enabled
  std::string CSP;                          // http.csp
  bool HSTS = false;                        // http.hsts
  std::vector<std::string> TrustedProxies;  // http.trusted_proxies
  Duration IdempotencyTTL;                  // http.idempotency_ttl
  Duration IdempotencyLease;                // http.idempotency_lease
  Duration IdempotencyWait;                 // http.idempotency_wait
  int64_t IdempotencyMaxResponseBytes = 0;  // http.idempotency_max_response_bytes

  bool operator==(const HTTP&) const = default;
};

// Settings under `database.*`.
struct Database {
  std::string URL;           // database.url
  int32_t MaxConns = 0;      // database.max_conns
  int32_t MinConns = 0;      // database.min_conns
  Duration ConnMaxLifetime;  // database.conn_max_lifetime
  std::string PoolerMode;    // database.pooler_mode

  bool operator==(const Database&) const = default;
};

// Settings under `storage.*`.
struct Storage {
  std::string Endpoint;       // storage.endpoint
  std::string Region;         // storage.region
  std::string Bucket;         // storage.bucket
  std::string AccessKey;      // storage.access_key
  std::string SecretKey;      // storage.secret_key
  bool UsePath = false;       // storage.use_path_style
  std::string PublicBaseURL;  // storage.public_base_url
  int64_t PublishURLTTL = 0;  // storage.publish_url_ttl

  bool operator==(const Storage&) const = default;
};

// Settings under `auth.*`.
struct Auth {
  Duration SessionTTL;                            // auth.session_ttl
  Duration SessionRotate;                         // auth.session_rotate
  std::string CookieDomain;                       // auth.cookie_domain
  bool CookieSecure = false;                      // auth.cookie_secure
  std::string TOTPIssuer;                         // auth.totp_issuer
  std::string AppBaseURL;                         // auth.app_base_url
  std::vector<std::string> SignupAllowedDomains;  // auth.signup_allowed_domains
  std::string SupportEmail;                       // auth.support_email
  Duration MailCooldown;                          // auth.mail_cooldown

  bool operator==(const Auth&) const = default;
};

// Settings under `ai.*`.
struct AI {
  std::string APIKey;                // ai.api_key
  std::string DefaultModel;          // ai.default_model
  std::string HighVolumeModel;       // ai.high_volume_model
  std::string BaseURL;               // ai.base_url
  double DailyUSDCap = 0;            // ai.daily_usd_cap
  double PerCallUSDCap = 0;          // ai.per_call_usd_cap
  bool PromptCacheEnable = false;    // ai.prompt_cache
  double MaxDailyUSDOverride = 0;    // ai.max_daily_usd_override
  double MaxPerCallUSDOverride = 0;  // ai.max_per_call_usd_override
  int64_t RatePerMinute = 0;         // ai.rate_per_minute
  int64_t RateBurst = 0;             // ai.rate_burst
  Duration RequestTimeout;           // ai.request_timeout
  int64_t MaxDraftTokens = 0;        // ai.max_draft_tokens
  bool BriefingLLM = false;          // ai.briefing_llm

  bool operator==(const AI&) const = default;
};

// Settings under `cadence.*`.
struct Cadence {
  Duration Decision;         // cadence.decision
  Duration Learning;         // cadence.learning
  Duration DedupWindow;      // cadence.dedup_window
  Duration CalendarSpacing;  // cadence.calendar_spacing

  bool operator==(const Cadence&) const = default;
};

// Settings under `ingestion.*`.
struct Ingestion {
  Duration EngagementEarlyInterval;  // ingestion.engagement_early_interval
  Duration EngagementEarlyWindow;    // ingestion.engagement_early_window
  Duration EngagementLateInterval;   // ingestion.engagement_late_interval
  Duration EngagementMaxAge;         // ingestion.engagement_max_age
  Duration CampaignInterval;         // ingestion.campaign_interval
  int64_t Batch = 0;                 // ingestion.batch
  int64_t AccountConcurrency = 0;    // ingestion.account_concurrency
  int64_t MaxPollFailures = 0;       // ingestion.max_poll_failures
  Duration PollLease;                // ingestion.poll_lease

  bool operator==(const Ingestion&) const = default;
};

// Settings under `budgets.*`.
struct Budgets {
  double GlobalDailyAdSpend = 0;               // budgets.global_daily_ad_spend
  std::string CapCurrency;                     // budgets.cap_currency
  std::map<std::string, double> CurrencyCaps;  // budgets.currency_caps

  bool operator==(const Budgets&) const = default;
};

// Settings under `notify.*`.
struct Notify {
  std::string From;               // notify.from
  std::string SMTPAddr;           // notify.smtp_addr
  std::string SMTPUser;           // notify.smtp_user
  std::string SMTPPassword;       // notify.smtp_password
  Duration SMTPDialTimeout;       // notify.smtp_dial_timeout
  Duration SMTPTimeout;           // notify.smtp_timeout
  Duration OutboxInterval;        // notify.outbox_interval
  int64_t OutboxConcurrency = 0;  // notify.outbox_concurrency
  Duration RetryBase;             // notify.retry_base
  Duration RetryMax;              // notify.retry_max
  Duration MaxAge;                // notify.max_age
  Duration OutboxRetention;       // notify.outbox_retention

  bool operator==(const Notify&) const = default;
};

// Settings under `integrations.meta_login_config.*`.
struct MetaLoginConfig {
  std::string Facebook;   // integrations.meta_login_config.facebook
  std::string Instagram;  // integrations.meta_login_config.instagram
  std::string MetaAds;    // integrations.meta_login_config.meta_ads

  bool operator==(const MetaLoginConfig&) const = default;
};

// Settings under `integrations.tiktok.*`.
struct TikTok {
  std::string ClientKey;               // integrations.tiktok.client_key
  std::string ClientSecret;            // integrations.tiktok.client_secret
  std::string BaseURL;                 // integrations.tiktok.base_url
  std::string AuthURL;                 // integrations.tiktok.auth_url
  bool Audited = false;                // integrations.tiktok.audited
  bool PullURLPrefixVerified = false;  // integrations.tiktok.pull_url_prefix_verified
  int64_t ChunkSize = 0;               // integrations.tiktok.chunk_size

  bool operator==(const TikTok&) const = default;
};

// Settings under `integrations.google.*`.
struct Google {
  std::string ClientID;      // integrations.google.client_id
  std::string ClientSecret;  // integrations.google.client_secret

  bool operator==(const Google&) const = default;
};

// Settings under `integrations.linkedin.*`.
struct LinkedIn {
  std::string ClientID;         // integrations.linkedin.client_id
  std::string ClientSecret;     // integrations.linkedin.client_secret
  std::string Version;          // integrations.linkedin.version
  std::string VersionSunset;    // integrations.linkedin.version_sunset
  std::string BaseURL;          // integrations.linkedin.base_url
  std::string AuthBaseURL;      // integrations.linkedin.auth_base_url
  bool RefreshEnabled = false;  // integrations.linkedin.refresh_enabled

  bool operator==(const LinkedIn&) const = default;
};

// Settings under `integrations.google_business.*`.
struct GoogleBusiness {
  std::string BaseURL;  // integrations.google_business.base_url

  bool operator==(const GoogleBusiness&) const = default;
};

// Settings under `integrations.threads.*`.
struct Threads {
  std::string AppID;      // integrations.threads.app_id
  std::string AppSecret;  // integrations.threads.app_secret
  std::string BaseURL;    // integrations.threads.base_url
  std::string AuthURL;    // integrations.threads.auth_url

  bool operator==(const Threads&) const = default;
};

// Settings under `integrations.bluesky.*`.
struct Bluesky {
  std::string ClientMetadataURL;          // integrations.bluesky.client_metadata_url
  std::string SigningKey;                 // integrations.bluesky.signing_key
  std::vector<std::string> RedirectURIs;  // integrations.bluesky.redirect_uris
  std::string ClientName;                 // integrations.bluesky.client_name
  std::string AppViewURL;                 // integrations.bluesky.appview_url
  std::string PLCURL;                     // integrations.bluesky.plc_url

  bool operator==(const Bluesky&) const = default;
};

// Settings under `integrations.youtube.quota.*`.
struct YouTubeQuota {
  std::map<std::string, int64_t> Costs;          // integrations.youtube.quota.costs
  std::map<std::string, int64_t> Limits;         // integrations.youtube.quota.limits
  std::map<std::string, int64_t> SandboxLimits;  // integrations.youtube.quota.sandbox_limits

  bool operator==(const YouTubeQuota&) const = default;
};

// Settings under `integrations.youtube.*`.
struct YouTube {
  bool Audited = false;        // integrations.youtube.audited
  std::string BaseURL;         // integrations.youtube.base_url
  std::string APIKey;          // integrations.youtube.api_key
  int64_t ChunkSize = 0;       // integrations.youtube.chunk_size
  config::YouTubeQuota Quota;  // integrations.youtube.quota

  bool operator==(const YouTube&) const = default;
};

// Settings under `integrations.google_ads.*`.
struct GoogleAds {
  std::string DeveloperToken;  // integrations.google_ads.developer_token
  std::string BaseURL;         // integrations.google_ads.base_url
  std::string APIVersion;      // integrations.google_ads.api_version
  std::string VersionSunset;   // integrations.google_ads.version_sunset
  Duration ResultsTTL;         // integrations.google_ads.results_ttl

  bool operator==(const GoogleAds&) const = default;
};

// Settings under `integrations.x.pricing.*`.
struct XPricing {
  std::string VerifiedOn;                 // integrations.x.pricing.verified_on
  std::map<std::string, int64_t> Micros;  // integrations.x.pricing.micros

  bool operator==(const XPricing&) const = default;
};

// Settings under `integrations.x.*`.
struct X {
  std::string ClientID;                       // integrations.x.client_id
  std::string ClientSecret;                   // integrations.x.client_secret
  bool Enabled = false;                       // integrations.x.enabled
  std::string BaseURL;                        // integrations.x.base_url
  std::string AuthURL;                        // integrations.x.auth_url
  config::XPricing Pricing;                   // integrations.x.pricing
  std::vector<Duration> InsightsCheckpoints;  // integrations.x.insights_checkpoints

  bool operator==(const X&) const = default;
};

// Settings under `integrations.snapchat.*`.
struct Snapchat {
  std::string ClientID;                      // integrations.snapchat.client_id
  std::string ClientSecret;                  // integrations.snapchat.client_secret
  std::string BaseURL;                       // integrations.snapchat.base_url
  std::string AuthURL;                       // integrations.snapchat.auth_url
  std::vector<std::string> GrantedSurfaces;  // integrations.snapchat.granted_surfaces
  int64_t ChunkSize = 0;                     // integrations.snapchat.chunk_size

  bool operator==(const Snapchat&) const = default;
};

// Settings under `integrations.telegram.*`.
struct Telegram {
  std::string BaseURL;         // integrations.telegram.base_url
  std::string WebhookBaseURL;  // integrations.telegram.webhook_base_url

  bool operator==(const Telegram&) const = default;
};

// Settings under `integrations.whatsapp.*`.
struct WhatsApp {
  std::string BaseURL;                      // integrations.whatsapp.base_url
  std::string Version;                      // integrations.whatsapp.version
  std::string WebhookBaseURL;               // integrations.whatsapp.webhook_base_url
  int64_t MessagesPerSecond = 0;            // integrations.whatsapp.messages_per_second
  std::vector<std::string> OptOutKeywords;  // integrations.whatsapp.opt_out_keywords
  bool EmbeddedSignupEnabled = false;       // integrations.whatsapp.embedded_signup_enabled
  std::string EmbeddedSignupAppID;          // integrations.whatsapp.embedded_signup_app_id
  std::string EmbeddedSignupAppSecret;      // integrations.whatsapp.embedded_signup_app_secret
  std::string EmbeddedSignupConfigID;       // integrations.whatsapp.embedded_signup_config_id
  Duration SweepInterval;                   // integrations.whatsapp.sweep_interval

  bool operator==(const WhatsApp&) const = default;
};

// Settings under `integrations.stores.salla.*`.
struct Salla {
  std::string ClientID;       // integrations.stores.salla.client_id
  std::string ClientSecret;   // integrations.stores.salla.client_secret
  std::string WebhookSecret;  // integrations.stores.salla.webhook_secret
  std::string AuthURL;        // integrations.stores.salla.auth_url
  std::string APIURL;         // integrations.stores.salla.api_url

  bool operator==(const Salla&) const = default;
};

// Settings under `integrations.stores.zid.*`.
struct Zid {
  std::string ClientID;      // integrations.stores.zid.client_id
  std::string ClientSecret;  // integrations.stores.zid.client_secret
  std::string RedirectURL;   // integrations.stores.zid.redirect_url
  std::string OAuthURL;      // integrations.stores.zid.oauth_url
  std::string APIURL;        // integrations.stores.zid.api_url

  bool operator==(const Zid&) const = default;
};

// Settings under `integrations.stores.*`.
struct Stores {
  config::Salla Salla;           // integrations.stores.salla
  config::Zid Zid;               // integrations.stores.zid
  std::string WebhookBaseURL;    // integrations.stores.webhook_base_url
  int64_t DraftsPerHour = 0;     // integrations.stores.drafts_per_hour
  int64_t ImagesPerProduct = 0;  // integrations.stores.images_per_product
  Duration LinkTTL;              // integrations.stores.link_ttl
  Duration PermitSweepInterval;  // integrations.stores.permit_sweep_interval

  bool operator==(const Stores&) const = default;
};

// Settings under `integrations.*`.
struct Integrations {
  std::string MetaAppID;                    // integrations.meta_app_id
  std::string MetaAppSecret;                // integrations.meta_app_secret
  std::string MetaBaseURL;                  // integrations.meta_base_url
  std::string MetaDialogURL;                // integrations.meta_dialog_url
  std::string MetaWebhookVerifyToken;       // integrations.meta_webhook_verify_token
  bool MetaEngagementScopes = false;        // integrations.meta_engagement_scopes
  config::MetaLoginConfig MetaLoginConfig;  // integrations.meta_login_config
  Duration RefreshWindow;                   // integrations.refresh_window
  int64_t RefreshBatch = 0;                 // integrations.refresh_batch
  bool VerifyPublish = false;               // integrations.verify_publish
  config::TikTok TikTok;                    // integrations.tiktok
  config::Google Google;                    // integrations.google
  config::LinkedIn LinkedIn;                // integrations.linkedin
  config::GoogleBusiness GoogleBusiness;    // integrations.google_business
  config::Threads Threads;                  // integrations.threads
  config::Bluesky Bluesky;                  // integrations.bluesky
  config::YouTube YouTube;                  // integrations.youtube
  config::GoogleAds GoogleAds;              // integrations.google_ads
  config::X X;                              // integrations.x
  config::Snapchat Snapchat;                // integrations.snapchat
  config::Telegram Telegram;                // integrations.telegram
  config::WhatsApp WhatsApp;                // integrations.whatsapp
  config::Stores Stores;                    // integrations.stores

  bool operator==(const Integrations&) const = default;
};

// Settings under `media.*`.
struct Media {
  int64_t MaxUploadBytes = 0;     // media.max_upload_bytes
  int64_t PartSize = 0;           // media.part_size
  int64_t MaxParts = 0;           // media.max_parts
  Duration PartURLTTL;            // media.part_url_ttl
  Duration SessionTTL;            // media.session_ttl
  int64_t IngestConcurrency = 0;  // media.ingest_concurrency
  int64_t IngestMaxBytes = 0;     // media.ingest_max_bytes
  std::string FFmpegPath;         // media.ffmpeg_path
  Duration FFmpegTimeout;         // media.ffmpeg_timeout
  int64_t ImageThreshold = 0;     // media.image_threshold
  int64_t VideoThreshold = 0;     // media.video_threshold
  double CaptionThreshold = 0;    // media.caption_threshold
  Duration SweepInterval;         // media.sweep_interval
  std::string PexelsAPIKey;       // media.pexels_api_key
  std::string PexelsBaseURL;      // media.pexels_base_url
  int64_t PexelsRatePerMin = 0;   // media.pexels_rate_per_minute
  std::string DropboxAppKey;      // media.dropbox_app_key
  std::string DropboxAppSecret;   // media.dropbox_app_secret
  std::string DropboxAPIURL;      // media.dropbox_api_url
  std::string DropboxContentURL;  // media.dropbox_content_url
  std::string DropboxAuthURL;     // media.dropbox_auth_url
  std::string GoogleAPIKey;       // media.google_api_key
  std::string GoogleAppID;        // media.google_app_id
  std::string GoogleAuthURL;      // media.google_auth_url
  std::string GoogleTokenURL;     // media.google_token_url
  std::string DriveAPIURL;        // media.drive_api_url
  std::string CanvaClientID;      // media.canva_client_id
  std::string CanvaSecret;        // media.canva_client_secret
  std::string CanvaAPIURL;        // media.canva_api_url
  std::string CanvaAuthURL;       // media.canva_auth_url
  Duration RecycleInterval;       // media.recycle_interval
  Duration RSSInterval;           // media.rss_interval
  Duration RSSPollEvery;          // media.rss_poll_every
  int64_t RSSMaxErrors = 0;       // media.rss_max_errors
  int64_t RSSMaxFeeds = 0;        // media.rss_max_feeds

  bool operator==(const Media&) const = default;
};

// Settings under `planner.*`.
struct Planner {
  Duration GenerationLease;            // planner.generation_lease
  Duration SweepInterval;              // planner.sweep_interval
  int64_t DefaultPerDayCap = 0;        // planner.default_per_day_cap
  Duration DefaultMinGap;              // planner.default_min_gap
  int64_t DefaultWeeklyPosts = 0;      // planner.default_weekly_posts
  int64_t MaxItems = 0;                // planner.max_items
  int64_t FallbackCreditsPerItem = 0;  // planner.fallback_credits_per_item
  double FallbackUSDPerDraft = 0;      // planner.fallback_usd_per_draft

  bool operator==(const Planner&) const = default;
};

// Settings under `guard.*`.
struct Guard {
  int64_t ImageHamming = 0;          // guard.image_hamming
  int64_t VideoHamming = 0;          // guard.video_hamming
  double VideoFrameShare = 0;        // guard.video_frame_share
  double CaptionJaccard = 0;         // guard.caption_jaccard
  double RepostRatioWarn = 0;        // guard.repost_ratio_warn
  double SaturationMinMarginal = 0;  // guard.saturation_min_marginal
  Duration HoldEscalateAfter;        // guard.hold_escalate_after
  Duration QuotaSyncInterval;        // guard.quota_sync_interval
  Duration EscalationInterval;       // guard.escalation_interval

  bool operator==(const Guard&) const = default;
};

// Settings under `sandbox.*`.
struct Sandbox {
  bool Enabled = false;  // sandbox.enabled
  Duration DataTTL;      // sandbox.data_ttl

  bool operator==(const Sandbox&) const = default;
};

// Settings under `logging.*`.
struct Logging {
  std::string Level;  // logging.level

  bool operator==(const Logging&) const = default;
};

// Settings under `ratelimit.*`.
struct RateLimit {
  std::string Backend;  // ratelimit.backend

  bool operator==(const RateLimit&) const = default;
};

// Settings under `workers.*`.
struct Workers {
  int64_t MaxConcurrent = 0;      // workers.max_concurrent
  Duration DrainGrace;            // workers.drain_grace
  std::string MetricsAddr;        // workers.metrics_addr
  Duration QueuePollInterval;     // workers.queue_poll_interval
  Duration TokenRefreshInterval;  // workers.token_refresh_interval
  Duration DLQScanInterval;       // workers.dlq_scan_interval
  Duration BillingInterval;       // workers.billing_interval
  Duration SchedulerInterval;     // workers.scheduler_interval
  int64_t SchedulerBatch = 0;     // workers.scheduler_batch
  Duration MetricsScanInterval;   // workers.metrics_scan_interval
  Duration LearningScanInterval;  // workers.learning_scan_interval
  Duration HistorySyncInterval;   // workers.history_sync_interval

  bool operator==(const Workers&) const = default;
};

// Settings under `review.*`.
struct Review {
  Duration LinkTTL;             // review.link_ttl
  Duration MaxLinkTTL;          // review.max_link_ttl
  Duration LateApprovalWindow;  // review.late_approval_window

  bool operator==(const Review&) const = default;
};

// Settings under `reports.*`.
struct Reports {
  int64_t RenderConcurrency = 0;    // reports.render_concurrency
  Duration RenderTimeout;           // reports.render_timeout
  std::string ChromiumPath;         // reports.chromium_path
  bool ChromiumNoSandbox = false;   // reports.chromium_no_sandbox
  Duration ScheduleInterval;        // reports.schedule_interval
  Duration DownloadTokenTTL;        // reports.download_token_ttl
  Duration PresignTTL;              // reports.presign_ttl
  int64_t AttachMaxBytes = 0;       // reports.attach_max_bytes
  Duration LinkTTL;                 // reports.link_ttl
  Duration MaxLinkTTL;              // reports.max_link_ttl
  Duration ExportTTL;               // reports.export_ttl
  int64_t ExportMediaMaxBytes = 0;  // reports.export_media_max_bytes

  bool operator==(const Reports&) const = default;
};

// Settings under `proof.*`.
struct Proof {
  Duration SweepInterval;           // proof.sweep_interval
  Duration StaleAfter;              // proof.stale_after
  int64_t ExportRatePerMinute = 0;  // proof.export_rate_per_minute
  int64_t ExportRateBurst = 0;      // proof.export_rate_burst

  bool operator==(const Proof&) const = default;
};

// Settings under `webhooks.*`.
struct Webhooks {
  Duration RetryBase;      // webhooks.retry_base
  Duration SweepInterval;  // webhooks.sweep_interval

  bool operator==(const Webhooks&) const = default;
};

// Settings under `analytics.*`.
struct Analytics {
  int64_t BaselineMinN = 0;   // analytics.baseline_min_n
  int64_t BestTimeMinN = 0;   // analytics.best_time_min_n
  int64_t MaxRangeDays = 0;   // analytics.max_range_days
  int64_t ExportMaxRows = 0;  // analytics.export_max_rows

  bool operator==(const Analytics&) const = default;
};

// Settings under `scorecard.*`.
struct Scorecard {
  std::vector<Duration> Checkpoints;    // scorecard.checkpoints
  int64_t MinN = 0;                     // scorecard.min_n
  Duration ReferenceWindow;             // scorecard.reference_window
  double BreakoutPercentile = 0;        // scorecard.breakout_percentile
  double BreakoutRatio = 0;             // scorecard.breakout_ratio
  double DudPercentile = 0;             // scorecard.dud_percentile
  double DudRatio = 0;                  // scorecard.dud_ratio
  double UnderPercentile = 0;           // scorecard.under_percentile
  double HighConfidence = 0;            // scorecard.high_confidence
  double MediumConfidence = 0;          // scorecard.medium_confidence
  Duration RecommendMinCheckpoint;      // scorecard.recommend_min_checkpoint
  std::string RecommendMinConfidence;   // scorecard.recommend_min_confidence
  int64_t RetireDuds = 0;               // scorecard.retire_duds
  Duration RetireWindow;                // scorecard.retire_window
  int64_t VariantCount = 0;             // scorecard.variant_count
  Duration TrialDecisionAge;            // scorecard.trial_decision_age
  double TrialGraduateKPIFraction = 0;  // scorecard.trial_graduate_kpi_fraction
  double TrialKillKPIFraction = 0;      // scorecard.trial_kill_kpi_fraction
  bool HistoricalInBaselines = false;   // scorecard.historical_in_baselines
  Duration SweepInterval;               // scorecard.sweep_interval
  Duration BackfillWindow;              // scorecard.backfill_window

  bool operator==(const Scorecard&) const = default;
};

// Settings under `alerts.*`.
struct Alerts {
  double KPIRatio = 0;         // alerts.kpi_ratio
  double OverBudgetRatio = 0;  // alerts.over_budget_ratio
  Duration StaleAfter;         // alerts.stale_after
  double MinSpendForKPI = 0;   // alerts.min_spend_for_kpi
  int64_t DigestHour = 0;      // alerts.digest_hour
  Duration SweepInterval;      // alerts.sweep_interval

  bool operator==(const Alerts&) const = default;
};

// Settings under `autonomy.*`.
struct Autonomy {
  Duration SweepInterval;  // autonomy.sweep_interval
  Duration RuleTick;       // autonomy.rule_tick
  Duration ExpireAfter;    // autonomy.expire_after
  Duration DigestEvery;    // autonomy.digest_every

  bool operator==(const Autonomy&) const = default;
};

// Settings under `copilot.*`.
struct Copilot {
  std::string Model;                      // copilot.model
  int64_t MaxSteps = 0;                   // copilot.max_steps
  int64_t MaxTokens = 0;                  // copilot.max_tokens
  double ConversationUSD = 0;             // copilot.conversation_usd
  double DailyUSD = 0;                    // copilot.daily_usd
  int64_t TranscriptMessages = 0;         // copilot.transcript_messages
  Duration ActionTokenTTL;                // copilot.action_token_ttl
  Duration LinkCodeTTL;                   // copilot.link_code_ttl
  int64_t WhatsAppExceptionsPerHour = 0;  // copilot.whatsapp_exceptions_per_hour
  Duration SummaryInterval;               // copilot.summary_interval

  bool operator==(const Copilot&) const = default;
};

// One element of `boost.presets`: a boost of `days` days at `daily` per day. The same two
// names serve as its member names in configuration files.
struct BoostPreset {
  int64_t Days = 0;  // days
  double Daily = 0;  // daily

  bool operator==(const BoostPreset&) const = default;
};

// Settings under `boost.*`.
struct Boost {
  std::vector<BoostPreset> Presets;           // boost.presets
  std::vector<std::string> DefaultCountries;  // boost.default_countries
  int64_t AgeMin = 0;                         // boost.age_min
  int64_t AgeMax = 0;                         // boost.age_max
  std::string MetaWebhookVerifyToken;         // boost.meta_webhook_verify_token

  bool operator==(const Boost&) const = default;
};

// Settings under `billing.*`.
struct Billing {
  std::string Processor;         // billing.processor
  std::string InvoiceIssuer;     // billing.invoice_issuer
  std::string SimulatorProfile;  // billing.simulator_profile
  std::string APIBaseURL;        // billing.api_base_url
  Duration ConfigTTL;            // billing.config_ttl
  Duration WebhookTolerance;     // billing.webhook_tolerance

  bool operator==(const Billing&) const = default;
};

// Settings under `secrets.*`.
struct Secrets {
  std::string TokenKey;              // secrets.token_key
  std::string EnvelopeKey;           // secrets.envelope_key
  std::string AuditKeys;             // secrets.audit_keys
  int64_t AuditActiveVersion = 0;    // secrets.audit_active_version
  std::string AttestationKeys;       // secrets.attestation_keys
  std::string AttestationActiveKey;  // secrets.attestation_active_key

  bool operator==(const Secrets&) const = default;
};

// Settings under `observability.*`.
struct Observability {
  std::string SentryDSN;        // observability.sentry_dsn
  double SentrySampleRate = 0;  // observability.sentry_sample_rate
  bool TracingEnabled = false;  // observability.tracing_enabled
  std::string OTLPEndpoint;     // observability.otlp_endpoint
  double TraceSampleRatio = 0;  // observability.trace_sample_ratio
  std::string ServiceName;      // observability.service_name

  bool operator==(const Observability&) const = default;
};

// Settings under `egress.*`.
struct Egress {
  std::vector<std::string> DevAllowlist;  // egress.dev_allowlist
  int64_t MediaImportMaxURLs = 0;         // egress.media_import_max_urls
  int64_t MediaImportConcurrency = 0;     // egress.media_import_concurrency

  bool operator==(const Egress&) const = default;
};

// Settings under `links.*`.
struct Links {
  int64_t RatePerMinute = 0;  // links.rate_per_minute
  int64_t RateBurst = 0;      // links.rate_burst
  int64_t BufferSize = 0;     // links.buffer_size
  Duration FlushInterval;     // links.flush_interval
  int64_t FlushBatch = 0;     // links.flush_batch
  std::string CountryHeader;  // links.country_header
  std::string GeoIPPath;      // links.geoip_path

  bool operator==(const Links&) const = default;
};

// Settings under `engagement.*`.
struct Engagement {
  int64_t RawRetentionDays = 0;  // engagement.raw_retention_days
  int64_t XDailyReadCap = 0;     // engagement.x_daily_read_cap
  int64_t QueueConcurrency = 0;  // engagement.queue_concurrency
  Duration SweepInterval;        // engagement.sweep_interval

  bool operator==(const Engagement&) const = default;
};

// Settings under `listening.*`.
struct Listening {
  Duration SweepInterval;           // listening.sweep_interval
  Duration CollectEvery;            // listening.collect_every
  int64_t ClassifyDailyBudget = 0;  // listening.classify_daily_budget
  int64_t ClassifyBatch = 0;        // listening.classify_batch
  int64_t RetentionDays = 0;        // listening.retention_days
  int64_t LowSampleN = 0;           // listening.low_sample_n

  bool operator==(const Listening&) const = default;
};

// Settings under `benchmarks.*`.
struct Benchmarks {
  Duration SweepInterval;        // benchmarks.sweep_interval
  Duration RulesInterval;        // benchmarks.rules_interval
  int64_t QueueConcurrency = 0;  // benchmarks.queue_concurrency
  Duration CollectStagger;       // benchmarks.collect_stagger
  int64_t UsageThreshold = 0;    // benchmarks.usage_threshold
  Duration BudgetRetry;          // benchmarks.budget_retry
  Duration PurgeGrace;           // benchmarks.purge_grace
  int64_t PostWindowDays = 0;    // benchmarks.post_window_days
  int64_t PostLimit = 0;         // benchmarks.post_limit
  int64_t MinPosts = 0;          // benchmarks.min_posts
  double GapRatio = 0;           // benchmarks.gap_ratio
  double TopPostMultiple = 0;    // benchmarks.top_post_multiple
  int64_t ResolvePerMinute = 0;  // benchmarks.resolve_per_minute
  int64_t ResolveBurst = 0;      // benchmarks.resolve_burst

  bool operator==(const Benchmarks&) const = default;
};

// Settings under `region.*`.
struct Region {
  std::string AladhanBaseURL;      // region.aladhan_base_url
  Duration AladhanTimeout;         // region.aladhan_timeout
  Duration PrayerRefreshInterval;  // region.prayer_refresh_interval
  int64_t PrayerDaysAhead = 0;     // region.prayer_days_ahead
  Duration NudgeLead;              // region.nudge_lead
  Duration NudgeInterval;          // region.nudge_interval

  bool operator==(const Region&) const = default;
};

// Settings under `account.*`.
struct Account {
  int64_t PurgeDays = 0;   // account.purge_days
  Duration PurgeInterval;  // account.purge_interval
  int64_t PurgeBatch = 0;  // account.purge_batch

  bool operator==(const Account&) const = default;
};

// Settings under `backup.*`.
struct Backup {
  std::string Endpoint;       // backup.endpoint
  std::string Region;         // backup.region
  std::string Bucket;         // backup.bucket
  std::string AccessKey;      // backup.access_key
  std::string SecretKey;      // backup.secret_key
  bool UsePath = false;       // backup.use_path_style
  std::string Prefix;         // backup.prefix
  Duration Interval;          // backup.interval
  Duration RetryAfter;        // backup.retry_after
  int64_t RetentionDays = 0;  // backup.retention_days
  int64_t KeepMin = 0;        // backup.keep_min
  bool Media = false;         // backup.media
  std::string MetricsAddr;    // backup.metrics_addr
  std::string PGDumpPath;     // backup.pg_dump_path

  bool operator==(const Backup&) const = default;
};

// Settings under `trust.*`.
struct Trust {
  std::string EmailName;      // trust.email_name
  std::string EmailRegion;    // trust.email_region
  std::string ErrorsName;     // trust.errors_name
  std::string ErrorsRegion;   // trust.errors_region
  std::string TracingName;    // trust.tracing_name
  std::string TracingRegion;  // trust.tracing_region
  std::string AIName;         // trust.ai_name
  std::string AIRegion;       // trust.ai_region
  std::string VerifierDir;    // trust.verifier_dir

  bool operator==(const Trust&) const = default;
};

// Settings under `publishing_status.*`.
struct PublishingStatus {
  Duration StaleAfter;              // publishing_status.stale_after
  Duration OverdueAfter;            // publishing_status.overdue_after
  Duration IncidentWindow;          // publishing_status.incident_window
  int64_t IncidentMinFailures = 0;  // publishing_status.incident_min_failures
  double IncidentFailureRatio = 0;  // publishing_status.incident_failure_ratio

  bool operator==(const PublishingStatus&) const = default;
};

// The platform configuration: one section record per feature area, plus three top-level
// settings. Every field is zero until loaded; Load fills it from defaults, file and
// environment.
struct Config {
  std::string Env;                     // env
  config::HTTP HTTP;                   // http
  config::Database Database;           // database
  config::Storage Storage;             // storage
  config::Auth Auth;                   // auth
  config::AI AI;                       // ai
  config::Cadence Cadence;             // cadence
  config::Ingestion Ingestion;         // ingestion
  config::Budgets Budgets;             // budgets
  config::Notify Notify;               // notify
  config::Integrations Integration;    // integrations
  config::Media Media;                 // media
  config::Planner Planner;             // planner
  config::Guard Guard;                 // guard
  config::Sandbox Sandbox;             // sandbox
  config::Logging Logging;             // logging
  config::RateLimit RateLimit;         // ratelimit
  config::Workers Workers;             // workers
  config::Review Review;               // review
  config::Reports Reports;             // reports
  config::Proof Proof;                 // proof
  config::Webhooks Webhooks;           // webhooks
  config::Analytics Analytics;         // analytics
  config::Scorecard Scorecard;         // scorecard
  config::Alerts Alerts;               // alerts
  config::Autonomy Autonomy;           // autonomy
  config::Copilot Copilot;             // copilot
  config::Boost Boost;                 // boost
  config::Billing Billing;             // billing
  std::string Secret;                  // secret_key
  config::Secrets Secrets;             // secrets
  config::Observability Observ;        // observability
  std::vector<std::string> Platforms;  // platforms
  config::Egress Egress;               // egress
  config::Links Links;                 // links
  config::Engagement Engagement;       // engagement
  config::Listening Listening;         // listening
  config::Benchmarks Benchmarks;       // benchmarks
  config::Region Region;               // region
  config::Account Account;             // account
  config::Backup Backup;               // backup
  config::Trust Trust;                 // trust
  config::PublishingStatus PubStatus;  // publishing_status

  bool operator==(const Config&) const = default;
};

}  // namespace av::config

#endif  // AUDIT_VERIFY_CONFIG_CONFIG_H_
