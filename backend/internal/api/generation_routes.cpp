/*
 * Serves the signed-in user's generations, their cards, the model catalogue and the call log over
 * HTTP. Register ties paths to handlers, and a handler reads the request, calls the generation
 * code with the request's context and writes JSON. Where that call can fail, its error goes
 * through fail() and the handler returns at once, so one reply is written. The handlers keep no
 * state of their own between requests and work through the two references the struct holds.
 */
#include "api/generation_routes.h"

#include "api/helpers.h"
#include "base/strings.h"
#include "generation/calllog.h"
#include "generation/catalog.h"
#include "home/client.h"

namespace loomhall::api {

// Every route gets the signedIn middleware, so a handler can count on r.ctx belonging to a
// signed-in user. The handlers are bound to this object, which must outlive their use by the mux.
void GenerationRoutes::Register(Mux& mux, const std::vector<Middleware>& signedIn) {
  using R = GenerationRoutes;
  mux.handle("GET", "/api/generations", route(this, &R::listGenerations), signedIn);
  mux.handle("POST", "/api/generations", route(this, &R::createGeneration), signedIn);
  mux.handle("GET", "/api/generations/:id", route(this, &R::getGeneration), signedIn);
  mux.handle("DELETE", "/api/generations/:id", route(this, &R::deleteGeneration), signedIn);
  mux.handle("GET", "/api/generation-cards", route(this, &R::listGenerationCards), signedIn);
  mux.handle("DELETE", "/api/generation-cards/:id", route(this, &R::deleteGenerationCard),
             signedIn);
  mux.handle("GET", "/api/gen-models", route(this, &R::genModels), signedIn);
  mux.handle("GET", "/api/generation-logs", route(this, &R::generationLogs), signedIn);
}

void GenerationRoutes::listGenerations(Response& w, Request& r) {
  auto list = generations.listGenerations(r.ctx, r.query("type"), r.query("topic_id"));
  if (!list) {
    fail(w, list.error());
    return;
  }
  writeJSON(w, 200, content::ToJSON(*list));
}

void GenerationRoutes::createGeneration(Response& w, Request& r) {
  Json body;
  std::string raw;
  // On false the reply has already been written, so the handler just returns. The raw text is kept
  // beside the parsed body because params is cut from it below.
  if (!decodeJSON(w, r, body, &raw)) return;
  generation::CreateGenerationRequest req;
  // A member that is not text, such as "type": 1, is refused with 400 here, before anything is
  // created.
  if (!readTextMembers(w, body,
                       {{"type", &req.type},
                        {"model", &req.model},
                        {"prompt", &req.prompt},
                        {"topic_id", &req.topicID},
                        {"project_id", &req.projectID}}))
    return;
  // Taken from the raw text and not from the parsed body, so params is passed on as the caller
  // wrote it: {"n":"3"} keeps its quoted 3. Without the member, req.params keeps its default.
  if (auto p = home::RawMember(raw, "params")) req.params = std::string(*p);
  auto g = generations.createGeneration(r.ctx, req);
  if (!g) {
    fail(w, g.error());
    return;
  }
  writeJSON(w, 201, content::ToJSON(*g));
}

void GenerationRoutes::getGeneration(Response& w, Request& r) {
  auto g = generations.getGeneration(r.ctx, r.pathValue("id"));
  if (!g) {
    fail(w, g.error());
    return;
  }
  writeJSON(w, 200, content::ToJSON(*g));
}

// The id is echoed from the path, so deleting an unknown id or another owner's gives the same
// reply as a real delete.
void GenerationRoutes::deleteGeneration(Response& w, Request& r) {
  std::string id = r.pathValue("id");
  if (auto d = generations.deleteGeneration(r.ctx, id); !d) {
    fail(w, d.error());
    return;
  }
  writeJSON(w, 200, Json{{"status", "deleted"}, {"id", id}});
}

void GenerationRoutes::listGenerationCards(Response& w, Request& r) {
  auto cards = generations.listGenerationCards(r.ctx, r.query("type"), r.query("topic_id"));
  if (!cards) {
    fail(w, cards.error());
    return;
  }
  writeJSON(w, 200, content::ToJSON(*cards));
}

// Hides the card and leaves its row in place, hence "hidden" and not "deleted".
void GenerationRoutes::deleteGenerationCard(Response& w, Request& r) {
  std::string id = r.pathValue("id");
  if (auto d = generations.deleteGenerationCard(r.ctx, id); !d) {
    fail(w, d.error());
    return;
  }
  writeJSON(w, 200, Json{{"status", "hidden"}, {"id", id}});
}

// Answers 200 even when the catalogue can't be fetched; the error then travels inside the body.
void GenerationRoutes::genModels(Response& w, Request& r) {
  writeJSON(w, 200, generation::genModels(r.ctx, home).toJSON());
}

}  // namespace loomhall::api

namespace loomhall::api {

void GenerationRoutes::generationLogs(Response& w, Request& r) {
  // Absent, not a whole number or not positive: 200 records; at most 1000.
  int limit = 200;
  // Trimmed first, so "?limit=%202%20", which arrives as " 2 ", counts as 2.
  std::string given(TrimSpace(r.query("limit")));
  // The cap is applied in 64 bits before the cast, so 5000000000 becomes the cap and can't wrap
  // around in an int.
  if (auto n = generation::intValue(Json(given)); n && *n > 0)
    limit = static_cast<int>(std::min<int64_t>(*n, generation::kGenCallLogMaxRead));
  // Starts as an array so that an empty log is written as [] and not as null.
  Json list = Json::array();
  // Reads the caller's own log. A record that doesn't parse is left out, so the list can be
  // shorter than the limit.
  for (const auto& rec : generation::readGenCallLog(r.ctx.owner(), limit))
    if (auto v = ParseJSON(rec)) list.push_back(std::move(*v));
  writeJSON(w, 200, list);
}

}  // namespace loomhall::api
