/*
 * Puts the template market behind signed-in routes: handlers take their input from the path, query
 * or body, call the market and pass on its answer. Two of them forward the market's text as it
 * came, the others serialise JSON here. Most failures of the market become 502 through
 * writeMarketError, while an install keeps the status its own error carries. Publishing checks the
 * name and the canvas before the market is called.
 */
#include "api/market_routes.h"

#include "api/account_routes.h"
#include "api/helpers.h"
#include "base/strings.h"
#include "canvas/store.h"

namespace loomhall::api {
namespace {

constexpr std::string_view kMsgBadItemID = "模板 id 不对";
constexpr std::string_view kMsgNoName = "请填写模板名称";
constexpr std::string_view kMsgNoDoc = "读不到这张画布";

// Every remote failure of the market: 502 with its text.
void writeMarketError(Response& w, const Error& err) {
  writeError(w, 502, err.message);
}

}  // namespace

void MarketRoutes::Register(Mux& mux, const std::vector<Middleware>& signedIn) {
  // Routes added through on all get signedIn; one given straight to mux.handle would have to name
  // it itself.
  auto on = [&](const char* method, const char* path,
                void (MarketRoutes::*h)(Response&, Request&)) {
    mux.handle(method, path, route(this, h), signedIn);
  };
  on("GET", "/api/market/official-templates", &MarketRoutes::officialTemplates);
  on("GET", "/api/market/templates", &MarketRoutes::templates);
  on("POST", "/api/market/templates/:identifier/use", &MarketRoutes::useTemplate);
  on("GET", "/api/market/me", &MarketRoutes::mine);
  on("POST", "/api/market/developer/apply", &MarketRoutes::applyDeveloper);
  on("POST", "/api/market/templates/publish", &MarketRoutes::publish);
  on("POST", "/api/market/items/:id/offline", &MarketRoutes::offline);
}

void MarketRoutes::officialTemplates(Response& w, Request& r) {
  // Names the query parameters to pass on. Values are trimmed and blank ones dropped:
  // category=%20design%20&q= goes out as category=design.
  auto list = market.OfficialTemplates(
      r.ctx, pathWithQuery("/api/v1/canvas/official-templates", r, {"category", "q"}));
  if (!list) return writeMarketError(w, list.error());
  writeJSON(w, 200, Json{{"data", std::move(*list)}});
}

void MarketRoutes::templates(Response& w, Request& r) {
  // kind is set here and is not among the names taken from the request, so a caller cannot list
  // another kind.
  auto data =
      market.HomeData(r.ctx, "GET",
                      pathWithQuery("/api/v1/market/list", r, {"category", "q", "page", "size"},
                                    {{"kind", std::string(market::kKind)}}));
  if (!data) return writeMarketError(w, data.error());
  w.write(200, std::move(*data), "application/json");
}

void MarketRoutes::useTemplate(Response& w, Request& r) {
  auto installed = market.Install(r.ctx, r.pathValue("identifier"));
  // The error picks the status: 400 for an unusable package, for example, and 502 for a failed
  // download.
  if (!installed) return writeError(w, installed.error().status, installed.error().message);
  writeJSON(w, 200, Json{{"project_id", installed->projectID}, {"canvas_id", installed->canvasID}});
}

void MarketRoutes::mine(Response& w, Request& r) {
  auto out = market.Mine(r.ctx);
  if (!out) return writeMarketError(w, out.error());
  writeJSON(w, 200, *out);
}

void MarketRoutes::applyDeveloper(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body)) return;
  std::string ns, displayName, bio;
  if (!readTextMembers(w, body,
                       {{"namespace", &ns}, {"display_name", &displayName}, {"bio", &bio}}))
    return;
  auto data = market.ApplyDeveloper(r.ctx, ns, displayName, bio);
  if (!data) return writeMarketError(w, data.error());
  w.write(200, std::move(*data), "application/json");
}

void MarketRoutes::offline(Response& w, Request& r) {
  // A leading sign is accepted, so +12 passes; 12x and abc are answered with 400.
  auto id = market::ParseItemID(r.pathValue("id"));
  if (!id) return writeError(w, 400, kMsgBadItemID);
  auto out = market.Offline(r.ctx, *id);
  if (!out) return writeMarketError(w, out.error());
  writeJSON(w, 200, *out);
}

void MarketRoutes::publish(Response& w, Request& r) {
  Json body;
  if (!decodeJSON(w, r, body)) return;
  market::PublishRequest req;
  std::optional<int64_t> itemID;
  std::vector<std::string> tags;
  if (!readTextMembers(w, body,
                       {{"canvas_id", &req.canvasID},
                        {"name", &req.name},
                        {"description", &req.description},
                        {"category", &req.category},
                        {"cover_file_id", &req.coverFileID},
                        {"canvas_version", &req.canvasVersion}}) ||
      !readInteger(w, body, "item_id", itemID) || !readTextList(w, body, "tags", tags))
    return;
  // 0 means that no item was named, and a new one is created.
  req.itemID = itemID.value_or(0);
  // Absent or null tags leave req.tags at its default, while [] assigns an empty list.
  if (body.is_object() && body.contains("tags") && !body["tags"].is_null()) req.tags = tags;
  // Trimmed before the check below, so a name of spaces counts as none. The std::string copies the
  // trimmed part before req.name is overwritten.
  req.name = std::string(TrimSpace(req.name));
  req.description = std::string(TrimSpace(req.description));
  if (req.name.empty()) return writeError(w, 400, kMsgNoName);

  auto clean = canvas::CleanCanvasID(req.canvasID);
  if (!clean) return writeError(w, 404, canvas::kMsgCanvasNotFound);
  // Must come before Doc, so that a canvas the account does not own ends here and its document is
  // not read.
  if (auto c = canvases.OwnedCanvas(r.ctx, *clean); !c) return fail(w, c.error());
  auto doc = canvases.Doc(r.ctx, *clean);
  if (!doc) return writeError(w, 404, kMsgNoDoc);

  auto out = market.Publish(r.ctx, *doc, req);
  if (!out) return writeMarketError(w, out.error());
  writeJSON(w, 200, *out);
}

}  // namespace loomhall::api
