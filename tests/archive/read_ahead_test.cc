// The threaded reading of the rows entry, held against the single-threaded reference: the
// read-ahead stage on its own, and whole verifications of faulty and randomly damaged
// archives, which must end with the same outcome either way.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "archive/errors.h"
#include "archive/read_ahead.h"
#include "archive/verify.h"
#include "string_source.h"
#include "support/archive_writer.h"

namespace av {
namespace {

using archive_test::StringSource;
using testing_support::ArchivePlan;

// Gives the bytes of a string in pieces, then fails with "broken pipe" once `fail_at` bytes
// have been handed out (never when fail_at is beyond the end).
class FailingSource : public archive::ByteSource {
 public:
  FailingSource(std::string data, size_t piece, size_t fail_at)
      : inner_(std::move(data), piece), fail_at_(fail_at) {}
  base::Result<size_t> Read(char* buf, size_t n) override {
    if (inner_.position() >= fail_at_) return base::Fail("broken pipe");
    return inner_.Read(buf, std::min(n, fail_at_ - inner_.position()));
  }

 private:
  StringSource inner_;
  size_t fail_at_;
};

// Every Read result as text: the bytes, then "<end>" or "<error: ...>".
std::string Drain(archive::ByteSource& src, size_t n) {
  std::string out;
  std::vector<char> buf(n);
  for (;;) {
    auto got = src.Read(buf.data(), n);
    if (!got) return out + "<error: " + got.error().text() + ">";
    if (*got == 0) return out + "<end>";
    out.append(buf.data(), *got);
  }
}

TEST(ReadAhead, HandsOutWhatTheSourceGave) {
  std::string data;
  for (int i = 0; i < 20000; i++) data += std::to_string(i * 7919) + ",";
  for (size_t fail_at : {size_t{0}, size_t{5}, data.size() / 2, data.size(), data.size() + 1}) {
    for (size_t piece : {size_t{1000}, size_t{1} << 20}) {
      FailingSource direct(data, piece, fail_at);
      FailingSource source(data, piece, fail_at);
      const std::string want = Drain(direct, 4096);
      archive::ReadAhead ahead(source, 4096, 3);
      // Smaller reads than the thread's, so one queued result is handed out in several.
      EXPECT_EQ(Drain(ahead, 1000), want) << "fail at " << fail_at << ", piece " << piece;
      ahead.Finish();
    }
  }
}

TEST(ReadAhead, StopsWhenTheReaderLeavesEarly) {
  std::string data(1 << 20, 'r');
  StringSource source(data, 100);
  {
    archive::ReadAhead ahead(source, 1024, 2);
    char buf[10];
    ASSERT_EQ(*ahead.Read(buf, sizeof buf), 10u);
  }  // the thread waits on a full queue here and must still end
  EXPECT_LT(source.position(), data.size());
}

archive::TrustedKey Trusted(const ArchivePlan& plan) {
  return archive::TrustedKey{plan.manifest_key.key_id,
                             *archive::ParsePublicKey(plan.manifest_key.PublicHex())};
}

// The outcome of a verification, in every detail a caller can see.
std::string Outcome(const base::Result<archive::Report>& r) {
  if (!r) {
    return "error: " + r.error().text() +
           (r.error().Is(archive::kDoesNotVerify) ? " [does not verify]" : "") +
           (r.error().Is(archive::kUnknownKey) ? " [unknown key]" : "");
  }
  std::string out = "rows " + std::to_string(r->Rows) + ", first prev " + r->FirstPrevHash +
                    ", dev " + std::to_string(r->DevKey) + ", segments";
  // fmt::format rather than "text" + std::to_string(...): GCC 12 at -O3 reports a false
  // overlap (-Wrestrict) for that operator+.
  for (const auto& s : r->Segments) out += fmt::format(" {}:{}", s.Seq, s.Rows);
  return out;
}

// The outcomes of the threaded and the reference verification of `bytes`.
std::pair<std::string, std::string> BothWays(const std::string& bytes, const ArchivePlan& plan) {
  StringSource threaded_src(bytes, 999);
  StringSource reference_src(bytes, 999);
  const std::vector<archive::TrustedKey> keys = {Trusted(plan)};
  return {Outcome(archive::Verify(threaded_src, keys)),
          Outcome(archive::Verify(reference_src, keys, archive::VerifyOptions{.reference = true}))};
}

// Rows enough for the rows entry to span many reads of the thread.
ArchivePlan LargePlan() {
  ArchivePlan plan;
  plan.segments = {700, 900, 400};
  plan.nested_metadata = true;
  return plan;
}

TEST(ThreadedVerify, EveryWriterFaultEndsAsInTheReference) {
  for (const auto& f : testing_support::Faults()) {
    ArchivePlan plan = LargePlan();
    plan.fault = std::string(f.name);
    const auto [threaded, reference] = BothWays(testing_support::ArchiveBytes(plan), plan);
    EXPECT_EQ(threaded, reference) << f.name;
  }
  const ArchivePlan sound = LargePlan();
  const auto [threaded, reference] = BothWays(testing_support::ArchiveBytes(sound), sound);
  EXPECT_EQ(threaded, reference);
  EXPECT_EQ(reference.substr(0, 10), "rows 2000,");
}

std::string GunzipAll(const std::string& gz) {
  z_stream z{};
  inflateInit2(&z, 16 + MAX_WBITS);
  std::string out;
  char buf[65536];
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    out.append(buf, sizeof buf - z.avail_out);
  }
  inflateEnd(&z);
  return out;
}

std::string GzipAll(const std::string& data) {
  z_stream z{};
  deflateInit2(&z, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Damage of three kinds at random places: bytes of the compressed file changed, the file
// cut short, and bytes of the tar stream changed before it is compressed again (which
// reaches the row checks).
TEST(ThreadedVerify, RandomDamageEndsAsInTheReference) {
  const ArchivePlan plan = LargePlan();
  const std::string gz = testing_support::ArchiveBytes(plan);
  const std::string tar = GunzipAll(gz);
  ASSERT_GT(tar.size(), 500000u);
  std::mt19937_64 rng(20261216);
  int verified = 0;
  for (int i = 0; i < 120; i++) {
    std::string damaged;
    std::string what;
    switch (i % 3) {
      case 0: {
        damaged = gz;
        const size_t at = rng() % damaged.size();
        damaged[at] = static_cast<char>(damaged[at] ^ (1 + rng() % 255));
        what = "compressed byte " + std::to_string(at);
        break;
      }
      case 1: {
        const size_t at = rng() % gz.size();
        damaged = gz.substr(0, at);
        what = "cut at " + std::to_string(at);
        break;
      }
      default: {
        std::string t = tar;
        const size_t at = rng() % t.size();
        t[at] = static_cast<char>(t[at] ^ (1 + rng() % 255));
        damaged = GzipAll(t);
        what = "tar byte " + std::to_string(at);
        break;
      }
    }
    const auto [threaded, reference] = BothWays(damaged, plan);
    EXPECT_EQ(threaded, reference) << what;
    if (!reference.starts_with("error: ")) verified++;
  }
  // Changes to tar padding can leave an archive that still verifies, but most damage shows.
  EXPECT_LT(verified, 30);
}

}  // namespace
}  // namespace av
