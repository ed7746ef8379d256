#include "jcs/canon_in_two.h"

#include <atomic>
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
                                 std::string& second, EarlySink* early, size_t early_block) {
  using base::json::internal::Drain;
  first.clear();
  second.clear();
  bool try_quick = true;
  bool head_taken = false;  // whether the sink holds anything of the head
  bool tail_taken = false;  // or of the tail
  if (from <= data.size()) {
    // The second thread finds the cut by a scan from the start, then does the tail; this one
    // does the head, which stops at the cut only if the text up to it is sound, so a cut the
    // scan misjudged is never used.
    constexpr size_t kUnscanned = std::string_view::npos - 1;
    std::atomic<size_t> cut{kUnscanned};
    // Set once the head stopped at the scan's cut and the sink has all of it: from then on
    // the tail's output follows it there.
    std::atomic<bool> head_in_sink{false};
    Drain tail_drain;
    if (early != nullptr) {
      tail_drain.at = early_block;
      tail_drain.take = [&](std::string_view bytes) {
        if (!head_in_sink.load(std::memory_order_acquire)) return Drain::Step::kHeld;
        tail_taken = true;
        return early->Take(bytes) ? Drain::Step::kTaken : Drain::Step::kFailed;
      };
    }
    bool tail_ok = false;
    std::thread worker;
    try {
      worker = std::thread([&] {
        const size_t at = FindTopLevelComma(data, from);
        cut.store(at, std::memory_order_release);
        cut.notify_one();
        tail_ok = at != std::string_view::npos &&
                  base::json::internal::QuickCanonicalizeTail(
                      data, at, second, early != nullptr ? &tail_drain : nullptr);
      });
    } catch (const std::system_error&) {
      // No second thread to be had: the text is done on this one.
    }
    if (worker.joinable()) {
      Drain head_drain;
      if (early != nullptr) {
        head_drain.at = early_block;
        head_drain.take = [&](std::string_view bytes) {
          head_taken = true;
          return early->Take(bytes) ? Drain::Step::kTaken : Drain::Step::kFailed;
        };
      }
      const size_t head_cut = base::json::internal::QuickCanonicalizeHead(
          data, from, first, early != nullptr ? &head_drain : nullptr);
      cut.wait(kUnscanned, std::memory_order_acquire);
      const bool joined =
          head_cut != std::string_view::npos && head_cut == cut.load(std::memory_order_acquire);
      if (joined && early != nullptr) {
        head_taken = true;  // a take that fails may still have kept part of the bytes
        if (early->Take(first)) {
          first.clear();
          head_in_sink.store(true, std::memory_order_release);
        }
      }
      worker.join();
      if (joined) {
        if (tail_ok && (early == nullptr || head_in_sink.load(std::memory_order_relaxed))) {
          return base::Ok();
        }
        // The tail is the whole text's own continuation from the cut: where it left the quick
        // path, so would the whole text. (A tail whose sink failed is sent the same way,
        // which costs time but gives the same bytes.)
        try_quick = tail_ok;
      }
    }
    std::string().swap(second);
  }
  // The one-thread result is whole in `first`: what the sink took goes.
  if ((head_taken || tail_taken) && !early->Discard()) {
    first.clear();
    return base::Fail("cannot take back the output written so far");
  }
  auto st = OneThread(data, try_quick, first);
  if (!st) first.clear();
  return st;
}

}  // namespace internal

base::Status CanonicalizeInTwo(std::string_view data, std::string& first, std::string& second,
                               EarlySink* early) {
  // The tail's thread first scans up to the cut, so the head gets a little more than half.
  const size_t from = data.size() < kCutAtLeast ? std::string_view::npos : data.size() / 16 * 9;
  return internal::CanonicalizeCutFrom(data, from, first, second, early);
}

}  // namespace av::jcs
