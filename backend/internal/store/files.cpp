// Library files, their fingerprints and cloud ids, and projects.
#include <algorithm>

#include "store/rows.h"
#include "store/store.h"

namespace loomhall::store {

using content::File;
using content::Project;
using detail::First;
using detail::List;

namespace {

// Shared by the single deletes and DeleteProjectAndRecords, so both ways remove the same rows. The
// owner is bound before the id.
constexpr std::string_view kDeleteProjectFiles =
    "DELETE FROM `files` WHERE `owner_id` = ? AND `project_id` = ?";
constexpr std::string_view kDeleteProject =
    "DELETE FROM `projects` WHERE `owner_id` = ? AND `id` = ?";

// Runs a query whose first column is one integer, be it a COUNT or a SUM. A missing row gives 0,
// while a failed query stays an error.
Result<int64_t> count(db::Database& d, const Ctx& ctx, std::string_view sql, const db::Args& args) {
  auto row = d.queryRow(ctx, sql, args);
  if (!row) return Fail(row.error());
  return *row ? (**row).int64(0) : 0;
}

}  // namespace

// Empty arguments are filters here, not wildcards: an empty libID selects files outside any
// library, and an empty projectID selects files without a project. COALESCE lets rows that hold
// NULL match the empty string too.
Result<std::vector<File>> Store::ListFiles(const Ctx& ctx, std::string_view libID,
                                           std::string_view projectID) {
  if (libID.empty()) {
    return List<File>(
        *db_, ctx,
        "WHERE `owner_id` = ? AND COALESCE(`project_id`, '') = ? AND COALESCE(`lib_id`, '') = '' "
        "ORDER BY `created_at` DESC",
        {OwnerFromCtx(ctx), projectID});
  }
  // lib_id needs no COALESCE in this branch: libID is not empty, and a NULL column never equals
  // it.
  return List<File>(*db_, ctx,
                    "WHERE `owner_id` = ? AND COALESCE(`project_id`, '') = ? AND `lib_id` = ? "
                    "ORDER BY `created_at` DESC",
                    {OwnerFromCtx(ctx), projectID, libID});
}

Result<File> Store::GetFile(const Ctx& ctx, std::string_view id) {
  return First<File>(*db_, ctx, "WHERE `owner_id` = ? AND `id` = ? ORDER BY `id` LIMIT 1",
                     {OwnerFromCtx(ctx), id});
}

Result<File> Store::GetFileAnyOwner(const Ctx& ctx, std::string_view id) {
  return First<File>(*db_, ctx, "WHERE `id` = ? ORDER BY `id` LIMIT 1", {id});
}

Result<File> Store::FileByHash(const Ctx& ctx, std::string_view sha256,
                               std::string_view projectID) {
  // An empty hash marks a file that hasn't been fingerprinted yet, so searching for it could
  // return an unrelated file as a match.
  if (sha256.empty()) return Fail(ErrNotFound());
  // Only files outside libraries and folders can match, within the one project (or those with
  // none). Among several copies the oldest wins, with the id settling equal times, so repeated
  // calls agree.
  return First<File>(*db_, ctx,
                     "WHERE `owner_id` = ? AND `sha256` = ? AND COALESCE(`lib_id`, '') = '' AND "
                     "COALESCE(`folder_id`, '') = '' AND COALESCE(`project_id`, '') = ? "
                     "ORDER BY `created_at` ASC, `id` ASC LIMIT 1",
                     {OwnerFromCtx(ctx), sha256, projectID});
}

// Files of all owners that still lack a fingerprint, oldest first, under the same library and
// folder conditions as FileByHash. A row drops out once SetFileHash stores a non-empty hash, so a
// caller can work through them in batches.
Result<std::vector<File>> Store::FilesMissingHash(const Ctx& ctx, int limit) {
  return List<File>(*db_, ctx,
                    "WHERE COALESCE(`sha256`, '') = '' AND COALESCE(`lib_id`, '') = '' AND "
                    "COALESCE(`folder_id`, '') = '' "
                    "ORDER BY `created_at` ASC LIMIT ?",
                    {std::max(limit, 0)});
}

// Lists the non-empty paths across all owners. Duplicates stay, so a path used by two rows appears
// twice.
Result<std::vector<std::string>> Store::FileKeysAnyOwner(const Ctx& ctx) {
  auto rows = db_->query(ctx, "SELECT `path` FROM `files` WHERE COALESCE(`path`, '') <> ''", {});
  if (!rows) return Fail(rows.error());
  std::vector<std::string> out;
  out.reserve(rows->size());
  for (const auto& r : *rows) out.push_back(r.text(0));
  return out;
}

// Matches by id alone, because FilesMissingHash hands out files of every owner. It leaves
// updated_at as it is, so fingerprinting doesn't make a file look edited.
Result<void> Store::SetFileHash(const Ctx& ctx, std::string_view id, std::string_view sha256) {
  return detail::Done(
      db_->exec(ctx, "UPDATE `files` SET `sha256` = ? WHERE `id` = ?", {sha256, id}));
}

Result<void> Store::CreateFile(const Ctx& ctx, File& f) {
  f.ownerID = OwnerFromCtx(ctx);
  detail::StampTimes(*db_, db_->now(), f.createdAt, f.updatedAt);
  return detail::Insert(*db_, ctx, f);
}

Result<void> Store::UpdateFile(const Ctx& ctx, File& f) {
  // Changes go to a copy first; f gets its new owner and time only once the row is written, so
  // after a failure it still shows what the caller passed in.
  File row = f;
  row.ownerID = OwnerFromCtx(ctx);
  row.updatedAt = db_->now();
  // The id and creation time are held back from the SET list. Its values come first in args, so
  // owner and id must be appended after them to meet the placeholders of the WHERE clause.
  auto [set, args] = detail::SetClause(detail::Rows<File>::table(), detail::Rows<File>::values(row),
                                       {"id", "created_at"});
  std::string sql = "UPDATE `files` SET " + set + " WHERE `owner_id` = ? AND `id` = ?";
  args.emplace_back(row.ownerID);
  args.emplace_back(row.id);
  auto r = detail::DoneOrNotFound(db_->exec(ctx, sql, args));
  if (!r) return r;
  f.ownerID = row.ownerID;
  f.updatedAt = row.updatedAt;
  return {};
}

Result<void> Store::DeleteFile(const Ctx& ctx, std::string_view id) {
  return detail::DoneOrNotFound(db_->exec(
      ctx, "DELETE FROM `files` WHERE `owner_id` = ? AND `id` = ?", {OwnerFromCtx(ctx), id}));
}

Result<std::vector<File>> Store::ListProjectFiles(const Ctx& ctx, std::string_view projectID) {
  return List<File>(*db_, ctx, "WHERE `project_id` = ? ORDER BY `created_at` ASC", {projectID});
}

Result<int64_t> Store::CountProjectFiles(const Ctx& ctx, std::string_view projectID) {
  return count(*db_, ctx, "SELECT COUNT(*) FROM `files` WHERE `owner_id` = ? AND `project_id` = ?",
               {OwnerFromCtx(ctx), projectID});
}

// The newest file whose mime type starts with "image/": image/png matches, application/pdf
// doesn't. Equal creation times are settled by the lower id.
Result<File> Store::LatestProjectImage(const Ctx& ctx, std::string_view projectID) {
  return First<File>(*db_, ctx,
                     "WHERE `owner_id` = ? AND `project_id` = ? AND `mime` LIKE ? ORDER BY "
                     "`created_at` DESC, `id` ASC "
                     "LIMIT 1",
                     {OwnerFromCtx(ctx), projectID, "image/%"});
}

Result<void> Store::UpsertFile(const Ctx& ctx, File& f) {
  f.ownerID = OwnerFromCtx(ctx);
  Time now = db_->now();
  detail::StampTimes(*db_, now, f.createdAt, f.updatedAt);
  // Set after StampTimes so that the write time wins over any updatedAt the caller brought along;
  // createdAt is not forced this way.
  f.updatedAt = now;
  return detail::Upsert(*db_, ctx, f,
                        detail::ColumnsExcept(detail::Rows<File>::table(), {"id", "created_at"}));
}

Result<void> Store::DeleteProjectFiles(const Ctx& ctx, std::string_view projectID) {
  return detail::Done(db_->exec(ctx, kDeleteProjectFiles, {OwnerFromCtx(ctx), projectID}));
}

Result<int64_t> Store::UsedStorageBytes(const Ctx& ctx) {
  // SUM over no rows is NULL, so COALESCE gives an owner without files a plain 0.
  return count(*db_, ctx, "SELECT COALESCE(SUM(`size`), 0) FROM `files` WHERE `owner_id` = ?",
               {OwnerFromCtx(ctx)});
}

Result<int64_t> Store::CountProjectCloudFiles(const Ctx& ctx, std::string_view projectID) {
  return count(*db_, ctx,
               "SELECT COUNT(*) FROM `files` WHERE `owner_id` = ? AND `project_id` = ? AND "
               "COALESCE(`cloud_id`, '') <> ''",
               {OwnerFromCtx(ctx), projectID});
}

Result<void> Store::SetFileCloudID(const Ctx& ctx, std::string_view fileID,
                                   std::string_view cloudID) {
  return detail::Done(db_->exec(
      ctx, "UPDATE `files` SET `cloud_id` = ?, `updated_at` = ? WHERE `owner_id` = ? AND `id` = ?",
      {cloudID, db_->now(), OwnerFromCtx(ctx), fileID}));
}

// Detaches a cloud id from all of the owner's files and returns the projects that were affected,
// so a caller knows which ones changed. A cloud id that no file uses gives an empty list, not an
// error.
Result<std::vector<std::string>> Store::ClearCloudID(const Ctx& ctx, std::string_view cloudID) {
  std::string owner = OwnerFromCtx(ctx);
  std::vector<std::string> projects;
  auto r = db_->withTx(ctx, [&](db::Executor& tx) -> Result<void> {
    projects.clear();
    // Read the projects before the update: afterwards the rows no longer carry the cloud id and
    // couldn't be found by it. Sharing one transaction keeps the list and the update together.
    auto rows =
        tx.query(ctx, "SELECT `project_id` FROM `files` WHERE `owner_id` = ? AND `cloud_id` = ?",
                 {owner, cloudID});
    if (!rows) return Fail(rows.error());
    if (rows->empty()) return {};
    auto n = tx.exec(ctx,
                     "UPDATE `files` SET `cloud_id` = '', `updated_at` = ? WHERE `owner_id` = ? "
                     "AND `cloud_id` = ?",
                     {db_->now(), owner, cloudID});
    if (!n) return Fail(n.error());
    for (const auto& row : *rows) {
      std::string p = row.text(0);
      // Rows with projects p1, p1, none, p2 give {p1, p2}: each project once, in the order first
      // seen, and files without a project add nothing.
      if (!p.empty() && std::find(projects.begin(), projects.end(), p) == projects.end())
        projects.push_back(p);
    }
    return {};
  });
  if (!r) return Fail(r.error());
  return projects;
}

Result<File> Store::FileByCloudID(const Ctx& ctx, std::string_view cloudID,
                                  std::string_view projectID) {
  return First<File>(*db_, ctx,
                     "WHERE `owner_id` = ? AND `cloud_id` = ? AND COALESCE(`project_id`, '') = ? "
                     "ORDER BY `id` LIMIT 1",
                     {OwnerFromCtx(ctx), cloudID, projectID});
}

Result<std::vector<Project>> Store::ListProjects(const Ctx& ctx) {
  return List<Project>(*db_, ctx, "WHERE `owner_id` = ? ORDER BY `last_opened_at` DESC",
                       {OwnerFromCtx(ctx)});
}

Result<std::vector<Project>> Store::ListProjectsAnyOwner(const Ctx& ctx) {
  return List<Project>(*db_, ctx, "ORDER BY `id`", {});
}

Result<Project> Store::GetProject(const Ctx& ctx, std::string_view id) {
  return First<Project>(*db_, ctx, "WHERE `owner_id` = ? AND `id` = ? ORDER BY `id` LIMIT 1",
                        {OwnerFromCtx(ctx), id});
}

Result<Project> Store::GetProjectAnyOwner(const Ctx& ctx, std::string_view id) {
  return First<Project>(*db_, ctx, "WHERE `id` = ? ORDER BY `id` LIMIT 1", {id});
}

Result<void> Store::SaveProject(const Ctx& ctx, Project& p) {
  p.ownerID = OwnerFromCtx(ctx);
  p.lastOpenedAt = db_->normalize(p.lastOpenedAt);
  return detail::Save(*db_, ctx, p);
}

// Issues a delete for the project row alone; DeleteProjectAndRecords is the one that also deletes
// its files and canvases.
Result<void> Store::DeleteProject(const Ctx& ctx, std::string_view id) {
  return detail::DoneOrNotFound(db_->exec(ctx, kDeleteProject, {OwnerFromCtx(ctx), id}));
}

Result<void> Store::DeleteProjectAndRecords(const Ctx& ctx, std::string_view id) {
  std::string owner = OwnerFromCtx(ctx);
  return db_->withTx(ctx, [&](db::Executor& tx) -> Result<void> {
    // Contents go first and the project row last, all in one transaction. If a step fails, its
    // error leaves the closure, so the project isn't left half deleted.
    if (auto c = detail::DeleteProjectCanvases(tx, ctx, owner, id); !c) return c;
    if (auto f = tx.exec(ctx, kDeleteProjectFiles, {owner, id}); !f) return Fail(f.error());
    return detail::DoneOrNotFound(tx.exec(ctx, kDeleteProject, {owner, id}));
  });
}

}  // namespace loomhall::store
