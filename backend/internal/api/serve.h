// Serving stored bytes over HTTP: byte ranges, conditional requests by modification time, and
// the type and disposition of a download.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "api/http.h"
#include "base/time.h"
#include "storage/file.h"

namespace loomhall::api {

// Serves an open file with ranges and conditional requests by modification time (none when
// modTime is zero).
void serveContent(Response& w, Request& r, std::shared_ptr<storage::File> file,
                  const std::string& type, Time modTime);
// Content type for serving a stored file: the recorded type, else the extension's, else
// application/octet-stream.
std::string rawFileContentType(std::string_view name, std::string_view mime);
// inline or attachment, with a quoted and an RFC 5987 encoded file name.
std::string rawFileDisposition(std::string_view name, std::string_view contentType);

}  // namespace loomhall::api
