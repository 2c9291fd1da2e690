/*
 * Builds the JSON replies for the stored records, with one overload for each record that has a
 * JSON form. Small helpers decide how a value goes in: optional text is skipped when empty, stored
 * JSON is embedded as a value, and times become RFC 3339 text. The overloads share no state; the
 * card overload calls the generation one for its nested record.
 */
#include "content/records.h"

namespace loomhall::content {
namespace {

// Raw JSON is embedded as the value it holds; text that does not parse is kept as a string so
// nothing stored is lost from the reply.
Json raw(const std::string& text) {
  auto v = ParseJSON(text);
  if (v) return std::move(*v);
  return Json(text);
}

void putIfNotEmpty(Json& j, const char* name, const std::string& v) {
  if (!v.empty()) j[name] = v;
}

// Emptiness is tested before parsing, so an unset column adds no member at all instead of an empty
// string.
void putRawIfNotEmpty(Json& j, const char* name, const std::string& v) {
  if (!v.empty()) j[name] = raw(v);
}

// A zero time is still written, as "0001-01-01T00:00:00Z", so time members don't disappear when
// unset.
Json time(Time t) {
  return FormatRFC3339(t);
}

}  // namespace

// Both tokens and the app code stay out of the reply; adding them here would expose credentials to
// whoever receives it.
Json ToJSON(const Session& s) {
  Json j = Json::object();
  j["id"] = s.userID;
  j["name"] = s.name;
  j["phone"] = s.phone;
  return j;
}

Json ToJSON(const Project& p) {
  Json j = Json::object();
  j["id"] = p.id;
  j["type"] = p.type;
  j["title"] = p.title;
  j["path"] = p.path;
  j["cloud_sync"] = p.cloudSync;
  j["last_opened_at"] = time(p.lastOpenedAt);
  j["created_at"] = time(p.createdAt);
  j["updated_at"] = time(p.updatedAt);
  return j;
}

// Empty text is sent as "" here, so project_id and thumb are present even when unset, unlike the
// optional members of a File.
Json ToJSON(const Canvas& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["project_id"] = c.projectID;
  j["order"] = c.sortOrder;
  j["title"] = c.title;
  j["thumb"] = c.thumb;
  j["created_at"] = time(c.createdAt);
  j["updated_at"] = time(c.updatedAt);
  return j;
}

Json ToJSON(const CanvasVersion& v) {
  Json j = Json::object();
  j["id"] = v.id;
  j["canvas_id"] = v.canvasID;
  j["version"] = v.version;
  j["node_count"] = v.nodeCount;
  j["created_at"] = time(v.createdAt);
  return j;
}

// The order of these assignments is the order of the members in the reply, so a new member belongs
// at its field's position.
Json ToJSON(const File& f) {
  Json j = Json::object();
  j["id"] = f.id;
  putIfNotEmpty(j, "project_id", f.projectID);
  putIfNotEmpty(j, "cloud_id", f.cloudID);
  j["name"] = f.name;
  j["size"] = f.size;
  putIfNotEmpty(j, "mime", f.mime);
  putIfNotEmpty(j, "path", f.path);
  putIfNotEmpty(j, "lib_id", f.libID);
  putIfNotEmpty(j, "folder_id", f.folderID);
  putIfNotEmpty(j, "title", f.title);
  putRawIfNotEmpty(j, "tags", f.tags);
  putIfNotEmpty(j, "source", f.source);
  putIfNotEmpty(j, "sha256", f.sha256);
  j["chunk_status"] = f.chunkStatus;
  j["vector_status"] = f.vectorStatus;
  j["chunks"] = f.chunks;
  j["created_at"] = time(f.createdAt);
  j["updated_at"] = time(f.updatedAt);
  return j;
}

Json ToJSON(const Generation& g) {
  Json j = Json::object();
  j["id"] = g.id;
  j["type"] = g.type;
  j["model"] = g.model;
  putIfNotEmpty(j, "prompt", g.prompt);
  putRawIfNotEmpty(j, "params", g.params);
  putRawIfNotEmpty(j, "result", g.result);
  j["status"] = g.status;
  putIfNotEmpty(j, "error_msg", g.errorMsg);
  putIfNotEmpty(j, "task_id", g.taskID);
  putIfNotEmpty(j, "topic_id", g.topicID);
  j["created_at"] = time(g.createdAt);
  j["updated_at"] = time(g.updatedAt);
  return j;
}

Json ToJSON(const GenerationCard& c) {
  Json j = Json::object();
  j["id"] = c.id;
  j["generation_id"] = c.generationID;
  j["type"] = c.type;
  j["item_index"] = c.index;
  j["status"] = c.status;
  putIfNotEmpty(j, "error_msg", c.errorMsg);
  putIfNotEmpty(j, "file_id", c.fileID);
  putIfNotEmpty(j, "url", c.url);
  // Present when a generation was attached to the card; otherwise the member is left out, not sent
  // as null.
  if (c.generation) j["generation"] = ToJSON(*c.generation);
  if (c.hiddenAt) j["hidden_at"] = time(*c.hiddenAt);
  j["created_at"] = time(c.createdAt);
  j["updated_at"] = time(c.updatedAt);
  return j;
}

}  // namespace loomhall::content
