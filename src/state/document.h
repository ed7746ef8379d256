// The trusted state: what earlier runs proved of each chain (its length and its last row),
// so that a later run can demand that every chain has only grown since. A hash chain alone
// cannot show that rows were cut from its end or that a whole chain was deleted.
#ifndef AUDIT_VERIFY_STATE_DOCUMENT_H_
#define AUDIT_VERIFY_STATE_DOCUMENT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "audit/chain.h"
#include "base/error.h"

namespace av::state {

// The version of the document's layout this verifier writes. It also reads version 1, whose
// entries lack everything after VerifiedAt (they read as empty and zero).
inline constexpr int64_t kFormatVersion = 2;

// What a run that verified one chain saw of it.
struct Entry {
  std::string Plane;       // the data plane: "live" or "sandbox"
  audit::Chain Chain;      // the pre-tenancy chain, or a workspace chain
  int64_t Rows = 0;        // the chain's length
  std::string LastID;      // id of its last row; empty when Rows is 0
  std::string LastHash;    // hash of its last row; empty when Rows is 0
  std::string VerifiedAt;  // when the run verified it, as audit::FormatTime writes times
  // The last row's created_at as audit::FormatTime writes it; empty when Rows is 0, when
  // recorded by version 1, or for a time audit::ParseTime does not read.
  std::string HeadCreatedAt;
  // When a run last read the chain from its first row; empty when never recorded.
  std::string FullReadAt;
  // The pre-tenancy chain's walk at its last row (zero and empty for a workspace chain): the
  // legacy rows, the checkpoint met (its time empty exactly when its id is) and the seal met.
  int64_t LegacyRows = 0;
  std::string CheckpointID;
  std::string CheckpointAt;
  std::string SealID;
};

// The whole state.
struct Document {
  std::string Verifier;       // the program and version that wrote it, e.g. "audit-verify 0.3.2"
  std::string WrittenAt;      // when it was written, as audit::FormatTime writes times
  std::vector<Entry> Chains;  // at most one per plane and chain, in the order Put keeps

  // The entry of `chain` in `plane`, or null.
  const Entry* Find(std::string_view plane, const audit::Chain& chain) const;

  // Adds `e`, replacing the entry of the same plane and chain. Entries stay ordered by plane,
  // epoch and workspace (bytes), so equal states are equal documents.
  void Put(Entry e);

  // Removes every entry of `plane`.
  void DropPlane(std::string_view plane);
};

// The document as one JSON text in canonical form. Fails only when the canonical form cannot
// be made, which a document of valid texts never causes.
base::Result<std::string> Encode(const Document& doc);

// Reads a document strictly: one JSON object with exactly the members Encode writes (those of
// version 1 for a version 1 document), each of its type, format_version first checked to be 1
// or kFormatVersion; at most one entry per plane and chain. Fails with "not JSON: " and the
// reader's error, "format version N, this verifier reads versions 1 and 2", or "not a state
// document: " and what is wrong with which member.
base::Result<Document> Decode(std::string_view text);

}  // namespace av::state

#endif  // AUDIT_VERIFY_STATE_DOCUMENT_H_
