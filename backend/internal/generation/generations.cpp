/*
 * Takes a generation from request to stored outcome: the input is checked, the record is stored as
 * pending together with its image cards, the injected forward call does the work, and the final
 * state is written with the cards brought in line. createGeneration hands the work to a background
 * task and returns the pending record, while GenerateSync waits and returns references to the
 * results. Both go through finish and writeOutcome, and planCardSync decides what happens to each
 * card. The closing write uses a context detached from the work's, so a timeout or cancellation
 * can still be recorded.
 */
#include "generation/generations.h"

#include <algorithm>
#include <map>

#include "base/strings.h"
#include "generation/result.h"

namespace loomhall::generation {

using content::Generation;
using content::GenerationCard;

namespace {

// Exact match, without trimming or case folding: " Image" is refused.
bool validType(std::string_view t) {
  return t == "image" || t == "video" || t == "model3d";
}

// More images than one request may make is refused before anything is stored.
Result<void> checkImageCount(std::string_view type, std::string_view params) {
  if (type != "image") return {};
  return checkImageCountText(params);
}

// The status is left to the caller: pendingImageCards sets "pending", planCardSync the outcome.
GenerationCard newCard(const Generation& g, int64_t index) {
  GenerationCard c;
  c.id = NewID();
  c.generationID = g.id;
  c.type = "image";
  c.index = index;
  return c;
}

std::vector<std::string> cardIDs(const std::vector<GenerationCard>& cards) {
  std::vector<std::string> ids;
  for (const auto& c : cards) ids.push_back(c.id);
  return ids;
}

}  // namespace

// Missing, unreadable or non-positive values count as one image: {"n":4} gives 4, while {"n":0},
// "[]" and blank text give 1. There is no upper bound here, so callers that store cards run
// checkImageCount first.
int64_t imageGenerationCardCountFromParams(std::string_view params) {
  if (IsBlank(params)) return 1;
  auto v = ParseJSON(params);
  if (!v || !v->is_object()) return 1;
  auto n = v->find("n");
  if (n == v->end()) return 1;
  auto count = intValue(*n);
  return count && *count > 0 ? *count : 1;
}

// Gives parameters that differ only in member order or spacing the same text: {"b":1, "a":2}
// becomes {"a":2,"b":1}. Blank text and null become "", and text that isn't JSON comes back
// unchanged.
std::string canonicalGenerationParams(std::string_view params) {
  std::string_view t = TrimSpace(params);
  if (t.empty() || t == "null") return "";
  // This check has to come first: nlohmann's parse below throws on bad text instead of returning
  // an error.
  auto v = ParseJSON(t);
  if (!v) return std::string(params);
  // The depth was checked above; the sorted form orders every object's members by key.
  nlohmann::json sorted = nlohmann::json::parse(t);
  return DumpJSON(Json::parse(sorted.dump()));
}

GenerationCardItem generationCardMedia(const GenerationResultItem& item) {
  return {item.fileID, item.url};
}

std::vector<GenerationCardItem> generationCardResults(std::string_view result) {
  std::vector<GenerationCardItem> out;
  for (const auto& item : generationDataItems(result)) out.push_back(generationCardMedia(item));
  return out;
}

// A stored file wins over the remote address, so an item with both gives "file:" plus its ID.
// Items with neither are skipped, so the list can be shorter than the result.
std::vector<std::string> generationRefs(std::string_view result) {
  std::vector<std::string> refs;
  for (const auto& item : generationDataItems(result)) {
    if (!item.fileID.empty()) {
      refs.push_back("file:" + item.fileID);
    } else if (!item.url.empty()) {
      refs.push_back(item.url);
    }
  }
  return refs;
}

Result<std::vector<Generation>> Generations::listGenerations(const Ctx& ctx, std::string_view type,
                                                             std::string_view topicID) {
  return repo_.ListGenerations(ctx, type, topicID);
}

// trimModel decides whether a model of only spaces counts as missing; GenerateSync asks for that,
// createGeneration doesn't.
Result<void> Generations::validate(std::string_view type, std::string_view model,
                                   bool trimModel) const {
  if (!validType(type)) return Fail(Code::Invalid, std::string(kMsgBadType));
  if ((trimModel ? TrimSpace(model) : model).empty())
    return Fail(Code::Invalid, std::string(kMsgNoModel));
  return {};
}

Result<void> Generations::store(const Ctx& ctx, Generation& g) {
  auto cards = pendingImageCards(g);
  return repo_.CreateGenerationWithCards(ctx, g, cards);
}

// Every check comes before the store call, so a refused request leaves no record or cards behind.
Result<Generation> Generations::createGeneration(const Ctx& ctx,
                                                 const CreateGenerationRequest& req) {
  if (auto v = validate(req.type, req.model, false); !v) return Fail(v.error());
  auto pc = projects_.ProjectContext(ctx, req.projectID);
  if (!pc) return Fail(pc.error());
  if (auto n = checkImageCount(req.type, req.params); !n) return Fail(n.error());

  Generation g;
  g.id = NewID();
  g.type = req.type;
  g.model = req.model;
  g.prompt = req.prompt;
  g.params = req.params;
  g.topicID = req.topicID;
  g.status = "pending";
  if (auto s = store(*pc, g); !s) return Fail(s.error());

  // Detached so that the run can go on after the request has ended; from then on it is bounded by
  // the task's stop token and the run limit. The task copies bg and g but keeps a plain `this`, so
  // this object must outlive it.
  Ctx bg = pc->detach();
  bool started = tasks_.Go([this, bg, g](std::stop_token stop) { run(bg, g, stop); });
  if (!started) {
    // The service is stopping: the run would be stopped at once.
    Generation stopped = g;
    stopped.status = "failed";
    stopped.errorMsg = std::string(kMsgServiceStopped);
    writeOutcome(bg, stopped);
  }
  return g;
}

// Two contexts are kept apart on purpose: work can be stopped or time out, while bg stays usable
// for storing how it ended.
void Generations::run(const Ctx& bg, Generation g, std::stop_token stop) {
  Ctx work = bg.withStop(std::move(stop)).withTimeout(times_.runLimit);
  Result<std::string> out = ops_.forward(work, g);
  finish(bg, work, g, out, true);
}

bool Generations::finish(const Ctx& closing, const Ctx& work, Generation& g,
                         const Result<std::string>& out, bool background) {
  // Asked again after archiving, because a stop may arrive during that step; the record then ends
  // as failed although the forward call succeeded. For a synchronous call it is always false.
  auto stopped = [&] { return background && work.stopToken().stop_requested(); };
  if (out && !stopped()) {
    g.status = "success";
    g.errorMsg.clear();
    g.result = *out;
    if (ops_.archive) ops_.archive(work, g);
  }
  if (stopped()) {
    g.status = "failed";
    g.errorMsg = std::string(kMsgServiceStopped);
  } else if (!out) {
    g.status = "failed";
    // In the background, an error after the context has ended is taken for the run limit, since a
    // stop was handled in the branch above. A result that did arrive is not discarded because of
    // the limit.
    g.errorMsg = background && work.done() ? std::string(kMsgRunTimeout) : out.error().message;
  }
  return writeOutcome(closing, g);
}

// False means only that the record no longer exists; other write errors still give true.
bool Generations::writeOutcome(const Ctx& ctx, Generation& g) {
  CardWrites writes;
  if (g.type == "image") {
    // If the cards can't be listed, the plan stays empty and the generation's own outcome is still
    // written.
    if (auto cards = repo_.ListGenerationCardsByGeneration(ctx, g.id, true))
      writes = planCardSync(g, std::move(*cards));
  }
  // One transaction: a record deleted meanwhile gets nothing written, cards included.
  auto w = repo_.WriteGenerationOutcome(ctx, &g, writes.updates, writes.creates);
  return w || !IsRecordNotFound(w.error());
}

Result<std::vector<std::string>> Generations::GenerateSync(const Ctx& ctx, std::string_view type,
                                                           std::string_view model,
                                                           std::string_view prompt,
                                                           std::string_view params) {
  if (auto v = validate(type, model, true); !v) return Fail(v.error());
  std::string canonical = canonicalGenerationParams(params);
  if (auto n = checkImageCount(type, canonical); !n) return Fail(n.error());

  Generation g;
  g.id = NewID();
  g.type = std::string(type);
  g.model = std::string(model);
  g.prompt = std::string(prompt);
  g.params = canonical;
  g.status = "pending";
  if (auto s = store(ctx, g); !s) return Fail(s.error());

  Result<std::string> out = ops_.forward(ctx, g);
  // Runs before the error is returned, and on a detached context, so that a caller who gave up
  // still leaves a record with a final status.
  finish(ctx.detach(), ctx, g, out, false);
  if (!out) return Fail(out.error());
  // Read from g, not from out: finish puts the result there and then hands g to the archive step.
  auto refs = generationRefs(g.result);
  if (refs.empty()) return Fail(std::string(kMsgNoRefs));
  return refs;
}

Result<Generation> Generations::getGeneration(const Ctx& ctx, std::string_view id) {
  return repo_.GetGeneration(ctx, id);
}

Result<void> Generations::deleteGeneration(const Ctx& ctx, std::string_view id) {
  return repo_.DeleteGenerationAndCards(ctx, id);
}

Result<std::vector<GenerationCard>> Generations::listGenerationCards(const Ctx& ctx,
                                                                     std::string_view type,
                                                                     std::string_view topicID) {
  std::string_view t = TrimSpace(type);
  if (!t.empty() && t != "image") return Fail(Code::Invalid, std::string(kMsgBadCardType));
  auto cards = repo_.ListGenerationCards(ctx, t, topicID);
  if (!cards) return Fail(cards.error());
  // Remembers lookups for this listing, misses included, so four cards of one generation cost a
  // single read.
  std::map<std::string, std::optional<Generation>, std::less<>> gens;
  for (auto& c : *cards) {
    if (!IsBlank(c.generationID)) {
      auto it = gens.find(c.generationID);
      if (it == gens.end()) {
        auto g = repo_.GetGeneration(ctx, c.generationID);
        // A card whose generation is gone is still listed, just without one; other read errors
        // fail the whole listing.
        if (!g && !IsRecordNotFound(g.error())) return Fail(g.error());
        it = gens.emplace(c.generationID, g ? std::optional(std::move(*g)) : std::nullopt).first;
      }
      c.generation = it->second;
    }
    // Filled in only on the returned copy, for cards that have a file but no address.
    if (c.url.empty() && !c.fileID.empty()) c.url = "file:" + c.fileID;
  }
  return cards;
}

Result<void> Generations::deleteGenerationCard(const Ctx& ctx, std::string_view id) {
  return repo_.HideGenerationCard(ctx, id);
}

// The null generation and the empty update list limit this write to new cards. Their IDs are made
// beforehand but returned only once the write has succeeded.
Result<std::vector<std::string>> Generations::createPendingImageCards(const Ctx& ctx,
                                                                      const Generation& g) {
  std::vector<GenerationCard> none;
  auto cards = pendingImageCards(g);
  if (auto w = repo_.WriteGenerationOutcome(ctx, nullptr, none, cards); !w) return Fail(w.error());
  return cardIDs(cards);
}

// Plans the cards as writeOutcome does, but leaves the generation itself unwritten and reports a
// failed listing. The IDs come back with updated cards first, then created ones, which keeps the
// order of the plan.
Result<std::vector<std::string>> Generations::syncImageGenerationCards(const Ctx& ctx,
                                                                       const Generation& g) {
  if (g.type != "image") return std::vector<std::string>{};
  auto cards = repo_.ListGenerationCardsByGeneration(ctx, g.id, true);
  if (!cards) return Fail(cards.error());
  CardWrites writes = planCardSync(g, std::move(*cards));
  if (auto w = repo_.WriteGenerationOutcome(ctx, nullptr, writes.updates, writes.creates); !w)
    return Fail(w.error());
  auto ids = cardIDs(writes.updates);
  for (auto& id : cardIDs(writes.creates)) ids.push_back(std::move(id));
  return ids;
}

// {"n":3} gives three cards with indexes 0, 1 and 2; types other than image give none.
std::vector<GenerationCard> pendingImageCards(const Generation& g) {
  std::vector<GenerationCard> cards;
  if (g.type != "image") return cards;
  int64_t count = imageGenerationCardCountFromParams(g.params);
  for (int64_t i = 0; i < count; ++i) {
    cards.push_back(newCard(g, i));
    cards.back().status = "pending";
  }
  return cards;
}

// Pairs cards and result items by position, so the cards must come in index order. With 4 cards
// and 2 items, the first two succeed and the last two fail with kMsgTooFewImages; with 2 cards and
// 3 items, a third card is created at index 2.
CardWrites planCardSync(const Generation& g, std::vector<GenerationCard> cards) {
  CardWrites out;
  if (g.type != "image") return out;
  // A failed generation changes only the cards it already has and clears their files, even if some
  // images had been produced.
  if (g.status == "failed") {
    for (auto& c : cards) {
      c.status = "failed";
      c.errorMsg = g.errorMsg;
      c.fileID.clear();
      c.url.clear();
    }
    out.updates = std::move(cards);
    return out;
  }
  auto items = generationCardResults(g.result);
  size_t total = std::max(cards.size(), items.size());
  for (size_t i = 0; i < total; ++i) {
    bool existing = i < cards.size();
    GenerationCard c = existing ? std::move(cards[i]) : newCard(g, static_cast<int64_t>(i));
    if (i < items.size()) {
      c.fileID = items[i].fileID;
      c.url = items[i].url;
      c.status = "success";
      c.errorMsg.clear();
    } else {
      c.fileID.clear();
      c.url.clear();
      c.status = "failed";
      c.errorMsg = std::string(kMsgTooFewImages);
    }
    (existing ? out.updates : out.creates).push_back(std::move(c));
  }
  return out;
}

// Uses the same text as a run cut short by a stop. A generation stays pending in the store until
// writeOutcome, so a run still in progress looks unfinished here too.
Result<int64_t> Generations::FailUnfinished(const Ctx& ctx) {
  return repo_.FailPendingGenerations(ctx, kMsgServiceStopped);
}

}  // namespace loomhall::generation
