// File library helpers shared with the frame, cloud, market and generation routes.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "storage/file.h"

namespace loomhall::api {

// The fingerprint of a stream, read to its end with a bounded buffer.
Result<std::string> sha256Reader(const storage::Reader& r);
// Content type for serving a stored file: the recorded type, else the extension's, else
// application/octet-stream.
std::string rawFileContentType(std::string_view name, std::string_view mime);
// inline or attachment, with a quoted and an RFC 5987 encoded file name.
std::string rawFileDisposition(std::string_view name, std::string_view contentType);
// The last path element of an uploaded file name ("/" and "\" both separate).
std::string uploadName(std::string_view filename);

}  // namespace loomhall::api
