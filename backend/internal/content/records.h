// The persisted records, one table each, and the JSON form the routes send.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/time.h"

namespace loomhall::content {

// The local sign-in. `token` is the bearer token the front end sends; `homeToken` the account
// service's token (empty once invalidated).
struct Session {
  std::string token;
  std::string homeToken;
  std::string homeAppCode;
  std::string userID;
  std::string name;
  std::string phone;
  Time createdAt;
  Time updatedAt;
};

struct Project {
  std::string id;
  std::string ownerID;
  std::string type;  // "single" or "drama"
  std::string title;
  std::string path;  // absolute path of the project folder
  bool cloudSync = false;
  Time lastOpenedAt;
  Time createdAt;
  Time updatedAt;
};

struct Canvas {
  std::string id;
  std::string ownerID;
  std::string projectID;
  int64_t sortOrder = 0;
  std::string title;
  std::string thumb;
  Time createdAt;
  Time updatedAt;
};

struct CanvasVersion {
  std::string id;
  std::string ownerID;
  std::string canvasID;
  int64_t version = 0;
  int64_t nodeCount = 0;
  Time createdAt;
};

struct File {
  std::string id;
  std::string ownerID;
  std::string projectID;
  std::string cloudID;
  std::string name;
  int64_t size = 0;
  std::string mime;
  std::string path;  // storage key of the bytes
  std::string libID;
  std::string folderID;
  std::string title;
  std::string tags;  // raw JSON
  std::string source;
  std::string sha256;  // lower-case hex digest of the bytes
  std::string chunkStatus;
  std::string vectorStatus;
  int64_t chunks = 0;
  Time createdAt;
  Time updatedAt;
};

struct AppKV {
  std::string ownerID;
  std::string appID;
  std::string key;
  std::string value;
  int64_t version = 1;
  Time updatedAt;
};

struct Generation {
  std::string id;
  std::string ownerID;
  std::string type;
  std::string model;
  std::string prompt;
  std::string params;  // raw JSON
  std::string result;  // raw JSON
  std::string status;
  std::string errorMsg;
  std::string taskID;
  std::string topicID;
  Time createdAt;
  Time updatedAt;
};

struct GenerationCard {
  std::string id;
  std::string ownerID;
  std::string generationID;
  std::string type;
  int64_t index = 0;
  std::string status;
  std::string errorMsg;
  std::string fileID;
  std::string url;
  std::optional<Generation> generation;  // attached by the card list route; never stored
  std::optional<Time> hiddenAt;
  Time createdAt;
  Time updatedAt;
};

struct WorkflowRun {
  std::string id;
  std::string ownerID;
  std::string projectID;
  std::string status;
  std::string data;
  Time createdAt;
  Time updatedAt;
};

// The records in the order their tables are made.
inline constexpr std::array<std::string_view, 9> All = {
    "Session", "Project",    "Canvas",         "CanvasVersion", "File",
    "AppKV",   "Generation", "GenerationCard", "WorkflowRun"};

// AppKV's table name is fixed rather than derived.
inline constexpr std::string_view TableName(const AppKV&) {
  return "app_kv";
}

// Table names of the records, by the English plural rule ("canvas" already ends in "s").
inline constexpr std::string_view kSessions = "sessions";
inline constexpr std::string_view kProjects = "projects";
inline constexpr std::string_view kCanvas = "canvas";
inline constexpr std::string_view kCanvasVersions = "canvas_versions";
inline constexpr std::string_view kFiles = "files";
inline constexpr std::string_view kAppKV = "app_kv";
inline constexpr std::string_view kGenerations = "generations";
inline constexpr std::string_view kGenerationCards = "generation_cards";
inline constexpr std::string_view kWorkflowRuns = "workflow_runs";

// JSON forms: members in field order; fields without a JSON name are left out.
Json ToJSON(const Session& s);  // id, name, phone only
Json ToJSON(const Project& p);
Json ToJSON(const Canvas& c);
Json ToJSON(const CanvasVersion& v);
Json ToJSON(const File& f);
Json ToJSON(const Generation& g);
Json ToJSON(const GenerationCard& c);

// A list as a JSON array; an empty list is [], never null.
template <class T>
Json ToJSON(const std::vector<T>& list) {
  Json out = Json::array();
  for (const auto& x : list) out.push_back(ToJSON(x));
  return out;
}

}  // namespace loomhall::content
