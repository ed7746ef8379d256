/*
 * Tests Load, which assembles a Config and runs validation last. Its sources are defaults, an
 * optional settings file whose extension picks YAML, JSON, TOML or dotenv, a .env file in the
 * working directory, and SORRELBAY_* variables. The tests fix the precedence: a non-empty variable
 * beats the file, the file beats the default, and .env only supplies variables that are absent.
 * They also pin the exact error texts. Checks that must cover every key walk Keys(): DifferingKeys
 * compares two records key by key, and EveryKeyThroughItsVariable sets each key's variable in
 * turn. All tests run under EnvTest, which restores variables and the working directory.
 */
#include "config/load.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <type_traits>

#include "base/text.h"
#include "config/decode.h"
#include "config/keys.h"
#include "env_fixture.h"

namespace av::config {
namespace {

class LoadTest : public config_test::EnvTest {};

// The keys whose fields differ between two records.
std::vector<std::string> DifferingKeys(Config& a, Config& b) {
  std::vector<std::string> out;
  for (const KeySpec& k : Keys()) {
    // Both records are read through the same accessor, so the field's own == decides; the
    // parameters are non-const because the accessors take Config&.
    bool same = std::visit([&](const auto& access) { return access(a) == access(b); }, k.field);
    if (!same) out.push_back(k.path);
  }
  return out;
}

// The record that the defaults alone decode to.
Config DefaultsOnly() {
  // Only SetDefaults feeds this loader, so no file, .env or variable affects the result.
  Loader loader;
  SetDefaults(loader);
  auto cfg = Unmarshal(loader);
  EXPECT_TRUE(cfg.has_value()) << cfg.error().text();
  return *cfg;
}

TEST_F(LoadTest, MinimalEnvironmentYieldsTheDefaults) {
  SetMinimal();
  // An empty path means no settings file, and the fresh working directory holds no .env, so only
  // defaults and variables apply.
  auto cfg = Load("");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();

  // Spelled out by hand, so the table does not vouch for itself.
  EXPECT_EQ(cfg->Env, "dev");
  EXPECT_EQ(cfg->HTTP.ReadTimeout, Duration{15 * kSecond});
  // 1048576 is 1 MiB; further down, 2328h is 97 days and 4294967296 is 4 GiB.
  EXPECT_EQ(cfg->HTTP.IdempotencyMaxResponseBytes, 1048576);
  EXPECT_EQ(cfg->HTTP.CSP, "default-src 'none'; frame-ancestors 'none'");
  EXPECT_EQ(cfg->HTTP.TrustedProxies,
            (std::vector<std::string>{"127.0.0.0/8", "::1/128", "10.0.0.0/8", "172.16.0.0/12",
                                      "192.168.0.0/16", "fc00::/7"}));
  EXPECT_EQ(cfg->Database.MaxConns, 10);
  EXPECT_EQ(cfg->Database.PoolerMode, "session");
  EXPECT_EQ(cfg->Database.URL, "postgres://verifier@db.internal/sorrelbay");
  EXPECT_EQ(cfg->Secret, std::string(32, 'k'));
  EXPECT_EQ(cfg->Secrets.AuditActiveVersion, 0);
  EXPECT_EQ(cfg->Secrets.AuditKeys, "");
  EXPECT_EQ(cfg->Backup.Interval, Duration{24 * kHour});
  EXPECT_EQ(cfg->Backup.RetryAfter, Duration{kHour});
  EXPECT_EQ(cfg->Guard.EscalationInterval, Duration{15 * kMinute});
  EXPECT_EQ(cfg->Guard.VideoFrameShare, 0.7);
  EXPECT_EQ(cfg->Boost.Presets, (std::vector<BoostPreset>{{3, 10}, {7, 10}, {7, 25}}));
  EXPECT_EQ(cfg->Integration.WhatsApp.OptOutKeywords,
            (std::vector<std::string>{"STOP", "UNSUBSCRIBE", "إيقاف", "الغاء", "إلغاء"}));
  EXPECT_EQ(cfg->Integration.YouTube.Quota.Costs,
            (std::map<std::string, int64_t>{{"videos.insert", 100},
                                            {"videos.list", 1},
                                            {"channels.list", 1},
                                            {"thumbnails.set", 50},
                                            {"playlistItems.list", 1}}));
  EXPECT_EQ(cfg->Integration.X.Pricing.Micros.at("create_url"), 200000);
  EXPECT_EQ(cfg->Integration.X.InsightsCheckpoints,
            (std::vector<Duration>{{24 * kHour}, {168 * kHour}}));
  EXPECT_EQ(cfg->Scorecard.Checkpoints.size(), 5u);
  EXPECT_EQ(cfg->Scorecard.BackfillWindow, Duration{2328 * kHour});
  EXPECT_EQ(cfg->Media.IngestMaxBytes, 4294967296);
  EXPECT_EQ(cfg->Planner.FallbackUSDPerDraft, 0.01);
  EXPECT_EQ(cfg->Platforms, (std::vector<std::string>{"instagram", "facebook", "meta_ads"}));
  EXPECT_TRUE(cfg->Budgets.CurrencyCaps.empty());
  EXPECT_TRUE(cfg->Auth.SignupAllowedDomains.empty());
  EXPECT_EQ(cfg->Trust.VerifierDir, "/usr/share/sorrelbay/audit-verify");

  // Field by field through the key table: every default in place, every other key zero.
  Config want = DefaultsOnly();
  // The decoded defaults plus the two values SetMinimal supplied must match Load's result key for
  // key, so Load adds nothing beyond them.
  want.Database.URL = cfg->Database.URL;
  want.Secret = cfg->Secret;
  EXPECT_EQ(DifferingKeys(*cfg, want), std::vector<std::string>{});
  // zero only names each field's type through decltype; keys without a default must read back as a
  // value-initialised value of that type.
  Config zero;
  for (const KeySpec& k : Keys()) {
    if (k.default_value || k.path == "database.url" || k.path == "secret_key") continue;
    bool is_zero = std::visit(
        [&](const auto& access) {
          using T = std::remove_reference_t<decltype(access(zero))>;
          return access(*cfg) == T{};
        },
        k.field);
    EXPECT_TRUE(is_zero) << k.path;
  }
}

TEST_F(LoadTest, Precedence) {
  const std::string file = Write("c.yaml",
                                 "database:\n  url: postgres://from-file/db\n"
                                 "http:\n  read_timeout: 45s\n  write_timeout: 40s\n"
                                 "secret_key: " +
                                     std::string(40, 'f') + "\n");
  // The file gives secret_key 40 'f' characters and the variable 33 'e', so the length tells which
  // source won.
  Set("SORRELBAY_SECRET_KEY", std::string(33, 'e'));  // variable over file
  // An empty variable is passed over when decoding, unlike .env, where an empty variable still
  // blocks the file's line.
  Set("SORRELBAY_DATABASE_URL", "");                  // empty: the file's value stands
  Set("SORRELBAY_HTTP_WRITE_TIMEOUT", "50s");         // variable over file
  auto cfg = Load(file);
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  EXPECT_EQ(cfg->Secret, std::string(33, 'e'));
  EXPECT_EQ(cfg->Database.URL, "postgres://from-file/db");
  EXPECT_EQ(cfg->HTTP.WriteTimeout, Duration{50 * kSecond});
  EXPECT_EQ(cfg->HTTP.ReadTimeout, Duration{45 * kSecond});    // file over default
  EXPECT_EQ(cfg->HTTP.ShutdownGrace, Duration{30 * kSecond});  // default
}

// Keys whose default is empty accept a value, and an empty variable leaves the default in place,
// here the empty string.
TEST_F(LoadTest, EmptyDefaultsCanBeSetAndEmptyVariablesFallThrough) {
  SetMinimal();
  Set("SORRELBAY_COPILOT_MODEL", "model-x");
  Set("SORRELBAY_TRUST_EMAIL_REGION", "DE");
  Set("SORRELBAY_EGRESS_DEV_ALLOWLIST", "minio.internal");
  Set("SORRELBAY_TRUST_ERRORS_REGION", "");
  auto cfg = Load("");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  EXPECT_EQ(cfg->Copilot.Model, "model-x");
  EXPECT_EQ(cfg->Trust.EmailRegion, "DE");
  EXPECT_EQ(cfg->Egress.DevAllowlist, std::vector<std::string>{"minio.internal"});
  EXPECT_EQ(cfg->Trust.ErrorsRegion, "");
}

TEST_F(LoadTest, DotEnvFillsOnlyMissingVariables) {
  Write(".env",
        "SORRELBAY_DATABASE_URL=postgres://from-dotenv/db\n"
        "SORRELBAY_SECRET_KEY=" +
            std::string(40, 'd') +
            "\n"
            "SORRELBAY_ENV=staging # deployment\n");
  // Because the variable exists, .env's "staging" is not applied, and the empty value then falls
  // through to the default "dev" when decoding.
  Set("SORRELBAY_ENV", "");  // present, though empty: .env must not replace it
  auto cfg = Load("");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  EXPECT_EQ(cfg->Database.URL, "postgres://from-dotenv/db");
  EXPECT_EQ(cfg->Secret, std::string(40, 'd'));
  EXPECT_EQ(cfg->Env, "dev");
}

TEST_F(LoadTest, DotEnvIsNotReadFromAParentDirectory) {
  Write(".env", "SORRELBAY_DATABASE_URL=postgres://parent/db\n");
  const std::string child = dir_ + "/child";
  std::filesystem::create_directory(child);
  std::filesystem::current_path(child);
  Set("SORRELBAY_SECRET_KEY", std::string(32, 'k'));
  auto cfg = Load("");
  ASSERT_FALSE(cfg.has_value());
  EXPECT_EQ(cfg.error().text(), "config: database.url is required");
}

TEST_F(LoadTest, CurrencyCapsVariable) {
  const std::string file =
      Write("caps.yaml", "budgets:\n  currency_caps:\n    sar: 0\n    eur: 5\n");
  SetMinimal();

  auto from_file = Load(file);
  ASSERT_TRUE(from_file.has_value()) << from_file.error().text();
  // Currency codes from a file are upper-cased, and a zero cap is accepted there although the
  // variable refuses "SAR:0".
  EXPECT_EQ(from_file->Budgets.CurrencyCaps,
            (std::map<std::string, double>{{"SAR", 0}, {"EUR", 5}}));

  // A whitespace-only variable leaves the file's map in place.
  Set("SORRELBAY_BUDGETS_CURRENCY_CAPS", "   ");
  auto blank = Load(file);
  ASSERT_TRUE(blank.has_value()) << blank.error().text();
  EXPECT_EQ(blank->Budgets.CurrencyCaps, from_file->Budgets.CurrencyCaps);

  // A non-blank variable replaces the file's map whole: EUR from the file is gone, not merged.
  Set("SORRELBAY_BUDGETS_CURRENCY_CAPS", "sar:3750, aed:3670");
  auto replaced = Load(file);
  ASSERT_TRUE(replaced.has_value()) << replaced.error().text();
  EXPECT_EQ(replaced->Budgets.CurrencyCaps,
            (std::map<std::string, double>{{"SAR", 3750}, {"AED", 3670}}));

  const std::pair<const char*, const char*> failures[] = {
      {"SAR:3750,SAR:10", "SAR is listed twice"},
      {"SAR:0", "SAR cap \"0\" must be a positive number"},
      {"SAR:1,",
       "entry \"\" is not CODE:AMOUNT with a three-letter currency code (e.g. "
       "SAR:3750,AED:3670)"},
  };
  for (const auto& [value, message] : failures) {
    Set("SORRELBAY_BUDGETS_CURRENCY_CAPS", value);
    auto cfg = Load(file);
    ASSERT_FALSE(cfg.has_value()) << value;
    // The variable's name, not the key path, prefixes these messages.
    EXPECT_EQ(cfg.error().text(),
              std::string("config: SORRELBAY_BUDGETS_CURRENCY_CAPS: ") + message);
  }
}

TEST(ParseCurrencyCapsTest, Entries) {
  // Spaces around code and amount are dropped, codes are upper-cased, and "+2e3" is read as 2000.
  auto ok = ParseCurrencyCaps(" sar : 1.5 ,Usd:+2e3");
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_EQ(*ok, (std::map<std::string, double>{{"SAR", 1.5}, {"USD", 2000}}));

  // A trailing comma yields an empty entry. Infinite, not-a-number and overflowing amounts all get
  // the positive-number message. Duplicates are found after upper-casing, so "sar" and "SAR"
  // clash.
  const std::pair<const char*, const char*> failures[] = {
      {"SAR",
       "entry \"SAR\" is not CODE:AMOUNT with a three-letter currency code (e.g. "
       "SAR:3750,AED:3670)"},
      {"SA:1",
       "entry \"SA:1\" is not CODE:AMOUNT with a three-letter currency code (e.g. "
       "SAR:3750,AED:3670)"},
      {"S4R:1",
       "entry \"S4R:1\" is not CODE:AMOUNT with a three-letter currency code (e.g. "
       "SAR:3750,AED:3670)"},
      {"",
       "entry \"\" is not CODE:AMOUNT with a three-letter currency code (e.g. SAR:3750,AED:3670)"},
      {"SAR:abc", "SAR cap \"abc\" must be a positive number"},
      {"SAR:", "SAR cap \"\" must be a positive number"},
      {"SAR:-1", "SAR cap \"-1\" must be a positive number"},
      {"SAR:inf", "SAR cap \"inf\" must be a positive number"},
      {"SAR:NaN", "SAR cap \"NaN\" must be a positive number"},
      {"SAR:1e999", "SAR cap \"1e999\" must be a positive number"},
      {"SAR:1 2", "SAR cap \"1 2\" must be a positive number"},
      {"sar:1,SAR:2", "SAR is listed twice"},
  };
  for (const auto& [text, message] : failures) {
    auto got = ParseCurrencyCaps(text);
    ASSERT_FALSE(got.has_value()) << text;
    EXPECT_EQ(got.error().text(), message) << text;
  }
}

TEST_F(LoadTest, ListsAndDurationsFromVariables) {
  SetMinimal();
  Set("SORRELBAY_HTTP_CORS_ALLOWED", "https://a.example, https://b.example");
  Set("SORRELBAY_SCORECARD_CHECKPOINTS", "1h,3h");
  Set("SORRELBAY_INGESTION_ENGAGEMENT_EARLY_INTERVAL", "1h");
  Set("SORRELBAY_SANDBOX_ENABLED", "0");
  Set("SORRELBAY_HTTP_HSTS", "F");
  Set("SORRELBAY_AI_BRIEFING_LLM", "TRUE");
  auto cfg = Load("");
  ASSERT_TRUE(cfg.has_value()) << cfg.error().text();
  // List items are split on commas but not trimmed, so the second URL keeps its leading space;
  // truth values accept "0", "F" and "TRUE".
  EXPECT_EQ(cfg->HTTP.CORSAllowed,
            (std::vector<std::string>{"https://a.example", " https://b.example"}));
  EXPECT_EQ(cfg->Scorecard.Checkpoints, (std::vector<Duration>{{kHour}, {3 * kHour}}));
  EXPECT_FALSE(cfg->Sandbox.Enabled);
  EXPECT_FALSE(cfg->HTTP.HSTS);
  EXPECT_TRUE(cfg->AI.BriefingLLM);
}

TEST_F(LoadTest, DurationAsNumberCountsNanoseconds) {
  SetMinimal();
  // Each entry is "name|text", split at the first '|'. An unquoted number in any file format is a
  // nanosecond count, so 60 means 60 ns, while text needs a unit.
  const std::pair<std::string, int64_t> cases[] = {
      {"a.yaml|http:\n  read_timeout: 60\n", 60},
      {"b.yaml|http:\n  read_timeout: 60s\n", 60 * kSecond},
      {"c.json|{\"http\": {\"read_timeout\": 60}}", 60},
      {"d.json|{\"http\": {\"read_timeout\": \"1h30m\"}}", 90 * kMinute},
      {"e.toml|[http]\nread_timeout = 60\n", 60},
      {"f.toml|[http]\nread_timeout = \"250ms\"\n", 250 * kMillisecond},
  };
  for (const auto& [file, want] : cases) {
    size_t bar = file.find('|');
    auto cfg = Load(Write(file.substr(0, bar), file.substr(bar + 1)));
    ASSERT_TRUE(cfg.has_value()) << file << ": " << cfg.error().text();
    EXPECT_EQ(cfg->HTTP.ReadTimeout, Duration{want}) << file;
  }
}

// The same settings in each file format decode to the same record.
TEST_F(LoadTest, FormatsAgree) {
  const std::string secret(40, 's');
  // Section and key names match without regard to case (Env, DATABASE, URL), and unknown_section
  // is ignored. The bare 202701 still reaches a text field as "202701".
  const std::string yaml =
      "Env: staging\n"
      "secret_key: " +
      secret +
      "\n"
      "DATABASE:\n  URL: postgres://f/db\n  max_conns: 20\n"
      "http:\n  read_timeout: 45s\n  cors_allowed: [https://a.example, https://b.example]\n"
      "ai:\n  daily_usd_cap: 12.5\n"
      "sandbox:\n  enabled: false\n"
      "trust:\n  ai_region: DE\n"
      "integrations:\n  linkedin:\n    version: 202701\n  stores:\n    salla:\n      client_id: "
      "abc\n"
      "unknown_section:\n  anything: 1\n";
  const std::string json = R"({
    "env": "staging", "secret_key": ")" +
                           secret + R"(",
    "database": {"url": "postgres://f/db", "max_conns": 20},
    "http": {"read_timeout": "45s", "cors_allowed": ["https://a.example", "https://b.example"]},
    "ai": {"daily_usd_cap": 12.5}, "sandbox": {"enabled": false}, "trust": {"ai_region": "DE"},
    "integrations": {"linkedin": {"version": "202701"}, "stores": {"salla": {"client_id": "abc"}}},
    "unknown_section": {"anything": 1}})";
  const std::string toml =
      "env = \"staging\"\nsecret_key = \"" + secret +
      "\"\n"
      "[database]\nurl = \"postgres://f/db\"\nmax_conns = 20\n"
      "[http]\nread_timeout = \"45s\"\ncors_allowed = [\"https://a.example\", "
      "\"https://b.example\"]\n"
      "[ai]\ndaily_usd_cap = 12.5\n[sandbox]\nenabled = false\n[trust]\nai_region = \"DE\"\n"
      "[integrations.linkedin]\nversion = \"202701\"\n"
      "[integrations.stores.salla]\nclient_id = \"abc\"\n[unknown_section]\nanything = 1\n";
  // The dotenv form uses dotted keys, comma-separated lists and mixed-case names such as
  // Database.Max_Conns.
  const std::string dotenv =
      "env=staging\nsecret_key=" + secret +
      "\ndatabase.url=postgres://f/db\n"
      "Database.Max_Conns=20\nhttp.read_timeout=45s\n"
      "http.cors_allowed=https://a.example,https://b.example\nai.daily_usd_cap=12.5\n"
      "sandbox.enabled=false\ntrust.ai_region=DE\nintegrations.linkedin.version=202701\n"
      "integrations.stores.salla.client_id=abc\nunknown.key=1\n";

  auto y = Load(Write("c.yaml", yaml));
  ASSERT_TRUE(y.has_value()) << y.error().text();
  EXPECT_EQ(y->Env, "staging");
  EXPECT_EQ(y->Database.URL, "postgres://f/db");
  EXPECT_EQ(y->Database.MaxConns, 20);
  EXPECT_EQ(y->HTTP.ReadTimeout, Duration{45 * kSecond});
  EXPECT_EQ(y->HTTP.CORSAllowed,
            (std::vector<std::string>{"https://a.example", "https://b.example"}));
  EXPECT_EQ(y->AI.DailyUSDCap, 12.5);
  EXPECT_FALSE(y->Sandbox.Enabled);
  EXPECT_EQ(y->Integration.LinkedIn.Version, "202701");
  EXPECT_EQ(y->Integration.Stores.Salla.ClientID, "abc");

  // Each of these must decode to a record equal to the YAML one key for key, so .yml and .dotenv
  // pick the same decoders as .yaml and .env.
  const std::pair<std::string, std::string> others[] = {
      {"c.yml", yaml}, {"c.json", json}, {"c.toml", toml}, {"c.env", dotenv}, {"c.dotenv", dotenv}};
  for (const auto& [name, text] : others) {
    auto cfg = Load(Write(name, text));
    ASSERT_TRUE(cfg.has_value()) << name << ": " << cfg.error().text();
    EXPECT_EQ(DifferingKeys(*cfg, *y), std::vector<std::string>{}) << name;
  }
}

TEST_F(LoadTest, MapsAndPresetsFromFiles) {
  SetMinimal();
  // Preset fields match without regard to case ("Days"), and cap codes are trimmed and
  // upper-cased, so ' usd ' becomes USD.
  const std::string yaml =
      "boost:\n  presets:\n    - {days: 1, daily: 2.5}\n    - {Days: 14, daily: 100}\n"
      "integrations:\n  x:\n    pricing:\n      micros: {create: 1, read: 2}\n"
      "budgets:\n  currency_caps: {' usd ': 10, sar: 20.5}\n";
  const std::string json =
      R"({"boost": {"presets": [{"days": 1, "daily": 2.5}, {"days": 14, "daily": 100}]},
          "integrations": {"x": {"pricing": {"micros": {"create": 1, "read": 2}}}},
          "budgets": {"currency_caps": {"USD": 10, "sar": 20.5}}})";
  // TOML writes the preset list as an array of tables, one [[boost.presets]] block per element.
  const std::string toml =
      "[[boost.presets]]\ndays = 1\ndaily = 2.5\n[[boost.presets]]\ndays = 14\ndaily = 100\n"
      "[integrations.x.pricing.micros]\ncreate = 1\nread = 2\n"
      "[budgets.currency_caps]\nusd = 10\nsar = 20.5\n";
  for (const auto& [name, text] : std::vector<std::pair<std::string, std::string>>{
           {"m.yaml", yaml}, {"m.json", json}, {"m.toml", toml}}) {
    auto cfg = Load(Write(name, text));
    ASSERT_TRUE(cfg.has_value()) << name << ": " << cfg.error().text();
    EXPECT_EQ(cfg->Boost.Presets, (std::vector<BoostPreset>{{1, 2.5}, {14, 100}})) << name;
    EXPECT_EQ(cfg->Integration.X.Pricing.Micros,
              (std::map<std::string, int64_t>{{"create", 1}, {"read", 2}}))
        << name;
    EXPECT_EQ(cfg->Budgets.CurrencyCaps,
              (std::map<std::string, double>{{"USD", 10}, {"SAR", 20.5}}))
        << name;
  }
}

// Nine levels of ten aliases each: a short file that names a billion nodes.
std::string AliasBomb() {
  std::string text = "l0: &l0 [x, x, x, x, x, x, x, x, x, x]\n";
  // Each later line lists ten aliases to the previous anchor, so the expanded size grows tenfold
  // per line while the text grows by one line.
  for (int i = 1; i < 10; ++i) {
    std::string prev = "*l" + std::to_string(i - 1);
    text += "l" + std::to_string(i) + ": &l" + std::to_string(i) + " [";
    for (int j = 0; j < 10; ++j) text += (j ? ", " : "") + prev;
    text += "]\n";
  }
  return text;
}

// Only the part after "config: read <path>: " is checked, and where a parser adds its own detail,
// only the start of it.
TEST_F(LoadTest, FileErrors) {
  SetMinimal();
  struct Case {
    std::string name;  // empty: the file is not created
    std::string text;
    std::string after_path;  // the message after "config: read <path>: "
  };
  // The extension alone picks the format and is case-sensitive: .YAML and a name without an
  // extension are unsupported, while .ini and .hcl are known types with no decoder.
  const Case cases[] = {
      {"c.ini", "a=1\n", "While parsing config: decoder not found for this format"},
      {"c.hcl", "", "While parsing config: decoder not found for this format"},
      {"c.xml", "<a/>", "Unsupported Config Type \"xml\""},
      {"c.YAML", "a: 1\n", "Unsupported Config Type \"YAML\""},
      {"config", "a: 1\n", "Unsupported Config Type \"\""},
      {"c.yaml", "http: [1, 2\n", "While parsing config: yaml: "},
      {"bomb.yaml", AliasBomb(), "While parsing config: yaml: document expands to too many nodes"},
      {"c.json", "{\"http\": ", "While parsing config: json: "},
      {"c.json", "[1]", "While parsing config: json: the document is not an object"},
      {"c.toml", "[http\nread_timeout = 1\n", "While parsing config: toml: "},
      {"c.env", "database.url=x\njust text\n",
       "While parsing config: dotenv: line 2: expected key=value"},
  };
  for (const Case& c : cases) {
    const std::string path = Write(c.name, c.text);
    auto cfg = Load(path);
    ASSERT_FALSE(cfg.has_value()) << c.name;
    EXPECT_TRUE(cfg.error().text().starts_with("config: read " + path + ": " + c.after_path))
        << cfg.error().text();
  }
  const std::string missing = dir_ + "/missing.yaml";
  auto cfg = Load(missing);
  ASSERT_FALSE(cfg.has_value());
  // A missing file is reported with its path twice, followed by the system's error text.
  EXPECT_EQ(cfg.error().text(),
            "config: read " + missing + ": open " + missing + ": No such file or directory");
  // A trailing slash leaves the path without an extension, so it is refused as type "" like an
  // extensionless file.
  auto dir = Load(dir_ + "/sub.d/");
  ASSERT_FALSE(dir.has_value());
  EXPECT_EQ(dir.error().text(), "config: read " + dir_ + "/sub.d/: Unsupported Config Type \"\"");
}

TEST_F(LoadTest, ConversionErrorsNameTheKeyAndHideSecrets) {
  struct Case {
    const char* var;
    const char* value;
    std::string message;
  };
  // Messages name the key path, quote the value and give list elements a 1-based index. 3000000000
  // is past the 32-bit limit of 2147483647, and audit_active_version is reported without its
  // value.
  const Case cases[] = {
      {"SORRELBAY_DATABASE_MAX_CONNS", "abc",
       "config: unmarshal: database.max_conns: not a 32-bit integer: \"abc\""},
      {"SORRELBAY_DATABASE_MAX_CONNS", "3000000000",
       "config: unmarshal: database.max_conns: out of range for a 32-bit integer: \"3000000000\""},
      {"SORRELBAY_HTTP_RATE_BURST", "1.5",
       "config: unmarshal: http.rate_burst: not an integer: \"1.5\""},
      {"SORRELBAY_SANDBOX_ENABLED", "yes",
       "config: unmarshal: sandbox.enabled: not a truth value: \"yes\""},
      {"SORRELBAY_AI_DAILY_USD_CAP", "lots",
       "config: unmarshal: ai.daily_usd_cap: not a number: \"lots\""},
      {"SORRELBAY_HTTP_READ_TIMEOUT", "60",
       "config: unmarshal: http.read_timeout: missing unit in duration: \"60\""},
      {"SORRELBAY_SCORECARD_CHECKPOINTS", "1h,1d",
       "config: unmarshal: scorecard.checkpoints: element 2: unknown unit \"d\" in duration: "
       "\"1d\""},
      {"SORRELBAY_SECRETS_AUDIT_ACTIVE_VERSION", "hunter2",
       "config: unmarshal: secrets.audit_active_version: not an integer"},
      {"SORRELBAY_BOOST_PRESETS", "3:10",
       "config: unmarshal: boost.presets: expected a list of presets, got a text"},
      {"SORRELBAY_INTEGRATIONS_X_PRICING_MICROS", "create:1",
       "config: unmarshal: integrations.x.pricing.micros: expected a map, got a text"},
  };
  for (const Case& c : cases) {
    // A snapshot per case removes the variable again before the next case, so only one bad value
    // is set at a time.
    config_test::EnvSnapshot restore;
    SetMinimal();
    Set(c.var, c.value);
    auto cfg = Load("");
    ASSERT_FALSE(cfg.has_value()) << c.var;
    EXPECT_EQ(cfg.error().text(), c.message);
  }
  // From a file: a list where a text belongs, a fraction for an integer.
  SetMinimal();
  // The last snapshot removed the SetMinimal variables, hence the call above. A list where text
  // belongs is reported by type only, so its content never reaches the message.
  auto list = Load(Write("l.yaml", "secrets:\n  token_key: [hunter2]\n"));
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().text(),
            "config: unmarshal: secrets.token_key: expected a text, got a list");
  // A quoted "60" in YAML is text rather than a number, so like a variable it needs a unit; the
  // bare 60 above counts as nanoseconds.
  auto quoted = Load(Write("q.yaml", "http:\n  read_timeout: \"60\"\n"));
  ASSERT_FALSE(quoted.has_value());
  EXPECT_EQ(quoted.error().text(),
            "config: unmarshal: http.read_timeout: missing unit in duration: \"60\"");
  // YAML's yes is not taken as true; truth values follow the same rule as variables.
  auto yes = Load(Write("y.yaml", "sandbox:\n  enabled: yes\n"));
  ASSERT_FALSE(yes.has_value());
  EXPECT_EQ(yes.error().text(), "config: unmarshal: sandbox.enabled: not a truth value: \"yes\"");
  // A JSON fraction for an integer field is refused with its value quoted.
  auto frac = Load(Write("f.json", R"({"ai": {"rate_burst": 2.5}})"));
  ASSERT_FALSE(frac.has_value());
  EXPECT_EQ(frac.error().text(), "config: unmarshal: ai.rate_burst: not a whole number: \"2.5\"");
}

TEST_F(LoadTest, ValidationRunsLast) {
  Set("SORRELBAY_DATABASE_URL", "postgres://x/db");
  // 31 characters, one short of the 32 the message requires.
  Set("SORRELBAY_SECRET_KEY", std::string(31, 'k'));
  auto short_key = Load("");
  ASSERT_FALSE(short_key.has_value());
  EXPECT_EQ(short_key.error().text(), "config: secret_key must be at least 32 chars");

  // SetMinimal overwrites the short key with 32 characters, so the next failure comes from the
  // production rules instead.
  SetMinimal();
  Set("SORRELBAY_ENV", "prod");
  auto prod = Load("");
  ASSERT_FALSE(prod.has_value());
  EXPECT_TRUE(prod.error().text().starts_with(
      "config: notify.smtp_addr and notify.from are required in production"))
      << prod.error().text();
}

// A value for one key, as text, and what the field must then hold.
struct Sample {
  std::string text;
  std::function<bool(Config&, const Field&)> check;
};

// get_if returns nullptr when the key's field is not of type T, so a type mismatch makes the check
// false instead of throwing.
template <class T>
std::function<bool(Config&, const Field&)> Holds(T want) {
  return [want](Config& c, const Field& f) {
    const auto* access = std::get_if<FieldAccess<T>>(&f);
    return access != nullptr && (*access)(c) == want;
  };
}

// Every key but the currency caps can be set through its own variable. Scalars and lists
// take the value; maps and presets refuse a text, which shows the variable was read.
TEST_F(LoadTest, EveryKeyThroughItsVariable) {
  // Values that other rules constrain (ordering of durations, ratios, registered names).
  const std::map<std::string, std::string> special = {
      {"env", "staging"},
      {"secret_key", std::string(40, 'z')},
      {"database.url", "postgres://other/db"},
      {"trust.email_region", "DE"},
      {"trust.errors_region", "DE"},
      {"trust.tracing_region", "DE"},
      {"trust.ai_region", "DE"},
      {"billing.processor", "none"},
      {"billing.invoice_issuer", "platform"},
      {"integrations.x.pricing.verified_on", "2026-01-02"},
      {"integrations.bluesky.client_metadata_url", "https://bsky.example/client.json"},
      {"ai.max_daily_usd_override", "5000"},
      {"ai.max_per_call_usd_override", "500"},
      {"publishing_status.incident_failure_ratio", "0.25"},
      {"http.write_timeout", "20s"},
      {"workers.scheduler_interval", "30s"},
      {"review.max_link_ttl", "400h"},
      {"billing.webhook_tolerance", "45m"},
      {"notify.retry_base", "10m"},
      {"http.trusted_proxies", "10.1.0.0/16,192.168.1.0/24"},
      {"egress.dev_allowlist", "minio.internal,10.9.0.0/16"},
      {"http.cors_allowed", "https://a.example,https://b.example"},
      {"auth.signup_allowed_domains", "a.example,b.example"},
  };
  // The expected nanosecond counts for the special durations; each must agree with its text in
  // special.
  const std::map<std::string, int64_t> special_ns = {
      {"http.write_timeout", 20 * kSecond}, {"workers.scheduler_interval", 30 * kSecond},
      {"review.max_link_ttl", 400 * kHour}, {"billing.webhook_tolerance", 45 * kMinute},
      {"notify.retry_base", 10 * kMinute},
  };
  // Keys that must be set together with another.
  const std::map<std::string, std::pair<std::string, std::string>> companion = {
      {"integrations.bluesky.client_metadata_url",
       {"SORRELBAY_INTEGRATIONS_BLUESKY_SIGNING_KEY", "key"}},
      {"integrations.bluesky.signing_key",
       {"SORRELBAY_INTEGRATIONS_BLUESKY_CLIENT_METADATA_URL", "https://bsky.example/c.json"}},
  };
  size_t checked = 0;
  for (const KeySpec& k : Keys()) {
    if (k.path == "budgets.currency_caps") continue;
    // http.read_timeout becomes SORRELBAY_HTTP_READ_TIMEOUT: upper-cased, with dots turned into
    // underscores.
    std::string var = "SORRELBAY_" + base::AsciiUpper(k.path);
    std::replace(var.begin(), var.end(), '.', '_');
    auto it = special.find(k.path);
    Sample s;
    std::visit(
        [&](const auto& access) {
          using T = std::remove_reference_t<decltype(access(std::declval<Config&>()))>;
          const bool has_special = it != special.end();
          if constexpr (std::is_same_v<T, std::string>) {
            s.text = has_special ? it->second : "sample-value";
            s.check = Holds<std::string>(s.text);
          } else if constexpr (std::is_same_v<T, int64_t> || std::is_same_v<T, int32_t>) {
            // Integers always get 7, even when special has an entry.
            s.text = "7";
            s.check = Holds<T>(7);
          } else if constexpr (std::is_same_v<T, double>) {
            s.text = has_special ? it->second : "1.5";
            s.check = Holds<double>(std::stod(s.text));
          } else if constexpr (std::is_same_v<T, bool>) {
            // The text is the opposite of the default, so a match proves the variable was read
            // rather than the default kept.
            bool def = k.default_value && k.default_value->bool_value;
            s.text = def ? "false" : "true";
            s.check = Holds<bool>(!def);
          } else if constexpr (std::is_same_v<T, Duration>) {
            s.text = has_special ? it->second : "1h30m";
            s.check = Holds<Duration>(Duration{has_special ? special_ns.at(k.path) : 90 * kMinute});
          } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
            s.text = has_special ? it->second : "a.example,b.example";
            std::vector<std::string> want;
            // The expected list is split at the first comma only, which suffices because every
            // sample list has exactly two items.
            size_t comma = s.text.find(',');
            want.push_back(s.text.substr(0, comma));
            want.push_back(s.text.substr(comma + 1));
            s.check = Holds<std::vector<std::string>>(want);
          } else if constexpr (std::is_same_v<T, std::vector<Duration>>) {
            s.text = "3h,5h";
            s.check = Holds<std::vector<Duration>>({{3 * kHour}, {5 * kHour}});
          } else {
            // Maps and presets cannot come from a text, so the check stays null and the load must
            // fail with an "expected" message for this key.
            s.text = "not-a-map";
            s.check = nullptr;  // must be refused
          }
        },
        k.field);

    // Each key gets a fresh snapshot, so its variable and any companion are gone before the next
    // key.
    config_test::EnvSnapshot restore;
    SetMinimal();
    // Sets the partner variable for the keys that must be set together.
    if (auto c = companion.find(k.path); c != companion.end())
      Set(c->second.first, c->second.second);
    Set(var, s.text);
    auto cfg = Load("");
    if (s.check == nullptr) {
      ASSERT_FALSE(cfg.has_value()) << k.path;
      EXPECT_TRUE(cfg.error().text().starts_with("config: unmarshal: " + k.path + ": expected"))
          << cfg.error().text();
    } else {
      ASSERT_TRUE(cfg.has_value()) << var << "=" << s.text << ": " << cfg.error().text();
      EXPECT_TRUE(s.check(*cfg, k.field)) << var << "=" << s.text;
    }
    ++checked;
  }
  // 412 keys less the skipped currency caps.
  EXPECT_EQ(checked, 411u);
}

}  // namespace
}  // namespace av::config
