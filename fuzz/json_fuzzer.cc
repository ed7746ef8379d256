// The JSON reader, the document tree, the record decoders and the canonicaliser over
// arbitrary bytes. Besides "no crash", it holds the canonicaliser against itself:
//   - IsCanonical(x) exactly when Canonicalize(x) succeeds and returns x;
//   - Canonicalize is idempotent, and its output is canonical;
//   - the quick path, when it takes an input, writes what the general path writes;
//   - AppendCanonical appends Canonicalize's output and leaves `out` alone on failure;
//   - the two-thread canonicaliser, cut from the middle, gives Canonicalize's result or error;
// and the readers against each other: the token reader, Valid, Check, Parse, Canonicalize
// and the record decoders accept exactly the same texts (a decoder may refuse more, never
// less), and the one-pass row line check equals the canonical check and the decoder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/records.h"
#include "base/canonical_check.h"
#include "base/canonical_json.h"
#include "base/json.h"
#include "base/json_value.h"
#include "base/quick_canonical.h"
#include "check.h"
#include "jcs/canon_in_two.h"

namespace {

// Reads every token of `text`; true when it is exactly one value (the reader reached kEOF
// after it and Finish agrees).
bool ReadAll(std::string_view text) {
  av::base::json::Reader reader(text);
  bool any = false;
  for (;;) {
    auto token = reader.Next();
    if (!token) {
      if (!token.error().Is(av::base::json::kEOF)) return false;
      return any && reader.Finish().has_value();
    }
    any = true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using av::fuzz::Check;
  std::string_view x(reinterpret_cast<const char*>(data), size);

  bool valid = av::base::json::Valid(x);
  Check(valid == av::base::json::Check(x).has_value(), "Valid and Check disagree");
  Check(valid == ReadAll(x), "Valid and the token reader disagree");
  {
    av::base::json::Reader reader(x);
    bool skipped = reader.Skip().has_value() && reader.Finish().has_value();
    Check(valid == skipped, "Valid and Reader::Skip disagree");
  }
  {
    av::base::json::Reader reader(x);
    auto raw = reader.Raw();
    if (valid) {
      Check(raw.has_value() && av::base::json::Valid(*raw), "Raw of a valid text is not valid");
    }
  }
  Check(valid == av::base::json::Parse(x).has_value(), "Valid and Parse disagree");

  auto canon = av::base::json::Canonicalize(x);
  if (canon) Check(valid, "Canonicalize accepted an invalid text");
  Check(av::base::json::IsCanonical(x) == (canon && *canon == x),
        "IsCanonical disagrees with Canonicalize");
  if (canon) {
    auto again = av::base::json::Canonicalize(*canon);
    Check(again && *again == *canon, "Canonicalize is not idempotent");
    Check(av::base::json::IsCanonical(*canon), "the canonical form is not canonical");
  }

  std::string quick;
  if (av::base::json::internal::QuickCanonicalize(x, quick)) {
    auto general = av::base::json::internal::GeneralCanonicalize(x);
    Check(general && *general == quick, "the quick and general paths disagree");
  }
  auto general = av::base::json::internal::GeneralCanonicalize(x);
  Check(general.has_value() == canon.has_value() && (!canon || *general == *canon),
        "Canonicalize and the general path disagree");

  std::string out = "prefix";
  auto st = av::base::json::AppendCanonical(out, x);
  Check(st.has_value() == canon.has_value(), "AppendCanonical and Canonicalize disagree");
  Check(out == (canon ? "prefix" + *canon : std::string("prefix")),
        "AppendCanonical wrote the wrong text");

  std::string first;
  std::string second;
  auto two = av::jcs::internal::CanonicalizeCutFrom(x, x.size() / 2, first, second);
  Check(two.has_value() == canon.has_value() &&
            (canon ? first + second == *canon : two.error().text() == canon.error().text()),
        "the two-thread canonicaliser and Canonicalize disagree");

  // The lenient decoders check syntax while they read.
  av::archive::RowLine row;
  auto row_decoded = av::archive::DecodeRowLine(x, row);
  if (row_decoded) Check(valid, "decodeRowLine accepted an invalid text");
  // The one-pass row line check equals IsCanonical followed by DecodeRowLine.
  av::archive::RowLine one_pass_row;
  auto one_pass = av::archive::CheckRowLine(x, one_pass_row);
  if (!av::base::json::IsCanonical(x)) {
    Check(one_pass.has_value() && !*one_pass, "checkRowLine took a text that is not canonical");
  } else if (!row_decoded) {
    Check(!one_pass.has_value() && one_pass.error().text() == row_decoded.error().text(),
          "checkRowLine and decodeRowLine fail differently");
  } else {
    Check(one_pass.has_value() && *one_pass && one_pass_row.id == row.id &&
              one_pass_row.prev_hash == row.prev_hash && one_pass_row.hash == row.hash,
          "checkRowLine and decodeRowLine decode differently");
  }
  av::archive::Statement statement;
  if (av::archive::DecodeStatement(x, statement))
    Check(valid, "decodeStatement accepted an invalid text");
  av::archive::Manifest manifest;
  if (av::archive::DecodeManifest(x, manifest)) {
    Check(valid, "decodeManifest accepted an invalid text");
    (void)av::archive::ManifestSigningBytes(manifest);
  }
  return 0;
}
