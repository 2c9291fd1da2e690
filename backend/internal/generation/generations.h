// Generation records, their cards and the run: a generation is stored "pending", run in the
// background (or in the caller's task for GenerateSync) through the gateway, archived, and
// ends "success" or "failed" together with its image cards.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "base/json.h"
#include "base/task_group.h"
#include "content/records.h"
#include "generation/images.h"
#include "generation/result.h"
#include "projects/projects.h"
#include "store/store.h"

namespace loomhall::generation {

inline constexpr std::string_view kMsgBadType = "type 取值: image | video | model3d";
inline constexpr std::string_view kMsgNoModel = "缺少 model";
inline constexpr std::string_view kMsgBadCardType = "type 取值: image";
inline constexpr std::string_view kMsgTooFewImages = "生成成功但返回图片数量不足";
inline constexpr std::string_view kMsgRunTimeout = "生成超时: 超过 15 分钟未完成";
inline constexpr std::string_view kMsgServiceStopped = "服务已停止,生成未完成,请重新生成";

// Cards an image generation starts with: `n` of the params when a positive integer, else 1.
int64_t imageGenerationCardCountFromParams(std::string_view params);
// "" for absent, blank or null params; text that is no JSON as given; else compact JSON with
// object members in key order.
std::string canonicalGenerationParams(std::string_view params);

struct GenerationCardItem {
  std::string fileID;
  std::string url;
};
// What a card shows of one result item.
GenerationCardItem generationCardMedia(const GenerationResultItem& item);
// The card items of a stored result, in order.
std::vector<GenerationCardItem> generationCardResults(std::string_view result);
// "file:<id>" for an item with a file id, else its url; items with neither give nothing.
std::vector<std::string> generationRefs(std::string_view result);

// The card writes that bring a generation's cards in line with its status and result: card i
// shows item i, surplus cards fail, surplus items get new cards; a failed generation fails all.
struct CardWrites {
  std::vector<content::GenerationCard> updates;
  std::vector<content::GenerationCard> creates;
};
CardWrites planCardSync(const content::Generation& g, std::vector<content::GenerationCard> cards);
// The pending cards an image generation starts with (none for other types), not yet stored.
std::vector<content::GenerationCard> pendingImageCards(const content::Generation& g);

// The gateway side of a run, handed in so the run can be tried against a fake.
struct GenerationOps {
  // Shapes the request and calls the gateway; the result envelope as JSON text.
  std::function<Result<std::string>(const Ctx&, const content::Generation&)> forward;
  // Stores the result's media in the file library; may rewrite g.result, never fails the run.
  std::function<void(const Ctx&, content::Generation& g)> archive;
};

struct GenerationTimes {
  std::chrono::milliseconds runLimit = std::chrono::minutes(15);
};

struct CreateGenerationRequest {
  std::string type;
  std::string model;
  std::string prompt;
  std::string params;  // raw JSON text, "" when absent
  std::string topicID;
  std::string projectID;
};

// Made once at start; safe for any number of requests and runs at once. It holds no state of
// its own: a record and its cards are written by the task that runs it, or by delete and hide.
class Generations {
 public:
  Generations(store::Store& repo, projects::Projects& projects, TaskGroup& tasks, GenerationOps ops,
              GenerationTimes times = {})
      : repo_(repo), projects_(projects), tasks_(tasks), ops_(std::move(ops)), times_(times) {}

  Result<std::vector<content::Generation>> listGenerations(const Ctx& ctx, std::string_view type,
                                                           std::string_view topicID);
  // Stores the record "pending" with its cards and starts its run; the record as stored.
  Result<content::Generation> createGeneration(const Ctx& ctx, const CreateGenerationRequest& req);
  Result<content::Generation> getGeneration(const Ctx& ctx, std::string_view id);
  // The record with its cards; an unknown id is no error.
  Result<void> deleteGeneration(const Ctx& ctx, std::string_view id);
  // The visible cards, each with its generation and the "file:" url of a bare file id.
  Result<std::vector<content::GenerationCard>> listGenerationCards(const Ctx& ctx,
                                                                   std::string_view type,
                                                                   std::string_view topicID);
  Result<void> deleteGenerationCard(const Ctx& ctx, std::string_view id);

  // A whole generation in the caller's task; the references of its result.
  Result<std::vector<std::string>> GenerateSync(const Ctx& ctx, std::string_view type,
                                                std::string_view model, std::string_view prompt,
                                                std::string_view params);

  // The pending cards of an image generation; the ids made.
  Result<std::vector<std::string>> createPendingImageCards(const Ctx& ctx,
                                                           const content::Generation& g);
  // Brings the cards in line with the record's status and result; the ids written.
  Result<std::vector<std::string>> syncImageGenerationCards(const Ctx& ctx,
                                                            const content::Generation& g);

  // At start: generations and cards an earlier process left "pending" end "failed".
  Result<int64_t> FailUnfinished(const Ctx& ctx);

 private:
  // Checks type, model and the image count; `model` is judged trimmed when `trimModel`.
  Result<void> validate(std::string_view type, std::string_view model, bool trimModel) const;
  // Stores the record and, for images, its pending cards, in one transaction.
  Result<void> store(const Ctx& ctx, content::Generation& g);
  // The background run of a created generation.
  void run(const Ctx& bg, content::Generation g, std::stop_token stop);
  // Status, result and cards as the gateway's outcome says; false when the record is gone.
  bool finish(const Ctx& closing, const Ctx& work, content::Generation& g,
              const Result<std::string>& out, bool background);
  // Stores the record's status, error and result with its card sync in one transaction; false
  // when the record is gone (nothing is written then).
  bool writeOutcome(const Ctx& ctx, content::Generation& g);

  store::Store& repo_;
  projects::Projects& projects_;
  TaskGroup& tasks_;
  GenerationOps ops_;
  GenerationTimes times_;
};

}  // namespace loomhall::generation
