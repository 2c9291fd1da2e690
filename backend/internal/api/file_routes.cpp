/*
 * Answers the file library's requests: plain reads go to the store, while uploads, changes,
 * deletions and downloads go through the library. The handlers share one shape: call, hand an
 * error to fail() and return, else write the reply. An upload is the exception in flow, as its
 * file part is written out while the body is still arriving and is committed only after the whole
 * body has been read. An update loads the record, lays the sent keys over it and saves it whole.
 */
#include "api/file_routes.h"

#include <charconv>
#include <map>

#include "api/helpers.h"
#include "api/serve.h"
#include "base/strings.h"
#include "preview/preview.h"

namespace loomhall::api {
namespace {

// Held against Content-Length first, then against the part contents as they arrive, since a
// chunked body announces no length.
constexpr int64_t kUploadLimit = 537919488;  // 513 MiB
// Text fields are collected in memory, unlike the file part, so they have a much smaller bound.
constexpr size_t kFieldLimit = 1 << 20;
// The transport hands over a few KiB at a time; write in larger pieces.
constexpr size_t kWriteChunk = 1 << 20;
constexpr std::string_view kMsgNeedMultipart = "需要 multipart/form-data 格式: ";

// Also answers bodies that are too large or malformed, so those get a 400 with the same prefix.
void needMultipart(Response& w, std::string_view why) {
  writeError(w, 400, std::string(kMsgNeedMultipart) + std::string(why));
}

}  // namespace

void FileRoutes::Register(Mux& mux, const std::vector<Middleware>& signedIn) {
  // The raw routes are registered without the signedIn middleware; a refusal comes from OpenSized
  // in downloadFile.
  mux.handle("GET", "/api/files/:id/raw", route(this, &FileRoutes::downloadFile));
  mux.handle("HEAD", "/api/files/:id/raw", route(this, &FileRoutes::downloadFile));
  mux.handle("GET", "/api/files", route(this, &FileRoutes::listFiles), signedIn);
  mux.handle("POST", "/api/files", route(this, &FileRoutes::uploadFile), signedIn);
  mux.handle("GET", "/api/files/:id", route(this, &FileRoutes::getFile), signedIn);
  mux.handle("PUT", "/api/files/:id", route(this, &FileRoutes::updateFile), signedIn);
  mux.handle("DELETE", "/api/files/:id", route(this, &FileRoutes::deleteFile), signedIn);
}

void FileRoutes::listFiles(Response& w, Request& r) {
  auto list = repo.ListFiles(r.ctx, r.query("lib_id"), TrimSpace(r.query("project_id")));
  if (!list) {
    fail(w, list.error());
    return;
  }
  writeJSON(w, 200, content::ToJSON(*list));
}

void FileRoutes::uploadFile(Response& w, Request& r) {
  if (!r.isMultipart()) {
    needMultipart(w, "request Content-Type isn't multipart/form-data");
    return;
  }
  if (auto len = r.header("Content-Length"); !len.empty()) {
    int64_t n = 0;
    // Text that is no number, or too large for int64, leaves n at 0 and passes here; the count
    // kept while streaming still applies. The header's length includes boundaries and part
    // headers, so a file just under the limit can already be refused.
    std::from_chars(len.data(), len.data() + len.size(), n);
    if (n > kUploadLimit) {
      needMultipart(w, "http: request body too large");
      return;
    }
  }
  // The file part is streamed to a pending file as it arrives. Its place is chosen from what is
  // known when it starts (query values and fields sent before it); a field sent after it that
  // moves the file is handled by the library once at the end.
  std::map<std::string, std::string> fields;
  std::string current;  // name of the part being read
  bool inFile = false, sawFile = false, tooLarge = false;
  std::string fieldBuf, chunk;
  library::Upload up;
  up.id = NewID();
  // A failed write is kept in pendingErr for CommitUpload and drops the pending file. From then on
  // this does nothing, and the rest of the body is read without being stored.
  auto flushChunk = [&] {
    if (!up.pending || chunk.empty()) return;
    if (auto wr = up.pending->write(chunk); !wr) {
      up.pendingErr = wr.error();
      up.pending.reset();
    }
    chunk.clear();
  };
  int64_t total = 0;
  // A query value wins over a form field of the same name, even when it is empty.
  auto value = [&](const std::string& name) {
    if (r.hasQuery(name)) return r.query(name);
    auto it = fields.find(name);
    return it == fields.end() ? std::string() : it->second;
  };
  // Closes the part just read. The first of several fields with one name is kept, and a part
  // without a name is dropped.
  auto finishField = [&] {
    if (!inFile && !current.empty() && !fields.count(current)) fields[current] = fieldBuf;
    fieldBuf.clear();
  };
  bool ok = r.streamMultipart(
      [&](const httplib::MultipartFormData& part) {
        // Must run before `current` and `inFile` change, as it reads them for the part that has
        // ended.
        finishField();
        flushChunk();
        current = part.name;
        inFile = false;
        // Only the first "file" part is the upload; a later one is treated as a text field.
        if (part.name == "file" && !sawFile) {
          sawFile = true;
          inFile = true;
          up.filename = part.filename;
          up.contentType = std::string(TrimSpace(part.content_type));
          // With project_id sent after the file and not in the query, this is still empty; the
          // final value is read once the body has ended.
          up.provisionalProject = std::string(TrimSpace(value("project_id")));
          library.BeginUpload(r.ctx, up);
        }
        return true;
      },
      [&](const char* data, size_t n) {
        // Counts the contents of all parts together, not just the file's.
        total += static_cast<int64_t>(n);
        if (total > kUploadLimit) {
          tooLarge = true;
          return false;
        }
        if (inFile) {
          if (up.pending) {
            chunk.append(data, n);
            if (chunk.size() >= kWriteChunk) flushChunk();
          }
        } else if (fieldBuf.size() + n <= kFieldLimit) {
          fieldBuf.append(data, n);
        }
        return true;
      });
  // No further part header follows the last part, so it is closed here.
  finishField();
  flushChunk();
  // Checked before `ok`: stopping at the limit also makes the stream fail, and would be reported
  // as a malformed body.
  if (tooLarge) {
    needMultipart(w, "http: request body too large");
    return;
  }
  if (!ok) {
    needMultipart(w, "multipart: malformed body");
    return;
  }
  if (!sawFile) {
    writeError(w, 400, "缺少 file 字段: http: no such file");
    return;
  }
  up.projectID = value("project_id");
  up.libID = value("lib_id");
  up.folderID = value("folder_id");
  auto f = library.CommitUpload(r.ctx, up);
  if (!f) {
    fail(w, f.error());
    return;
  }
  writeJSON(w, 201, content::ToJSON(*f));
}

void FileRoutes::getFile(Response& w, Request& r) {
  auto f = repo.GetFile(r.ctx, r.pathValue("id"));
  if (!f) {
    fail(w, f.error());
    return;
  }
  writeJSON(w, 200, content::ToJSON(*f));
}

void FileRoutes::updateFile(Response& w, Request& r) {
  auto f = repo.GetFile(r.ctx, r.pathValue("id"));
  if (!f) {
    fail(w, f.error());
    return;
  }
  Json body;
  // The helpers write the error reply themselves, so nothing is added here.
  if (!decodeJSON(w, r, body) || !objectBody(w, body, /*allowNull=*/false)) return;
  content::File& rec = *f;
  // The pointers lead into the loaded record. A key that is absent keeps its value, and a wrong
  // type returns before anything is saved.
  const std::pair<const char*, std::string*> texts[] = {{"name", &rec.name},
                                                        {"mime", &rec.mime},
                                                        {"cloud_id", &rec.cloudID},
                                                        {"lib_id", &rec.libID},
                                                        {"folder_id", &rec.folderID},
                                                        {"title", &rec.title},
                                                        {"source", &rec.source},
                                                        {"chunk_status", &rec.chunkStatus},
                                                        {"vector_status", &rec.vectorStatus}};
  for (const auto& [key, field] : texts) {
    std::optional<std::string> v;
    if (!readText(w, body, key, v)) return;
    if (v) *field = std::move(*v);
  }
  // Tags are stored as JSON text: a list ["a","b"] is kept in that form, null clears them, and an
  // absent key leaves them alone.
  if (auto it = body.find("tags"); it != body.end()) rec.tags = it->is_null() ? "" : DumpJSON(*it);
  std::optional<int64_t> chunks;
  if (!readInteger(w, body, "chunks", chunks)) return;
  if (chunks) rec.chunks = *chunks;
  // The id comes from the path; one in the body is not read.
  rec.id = r.pathValue("id");
  auto saved = library.UpdateFile(r.ctx, std::move(rec));
  if (!saved) {
    fail(w, saved.error());
    return;
  }
  writeJSON(w, 200, content::ToJSON(*saved));
}

void FileRoutes::deleteFile(Response& w, Request& r) {
  auto f = library.DeleteFile(r.ctx, r.pathValue("id"));
  if (!f) {
    fail(w, f.error());
    return;
  }
  Json j = Json::object();
  j["id"] = f->id;
  j["status"] = "deleted";
  writeJSON(w, 200, j);
}

void FileRoutes::downloadFile(Response& w, Request& r) {
  // With a width bound the page gets the picture at the size it draws it, or the file itself.
  auto opened = library.OpenSized(r.ctx, r.pathValue("id"),
                                  r.hasQuery("w") ? std::optional(r.query("w")) : std::nullopt);
  if (!opened) {
    fail(w, opened.error());
    return;
  }
  const content::File& f = opened->file;
  std::shared_ptr<storage::File> file = std::move(opened->bytes);
  // A resized copy has the preview's own type, whatever the stored file's name and mime say.
  std::string type =
      opened->copy ? std::string(preview::kContentType) : rawFileContentType(f.name, f.mime);
  w.setHeader("Content-Disposition", rawFileDisposition(f.name, type));
  // Keeps browsers from guessing another type from the bytes than the one sent.
  w.setHeader("X-Content-Type-Options", "nosniff");
  // One year (365 * 86400 seconds) in the client's own cache, with no revalidation, so the bytes
  // behind a URL must not change. "private" keeps shared caches from storing them.
  w.setHeader("Cache-Control", "private, max-age=31536000, immutable");
  serveContent(w, r, file, type, f.updatedAt);
}

}  // namespace loomhall::api
