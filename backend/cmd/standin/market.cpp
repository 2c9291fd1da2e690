// Template market side of the stand-in: official templates, the market list with paging, item
// details whose payload names a package on the transfer listener, install notices, the developer
// record, own items with revision checks, upload tickets, package registration, submit and
// offline. Packages and covers are served and received by a second listener on 127.0.0.2, which
// never needs a token (and records whether one came).
//
// Demo: account 10001 is a developer ("demo-dev"); 10002 is not. Submitting an item publishes it
// at once, so a published template can be installed straight away.
//
// Test-only routes (not part of the service):
//   POST /_seed/market/items {identifier, name, sha256?, payload?, object?, owner?, status?,
//        reason?, icon?, category?, description?, installs?}: an item (published unless status
//        says otherwise, owned by the account `owner` when given) whose package is the object
//        (default "seed-<identifier>") on the transfer listener, or whose payload is the given
//        raw text; answers {item, files_base, package_url}
//   POST /_seed/market/official {templates}: the official templates from now on, each member
//        passed as given (the built-in three come back with DELETE /_seed/market/uploads)
//   POST /_seed/market/developer {account, record}: the account's developer record (null: none)
//   GET  /_seed/market/uploads: what the transfer listener received (key, content_type, size,
//        authorization); DELETE forgets it, every item and object, seeded official templates and
//        developer records other than the demo developer's
//   POST /_seed/market/next-upload {status}: the next upload is answered with that status
// Transfer listener: PUT /objects/<key> stores bytes; GET /objects/<key> serves them.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>

#include "standin.h"

namespace loomhall::standin {
namespace {

constexpr const char* kKind = "canvas_template";
constexpr int64_t kStatusReview = 1;
constexpr int64_t kStatusPublished = 2;
constexpr int64_t kStatusOffline = 4;
// Developer records: 0 under review, 1 approved, 2 refused.
constexpr int64_t kDeveloperReview = 0;
constexpr int64_t kDeveloperApproved = 1;
// The record for this account is put in at start and again when the market is reset.
constexpr int64_t kDemoDeveloper = 10001;

// An item starts with status 0, which is none of the named states, so it stays out of the public
// list until it is submitted. Owner 0 marks a seeded item that was given no owner.
struct Item {
  int64_t id = 0;
  int64_t owner = 0;
  std::string identifier, kind = kKind, name, description, category, icon;
  Json tags;
  int64_t status = 0;
  std::string reason;
  // Raised by one on each successful owner write: update, package registration, submit and
  // offline. Install counts leave it alone, so an install does not make a developer's copy stale.
  int64_t revision = 1;
  // JSON kept as text and sent to clients as a string, not as a nested object. Empty means that no
  // package has been registered.
  std::string payload;
  int64_t installs = 0;
};

// The bytes are shared and constant, so a download can go on reading them after the map entry has
// been replaced or cleared.
struct Object {
  std::shared_ptr<const std::string> bytes;
  std::string contentType;
};

// The market's state, shared by the route handlers and the transfer listener.
struct Market {
  std::mutex mu;  // guards everything below
  std::string filesBase;
  std::map<int64_t, Json> developers;  // account id -> developer record
  std::vector<Item> items;
  // One counter for both items and upload keys, raised before use. The first item gets 501, its
  // first upload key may end in 502, and the next item would then be 503.
  int64_t nextID = 500;
  std::map<std::string, Object> objects;
  Json uploads = Json::array();
  // Zero means that uploads are stored normally; another value is used for one upload and then set
  // back to zero.
  int nextUploadStatus = 0;
  std::optional<Json> official;  // seeded official templates; the built-in ones without
};

// The static is built once even when several threads arrive together. The accessor takes no lock,
// so callers lock mu themselves before they touch the shared state.
Market& market() {
  static Market* m = new Market();  // lives as long as the process, as its threads do
  return *m;
}

// Gives an empty string for a missing key, a value of another type or a body that is not an
// object, so callers cannot tell absent from empty. The contains check has to come first, because
// indexing a const object does not create a missing key.
std::string text(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_string()) return "";
  return body[key].get<std::string>();
}

// Unlike text(), this keeps absent apart from zero. A fraction such as 3.0 or a string such as "3"
// counts as absent.
std::optional<int64_t> integer(const Json& body, const char* key) {
  if (!body.is_object() || !body.contains(key) || !body[key].is_number_integer())
    return std::nullopt;
  return body[key].get<int64_t>();
}

Json itemJSON(const Item& it) {
  return Json{{"id", it.id},
              {"identifier", it.identifier},
              {"kind", it.kind},
              {"name", it.name},
              {"description", it.description},
              {"category", it.category},
              {"icon", it.icon},
              {"tags", it.tags},
              {"status", it.status},
              {"reason", it.reason},
              {"revision", it.revision},
              {"payload", it.payload},
              {"install_count", it.installs}};
}

// The pointer leads into the items vector, so it holds only while the caller keeps the lock and
// until an item is added or the vector is cleared.
Item* itemByID(Market& m, int64_t id) {
  for (auto& it : m.items)
    if (it.id == id) return &it;
  return nullptr;
}

// The signed-in developer's item of the path, or the refusal to send.
std::variant<Item*, Reply> ownItem(World& w, const Call& c, Market& m) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  int64_t id = 0;
  try {
    // Both a missing path parameter and a value that is not a number, or is too large for one,
    // throw here and end in the same 400.
    id = std::stoll(c.params.at("id"));
  } catch (...) {
    return Refuse(400, "条目 id 不对");
  }
  Item* it = itemByID(m, id);
  // Another developer's item gets the same answer as one that does not exist, so the reply does
  // not reveal that the id is in use.
  if (!it || it->owner != a->id) return Refuse(404, "条目不存在");
  return it;
}

// A write names the revision it read; an older one is refused.
std::optional<Reply> staleRevision(const Call& c, const Item& it) {
  // With the item at revision 3, a write that names 2 gets 409, and so does one that names none; a
  // write that names 3 passes and its handler moves the item to 4. Passing also proves that the
  // body is an object, which later lines in the handlers rely on.
  auto rev = integer(c.body, "revision");
  if (!rev || *rev != it.revision)
    return Refuse(409, "条目已被修改(revision " + std::to_string(it.revision) + ")");
  return std::nullopt;
}

// Must match the /objects/ pattern of the transfer listener. It does not look whether the object
// exists; callers that need it stored check that first.
std::string packageURL(const Market& m, const std::string& key) {
  return m.filesBase + "/objects/" + key;
}

Json builtInOfficial() {
  Json list = Json::array();
  struct T {
    int64_t id;
    const char *key, *title, *category, *image, *video;
    double ratio;
  };
  // The rows differ in how image and video are addressed: from the site root, without a scheme, in
  // full, as a bare relative path, and empty for the second video.
  const T all[] = {
      {1, "poster", "海报", "design", "/static/poster.png", "/static/poster.mp4", 0.75},
      {2, "story", "故事板", "video", "//cdn.example/story.png", "", 1.7777},
      {3, "shop", "商品图", "design", "https://img.example/shop.png", "video/x.mp4", 1},
  };
  for (const auto& t : all) {
    list.push_back(Json{{"id", t.id},
                        {"template_key", t.key},
                        {"title", t.title},
                        {"category", t.category},
                        {"scene", "场景"},
                        {"output", "image"},
                        {"prompt", "提示词"},
                        {"brief", "简介"},
                        {"summary", "摘要"},
                        {"image", t.image},
                        {"video", t.video},
                        {"ratio", t.ratio},
                        {"internal_note", "not for clients"}});
  }
  return list;
}

Reply official(World& w, const Call& c) {
  if (!w.signedIn(c)) return Unauthorized();
  Json all;
  {
    auto& m = market();
    std::lock_guard lock(m.mu);
    // Copied under the lock, so the filtering below runs without holding it. A seeded empty list
    // still counts as seeded and hides the built-in templates.
    all = m.official ? *m.official : builtInOfficial();
  }
  std::string category = c.query("category"), q = c.query("q");
  Json list = Json::array();
  for (const auto& t : all) {
    if (!category.empty() && text(t, "category") != category) continue;
    // A plain substring search on the title, so letter case matters. The total in the reply counts
    // what is left after both filters.
    if (!q.empty() && text(t, "title").find(q) == std::string::npos) continue;
    list.push_back(t);
  }
  return OK(Json{{"data", list}, {"total", list.size()}});
}

Reply marketList(World& w, const Call& c) {
  if (!w.signedIn(c)) return Unauthorized();
  if (c.query("kind") != kKind) return Refuse(400, "kind 不对");
  int64_t page = 1, size = 20;
  try {
    // An empty parameter keeps its default, and numbers out of range are pulled in rather than
    // refused: page 0 with size 500 becomes page 1 with size 100. Text that is not a number throws
    // and gets the 400.
    if (!c.query("page").empty()) page = std::max<int64_t>(1, std::stoll(c.query("page")));
    if (!c.query("size").empty()) size = std::clamp<int64_t>(std::stoll(c.query("size")), 1, 100);
  } catch (...) {
    return Refuse(400, "分页参数不对");
  }
  auto& m = market();
  std::lock_guard lock(m.mu);
  // Pointers are enough because the lock is held until the page has been turned into JSON.
  std::vector<const Item*> shown;
  for (const auto& it : m.items) {
    if (it.status != kStatusPublished || it.kind != kKind) continue;
    if (!c.query("category").empty() && it.category != c.query("category")) continue;
    if (!c.query("q").empty() && it.name.find(c.query("q")) == std::string::npos) continue;
    shown.push_back(&it);
  }
  Json items = Json::array();
  // Page 3 of size 20 starts at index 40. A page past the end gives an empty list, while the total
  // still reports the full match count.
  for (size_t i = static_cast<size_t>((page - 1) * size);
       i < shown.size() && items.size() < static_cast<size_t>(size); ++i)
    items.push_back(itemJSON(*shown[i]));
  // The service's list names the page `data`; `items` is kept for older readers.
  return OK(Json{
      {"data", items}, {"items", items}, {"total", shown.size()}, {"page", page}, {"size", size}});
}

Reply itemDetail(World& w, const Call& c) {
  if (!w.signedIn(c)) return Unauthorized();
  auto& m = market();
  std::lock_guard lock(m.mu);
  for (const auto& it : m.items) {
    // Drafts and offline items are answered as if they did not exist, even to their owner, who
    // reads them through the developer list instead.
    if (it.identifier == c.params.at("identifier") && it.status == kStatusPublished)
      return OK(itemJSON(it));
  }
  return Refuse(404, "模板不存在或已下架");
}

Reply install(World& w, const Call& c) {
  if (!w.signedIn(c)) return Unauthorized();
  auto& m = market();
  std::lock_guard lock(m.mu);
  for (auto& it : m.items) {
    if (it.identifier == c.params.at("identifier")) {
      // Raised before the reply is built, so the count sent back includes this install.
      ++it.installs;
      return OK(Json{{"installs", it.installs}});
    }
  }
  return Refuse(404, "模板不存在");
}

Reply devMe(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  auto& m = market();
  std::lock_guard lock(m.mu);
  auto it = m.developers.find(a->id);
  // An account without a record gets a successful null instead of an error. The null is wrapped in
  // Json so that both branches have the same type.
  return OK(it == m.developers.end() ? Json(nullptr) : it->second);
}

Reply devApply(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  if (text(c.body, "type") != "personal") return Refuse(400, "只支持个人开发者");
  if (text(c.body, "namespace").empty()) return Refuse(400, "请填写命名空间");
  auto& m = market();
  std::lock_guard lock(m.mu);
  Json rec = {{"account_id", a->id},
              {"namespace", text(c.body, "namespace")},
              {"display_name", text(c.body, "display_name")},
              {"bio", text(c.body, "bio")},
              {"type", "personal"},
              {"status", kDeveloperReview},
              {"reason", ""}};
  // Applying again replaces the earlier record and puts its status back to under review.
  m.developers[a->id] = rec;
  return OK(rec);
}

Reply devItems(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  auto& m = market();
  std::lock_guard lock(m.mu);
  Json list = Json::array();
  // Lists the account's items in any status, unlike the public list, so drafts and offline items
  // show up here.
  for (const auto& it : m.items)
    if (it.owner == a->id) list.push_back(itemJSON(it));
  return OK(list);
}

Reply devCreate(World& w, const Call& c) {
  Account* a = w.signedIn(c);
  if (!a) return Unauthorized();
  auto& m = market();
  std::lock_guard lock(m.mu);
  if (!m.developers.contains(a->id)) return Refuse(403, "还不是开发者");
  if (text(c.body, "kind") != kKind) return Refuse(400, "kind 不对");
  if (text(c.body, "identifier").empty()) return Refuse(400, "缺少 identifier");
  // The identifier must be free across all owners and statuses, because item details and installs
  // look an item up by identifier alone.
  for (const auto& it : m.items)
    if (it.identifier == text(c.body, "identifier")) return Refuse(409, "identifier 已被占用");
  Item it;
  it.id = ++m.nextID;
  it.owner = a->id;
  it.identifier = text(c.body, "identifier");
  it.name = text(c.body, "name");
  it.description = text(c.body, "description");
  it.category = text(c.body, "category");
  // Tags are kept as sent, whatever their JSON type; when they are left out they become null.
  it.tags = c.body.is_object() && c.body.contains("tags") ? c.body["tags"] : Json(nullptr);
  m.items.push_back(it);
  return OK(itemJSON(it));
}

// Holds the lock across the lookup and the whole of f, so the revision check and the change after
// it are one step and two writes naming the same revision cannot both succeed. f must not lock the
// market again, as the mutex is not recursive. When the lookup is refused, f does not run.
template <class F>
Reply withOwnItem(World& w, const Call& c, F&& f) {
  auto& m = market();
  std::lock_guard lock(m.mu);
  auto found = ownItem(w, c, m);
  if (auto* r = std::get_if<Reply>(&found)) return *r;
  return f(m, *std::get<Item*>(found));
}

Reply devUpdate(World& w, const Call& c) {
  return withOwnItem(w, c, [&](Market&, Item& it) {
    if (auto stale = staleRevision(c, it)) return *stale;
    // The update replaces these fields as a whole: a field left out of the body becomes empty
    // instead of keeping its old value.
    it.name = text(c.body, "name");
    it.description = text(c.body, "description");
    it.category = text(c.body, "category");
    it.tags = c.body.contains("tags") ? c.body["tags"] : Json(nullptr);
    ++it.revision;
    return OK(itemJSON(it));
  });
}

// Hands out a place to upload without changing the item, so no revision is asked for and none is
// used up. The item changes when registerPackage is given the key.
Reply uploadURL(World& w, const Call& c) {
  return withOwnItem(w, c, [&](Market& m, Item& it) {
    std::string file = text(c.body, "file");
    if (file != "package" && file != "cover") return Refuse(400, "file 不对");
    // The counter makes each key new, so a second upload does not overwrite a package that is
    // already registered. Item 501 might get items/501/package-502.
    std::string key =
        "items/" + std::to_string(it.id) + "/" + file + "-" + std::to_string(++m.nextID);
    // The signature travels in the query and is not part of the object key. The listener records
    // it with the upload and does not compare it.
    return OK(Json{{"upload_url", packageURL(m, key) + "?signature=transfer-secret"},
                   {"content_type", text(c.body, "content_type")},
                   {"object_key", key}});
  });
}

Reply registerPackage(World& w, const Call& c) {
  return withOwnItem(w, c, [&](Market& m, Item& it) {
    if (auto stale = staleRevision(c, it)) return *stale;
    std::string key = text(c.body, "package_key");
    // The upload has to reach the transfer listener before this call, since the key is looked up
    // among the stored objects. An upload answered by a seeded status was not stored and fails
    // here.
    if (!m.objects.contains(key)) return Refuse(400, "模板包还没有上传");
    std::string cover = text(c.body, "cover_key");
    if (!cover.empty() && !m.objects.contains(cover)) return Refuse(400, "封面还没有上传");
    // The digest, size and node count are what the client sent, with 0 for a missing number; they
    // are not worked out from the stored bytes.
    Json payload = {{"package_url", packageURL(m, key)},
                    {"sha256", text(c.body, "sha256")},
                    {"size", integer(c.body, "size").value_or(0)},
                    {"node_count", integer(c.body, "node_count").value_or(0)}};
    it.payload = DumpJSON(payload);
    // Registering a package without a cover clears an icon set earlier.
    it.icon = cover.empty() ? "" : packageURL(m, cover);
    ++it.revision;
    return OK(itemJSON(it));
  });
}

Reply submit(World& w, const Call& c) {
  return withOwnItem(w, c, [&](Market&, Item& it) {
    if (auto stale = staleRevision(c, it)) return *stale;
    // The payload is filled by registerPackage or by seeding, so a newly created item has to go
    // through registration before it can be submitted.
    if (it.payload.empty()) return Refuse(400, "还没有模板包");
    it.status = kStatusPublished;  // reviewed at once here
    ++it.revision;
    return OK(Json{{"id", it.id}, {"status", it.status}, {"revision", it.revision}});
  });
}

Reply offline(World& w, const Call& c) {
  return withOwnItem(w, c, [&](Market&, Item& it) {
    if (auto stale = staleRevision(c, it)) return *stale;
    // The payload stays in place, so a later submit with the new revision can publish the item
    // again without another upload.
    it.status = kStatusOffline;
    ++it.revision;
    return OK(Json{{"id", it.id}, {"status", it.status}, {"revision", it.revision}});
  });
}

// Needs no sign-in and skips the checks of devCreate, so a test can set up states that the
// developer routes would refuse.
Reply seedItem(World&, const Call& c) {
  auto& m = market();
  std::lock_guard lock(m.mu);
  Item it;
  it.id = ++m.nextID;
  it.identifier = text(c.body, "identifier");
  it.name = text(c.body, "name");
  it.status = integer(c.body, "status").value_or(kStatusPublished);
  it.owner = integer(c.body, "owner").value_or(0);
  it.reason = text(c.body, "reason");
  it.icon = text(c.body, "icon");
  it.category = text(c.body, "category");
  it.description = text(c.body, "description");
  it.installs = integer(c.body, "installs").value_or(0);
  std::string object = text(c.body, "object");
  // Identifier "a" gives the object key "seed-a". The object need not be stored yet; a test can
  // put it on the listener before or after this call.
  if (object.empty()) object = "seed-" + it.identifier;
  std::string url = packageURL(m, object);
  // What counts is that a string is present, not what it holds, so an empty or malformed payload
  // is kept as given.
  if (c.body.is_object() && c.body.contains("payload") && c.body["payload"].is_string()) {
    it.payload = c.body["payload"].get<std::string>();
  } else {
    Json payload = {{"package_url", url}, {"size", 0}, {"node_count", 1}};
    // The digest is left out entirely when none was given, so a client meets a payload without
    // that member rather than with an empty one.
    if (!text(c.body, "sha256").empty()) payload["sha256"] = text(c.body, "sha256");
    it.payload = DumpJSON(payload);
  }
  m.items.push_back(it);
  // The package address is returned even when a raw payload was given that does not mention it.
  return OK(Json{{"item", itemJSON(it)}, {"files_base", m.filesBase}, {"package_url", url}});
}

Reply seedOfficial(World&, const Call& c) {
  if (!c.body.is_object() || !c.body.contains("templates") || !c.body["templates"].is_array())
    return Refuse(400, "templates 应为列表");
  auto& m = market();
  std::lock_guard lock(m.mu);
  m.official = c.body["templates"];
  return OK(Json{{"count", m.official->size()}});
}

Reply seedDeveloper(World&, const Call& c) {
  auto account = integer(c.body, "account");
  // An integer account also proves that the body is an object, so the record can be looked up
  // directly. A missing record is refused, while an explicit null removes the stored one.
  if (!account || !c.body.contains("record")) return Refuse(400, "需要 account 和 record");
  auto& m = market();
  std::lock_guard lock(m.mu);
  if (c.body["record"].is_null())
    m.developers.erase(*account);
  else
    m.developers[*account] = c.body["record"];
  return OK(nullptr);
}

Json demoDeveloper() {
  return Json{{"account_id", kDemoDeveloper},
              {"namespace", "demo-dev"},
              {"display_name", "演示开发者"},
              {"bio", ""},
              {"type", "personal"},
              {"status", kDeveloperApproved},
              {"reason", ""}};
}

// Serves both GET and DELETE and tells them apart by the method.
Reply seedUploads(World&, const Call& c) {
  auto& m = market();
  std::lock_guard lock(m.mu);
  if (c.method() == "DELETE") {
    m.uploads = Json::array();
    m.objects.clear();
    // The id counter is not reset here, so ids and upload keys from before the reset are not
    // handed out again.
    m.items.clear();
    m.nextUploadStatus = 0;
    m.official.reset();
    m.developers.clear();
    m.developers[kDemoDeveloper] = demoDeveloper();
    return OK(nullptr);
  }
  return OK(m.uploads);
}

Reply seedNextUpload(World&, const Call& c) {
  auto& m = market();
  std::lock_guard lock(m.mu);
  // A missing status counts as 0, which cancels an answer that was set but not yet used.
  m.nextUploadStatus = static_cast<int>(integer(c.body, "status").value_or(0));
  return OK(nullptr);
}

// The transfer listener: objects in memory, no token needed.
void startTransferListener() {
  auto* files = new httplib::Server();  // serves until the process ends
  AllowSlowPeers(*files);
  files->Put(R"(/objects/(.+))", [](const httplib::Request& req, httplib::Response& res) {
    auto& m = market();
    std::lock_guard lock(m.mu);
    std::string key = req.matches[1];
    // Logged before the answer is chosen, so an upload that is about to be refused shows up in the
    // list as well.
    m.uploads.push_back(Json{{"key", key},
                             {"content_type", req.get_header_value("Content-Type")},
                             {"size", req.body.size()},
                             {"authorization", req.get_header_value("Authorization")},
                             {"query", req.get_param_value("signature")}});
    // The seeded answer is used up here, and the return leaves the object unstored. A retry of the
    // same upload then succeeds.
    if (m.nextUploadStatus != 0) {
      res.status = m.nextUploadStatus;
      m.nextUploadStatus = 0;
      return;
    }
    // Putting to an existing key replaces the entry with a new string; downloads already running
    // keep the old one.
    m.objects[key] =
        Object{std::make_shared<const std::string>(req.body), req.get_header_value("Content-Type")};
    res.status = 200;
  });
  files->Get(R"(/objects/(.+))", [](const httplib::Request& req, httplib::Response& res) {
    // Only the shared pointer and content type are copied under the lock, so a slow download does
    // not block the other routes.
    Object obj;
    {
      auto& m = market();
      std::lock_guard lock(m.mu);
      auto it = m.objects.find(req.matches[1]);
      if (it == m.objects.end()) {
        res.status = 404;
        return;
      }
      obj = it->second;
    }
    auto bytes = obj.bytes;
    // The callback owns a reference to the bytes, because it runs after this handler has returned.
    res.set_content_provider(
        bytes->size(), obj.contentType.empty() ? "application/octet-stream" : obj.contentType,
        [bytes](size_t offset, size_t length, httplib::DataSink& sink) {
          // Writes at most 1 MiB per call; the library calls again with a later offset until the
          // full size is sent. An object of 2.5 MiB takes three calls.
          return sink.write(bytes->data() + offset, std::min<size_t>(length, 1 << 20));
        });
  });
  // Binding comes before listening because the system picks the port, and package addresses need
  // it. Connections can queue from here on, even before the thread below runs.
  int port = files->bind_to_any_port("127.0.0.2");
  if (port <= 0) {
    std::fprintf(stderr, "loomhall-standin: no transfer listener on 127.0.0.2\n");
    return;
  }
  market().filesBase = "http://127.0.0.2:" + std::to_string(port);
  std::thread([files] { files->listen_after_bind(); }).detach();
}

}  // namespace

// Call this once per process: a second call would open another listener and point new package
// addresses at it, though both would share the same objects.
void AddMarketRoutes(Routes& routes) {
  {
    auto& m = market();
    std::lock_guard lock(m.mu);
    m.developers[kDemoDeveloper] = demoDeveloper();
  }
  startTransferListener();
  // The {id} part becomes the path parameter that ownItem reads. The longer paths wrap this in
  // std::string because two character pointers cannot be added.
  const char* item = "/api/v1/market/dev/items/{id}";
  routes.push_back({"GET", "/api/v1/canvas/official-templates", official});
  routes.push_back({"GET", "/api/v1/market/list", marketList});
  routes.push_back({"GET", "/api/v1/market/item/canvas_template/{identifier}", itemDetail});
  routes.push_back({"POST", "/api/v1/market/item/canvas_template/{identifier}/install", install});
  routes.push_back({"GET", "/api/v1/market/dev/me", devMe});
  routes.push_back({"POST", "/api/v1/market/dev/apply", devApply});
  routes.push_back({"GET", "/api/v1/market/dev/items", devItems});
  routes.push_back({"POST", "/api/v1/market/dev/items", devCreate});
  routes.push_back({"PUT", item, devUpdate});
  routes.push_back({"POST", std::string(item) + "/template/upload-url", uploadURL});
  routes.push_back({"POST", std::string(item) + "/template/package", registerPackage});
  routes.push_back({"POST", std::string(item) + "/submit", submit});
  routes.push_back({"POST", std::string(item) + "/offline", offline});
  routes.push_back({"POST", "/_seed/market/items", seedItem});
  routes.push_back({"GET", "/_seed/market/uploads", seedUploads});
  routes.push_back({"DELETE", "/_seed/market/uploads", seedUploads});
  routes.push_back({"POST", "/_seed/market/next-upload", seedNextUpload});
  routes.push_back({"POST", "/_seed/market/official", seedOfficial});
  routes.push_back({"POST", "/_seed/market/developer", seedDeveloper});
}

}  // namespace loomhall::standin
