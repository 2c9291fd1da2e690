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
// inline or attachment (by the content type), named as contentDisposition names it.
std::string rawFileDisposition(std::string_view name, std::string_view contentType);
// Every Content-Disposition sent (RFC 6266): `filename` quoted in printable ASCII without quote
// or back slash (anything else there becomes "_"), the whole name in `filename*` as UTF-8
// percent-encoded; so no value carries a control character or an open quote. A blank name is
// "file".
std::string contentDisposition(std::string_view disposition, std::string_view name);

}  // namespace loomhall::api
