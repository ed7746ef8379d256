// The published key document, compiled into the build from the JSON file chosen when the
// build is configured.
#ifndef AUDIT_VERIFY_ARCHIVE_PUBLISHED_DOCUMENT_H_
#define AUDIT_VERIFY_ARCHIVE_PUBLISHED_DOCUMENT_H_

#include <string_view>

namespace av::archive {

// The bytes of the published key document, exactly as in the file.
std::string_view PublishedKeysDocument();

}  // namespace av::archive

#endif  // AUDIT_VERIFY_ARCHIVE_PUBLISHED_DOCUMENT_H_
