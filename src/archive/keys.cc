#include "archive/keys.h"

#include <fmt/format.h>

#include "archive/published_document.h"
#include "base/file.h"
#include "base/json_decode.h"
#include "base/text.h"

namespace archive {
namespace {

namespace json = base::json;

struct KeyDocument {
  std::vector<PublishedKey> keys;
};

constexpr json::Field<PublishedKey> kPublishedKeyFields[] = {
    json::TextField("key_id", &PublishedKey::key_id),
    json::TextField("algorithm", &PublishedKey::algorithm),
    json::TextField("public_key", &PublishedKey::public_key),
    json::TextField("from", &PublishedKey::from),
    json::TextField("until", &PublishedKey::until),
};

base::Status decodeKeys(json::Reader& r, KeyDocument& d) {
  return json::DecodeList<PublishedKey>(r, kPublishedKeyFields, d.keys);
}

constexpr json::Field<KeyDocument> kDocumentFields[] = {
    json::CustomField("keys", &decodeKeys),
};

}  // namespace

base::Result<std::string> ReadPublicKeyFile(const std::string& path) {
  auto text = base::ReadTrustedFile(path, kKeyFileLimit);
  if (!text) return std::unexpected(text.error());
  return std::string(base::TrimSpace(*text));
}

base::Result<std::vector<PublishedKey>> parsePublishedKeyList(std::string_view document) {
  KeyDocument doc;
  if (auto st = json::Decode<KeyDocument>(document, kDocumentFields, doc); !st) {
    return std::unexpected(st.error().Wrap("published keys"));
  }
  for (size_t i = 0; i < doc.keys.size(); i++) {
    PublishedKey& k = doc.keys[i];
    if (auto pub = ParsePublicKey(k.public_key); !pub) {
      return std::unexpected(pub.error().Wrap("published key " + base::Quote(k.key_id)));
    }
    if (k.key_id.empty()) return base::Fail(fmt::format("published key {} has no key_id", i));
    k.algorithm = "Ed25519";
    k.public_key = base::AsciiLower(base::TrimSpace(k.public_key));
  }
  return doc.keys;
}

base::Result<std::vector<PublishedKey>> PublishedKeyList() {
  return parsePublishedKeyList(publishedKeysDocument());
}

base::Result<std::vector<TrustedKey>> PublishedKeys() {
  auto list = PublishedKeyList();
  if (!list) return std::unexpected(list.error());
  std::vector<TrustedKey> keys;
  keys.reserve(list->size());
  for (const auto& k : *list) {
    // Parsed once more from the stored text, which PublishedKeyList has already checked.
    auto pub = ParsePublicKey(k.public_key);
    if (!pub) return std::unexpected(pub.error());
    keys.push_back(TrustedKey{k.key_id, *pub});
  }
  return keys;
}

}  // namespace archive
