// Structure-aware archive verification: the input holds the four entries' contents, and
// the target writes the tar and the gzip stream around them itself, so that mutations land
// in the manifest, the attestations and the rows instead of dying in the gzip check.
//
// Input: one flags byte, then manifest.json, attestations.jsonl, README.md and rows.jsonl,
// separated by kSeparator. Flags:
//   bit 0: when the manifest decodes, replace its file digests by those of the other three
//          entries and sign it again with the seed key, so mutations reach past the
//          manifest checks;
//   bits 1-2: the size of the pieces the archive is read in (1, 7, 512 or all at once);
//   bit 3: gzip without compression.
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <utility>

#include "archive/records.h"
#include "archive/string_source.h"
#include "archive/verify.h"
#include "archive_key.h"
#include "base/canonical_json.h"
#include "base/json.h"
#include "base/sha256.h"
#include "check.h"

namespace {

constexpr std::string_view kSeparator = "\n\x1e\x1e\n";

// Appends one ustar entry of a regular file.
void AppendTarEntry(std::string& tar, std::string_view name, std::string_view content) {
  char h[512] = {};
  std::memcpy(h, name.data(), std::min<size_t>(name.size(), 100));
  std::snprintf(h + 100, 8, "%07o", 0644);
  std::snprintf(h + 108, 8, "%07o", 0);
  std::snprintf(h + 116, 8, "%07o", 0);
  std::snprintf(h + 124, 12, "%011llo", static_cast<unsigned long long>(content.size()));
  std::snprintf(h + 136, 12, "%011o", 0);
  h[156] = '0';
  std::memcpy(h + 257, "ustar", 6);
  std::memcpy(h + 263, "00", 2);
  std::memset(h + 148, ' ', 8);
  unsigned sum = 0;
  for (unsigned char c : h) sum += c;
  std::snprintf(h + 148, 8, "%06o", sum);
  tar.append(h, sizeof h);
  tar.append(content);
  tar.append((512 - content.size() % 512) % 512, '\0');
}

// The gzip stream of `data`.
std::string Gzip(const std::string& data, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) std::abort();
  std::string out(deflateBound(&z, data.size()) + 32, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) std::abort();
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

void AppendMember(std::string& out, std::string_view name, std::string_view json) {
  if (out.size() > 1) out.push_back(',');
  av::base::json::AppendString(out, name);
  out.push_back(':');
  out.append(json);
}

std::string StringToJSON(std::string_view s) {
  std::string out;
  av::base::json::AppendString(out, s);
  return out;
}

// The manifest `m` as canonical JSON, as the exporter writes it.
std::string ManifestText(const av::archive::Manifest& m) {
  std::string out = "{";
  AppendMember(out, "format", StringToJSON(m.format));
  AppendMember(out, "export_id", StringToJSON(m.export_id));
  AppendMember(out, "workspace_id", StringToJSON(m.workspace_id));
  AppendMember(out, "data_plane", StringToJSON(m.data_plane));
  AppendMember(out, "period_from", StringToJSON(m.period_from));
  AppendMember(out, "period_to", StringToJSON(m.period_to));
  AppendMember(out, "generated_at", StringToJSON(m.generated_at));
  AppendMember(out, "first_seq", std::to_string(m.first_seq));
  AppendMember(out, "prev_signature", StringToJSON(m.prev_signature));
  AppendMember(out, "row_count", std::to_string(m.row_count));
  AppendMember(out, "attestation_count", std::to_string(m.attestation_count));
  std::string files = "null";
  if (m.files) {
    files = "{";
    for (const auto& [name, d] : *m.files) {
      AppendMember(
          files, name,
          "{\"bytes\":" + std::to_string(d.bytes) + ",\"sha256\":" + StringToJSON(d.sha256) + "}");
    }
    files += "}";
  }
  AppendMember(out, "files", files);
  AppendMember(out, "key_id", StringToJSON(m.key_id));
  AppendMember(out, "signature", StringToJSON(m.signature));
  out += "}";
  auto canon = av::base::json::Canonicalize(out);
  return canon ? *canon : out;
}

// The manifest with its file digests set to the entries' and signed again with the seed
// key; `manifest` unchanged when it does not decode or cannot be signed.
std::string Resign(std::string_view manifest, std::string_view attestations,
                   std::string_view readme, std::string_view rows) {
  av::archive::Manifest m;
  if (!av::archive::DecodeManifest(manifest, m)) return std::string(manifest);
  m.files.emplace();
  for (auto [name, content] :
       {std::pair{av::archive::kAttestationsName, attestations},
        std::pair{av::archive::kReadmeName, readme}, std::pair{av::archive::kRowsName, rows}}) {
    auto hex = av::base::Sha256Hex(content);
    if (!hex) return std::string(manifest);
    (*m.files)[std::string(name)] =
        av::archive::FileDigest{static_cast<int64_t>(content.size()), *hex};
  }
  auto signing = av::archive::ManifestSigningBytes(m);
  if (!signing) return std::string(manifest);
  m.signature = av::fuzz::SeedSigningKey().SignHex(*signing);
  return ManifestText(m);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  uint8_t flags = data[0];
  std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
  auto parts = av::fuzz::Split(body, kSeparator, 4);
  parts.resize(4);
  std::string_view attestations = parts[1], readme = parts[2], rows = parts[3];
  std::string manifest(parts[0]);
  if (flags & 1) manifest = Resign(manifest, attestations, readme, rows);

  std::string tar;
  AppendTarEntry(tar, av::archive::kManifestName, manifest);
  AppendTarEntry(tar, av::archive::kAttestationsName, attestations);
  AppendTarEntry(tar, av::archive::kReadmeName, readme);
  AppendTarEntry(tar, av::archive::kRowsName, rows);
  tar.append(1024, '\0');

  static constexpr size_t kPieces[] = {1, 7, 512, size_t{1} << 30};
  av::archive_test::StringSource source(Gzip(tar, (flags & 8) ? 0 : 6), kPieces[(flags >> 1) & 3]);
  auto report = av::archive::Verify(source, av::fuzz::SeedTrustedKeys());
  if (report) {
    size_t lines = 0;
    for (char c : rows) lines += c == '\n';
    av::fuzz::Check(report->Rows == static_cast<int64_t>(lines),
                    "verified row count differs from rows.jsonl");
    av::fuzz::Check(report->Rows == report->Manifest.row_count,
                    "verified row count differs from the manifest");
  }
  return 0;
}
