// make-archive: writes an audit export archive in the platform's format, for the demo,
// benchmarks and trying out the verifier by hand.
//
//   make-archive --out FILE [--segments 3,2] [--rows N --segment-rows M] [--first-seq N]
//                [--key-id ID] [--seed HEX | --key-name NAME] [--row-padding BYTES]
//                [--gzip-level N] [--nested-metadata] [--fault NAME]
//   make-archive --out FILE --series N [--skip K] [--link-fault NAME] [the options above]
//   make-archive --public-key [--seed HEX | --key-name NAME]
//   make-archive --list-faults
//
// The signing seed comes from --seed (64 hex digits) or is derived from --key-name; the
// same name always gives the same key, so the demo can print its public key.
//
// With --series N it writes N consecutive monthly exports of one workspace, FILE-1.tar.gz
// to FILE-N.tar.gz (FILE without a ".tar.gz" ending), each continuing the one before.
// --skip K leaves export K unwritten, so that the one after it does not follow on;
// --link-fault NAME breaks the link into the last export; --fault applies to the last too.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "cli/flags.h"
#include "support/archive_writer.h"

namespace {

int Usage(const std::string& why, const av::cli::FlagSet& flags) {
  std::fprintf(stderr, "make-archive: %s\n%s", why.c_str(), flags.Usage().c_str());
  return 2;
}

// A whole decimal number, or false.
bool ParseInt(const std::string& s, long long* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtoll(s.c_str(), &end, 10);
  return end != nullptr && *end == '\0';
}

// Writes one archive to `path`; false, with a message on standard error, on failure.
bool WriteTo(const av::testing_support::ArchivePlan& plan, const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::perror(("make-archive: " + path).c_str());
    return false;
  }
  std::string error;
  bool ok = av::testing_support::WriteArchive(plan, f, &error);
  if (std::fclose(f) != 0) ok = false;
  if (!ok) {
    std::fprintf(stderr, "make-archive: %s\n", error.empty() ? "write failed" : error.c_str());
  }
  return ok;
}

// The first day of the month `k` months after September 2026, as a manifest time.
std::string MonthStart(long long k) {
  long long month = 8 + k;  // months since January 2026, from 0
  return fmt::format("{:04d}-{:02d}-01T00:00:00Z", 2026 + month / 12, month % 12 + 1);
}

// Writes `count` consecutive monthly exports continuing `first`, to OUT-1.tar.gz and on.
int WriteSeries(av::testing_support::ArchivePlan first, const std::string& out, long long count,
                long long skip, const std::string& link_fault) {
  std::string stem = out;
  if (stem.ends_with(".tar.gz")) stem.resize(stem.size() - 7);
  const std::string fault = first.fault;
  first.fault.clear();
  av::testing_support::ArchivePlan plan = first;
  for (long long k = 1; k <= count; k++) {
    if (k > 1) {
      try {
        plan = av::testing_support::NextExport(plan, k == count ? link_fault : "");
      } catch (const std::exception& e) {
        std::fprintf(stderr, "make-archive: %s\n", e.what());
        return 1;
      }
    }
    std::string month = MonthStart(k - 1);
    plan.export_id = fmt::format("exp_{}{}_0001", month.substr(0, 4), month.substr(5, 2));
    plan.period_from = month;
    plan.period_to = MonthStart(k);
    plan.generated_at = MonthStart(k).replace(11, 2, "08");
    if (k == count) plan.fault = fault;
    if (k != skip && !WriteTo(plan, fmt::format("{}-{}.tar.gz", stem, k))) return 1;
    plan.fault.clear();
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using av::testing_support::ArchivePlan;
  using av::testing_support::SigningKey;
  std::string out, key_id, seed, key_name, fault, segments_arg, link_fault;
  std::string rows_arg, segment_rows_arg, first_seq_arg, padding_arg, level_arg;
  std::string series_arg, skip_arg;
  bool print_key = false, list_faults = false, nested = false;
  av::cli::FlagSet flags{"make-archive"};
  flags.Text("out", &out, "", "write the archive to this file (with --series: FILE-1.tar.gz ...)");
  flags.Text("segments", &segments_arg, "", "rows per attested segment, e.g. 3,2");
  flags.Number("rows", &rows_arg, "", "this many rows in all, cut into segments of --segment-rows");
  flags.Number("segment-rows", &segment_rows_arg, "100000", "rows per segment with --rows");
  flags.Number("first-seq", &first_seq_arg, "1", "sequence number of the first attestation");
  flags.Text("key-id", &key_id, "kid-demo-0001", "key id named by the manifest and statements");
  flags.Text("seed", &seed, "", "signing seed, 64 hex digits");
  flags.Text("key-name", &key_name, "audit-verify demo key",
             "derive the signing seed from this name (without --seed)");
  flags.Number("row-padding", &padding_arg, "0", "extra bytes of text in every row");
  flags.Number("gzip-level", &level_arg, "6", "gzip compression level");
  flags.Text("fault", &fault, "", "write the archive with this fault (see --list-faults)");
  flags.Number("series", &series_arg, "", "write this many consecutive monthly exports");
  flags.Number("skip", &skip_arg, "", "with --series: leave this export (from 1) unwritten");
  flags.Text("link-fault", &link_fault, "",
             "with --series: break the link into the last export (see --list-faults)");
  flags.Switch("nested-metadata", &nested, "rows with nested metadata objects");
  flags.Switch("public-key", &print_key, "print the signing key's public key and exit");
  flags.Switch("list-faults", &list_faults,
               "list the faults --fault and --link-fault take and exit");

  auto parsed = flags.Parse(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc));
  if (!parsed) return Usage(parsed.error().text(), flags);
  if (*parsed == av::cli::FlagSet::Outcome::kHelp) {
    std::fprintf(stderr, "%s", flags.Usage().c_str());
    return 0;
  }
  if (list_faults) {
    for (const auto* list : {&av::testing_support::Faults(), &av::testing_support::LinkFaults()}) {
      for (const auto& f : *list) {
        std::printf("%-34.*s %.*s\n", static_cast<int>(f.name.size()), f.name.data(),
                    static_cast<int>(f.description.size()), f.description.data());
      }
    }
    return 0;
  }
  long long rows = -1, segment_rows = 0, first_seq = 0, padding = 0, level = 0;
  long long series = 0, skip = 0;
  if (!rows_arg.empty() && !ParseInt(rows_arg, &rows)) return Usage("bad value for -rows", flags);
  if (!ParseInt(segment_rows_arg, &segment_rows) || segment_rows <= 0) {
    return Usage("bad value for -segment-rows", flags);
  }
  if (!ParseInt(first_seq_arg, &first_seq)) return Usage("bad value for -first-seq", flags);
  if (!ParseInt(padding_arg, &padding) || padding < 0) {
    return Usage("bad value for -row-padding", flags);
  }
  if (!ParseInt(level_arg, &level)) return Usage("bad value for -gzip-level", flags);
  if (!series_arg.empty() && (!ParseInt(series_arg, &series) || series <= 0)) {
    return Usage("bad value for -series", flags);
  }
  if (!skip_arg.empty() && (!ParseInt(skip_arg, &skip) || skip <= 0)) {
    return Usage("bad value for -skip", flags);
  }
  if (!av::testing_support::KnownLinkFault(link_fault)) {
    return Usage("unknown link fault " + link_fault + " (see -list-faults)", flags);
  }
  if ((skip > 0 || !link_fault.empty()) && series == 0) {
    return Usage("-skip and -link-fault need -series", flags);
  }

  SigningKey key;
  try {
    key = seed.empty() ? SigningKey::FromName(key_id, key_name)
                       : SigningKey::FromSeedHex(key_id, seed);
  } catch (const std::exception& e) {
    return Usage(e.what(), flags);
  }
  if (print_key) {
    std::printf("%s\n", key.PublicHex().c_str());
    return 0;
  }
  if (out.empty()) return Usage("-out is required", flags);
  if (!av::testing_support::KnownFault(fault)) {
    return Usage("unknown fault " + fault + " (see -list-faults)", flags);
  }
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
      std::string part = segments_arg.substr(
          start, comma == std::string::npos ? std::string::npos : comma - start);
      long long n;
      if (!ParseInt(part, &n) || n < 0) return Usage("-segments takes counts such as 3,2", flags);
      plan.segments.push_back(n);
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }

  if (series > 0) return WriteSeries(plan, out, series, skip, link_fault);
  return WriteTo(plan, out) ? 0 : 1;
}
