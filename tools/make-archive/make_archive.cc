// make-archive: writes an audit export archive in the platform's format, for the demo,
// benchmarks and trying out the verifier by hand.
//
//   make-archive --out FILE [--segments 3,2] [--rows N --segment-rows M] [--first-seq N]
//                [--key-id ID] [--seed HEX | --key-name NAME] [--row-padding BYTES]
//                [--gzip-level N] [--nested-metadata] [--fault NAME]
//   make-archive --public-key [--seed HEX | --key-name NAME]
//   make-archive --list-faults
//
// The signing seed comes from --seed (64 hex digits) or is derived from --key-name; the
// same name always gives the same key, so the demo can print its public key.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "support/archive_writer.h"

namespace {

int Usage(const char* why) {
  std::fprintf(stderr, "make-archive: %s\n", why);
  std::fprintf(stderr,
               "usage: make-archive --out FILE [--segments 3,2 | --rows N [--segment-rows M]]\n"
               "         [--first-seq N] [--key-id ID] [--seed HEX | --key-name NAME]\n"
               "         [--row-padding BYTES] [--gzip-level N] [--nested-metadata] [--fault NAME]\n"
               "       make-archive --public-key [--seed HEX | --key-name NAME]\n"
               "       make-archive --list-faults\n");
  return 2;
}

bool ParseInt(const std::string& s, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtoll(s.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

}  // namespace

int main(int argc, char** argv) {
  using testing_support::ArchivePlan;
  using testing_support::SigningKey;
  std::string out, key_id = "kid-demo-0001", seed, key_name = "audit-verify demo key", fault;
  std::string segments_arg;
  long long rows = -1, segment_rows = 100000, first_seq = 1, padding = 0, level = 6;
  bool print_key = false, nested = false;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](std::string* dst) {
      if (i + 1 >= argc) return false;
      *dst = argv[++i];
      return true;
    };
    auto number = [&](long long* dst) {
      std::string v;
      return value(&v) && ParseInt(v, dst);
    };
    bool ok = true;
    if (a == "--out") ok = value(&out);
    else if (a == "--segments") ok = value(&segments_arg);
    else if (a == "--rows") ok = number(&rows);
    else if (a == "--segment-rows") ok = number(&segment_rows) && segment_rows > 0;
    else if (a == "--first-seq") ok = number(&first_seq);
    else if (a == "--key-id") ok = value(&key_id);
    else if (a == "--seed") ok = value(&seed);
    else if (a == "--key-name") ok = value(&key_name);
    else if (a == "--nested-metadata") nested = true;
    else if (a == "--row-padding") ok = number(&padding) && padding >= 0;
    else if (a == "--gzip-level") ok = number(&level);
    else if (a == "--fault") ok = value(&fault);
    else if (a == "--public-key") print_key = true;
    else if (a == "--list-faults") {
      for (const auto& f : testing_support::Faults()) {
        std::printf("%-34.*s %.*s\n", static_cast<int>(f.name.size()), f.name.data(),
                    static_cast<int>(f.description.size()), f.description.data());
      }
      return 0;
    } else {
      return Usage(("unknown option " + a).c_str());
    }
    if (!ok) return Usage(("bad or missing value for " + a).c_str());
  }

  SigningKey key;
  try {
    key = seed.empty() ? SigningKey::FromName(key_id, key_name) : SigningKey::FromSeedHex(key_id, seed);
  } catch (const std::exception& e) {
    return Usage(e.what());
  }
  if (print_key) {
    std::printf("%s\n", key.PublicHex().c_str());
    return 0;
  }
  if (out.empty()) return Usage("--out is required");
  if (!testing_support::KnownFault(fault)) return Usage(("unknown fault " + fault + " (see --list-faults)").c_str());

  ArchivePlan plan;
  plan.manifest_key = key;
  plan.statement_key = key;
  plan.first_seq = first_seq;
  plan.row_padding = static_cast<size_t>(padding);
  plan.nested_metadata = nested;
  plan.gzip_level = static_cast<int>(level);
  plan.fault = fault;
  if (rows >= 0) {
    plan.segments.clear();
    for (long long left = rows; left > 0; left -= segment_rows) {
      plan.segments.push_back(left < segment_rows ? left : segment_rows);
    }
  } else if (!segments_arg.empty()) {
    plan.segments.clear();
    size_t start = 0;
    while (start <= segments_arg.size()) {
      size_t comma = segments_arg.find(',', start);
      std::string part = segments_arg.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      long long n;
      if (!ParseInt(part, &n) || n < 0) return Usage("--segments takes counts such as 3,2");
      plan.segments.push_back(n);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }

  std::FILE* f = std::fopen(out.c_str(), "wb");
  if (f == nullptr) {
    std::perror(("make-archive: " + out).c_str());
    return 1;
  }
  std::string error;
  bool ok = testing_support::WriteArchive(plan, f, &error);
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "make-archive: %s\n", error.empty() ? "write failed" : error.c_str());
    return 1;
  }
  return 0;
}
