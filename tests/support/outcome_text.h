// Everything a verification outcome tells, as one text, for tests that compare two ways of
// reaching the same outcome.
#ifndef AUDIT_VERIFY_TESTS_SUPPORT_OUTCOME_TEXT_H_
#define AUDIT_VERIFY_TESTS_SUPPORT_OUTCOME_TEXT_H_

#include <string>

#include "audit/verifier.h"

namespace av::testing_support {

// The outcome's text (the report line or the failure's text), its counts, and for a chain
// failure its index, first-keyed flag and explanation.
std::string DescribeOutcome(const audit::Outcome& o);

}  // namespace av::testing_support

#endif  // AUDIT_VERIFY_TESTS_SUPPORT_OUTCOME_TEXT_H_
