// Workflow runs: a list of generate, tail-frame and concat steps run in the background, one run
// at a time in the whole service, saved after every change of a step, stoppable, and read back
// while live or from their stored row.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"
#include "base/json.h"
#include "base/task_group.h"
#include "base/time.h"
#include "store/store.h"

namespace loomhall::workflow {

inline constexpr size_t kMaxCreateBody = size_t{8} << 20;
inline constexpr int kMaxSteps = 200;
inline constexpr int kListLimit = 50;
inline constexpr std::string_view kMsgBadBody = "请求体不是合法 JSON";
inline constexpr std::string_view kMsgStepCount = "步骤数须在 1-200 之间";
inline constexpr std::string_view kMsgStepID = "步骤 id 缺失或重复";
inline constexpr std::string_view kMsgNoRun = "运行不存在";

struct InputRef {
  std::string file;
  std::string step;
  int64_t index = 0;
};

struct Step {
  std::string id, kind, type, model, prompt;
  std::string params;  // raw JSON, kept byte for byte; "" when absent
  std::vector<InputRef> inputs;
  std::string name, nodeID;
  Json toJSON() const;
};

struct StepResult {
  std::string id, nodeID, status;
  std::vector<std::string> outputs;
  std::string error;
  Json toJSON() const;
};

struct RunRecord {
  std::string id, projectID, owner, status;
  std::vector<Step> steps;
  std::vector<StepResult> results;
  Time createdAt, updatedAt;
  Json toJSON() const;
};

// What steps reach of the rest of the service.
struct Deps {
  std::function<Result<std::string>(const Ctx&, const std::vector<std::string>&, std::string_view)>
      concat;
  std::function<Result<std::vector<std::string>>(const Ctx&, std::string_view type,
                                                 std::string_view model, std::string_view prompt,
                                                 std::string_view params)>
      generate;
  std::function<Result<std::string>(const Ctx&, std::string_view)> tailframe;
  // The context with the current project named by a canvas or project id (workflowProjectContext).
  std::function<Ctx(const Ctx&, std::string_view)> projectContext;
};

// Parses a create request's body; its errors carry the 400 texts.
Result<std::pair<std::string, std::vector<Step>>> ParseCreate(std::string_view body);
// The model kind check of generate steps; its error is the 400 text.
Result<void> validateWorkflowStepModelTypes(const std::vector<Step>& steps);
// Params with the step's input references put in (injectWorkflowInputs).
Result<std::string> injectWorkflowInputs(std::string_view type, std::string_view params,
                                         const std::vector<std::string>& refs);
// The record of a stored row; a "running" row is a run no live record represents.
std::optional<RunRecord> decodeWorkflowRun(std::string_view data);

struct Timings {
  std::chrono::seconds deadline{7200};
};

// Used from every request thread and the run tasks. `mu_` guards runs_, cancels_ and the live
// records' results, status and updated_at; it is never held across a store call, a cancel or
// any other lock. The slot has its own lock.
class Runner {
 public:
  Runner(store::Store& repo, TaskGroup& tasks, Deps deps, Timings t = {})
      : repo_(repo), tasks_(tasks), deps_(std::move(deps)), timings_(t) {}

  // Stores the new run and starts it; the record's JSON (stored before it is returned).
  Result<std::string> Create(const Ctx& ctx, std::string_view body);
  // The run's JSON, NotFound kMsgNoRun when it is not the owner's.
  Result<std::string> Get(const Ctx& ctx, std::string_view id);
  Result<std::string> List(const Ctx& ctx, std::string_view projectID);
  // Ends the run's context; NotFound kMsgNoRun when it is not the owner's.
  Result<void> Stop(const Ctx& ctx, std::string_view id);

 private:
  std::optional<RunRecord> load(const Ctx& ctx, std::string_view id);
  void save(const Ctx& ctx, const RunRecord& rec);
  void run(Ctx ctx, std::string id, std::string projectID, std::vector<Step> steps,
           uint64_t ticket);
  // A place in the line for the slot, taken at launch so runs go in the order they were accepted.
  uint64_t enqueue();
  bool takeSlot(const Ctx& ctx, uint64_t ticket);
  void giveSlot();

  store::Store& repo_;
  TaskGroup& tasks_;
  Deps deps_;
  Timings timings_;

  std::mutex mu_;
  std::map<std::string, RunRecord> runs_;
  std::map<std::string, std::stop_source> cancels_;

  std::mutex slotMu_;
  std::condition_variable_any slotCv_;
  std::deque<uint64_t> waiting_;
  uint64_t nextTicket_ = 0;
  bool busy_ = false;
};

}  // namespace loomhall::workflow
