// Counts the allocations a chain walk makes per row: after the first rows have sized its
// buffers, a walk over current rows allocates nothing, neither in this program's code nor
// inside the crypto library.
#include <openssl/crypto.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audit/verifier.h"
#include "support/audit_seed.h"

namespace {

// Allocations made on a thread while counting is on for it.
thread_local bool counting = false;
thread_local long allocations = 0;

void* Counted(std::size_t n) {
  if (counting) allocations++;
  return std::malloc(n == 0 ? 1 : n);
}

void* CryptoMalloc(size_t n, const char*, int) { return Counted(n); }
void* CryptoRealloc(void* p, size_t n, const char*, int) {
  if (counting) allocations++;
  return std::realloc(p, n);
}
void CryptoFree(void* p, const char*, int) { std::free(p); }

// The crypto library takes an allocator only before its first allocation, so it is set while
// this program starts.
const bool crypto_hooked = CRYPTO_set_mem_functions(CryptoMalloc, CryptoRealloc, CryptoFree) == 1;

}  // namespace

// The replacements allocate with malloc and release with free, which the compiler cannot
// see when it matches news with deletes.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  void* p = Counted(n);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return Counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return Counted(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace av::audit {
namespace {

TEST(RowAllocationsTest, AWalkOverCurrentRowsAllocatesNothingPerRow) {
  ASSERT_TRUE(crypto_hooked) << "the crypto library allocated before this test could count";
  constexpr std::string_view kMaster = "0123456789abcdef0123456789abcdef";
  testing_support::SeedSigner signer(kMaster);
  for (const std::string workspace : {"", "w-a"}) {
    SCOPED_TRACE("workspace \"" + workspace + "\"");
    // Rows of several shapes: with and without before_state, entity_id and error, offsets,
    // escapes, unsorted members and numbers to rewrite.
    testing_support::ChainWriter writer(std::string(kMaster), workspace, 1741946400000000);
    for (int i = 0; i < 300; i++) writer.Current(fmt::format("row-{:04d}", i));
    std::vector<Row> rows;
    for (const auto& s : writer.rows()) rows.push_back(testing_support::AsRow(s));

    const Chain chain{workspace.empty() ? 0 : 1, workspace};
    ChainWalk walk(signer, chain);
    constexpr size_t kWarm = 20;  // rows that may size the buffers
    for (size_t i = 0; i < rows.size(); i++) {
      counting = i >= kWarm;
      base::Status st = walk.Step(rows[i]);
      counting = false;
      ASSERT_TRUE(st.has_value()) << st.error().text();
    }
    EXPECT_EQ(allocations, 0) << "allocations over " << rows.size() - kWarm << " rows";
    EXPECT_EQ(walk.report().VerifiedRows, 300);
    allocations = 0;
  }
}

}  // namespace
}  // namespace av::audit
