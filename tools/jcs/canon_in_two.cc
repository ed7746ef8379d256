#include "jcs/canon_in_two.h"

#include <system_error>
#include <thread>

#include "base/canonical_json.h"
#include "base/quick_canonical.h"
#include "jcs/array_scan.h"

namespace av::jcs {
namespace {

// Below this size a second thread costs more than it saves.
constexpr size_t kCutAtLeast = 1 << 20;

// The text on one thread: the quick path into `out`'s own storage (unless the text is known
// to leave it), else the general path, whose result replaces it (the quick path's partial
// output is released first).
base::Status OneThread(std::string_view data, bool try_quick, std::string& out) {
  out.clear();
  if (try_quick && base::json::internal::QuickCanonicalize(data, out)) return base::Ok();
  std::string().swap(out);
  auto canon = base::json::internal::GeneralCanonicalize(data);
  if (!canon) return base::Fail(canon.error());
  out = std::move(*canon);
  return base::Ok();
}

}  // namespace

namespace internal {

base::Status CanonicalizeCutFrom(std::string_view data, size_t from, std::string& first,
                                 std::string& second) {
  first.clear();
  second.clear();
  bool try_quick = true;
  if (from <= data.size()) {
    // The second thread finds the cut by a scan from the start, then does the tail; this one
    // does the head, which stops at the cut only if the text up to it is sound, so a cut the
    // scan misjudged is never used.
    size_t cut = std::string_view::npos;
    bool tail_ok = false;
    std::thread worker;
    try {
      worker = std::thread([&] {
        cut = FindTopLevelComma(data, from);
        tail_ok = cut != std::string_view::npos &&
                  base::json::internal::QuickCanonicalizeTail(data, cut, second);
      });
    } catch (const std::system_error&) {
      // No second thread to be had: the text is done on this one.
    }
    if (worker.joinable()) {
      const size_t head_cut = base::json::internal::QuickCanonicalizeHead(data, from, first);
      worker.join();
      if (head_cut == cut && cut != std::string_view::npos) {
        if (tail_ok) return base::Ok();
        // The tail is the whole text's own continuation from the cut: where it leaves the
        // quick path, so would the whole text.
        try_quick = false;
      }
    }
    std::string().swap(second);
  }
  auto st = OneThread(data, try_quick, first);
  if (!st) first.clear();
  return st;
}

}  // namespace internal

base::Status CanonicalizeInTwo(std::string_view data, std::string& first, std::string& second) {
  // The tail's thread first scans up to the cut, so the head gets a little more than half.
  const size_t from = data.size() < kCutAtLeast ? std::string_view::npos : data.size() / 16 * 9;
  return internal::CanonicalizeCutFrom(data, from, first, second);
}

}  // namespace av::jcs
