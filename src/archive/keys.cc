/*
 * Loads and checks Ed25519 keys and signatures through OpenSSL. ParsePublishedKeyList decodes the
 * compiled-in JSON document through field tables, checks each public key and normalises it, and
 * PublishedKeys turns that list into TrustedKeys. VerifySig first requires some key that answers
 * for the key id, then tries every matching key.
 */
#include "archive/keys.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include "archive/errors.h"
#include "archive/published_document.h"
#include "base/file.h"
#include "base/hex.h"
#include "base/json_decode.h"
#include "base/text.h"

namespace av::archive {
namespace {

namespace json = base::json;

struct KeyDocument {
  std::vector<PublishedKey> keys;
};

// Maps each JSON member name to a PublishedKey field; DecodeList applies the table to every
// element of "keys".
constexpr json::Field<PublishedKey> kPublishedKeyFields[] = {
    json::TextField("key_id", &PublishedKey::key_id),
    json::TextField("algorithm", &PublishedKey::algorithm),
    json::TextField("public_key", &PublishedKey::public_key),
    json::TextField("from", &PublishedKey::from),
    json::TextField("until", &PublishedKey::until),
};

base::Status DecodeKeys(json::Reader& r, KeyDocument& d) {
  return json::DecodeList<PublishedKey>(r, kPublishedKeyFields, d.keys);
}

constexpr json::Field<KeyDocument> kDocumentFields[] = {
    json::CustomField("keys", &DecodeKeys),
};

// Pure Ed25519 (RFC 8032): no pre-hash, no context string.
bool Ed25519Verify(const std::array<uint8_t, 32>& pub, std::string_view sig,
                   std::string_view message) {
  // The raw 32 bytes become an EVP key; when that fails the signature simply counts as not
  // verified.
  EVP_PKEY* key = EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pub.data(), pub.size());
  if (key == nullptr) return false;
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  // Short-circuits, so a failed allocation or init skips the check; both objects are freed on
  // every path.
  bool ok =
      ctx != nullptr && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) == 1 &&
      EVP_DigestVerify(ctx, reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
  EVP_MD_CTX_free(ctx);
  EVP_PKEY_free(key);
  return ok;
}

}  // namespace

base::Result<std::array<uint8_t, 32>> ParsePublicKey(std::string_view text) {
  auto bytes = base::HexDecode(base::TrimSpace(text));
  if (!bytes || bytes->size() != 32) return base::Fail("public key must be 32 bytes of hex");
  std::array<uint8_t, 32> pub;
  // The size was checked above, so the copy fills exactly 32 bytes.
  std::copy(bytes->begin(), bytes->end(), pub.begin());
  return pub;
}

base::Result<std::string> ReadPublicKeyFile(const std::string& path) {
  auto text = base::ReadTrustedFile(path, kKeyFileLimit);
  if (!text) return base::Fail(text.error());
  return std::string(base::TrimSpace(*text));
}

base::Result<std::vector<PublishedKey>> ParsePublishedKeyList(std::string_view document) {
  KeyDocument doc;
  if (auto st = json::Decode<KeyDocument>(document, kDocumentFields, doc); !st) {
    return base::Fail(st.error().Wrap("published keys"));
  }
  for (size_t i = 0; i < doc.keys.size(); i++) {
    PublishedKey& k = doc.keys[i];
    // Checked before key_id, so a bad key without an id reports the parser's error under an empty
    // quoted id.
    if (auto pub = ParsePublicKey(k.public_key); !pub) {
      return base::Fail(pub.error().Wrap("published key " + base::Quote(k.key_id)));
    }
    if (k.key_id.empty()) return base::Fail(fmt::format("published key {} has no key_id", i));
    // The algorithm is overwritten, whatever the document gave.
    k.algorithm = "Ed25519";
    k.public_key = base::AsciiLower(base::TrimSpace(k.public_key));
  }
  return doc.keys;
}

base::Result<std::vector<PublishedKey>> PublishedKeyList() {
  return ParsePublishedKeyList(PublishedKeysDocument());
}

base::Result<std::vector<TrustedKey>> PublishedKeys() {
  auto list = PublishedKeyList();
  if (!list) return base::Fail(list.error());
  std::vector<TrustedKey> keys;
  keys.reserve(list->size());
  for (const auto& k : *list) {
    // Parsed once more from the stored text, which PublishedKeyList has already checked.
    auto pub = ParsePublicKey(k.public_key);
    if (!pub) return base::Fail(pub.error());
    keys.push_back(TrustedKey{k.key_id, *pub});
  }
  return keys;
}

base::Result<bool> VerifySig(const std::vector<TrustedKey>& keys, std::string_view what,
                             std::string_view key_id, std::string_view signature,
                             std::string_view message) {
  bool any = false;
  // This first pass only asks whether any key answers, so an unknown key id is reported even when
  // the signature is malformed.
  for (const auto& k : keys) any = any || k.Matches(key_id);
  if (!any) return base::Fail(UnknownKey(std::string(what), std::string(key_id)));
  auto sig = base::HexDecode(signature);
  // Ed25519 signatures are 64 bytes; a malformed one is a failed check, not an error.
  if (!sig || sig->size() != 64) return false;
  for (const auto& k : keys) {
    // With several keys answering for the id, any one that verifies is enough.
    if (k.Matches(key_id) && Ed25519Verify(k.Pub, *sig, message)) return true;
  }
  return false;
}

}  // namespace av::archive
