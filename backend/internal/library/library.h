// The file library: where a file's bytes go (file keys), lookup by fingerprint, saving bytes into
// the library or a project without duplicates, copies into a project, uploads, changes and
// deletion, the video frames and joins made from library videos, and the fingerprint backfill.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "content/records.h"
#include "projects/projects.h"
#include "storage/file.h"
#include "storage/storage.h"
#include "store/store.h"

namespace loomhall::library {

// At most this many bytes of one library video are copied into a work folder.
inline constexpr int64_t kVideoCopyLimit = int64_t{1} << 30;

// The storage key of a file: "first/second", under "project:<id>/" when the context has a
// current project.
std::string FileKey(const Ctx& ctx, std::string_view first, std::string_view second);
// The last path element of a file name ("/" and "\" both separate).
std::string UploadName(std::string_view filename);
// A file name given by a client: refused when it holds control characters or is not UTF-8.
Result<void> CheckFileName(std::string_view name);
// A file's storage name: its last path element, "file" when that is "", "." or "..".
std::string BaseName(std::string_view name);
// The fingerprint of a stream, read to its end with a bounded buffer.
Result<std::string> Sha256Reader(const storage::Reader& r);

// Creates (or empties) the file at `path` and copies the reader into it, up to `limit` bytes.
// Too much or nothing at all is an error; a partial file is left for the work folder's removal.
Result<void> WriteLimited(const std::filesystem::path& path, const storage::Reader& r,
                          int64_t limit = kVideoCopyLimit);
// The library file name of a join's result: trimmed, "合并视频.mp4" when empty, ".mp4" added
// unless it already ends so (any case).
std::string JoinResultName(std::string_view name);

// An upload whose file part has been streamed to a pending file.
struct Upload {
  std::string id;                  // the new file's id, chosen before its bytes arrived
  std::string filename;            // as the client sent it
  std::string contentType;         // the part's, trimmed
  std::string provisionalProject;  // the project the bytes were placed in as they arrived
  std::unique_ptr<storage::PendingFile> pending;  // null when it could not be made or written
  Error pendingErr;
  std::string projectID, libID, folderID;  // the request's final values
};

enum class Frame { First, Last };

// A file's bytes as a picture is drawn: a smaller copy, or the file itself.
struct Sized {
  content::File file;
  std::unique_ptr<storage::File> bytes;
  bool copy = false;  // bytes are a copy of type preview::kContentType
};

// Safe for concurrent use: beyond references to the units it uses it holds only the copies being
// made, guarded by makingMu_.
class Library {
 public:
  Library(store::Store& repo, storage::Router& files, projects::Projects& projects)
      : repo_(repo), files_(files), projects_(projects) {}

  // The owner's oldest file with these bytes in the context's project; never fails.
  std::optional<content::File> ExistingFileByHash(const Ctx& ctx, std::string_view sha256);
  // Stores a local file (only read; the caller removes it) as a library file in the context's
  // project, or answers the file that already has its bytes.
  Result<content::File> SaveLocalFileToLibrary(const Ctx& ctx, const std::string& localPath,
                                               std::string_view name, std::string_view mime);
  // Where the bytes of a new library file go while they arrive (a download, say): a pending
  // file under the key of `id` and `name` in the context's project, hashed as it is written and
  // refused past maxBytes (0: no limit).
  Result<std::unique_ptr<storage::PendingFile>> CreatePendingFile(const Ctx& ctx,
                                                                  std::string_view id,
                                                                  std::string_view name,
                                                                  int64_t maxBytes = 0);
  // Keeps what was written to a pending file of CreatePendingFile(ctx, draft.id, draft.name):
  // the owner's file with the same bytes in the context's project when there is one (its empty
  // source, and then its empty title, taken from the draft), else the draft recorded with the
  // bytes' size and fingerprint.
  Result<content::File> KeepPendingFile(const Ctx& ctx,
                                        std::unique_ptr<storage::PendingFile> pending,
                                        content::File draft);
  // Streams bytes into a new library file of the context's project, never deduplicated: at most
  // `limit` bytes (more fails with `tooLarge`), the type sniffed when `mime` is empty.
  Result<content::File> SaveNewFile(const Ctx& ctx, std::string_view name, std::string_view mime,
                                    const storage::Reader& r, std::string_view source,
                                    int64_t limit, std::string_view tooLarge);
  // A copy of a library file in the context's project (or its file with the same bytes).
  Result<content::File> CopyFileIntoProject(const Ctx& ctx, const content::File& f);
  // Brings the owner's files ("id" or "file:id") into the project; unknown ids are skipped.
  Result<std::vector<content::File>> ImportIntoProject(const Ctx& ctx, const content::Project& p,
                                                       const std::vector<std::string>& ids);

  // Where an upload's bytes go while they arrive: the pending file under the key of the project
  // named so far (provisionalProject is cleared when that project is not the owner's).
  void BeginUpload(const Ctx& ctx, Upload& up);
  // Finishes an upload: checks the final values, deduplicates by fingerprint, moves the bytes
  // when a late field changed the project, and records the file.
  Result<content::File> CommitUpload(const Ctx& ctx, Upload& up);
  // Saves the client's changes of a record, keeping what it may not move.
  Result<content::File> UpdateFile(const Ctx& ctx, content::File rec);
  // Deletes the record, then its bytes and cached frames.
  Result<content::File> DeleteFile(const Ctx& ctx, std::string_view id);
  // The record of any owner and its open bytes; NotFound "该文件没有内容" without bytes.
  Result<std::pair<content::File, std::unique_ptr<storage::File>>> OpenFile(const Ctx& ctx,
                                                                            std::string_view id);

  // Any owner's picture at most `width` pixels wide (a step of preview::ParseStep, else Invalid):
  // a copy made once beside the file, which goes with it; the file itself without a width, or
  // when the picture is no wider, is no picture that is shrunk, or cannot be decoded. Other
  // errors as OpenFile's.
  Result<Sized> OpenSized(const Ctx& ctx, std::string_view id,
                          const std::optional<std::string>& width);

  // A JPEG of the first or last frame of any owner's video, made once and then served from the
  // frame cache. Errors: NotFound, Invalid (not a video), Unavailable (no ffmpeg), Internal.
  Result<std::unique_ptr<storage::File>> VideoFrame(const Ctx& ctx, std::string_view id,
                                                    Frame which);
  // Joins the owner's library videos in order (and burns in subtitles when given) into a new
  // library file in the context's project, or the existing one with the same bytes.
  Result<content::File> ConcatFilesByIDs(const Ctx& ctx, const std::vector<std::string>& ids,
                                         std::string_view name, std::string_view subtitles);

  // The last frame of the owner's video `ref` ("file:" + id or the id) as library file "尾帧.jpg"
  // in the context's project (or its file with the same bytes).
  Result<content::File> ExtractLastFrameFile(const Ctx& ctx, std::string_view ref);

  // Fills in missing fingerprints; runs once after start-up.
  void BackfillFileHashes(std::stop_token stop);
  // Removes the folders of the public store that a crash between a file's bytes and its row
  // left: named like a file id, named by no record's key, last changed before `started`.
  // Everything else stays, and nothing goes when the records cannot be read. Runs once at
  // start, before serving.
  void SweepUnrecordedFiles(const Ctx& ctx, std::filesystem::file_time_type started);

 private:
  void removeFrameCache(const std::string& fileID);
  void removeCopies(const Ctx& ctx, const std::string& path);
  // Makes the copy of `key` once; a request that comes while it is made waits for it.
  void makeCopy(const Ctx& ctx, const storage::File& source, const std::string& key, int width);
  Result<content::File> recordPending(const Ctx& ctx, storage::PendingFile& pending,
                                      content::File f);

  store::Store& repo_;
  storage::Router& files_;
  projects::Projects& projects_;
  std::mutex makingMu_;
  std::map<std::string, std::shared_ptr<std::once_flag>> making_;  // by copy key
};

}  // namespace loomhall::library
