// The whole offline verification of an export archive over arbitrary bytes: gzip, tar, the
// manifest, the attestations, the rows, against the seed archives' trusted key. The input
// is handed out in pieces whose size the last byte chooses, so the readers meet every
// buffer boundary.
#include <cstddef>
#include <cstdint>
#include <string>

#include "archive/string_source.h"
#include "archive/verify.h"
#include "archive_key.h"
#include "check.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t piece = size == 0 ? 1 : 1 + static_cast<uint8_t>(bytes.back()) * 64;
  av::archive_test::StringSource source(bytes, piece);
  auto report = av::archive::Verify(source, av::fuzz::SeedTrustedKeys());
  if (report) {
    // A verified archive holds the rows its manifest declares.
    av::fuzz::Check(report->Rows == report->Manifest.row_count,
                    "verified row count differs from the manifest");
    av::fuzz::Check(
        static_cast<int64_t>(report->Segments.size()) == report->Manifest.attestation_count,
        "verified attestation count differs from the manifest");
  }
  return 0;
}
