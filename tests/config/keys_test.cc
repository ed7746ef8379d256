/*
 * Checks the key table from Keys(). Each KeySpec carries a lower-case dotted path, an optional
 * default_value, an env_bound flag and a Field variant whose alternative is an accessor returning
 * a reference into a Config. The tests pin the table's counts against fixed lists and prove that
 * each key's accessor writes its own field and no other. They also look fields up through FindKey
 * and check IsSensitiveKey and DefaultGuard.
 */
#include "config/keys.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <type_traits>

#include "base/text.h"

namespace av::config {
namespace {

// The keys that start at their zero value, as the platform lists them.
const std::set<std::string> kWithoutDefault = {
    "database.url",
    "storage.endpoint",
    "storage.region",
    "storage.bucket",
    "storage.access_key",
    "storage.secret_key",
    "storage.use_path_style",
    "storage.public_base_url",
    "auth.cookie_domain",
    "ai.api_key",
    "budgets.currency_caps",
    "notify.from",
    "notify.smtp_addr",
    "notify.smtp_user",
    "notify.smtp_password",
    "integrations.meta_app_id",
    "integrations.meta_app_secret",
    "integrations.meta_webhook_verify_token",
    "integrations.meta_engagement_scopes",
    "integrations.meta_login_config.facebook",
    "integrations.meta_login_config.instagram",
    "integrations.meta_login_config.meta_ads",
    "integrations.tiktok.client_key",
    "integrations.tiktok.client_secret",
    "integrations.google.client_id",
    "integrations.google.client_secret",
    "integrations.linkedin.client_id",
    "integrations.linkedin.client_secret",
    "integrations.google_business.base_url",
    "integrations.threads.app_id",
    "integrations.threads.app_secret",
    "integrations.bluesky.client_metadata_url",
    "integrations.bluesky.signing_key",
    "integrations.youtube.api_key",
    "integrations.google_ads.developer_token",
    "integrations.x.client_id",
    "integrations.x.client_secret",
    "integrations.snapchat.client_id",
    "integrations.snapchat.client_secret",
    "integrations.stores.salla.client_id",
    "integrations.stores.salla.client_secret",
    "integrations.stores.salla.webhook_secret",
    "integrations.stores.zid.client_id",
    "integrations.stores.zid.client_secret",
    "integrations.stores.zid.redirect_url",
    "boost.meta_webhook_verify_token",
    "secret_key",
    "secrets.token_key",
    "secrets.envelope_key",
    "secrets.audit_keys",
    "secrets.audit_active_version",
    "secrets.attestation_keys",
    "secrets.attestation_active_key",
    "observability.sentry_dsn",
    "observability.otlp_endpoint",
    "backup.endpoint",
    "backup.region",
    "backup.access_key",
    "backup.secret_key",
    "backup.use_path_style",
    "backup.prefix",
    "backup.pg_dump_path",
};

// Keys outside EnvKeys(): known to the loader through their defaults only (plus the currency
// caps, which have a variable of their own).
bool ExpectedUnbound(const std::string& path) {
  // env_bound must be false for exactly these paths and the three prefixes below, and true for
  // every other key; the membership test checks both directions.
  static const std::set<std::string> kSingles = {"budgets.currency_caps",
                                                 "boost.presets",
                                                 "integrations.whatsapp.sweep_interval",
                                                 "integrations.youtube.quota.costs",
                                                 "integrations.youtube.quota.limits",
                                                 "integrations.youtube.quota.sandbox_limits",
                                                 "integrations.x.pricing.micros",
                                                 "integrations.x.insights_checkpoints"};
  return kSingles.contains(path) || path.starts_with("analytics.") ||
         path.starts_with("scorecard.") || path.starts_with("links.");
}

TEST(KeysTest, CountsAndMembershipMatchThePlatformLists) {
  const auto& keys = Keys();
  size_t with_default = 0, bound = 0;
  std::set<std::string> without, paths;
  for (const KeySpec& k : keys) {
    // set::insert reports false for a path already seen, which flags a duplicate.
    EXPECT_TRUE(paths.insert(k.path).second) << "duplicate key " << k.path;
    EXPECT_EQ(k.path, base::AsciiLower(k.path));
    if (k.default_value) {
      ++with_default;
    } else {
      without.insert(k.path);
    }
    if (k.env_bound) ++bound;
    EXPECT_EQ(k.env_bound, !ExpectedUnbound(k.path)) << k.path;
  }
  // The 412 keys split as 350 with a default and 62 without, and the 62 must be exactly
  // kWithoutDefault. The 372 bound keys leave 40 matched by ExpectedUnbound, and EnvKeys() must
  // list the same 372.
  EXPECT_EQ(keys.size(), 412u);
  EXPECT_EQ(with_default, 350u);
  EXPECT_EQ(without.size(), 62u);
  EXPECT_EQ(without, kWithoutDefault);
  EXPECT_EQ(bound, 372u);
  EXPECT_EQ(EnvKeys().size(), 372u);
}

// Writing a non-zero value through one key's field must change exactly that key's field:
// two keys wired to one field, or a key wired to the wrong section, show up here.
TEST(KeysTest, EveryKeyReachesItsOwnField) {
  const auto& keys = Keys();
  // Writes a value that differs from the field type's value-initialised one: "x", true, one
  // nanosecond, 1, or one element.
  auto set_nonzero = [](Config& c, const Field& f) {
    std::visit(
        [&](const auto& access) {
          auto& field = access(c);
          using T = std::remove_reference_t<decltype(field)>;
          if constexpr (std::is_same_v<T, std::string>) {
            field = "x";
          } else if constexpr (std::is_same_v<T, bool>) {
            field = true;
          } else if constexpr (std::is_same_v<T, Duration>) {
            field = Duration{1};
          } else if constexpr (std::is_arithmetic_v<T>) {
            field = 1;
          } else {
            // Any type with push_back takes the sequence branch; every other remaining type is
            // treated as a map keyed by std::string.
            if constexpr (requires { field.push_back({}); }) {
              field.push_back({});
            } else {
              field[std::string("x")] = 1;
            }
          }
        },
        f);
  };
  // Zero here means equal to a value-initialised T of the field's own type.
  auto is_zero = [](Config& c, const Field& f) {
    return std::visit(
        [&](const auto& access) {
          auto& field = access(c);
          using T = std::remove_reference_t<decltype(field)>;
          return field == T{};
        },
        f);
  };
  for (size_t i = 0; i < keys.size(); ++i) {
    Config c;
    set_nonzero(c, keys[i].field);
    // Config equality must also see the change, so the field is part of what == compares.
    EXPECT_FALSE(c == Config{}) << keys[i].path;
    EXPECT_FALSE(is_zero(c, keys[i].field)) << keys[i].path;
    // Every other key is checked against the same record, 412 × 411 comparisons, so two keys
    // sharing one field fail here.
    for (size_t j = 0; j < keys.size(); ++j) {
      if (j != i && !is_zero(c, keys[j].field)) {
        ADD_FAILURE() << keys[i].path << " also changes " << keys[j].path;
      }
    }
  }
}

TEST(KeysTest, TheVerifierSettingsReachTheirNamedFields) {
  Config c;
  const std::pair<const char*, std::string*> text_keys[] = {
      {"database.url", &c.Database.URL},
      {"secret_key", &c.Secret},
      {"SECRETS.TOKEN_KEY", &c.Secrets.TokenKey},
      {"secrets.envelope_key", &c.Secrets.EnvelopeKey},
      {"secrets.audit_keys", &c.Secrets.AuditKeys},
  };
  for (const auto& [key, field] : text_keys) {
    // The uppercase "SECRETS.TOKEN_KEY" row shows that lookup ignores case.
    const KeySpec* k = FindKey(key);
    ASSERT_NE(k, nullptr) << key;
    // std::get throws if the key's Field is not a string accessor, so this also pins the field's
    // type.
    std::get<FieldAccess<std::string>>(k->field)(c) = std::string("value of ") + key;
    EXPECT_EQ(*field, std::string("value of ") + key);
  }
  const KeySpec* version = FindKey("secrets.audit_active_version");
  ASSERT_NE(version, nullptr);
  std::get<FieldAccess<int64_t>>(version->field)(c) = 3;
  EXPECT_EQ(c.Secrets.AuditActiveVersion, 3);
  // An unknown path gives nullptr.
  EXPECT_EQ(FindKey("secrets.no_such_key"), nullptr);
}

// The rows show that sensitivity does not follow from a word in the name: database.url and the
// audit version count as sensitive, while a token TTL and a token count do not.
TEST(KeysTest, SensitiveKeys) {
  const std::pair<const char*, bool> cases[] = {
      {"secret_key", true},
      {"secrets.audit_active_version", true},
      {"database.url", true},
      {"notify.smtp_password", true},
      {"integrations.stores.salla.webhook_secret", true},
      {"integrations.google_ads.developer_token", true},
      {"media.pexels_api_key", true},
      {"storage.access_key", true},
      {"integrations.tiktok.client_key", true},
      {"integrations.bluesky.signing_key", true},
      {"observability.sentry_dsn", true},
      {"reports.download_token_ttl", false},
      {"copilot.max_tokens", false},
      {"http.read_timeout", false},
      {"integrations.google.client_id", false},
  };
  for (const auto& [key, want] : cases) EXPECT_EQ(IsSensitiveKey(key), want) << key;
}

// Doubles are compared exactly, and durations as nanosecond counts.
TEST(KeysTest, DefaultGuard) {
  Guard g = DefaultGuard();
  EXPECT_EQ(g.ImageHamming, 6);
  EXPECT_EQ(g.VideoHamming, 8);
  EXPECT_EQ(g.VideoFrameShare, 0.7);
  EXPECT_EQ(g.CaptionJaccard, 0.85);
  EXPECT_EQ(g.RepostRatioWarn, 0.5);
  EXPECT_EQ(g.SaturationMinMarginal, 0.5);
  EXPECT_EQ(g.HoldEscalateAfter, Duration{24 * kHour});
  EXPECT_EQ(g.QuotaSyncInterval, Duration{24 * kHour});
  EXPECT_EQ(g.EscalationInterval, Duration{15 * kMinute});
}

}  // namespace
}  // namespace av::config
