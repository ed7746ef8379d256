// Holds a run's chain walks to the recorded state (each chain may only have grown since the
// last verification) and gathers the state to record once the run has verified everything.
#ifndef AUDIT_VERIFY_STATE_CHECK_H_
#define AUDIT_VERIFY_STATE_CHECK_H_

#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "audit/watcher.h"
#include "state/document.h"

namespace av::state {

class ChainCheck;

// The watcher of one run over one data plane. A breach of the recorded state is an error
// carrying an audit::ChainError detail (a verification failure), whose text names the chain
// and gives the time of the verification that recorded it:
//   "C: chain is shorter than at the last verification (T): N rows then, M now"
//   "C: recorded with N rows at the last verification (T), now missing"
//   "C: row R at index I no longer has the hash recorded at the last verification (T)"
//   "C: the row at index I is R, not S as recorded at the last verification (T)"
// Recorded chains of other planes, and of chains the run does not walk, are not looked at. A
// sealed chain needs no check of its own: nothing may follow its seal, so a chain that holds
// at least the recorded rows, with the recorded seal row last among them, holds exactly those.
class RunCheck : public audit::RunWatcher {
 public:
  // A check of a run over `plane` ("live" or "sandbox") against `recorded`, which must
  // outlive it.
  RunCheck(const Document& recorded, std::string plane);
  ~RunCheck() override;

  // The watcher for `chain`'s walk, owned by this check. Safe to call from several threads.
  audit::ChainWatcher* Watch(const audit::Chain& chain) override;

  // Fails when a recorded workspace chain of the plane that had rows is not among
  // `workspaces`. Also marks the run as one over every chain of the plane.
  base::Status Listed(std::span<const std::string> workspaces) override;

  // One chain the run verified to its end: what the state recorded of it (null when it
  // recorded nothing), what the run saw (VerifiedAt and FullReadAt empty), and whether the
  // run took it up at its trusted head rather than reading it from its first row.
  struct Head {
    const Entry* recorded;
    Entry seen;
    bool continued = false;
  };

  // The chains the run verified to their end, in the order the state file keeps them.
  std::vector<Head> Verified() const;

  // The state after a run that verified everything it was asked: the recorded one, with the
  // entry of every chain this run verified replaced by what it saw at `now` (read in full at
  // `now`, or for a continued chain when it was last read in full); after a run over every
  // chain, no other entry of the plane remains. `verifier` names this program.
  Document Updated(const std::string& now, const std::string& verifier) const;

 private:
  const Document& recorded_;
  const std::string plane_;
  bool listed_ = false;
  std::mutex mu_;
  std::vector<std::unique_ptr<ChainCheck>> chains_;
};

}  // namespace av::state

#endif  // AUDIT_VERIFY_STATE_CHECK_H_
