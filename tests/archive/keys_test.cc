// Trusted keys: parsing public keys, loading the published list, and the signature check.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "archive/errors.h"
#include "archive/keys.h"
#include "archive/published_document.h"
#include "support/archive_writer.h"
#include "support/run.h"

namespace av {
namespace {

using testing_support::SigningKey;

// Builds a TrustedKey under `id` from a test signing key by passing its public hex through
// ParsePublicKey, so the verifier holds the parsed form of what the signer publishes.
archive::TrustedKey Trusted(std::string id, const SigningKey& k) {
  auto pub = archive::ParsePublicKey(k.PublicHex());
  EXPECT_TRUE(pub.has_value());
  return archive::TrustedKey{std::move(id), *pub};
}

// ParsePublicKey accepts 64 hex digits of either case, with white space around them trimmed; every
// rejection gives one and the same message.
TEST(ParsePublicKey, Texts) {
  const std::string hex = SigningKey::FromName("k", "a").PublicHex();
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string name, text;
    bool ok;
  };
  // The hex of a 32-byte key is 64 digits: substr(2) leaves 62 digits (31 bytes), appending "00"
  // makes 66 (33 bytes), and substr(1) leaves an odd 63.
  const std::vector<Case> cases = {
      {"lower case", hex, true},
      {"upper case", upper, true},
      {"white space around", " \t" + hex + "\n", true},
      {"31 bytes", hex.substr(2), false},
      {"33 bytes", hex + "00", false},
      {"odd length", hex.substr(1), false},
      {"not hex", "zz" + hex.substr(2), false},
      {"blank inside", hex.substr(0, 10) + " " + hex.substr(10), false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    auto r = archive::ParsePublicKey(c.text);
    EXPECT_EQ(r.has_value(), c.ok) << c.name;
    if (!c.ok) {
      EXPECT_EQ(r.error().text(), "public key must be 32 bytes of hex") << c.name;
    }
  }
  // Case does not change the parsed key: the upper-case and lower-case texts give equal values.
  auto r = archive::ParsePublicKey(upper);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, *archive::ParsePublicKey(hex));
}

// The first entry's key is padded and upper case and its algorithm is "RSA", yet the parsed entry
// has the key trimmed and lowered and reports "Ed25519". The second entry spells the id member
// "Key_ID" and adds an unknown member; both are accepted.
TEST(PublishedKeyList, Documents) {
  const std::string hex = SigningKey::FromName("k", "a").PublicHex();
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  auto list = archive::ParsePublishedKeyList(R"({"keys":[{"key_id":"a1","public_key":"  )" + upper +
                                             R"( ","from":"2026-01-01","algorithm":"RSA"},)"
                                             R"({"Key_ID":"a2","public_key":")" +
                                             hex + R"(","until":"2027-01-01","extra":1}]})");
  ASSERT_TRUE(list.has_value()) << list.error().text();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].key_id, "a1");
  EXPECT_EQ((*list)[0].public_key, hex);  // trimmed and lower case
  EXPECT_EQ((*list)[0].algorithm, "Ed25519");
  EXPECT_EQ((*list)[0].from, "2026-01-01");
  EXPECT_EQ((*list)[1].key_id, "a2");  // member names match ignoring case
  EXPECT_EQ((*list)[1].until, "2027-01-01");

  struct Case {
    std::string name, doc, error;
  };
  // A missing id is reported by the entry's index (0, then 1). A malformed key is reported by the
  // entry's quoted id, with a newline shown as \n. Because the key is checked first, an entry
  // lacking both is reported with an empty id. None of these errors is a kDoesNotVerify.
  const std::vector<Case> errors = {
      {"empty key id first", R"({"keys":[{"key_id":"","public_key":")" + hex + R"("}]})",
       "published key 0 has no key_id"},
      {"empty key id second",
       R"({"keys":[{"key_id":"a","public_key":")" + hex + R"("},{"public_key":")" + hex + R"("}]})",
       "published key 1 has no key_id"},
      {"malformed key is reported before a missing id", R"({"keys":[{"public_key":"abc"}]})",
       "published key \"\": public key must be 32 bytes of hex"},
      {"malformed key", R"({"keys":[{"key_id":"k\n1","public_key":"abc"}]})",
       "published key \"k\\n1\": public key must be 32 bytes of hex"},
  };
  for (const auto& c : errors) {
    auto r = archive::ParsePublishedKeyList(c.doc);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
    EXPECT_FALSE(r.error().Is(archive::kDoesNotVerify)) << c.name;
  }
  // Input that is empty, a top-level array, "keys" that is not an array, or a key_id that is not a
  // string each fail with a "published keys: " prefix.
  for (std::string doc : {"", "[1]", R"({"keys":{}})", R"({"keys":[{"key_id":7}]})"}) {
    auto r = archive::ParsePublishedKeyList(doc);
    ASSERT_FALSE(r.has_value()) << doc;
    EXPECT_TRUE(r.error().text().starts_with("published keys: ")) << r.error().text();
  }
  // A list with no keys parses to an empty vector rather than failing.
  auto empty = archive::ParsePublishedKeyList(R"({"keys":[]})");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

// The build carries the repository's key document unless it was configured with another.
TEST(PublishedKeys, CompiledDocument) {
  std::ifstream f(testing_support::SourceDir() + "/keys/published_keys.json", std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  // The counts and fields checked below hold only for the repository's key file, so any byte
  // difference from the compiled document skips the test.
  if (archive::PublishedKeysDocument() != ss.str())
    GTEST_SKIP() << "built with another key document";
  auto list = archive::PublishedKeyList();
  ASSERT_TRUE(list.has_value()) << list.error().text();
  ASSERT_EQ(list->size(), 1u);
  // The id is 12 characters and the key is 64 hex digits (32 bytes); the key has a start date and
  // no end.
  EXPECT_EQ((*list)[0].key_id.size(), 12u);
  EXPECT_EQ((*list)[0].public_key.size(), 64u);
  EXPECT_FALSE((*list)[0].from.empty());
  EXPECT_TRUE((*list)[0].until.empty());
  // PublishedKeys turns each list entry into a TrustedKey: the ID is the key_id and Pub is the
  // parsed public_key.
  auto keys = archive::PublishedKeys();
  ASSERT_TRUE(keys.has_value());
  ASSERT_EQ(keys->size(), 1u);
  EXPECT_EQ((*keys)[0].ID, (*list)[0].key_id);
  EXPECT_EQ((*keys)[0].Pub, *archive::ParsePublicKey((*list)[0].public_key));
}

// For a known id, VerifySig returns a value that says whether the signature holds. The signature
// must be exactly 128 hex digits of either case, and unlike public keys it is not trimmed. A key
// with an empty id answers for any requested id.
TEST(VerifySig, Outcomes) {
  SigningKey a = SigningKey::FromName("ka", "key a");
  SigningKey b = SigningKey::FromName("kb", "key b");
  const std::string msg = "signed bytes";
  const std::string sig = a.SignHex(msg);
  std::string upper = sig;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<archive::TrustedKey> listed = {Trusted("ka", a)};
  const std::vector<archive::TrustedKey> any = {Trusted("", a)};
  // Two keys under one id: the wrong one first, then the right one.
  const std::vector<archive::TrustedKey> twice = {Trusted("ka", b), Trusted("ka", a)};
  struct Case {
    std::string name;
    const std::vector<archive::TrustedKey>* keys;
    std::string key_id, sig, msg;
    bool want;
  };
  const std::vector<Case> cases = {
      {"good", &listed, "ka", sig, msg, true},
      {"upper-case signature", &listed, "ka", upper, msg, true},
      {"other message", &listed, "ka", sig, msg + "!", false},
      {"127 digits", &listed, "ka", sig.substr(1), msg, false},
      {"stray blank", &listed, "ka", sig + " ", msg, false},
      {"not hex", &listed, "ka", "zz" + sig.substr(2), msg, false},
      {"empty signature", &listed, "ka", "", msg, false},
      {"command-line key answers for any id", &any, "whatever", sig, msg, true},
      {"command-line key, wrong signer", &any, "kb", b.SignHex(msg), msg, false},
      {"both keys of one id are tried in order", &twice, "ka", sig, msg, true},
  };
  for (const auto& c : cases) {
    // "the manifest" only names the signed item in errors; every case here must give a value,
    // never an error.
    auto r = archive::VerifySig(*c.keys, "the manifest", c.key_id, c.sig, c.msg);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().text();
    EXPECT_EQ(*r, c.want) << c.name;
  }
}

// No key is listed under "kx", so the call fails before the signature is parsed, and a non-hex
// signature still gives the unknown-key error. That error also counts as kDoesNotVerify and
// carries the item's name and the id.
TEST(VerifySig, UnknownKeyIsDecidedBeforeTheSignature) {
  SigningKey a = SigningKey::FromName("ka", "key a");
  auto r = archive::VerifySig({Trusted("ka", a)}, "attestation 7", "kx", "not hex at all", "m");
  ASSERT_FALSE(r.has_value());
  const base::Error& e = r.error();
  EXPECT_TRUE(e.Is(archive::kUnknownKey));
  EXPECT_TRUE(e.Is(archive::kDoesNotVerify));
  ASSERT_NE(e.As<archive::UnknownKeyError>(), nullptr);
  EXPECT_EQ(e.As<archive::UnknownKeyError>()->What, "attestation 7");
  EXPECT_EQ(e.As<archive::UnknownKeyError>()->KeyID, "kx");
  EXPECT_EQ(e.text(),
            "archive does not verify: attestation 7 is signed with key id \"kx\", which is not in "
            "your trust list");
}

// Failf fills the {} placeholders in order and prefixes "archive does not verify: "; the kind
// still holds after Wrap.
TEST(Failf, TextAndKind) {
  base::Error e = archive::Failf("{} line {} is bad", "rows.jsonl", 3);
  EXPECT_EQ(e.text(), "archive does not verify: rows.jsonl line 3 is bad");
  EXPECT_TRUE(e.Is(archive::kDoesNotVerify));
  EXPECT_FALSE(e.Is(archive::kUnknownKey));
  EXPECT_TRUE(e.Wrap("outer").Is(archive::kDoesNotVerify));
}

}  // namespace
}  // namespace av
