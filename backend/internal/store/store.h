// The record store: the service's one gateway to its database. Every user record belongs to
// one owner, the user id carried by the context; owner-scoped operations see only that owner's
// rows (a context without owner sees only rows with an empty owner).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "content/records.h"
#include "db/db.h"

namespace loomhall::store {

// The context helpers of the owner.
Ctx WithOwner(const Ctx& ctx, std::string owner);
std::string OwnerFromCtx(const Ctx& ctx);

// Code::NotFound: no row matched (the HTTP layer answers 404 "未找到").
inline const Error& ErrNotFound() {
  return NotFoundError();
}
// Code::VersionConflict, "kv version conflict": the compare-and-set lost.
const Error& ErrVersionConflict();

struct KVEntry {
  std::string value;
  int64_t version = 0;
  bool found = false;
};

// Safe for concurrent use from every request and background thread: the database guards its own
// connections and kvSets_.mu guards the queue of sets waiting to share a commit. No lock of the
// store is held while a caller's code runs. Nothing is kept in memory: another process may share
// the database, and a session or value it removed must be gone at the next read.
class Store {
 public:
  explicit Store(db::Database& db) : db_(&db) {}
  static std::unique_ptr<Store> New(db::Database& db) { return std::make_unique<Store>(db); }

  db::Database& DB() const { return *db_; }

  // Sessions (not owner-scoped). The token is kept as its SHA-256 and the account token
  // protected; both come back in the clear.
  Result<void> ReplaceSession(const Ctx& ctx, content::Session& s);
  Result<content::Session> GetSession(const Ctx& ctx, std::string_view token);
  Result<void> UpdateSessionHomeToken(const Ctx& ctx, std::string_view token,
                                      std::string_view homeToken);
  Result<void> DeleteSession(const Ctx& ctx, std::string_view token);
  // The local sign-in as it stands, for work that runs without a request: its account token
  // in the clear, its bearer token left empty (only the digest is kept). NotFound when none.
  Result<content::Session> SignedInSession(const Ctx& ctx);
  // Empties home_token on every session that holds this account token.
  Result<void> ClearHomeToken(const Ctx& ctx, std::string_view homeToken);

  // Canvases.
  Result<std::vector<content::Canvas>> ListCanvases(const Ctx& ctx);
  Result<content::Canvas> GetCanvas(const Ctx& ctx, std::string_view id);
  Result<bool> CanvasExists(const Ctx& ctx, std::string_view id);  // any owner
  Result<void> CreateCanvas(const Ctx& ctx, content::Canvas& c);
  Result<void> TouchCanvas(const Ctx& ctx, std::string_view id, std::string_view title);
  Result<content::Canvas> GetCanvasAnyOwner(const Ctx& ctx, std::string_view id);
  Result<std::vector<content::Canvas>> ListProjectCanvases(const Ctx& ctx,
                                                           std::string_view projectID);
  Result<std::vector<content::Canvas>> LegacyCanvases(const Ctx& ctx);  // any owner
  // Any owner. Only columns of the canvas table may be named (Code::Invalid otherwise).
  using Fields = std::map<std::string, db::Value>;
  Result<void> UpdateCanvasFields(const Ctx& ctx, std::string_view id, const Fields& fields);
  Result<void> UpsertCanvas(const Ctx& ctx, content::Canvas& c);
  Result<void> DeleteCanvas(const Ctx& ctx, std::string_view id);
  Result<void> DeleteProjectCanvases(const Ctx& ctx, std::string_view projectID);

  // Canvas versions.
  Result<content::CanvasVersion> LatestCanvasVersion(const Ctx& ctx, std::string_view canvasID);
  Result<content::CanvasVersion> GetCanvasVersion(const Ctx& ctx, std::string_view canvasID,
                                                  int64_t version);
  Result<std::vector<content::CanvasVersion>> ListCanvasVersions(const Ctx& ctx,
                                                                 std::string_view canvasID);
  Result<void> CreateCanvasVersion(const Ctx& ctx, content::CanvasVersion& v);
  // Deletes all but the `keep` newest versions; the removed numbers, highest first.
  Result<std::vector<int64_t>> PruneCanvasVersions(const Ctx& ctx, std::string_view canvasID,
                                                   int keep);
  // In one transaction: touches the canvas row as TouchCanvas does (when a title is given, ""
  // touching only updated_at), inserts the version as CreateCanvasVersion does and prunes as
  // PruneCanvasVersions does. All or nothing: any failure rolls back and is returned. The
  // removed numbers, highest first.
  Result<std::vector<int64_t>> SaveCanvasVersion(const Ctx& ctx, content::CanvasVersion& v,
                                                 std::optional<std::string_view> touchTitle,
                                                 int keep);

  // Files of the library.
  Result<std::vector<content::File>> ListFiles(const Ctx& ctx, std::string_view libID,
                                               std::string_view projectID);
  Result<content::File> GetFile(const Ctx& ctx, std::string_view id);
  Result<content::File> GetFileAnyOwner(const Ctx& ctx, std::string_view id);
  Result<content::File> FileByHash(const Ctx& ctx, std::string_view sha256,
                                   std::string_view projectID);
  Result<std::vector<content::File>> FilesMissingHash(const Ctx& ctx, int limit);  // any owner
  // The storage key of every file that has one, of every owner.
  Result<std::vector<std::string>> FileKeysAnyOwner(const Ctx& ctx);
  Result<void> SetFileHash(const Ctx& ctx, std::string_view id,
                           std::string_view sha256);  // any owner
  Result<void> CreateFile(const Ctx& ctx, content::File& f);
  Result<void> UpdateFile(const Ctx& ctx, content::File& f);
  Result<void> DeleteFile(const Ctx& ctx, std::string_view id);
  Result<std::vector<content::File>> ListProjectFiles(const Ctx& ctx,
                                                      std::string_view projectID);  // any owner
  Result<int64_t> CountProjectFiles(const Ctx& ctx, std::string_view projectID);
  Result<content::File> LatestProjectImage(const Ctx& ctx, std::string_view projectID);
  Result<void> UpsertFile(const Ctx& ctx, content::File& f);
  Result<void> DeleteProjectFiles(const Ctx& ctx, std::string_view projectID);

  // Storage use and cloud ids of files.
  Result<int64_t> UsedStorageBytes(const Ctx& ctx);
  Result<int64_t> CountProjectCloudFiles(const Ctx& ctx, std::string_view projectID);
  Result<void> SetFileCloudID(const Ctx& ctx, std::string_view fileID, std::string_view cloudID);
  // Unlinks every local copy of a cloud file; the projects they were in, first appearance first.
  Result<std::vector<std::string>> ClearCloudID(const Ctx& ctx, std::string_view cloudID);
  Result<content::File> FileByCloudID(const Ctx& ctx, std::string_view cloudID,
                                      std::string_view projectID);

  // Projects.
  Result<std::vector<content::Project>> ListProjects(const Ctx& ctx);
  Result<std::vector<content::Project>> ListProjectsAnyOwner(const Ctx& ctx);
  Result<content::Project> GetProject(const Ctx& ctx, std::string_view id);
  Result<content::Project> GetProjectAnyOwner(const Ctx& ctx, std::string_view id);
  Result<void> SaveProject(const Ctx& ctx, content::Project& p);
  Result<void> DeleteProject(const Ctx& ctx, std::string_view id);
  // The project row with its canvases, their versions and its files, in one transaction.
  Result<void> DeleteProjectAndRecords(const Ctx& ctx, std::string_view id);

  // App key-value entries (owner-scoped).
  Result<std::map<std::string, std::string>> KVList(const Ctx& ctx, std::string_view appID);
  Result<KVEntry> KVGet(const Ctx& ctx, std::string_view appID, std::string_view key);
  Result<void> KVSet(const Ctx& ctx, std::string_view appID, std::string_view key,
                     std::string_view value);
  // The version after the write, or ErrVersionConflict when the stored one is not baseVersion.
  Result<int64_t> KVSetCAS(const Ctx& ctx, std::string_view appID, std::string_view key,
                           std::string_view value, int64_t baseVersion);
  Result<void> KVDelete(const Ctx& ctx, std::string_view appID, std::string_view key);

  // Generations.
  Result<std::vector<content::Generation>> ListGenerations(const Ctx& ctx, std::string_view type,
                                                           std::string_view topicID);
  Result<content::Generation> GetGeneration(const Ctx& ctx, std::string_view id);
  Result<void> CreateGeneration(const Ctx& ctx, content::Generation& g);
  Result<void> UpdateGeneration(const Ctx& ctx, content::Generation& g);
  Result<void> DeleteGeneration(const Ctx& ctx, std::string_view id);

  // Generation cards.
  Result<std::vector<content::GenerationCard>> ListGenerationCards(const Ctx& ctx,
                                                                   std::string_view type,
                                                                   std::string_view topicID);
  Result<std::vector<content::GenerationCard>> ListGenerationCardsByGeneration(
      const Ctx& ctx, std::string_view generationID, bool includeHidden);
  Result<void> CreateGenerationCard(const Ctx& ctx, content::GenerationCard& c);
  Result<void> UpdateGenerationCard(const Ctx& ctx, content::GenerationCard& c);
  Result<void> HideGenerationCard(const Ctx& ctx, std::string_view id);
  Result<void> DeleteGenerationCardsByGeneration(const Ctx& ctx, std::string_view generationID);
  // A new generation with its first cards, in one transaction.
  Result<void> CreateGenerationWithCards(const Ctx& ctx, content::Generation& g,
                                         std::vector<content::GenerationCard>& cards);
  // The outcome of a run in one transaction: when `g` is given its status, error text and
  // result (NotFound, and nothing written, when the owner's record is gone), then the cards to
  // update and the cards to create.
  Result<void> WriteGenerationOutcome(const Ctx& ctx, content::Generation* g,
                                      std::vector<content::GenerationCard>& updates,
                                      std::vector<content::GenerationCard>& creates);
  // The owner's generation and all its cards, hidden ones included, in one transaction; an
  // unknown id deletes nothing and is no error.
  Result<void> DeleteGenerationAndCards(const Ctx& ctx, std::string_view id);
  // Every owner's generations and cards still "pending" become "failed" with `message`, in one
  // transaction: at start, for the runs an earlier process left unfinished. The number of
  // generations changed.
  Result<int64_t> FailPendingGenerations(const Ctx& ctx, std::string_view message);

  // Workflow runs.
  Result<void> SaveWorkflowRun(const Ctx& ctx, content::WorkflowRun& r);
  Result<content::WorkflowRun> GetWorkflowRun(const Ctx& ctx, std::string_view id);
  // limit <= 0: all.
  Result<std::vector<content::WorkflowRun>> ListWorkflowRuns(const Ctx& ctx,
                                                             std::string_view projectID, int limit);

 private:
  Result<std::vector<content::GenerationCard>> listGenerationCards(const Ctx& ctx,
                                                                   std::string_view type,
                                                                   std::string_view topicID,
                                                                   std::string_view generationID,
                                                                   bool includeHidden);

  // Unconditional key-value sets waiting to share a commit (SQLite only).
  struct KVSetQueue {
    struct Item {
      const Ctx* ctx;
      const content::AppKV* row;
      Result<void> result;
      bool done = false;
    };
    std::mutex mu;
    std::condition_variable cv;
    std::vector<Item*> pending;
    bool committing = false;
  };
  void commitKVSets(const std::vector<KVSetQueue::Item*>& batch) noexcept;

  db::Database* db_;
  KVSetQueue kvSets_;
};

}  // namespace loomhall::store
