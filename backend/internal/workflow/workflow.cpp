/*
 * Turns a create request's JSON into a run record, executes its steps in order on a background
 * task, and keeps each change both in memory and in a stored row. Create registers and saves the
 * run before launching it; run then waits for the single slot, feeds outputs of earlier steps into
 * later ones, and saves the outcome before freeing the slot. Readers look in the live map first
 * and fall back to the stored row, which is decoded by the same step parser that requests go
 * through. Stop only signals the run's stop source; the run task itself records what was skipped.
 */
#include "workflow/workflow.h"

#include <algorithm>

#include "base/log.h"
#include "base/strings.h"
#include "generation/catalog.h"

namespace loomhall::workflow {
namespace {

// The shared typed read, answered with this route's own text.
Result<std::string> textOf(const Json& obj, const char* key) {
  // An absent key becomes "", so callers test for emptiness instead of presence.
  std::optional<std::string> v;
  if (TakeText(obj, key, v)) return Fail(Code::Invalid, std::string(kMsgBadBody));
  return v.value_or("");
}

// Shared by create requests and stored rows: a stricter check added here would also make rows
// already saved undecodable.
Result<Step> stepFrom(const Json& j) {
  if (!j.is_object()) return Fail(Code::Invalid, std::string(kMsgBadBody));
  Step s;
  for (auto [key, out] :
       std::initializer_list<std::pair<const char*, std::string*>>{{"id", &s.id},
                                                                   {"kind", &s.kind},
                                                                   {"type", &s.type},
                                                                   {"model", &s.model},
                                                                   {"prompt", &s.prompt},
                                                                   {"name", &s.name},
                                                                   {"node_id", &s.nodeID}}) {
    auto v = textOf(j, key);
    if (!v) return Fail(v.error());
    *out = std::move(*v);
  }
  // Any JSON type is accepted at this point. injectWorkflowInputs is where a non-object is
  // rejected, and only for steps that have inputs.
  if (auto p = j.find("params"); p != j.end()) s.params = DumpJSON(*p);
  if (auto in = j.find("inputs"); in != j.end() && !in->is_null()) {
    if (!in->is_array()) return Fail(Code::Invalid, std::string(kMsgBadBody));
    for (const auto& e : *in) {
      if (!e.is_object()) return Fail(Code::Invalid, std::string(kMsgBadBody));
      InputRef ref;
      auto file = textOf(e, "file");
      auto step = textOf(e, "step");
      if (!file || !step) return Fail(Code::Invalid, std::string(kMsgBadBody));
      ref.file = *file;
      ref.step = *step;
      std::optional<int64_t> index;
      if (TakeInteger(e, "index", index)) return Fail(Code::Invalid, std::string(kMsgBadBody));
      // A missing index stays 0, the first output. Negative values pass here and are refused when
      // the reference is resolved.
      if (index) ref.index = *index;
      s.inputs.push_back(std::move(ref));
    }
  }
  return s;
}

// More lenient than stepFrom: output entries that are not strings are dropped instead of failing
// the record.
StepResult resultFrom(const Json& j) {
  StepResult r;
  r.id = j.value("id", "");
  r.nodeID = j.value("node_id", "");
  r.status = j.value("status", "");
  r.error = j.value("error", "");
  if (auto o = j.find("outputs"); o != j.end() && o->is_array())
    for (const auto& v : *o)
      if (v.is_string()) r.outputs.push_back(v.get<std::string>());
  return r;
}

// Results are built one per step in step order, so results[i] belongs to steps[i]; run depends on
// that pairing.
StepResult pendingResult(const Step& s) {
  return StepResult{.id = s.id, .nodeID = s.nodeID, .status = "pending"};
}

// Turns input references into plain file references, in input order. A non-empty file wins over
// step, and one bad reference fails the whole step.
Result<std::vector<std::string>> resolveWorkflowInputs(const Step& step,
                                                       const std::vector<StepResult>& results) {
  std::vector<std::string> refs;
  for (const auto& in : step.inputs) {
    if (!in.file.empty()) {
      refs.push_back(in.file);
      continue;
    }
    auto it = std::find_if(results.begin(), results.end(),
                           [&](const StepResult& r) { return r.id == in.step; });
    if (it == results.end()) return Fail(Code::Invalid, "引用了不存在的步骤: " + in.step);
    // Requiring "success" also rejects references to the step itself or to a later one, since
    // those are still running or pending. The sign test must precede the cast to size_t. With two
    // outputs, index 1 resolves and index 2 fails.
    if (it->status != "success" || in.index < 0 ||
        in.index >= static_cast<int64_t>(it->outputs.size()))
      return Fail(Code::Invalid,
                  "步骤 " + in.step + " 没有第 " + std::to_string(in.index) + " 个产物可引用");
    refs.push_back(it->outputs[static_cast<size_t>(in.index)]);
  }
  return refs;
}

// Resolves inputs first, so a bad reference fails the step before any dependency is called. The
// single file from tailframe or concat is wrapped in a one-element list, giving later steps the
// same indexed outputs for each kind.
Result<std::vector<std::string>> executeWorkflowStep(const Ctx& ctx, const Step& step,
                                                     const std::vector<StepResult>& results,
                                                     const Deps& deps) {
  auto refs = resolveWorkflowInputs(step, results);
  if (!refs) return Fail(refs.error());
  if (step.kind == "generate") {
    auto params = injectWorkflowInputs(step.type, step.params, *refs);
    if (!params) return Fail(params.error());
    return deps.generate(ctx, step.type, step.model, step.prompt, *params);
  }
  if (step.kind == "tailframe") {
    if (refs->empty()) return Fail(Code::Invalid, "尾帧步骤缺少输入视频");
    // Only the first input is used; further ones are ignored.
    auto out = deps.tailframe(ctx, (*refs)[0]);
    if (!out) return Fail(out.error());
    return std::vector<std::string>{*out};
  }
  if (step.kind == "concat") {
    if (refs->size() < 2) return Fail(Code::Invalid, "视频合并至少需要 2 个输入");
    auto out = deps.concat(ctx, *refs, step.name);
    if (!out) return Fail(out.error());
    return std::vector<std::string>{*out};
  }
  return Fail(Code::Invalid, "未知步骤类型: " + step.kind);
}

}  // namespace

// Empty fields are left out because stepFrom reads a missing key back as empty; id and kind are
// written regardless.
Json Step::toJSON() const {
  Json j = Json::object();
  j["id"] = id;
  j["kind"] = kind;
  if (!type.empty()) j["type"] = type;
  if (!model.empty()) j["model"] = model;
  if (!prompt.empty()) j["prompt"] = prompt;
  if (!params.empty()) {
    // Embedded as a JSON value, not as a quoted string. Text that does not parse is omitted.
    if (auto v = ParseJSON(params)) j["params"] = std::move(*v);
  }
  if (!inputs.empty()) {
    Json list = Json::array();
    for (const auto& in : inputs) {
      Json e = Json::object();
      if (!in.file.empty()) e["file"] = in.file;
      if (!in.step.empty()) e["step"] = in.step;
      // Zero can be omitted because it is the default when read back.
      if (in.index != 0) e["index"] = in.index;
      list.push_back(std::move(e));
    }
    j["inputs"] = std::move(list);
  }
  if (!name.empty()) j["name"] = name;
  if (!nodeID.empty()) j["node_id"] = nodeID;
  return j;
}

Json StepResult::toJSON() const {
  Json j = Json::object();
  j["id"] = id;
  if (!nodeID.empty()) j["node_id"] = nodeID;
  j["status"] = status;
  if (!outputs.empty()) j["outputs"] = outputs;
  if (!error.empty()) j["error"] = error;
  return j;
}

// The same form serves as the API reply and as the stored row's data, so a key renamed here must
// also change in decodeWorkflowRun.
Json RunRecord::toJSON() const {
  Json j = Json::object();
  j["id"] = id;
  if (!projectID.empty()) j["project_id"] = projectID;
  if (!owner.empty()) j["owner"] = owner;
  j["status"] = status;
  Json s = Json::array();
  for (const auto& st : steps) s.push_back(st.toJSON());
  j["steps"] = std::move(s);
  Json r = Json::array();
  for (const auto& res : results) r.push_back(res.toJSON());
  j["results"] = std::move(r);
  j["created_at"] = FormatRFC3339(createdAt);
  j["updated_at"] = FormatRFC3339(updatedAt);
  return j;
}

// Checks shape first, then step count, ids and model types, so the first failing check decides the
// message.
Result<std::pair<std::string, std::vector<Step>>> ParseCreate(std::string_view body) {
  auto v = ParseJSON(body);
  if (!v || !v->is_object()) return Fail(Code::Invalid, std::string(kMsgBadBody));
  auto project = textOf(*v, "project_id");
  if (!project) return Fail(project.error());
  std::vector<Step> steps;
  if (auto s = v->find("steps"); s != v->end() && !s->is_null()) {
    if (!s->is_array()) return Fail(Code::Invalid, std::string(kMsgBadBody));
    for (const auto& e : *s) {
      auto step = stepFrom(e);
      if (!step) return Fail(step.error());
      steps.push_back(std::move(*step));
    }
  }
  // A missing, null or empty steps value ends up here as an empty list and gets the count message.
  if (steps.empty() || steps.size() > kMaxSteps)
    return Fail(Code::Invalid, std::string(kMsgStepCount));
  for (size_t i = 0; i < steps.size(); ++i) {
    // Compares only with earlier steps: for ids a, b, a the third fails. Uniqueness matters
    // because input references are resolved by the first matching id. The scan is quadratic, but
    // the count check above bounds it.
    bool repeated = std::any_of(steps.begin(), steps.begin() + static_cast<std::ptrdiff_t>(i),
                                [&](const Step& e) { return e.id == steps[i].id; });
    if (steps[i].id.empty() || repeated) return Fail(Code::Invalid, std::string(kMsgStepID));
  }
  if (auto ok = validateWorkflowStepModelTypes(steps); !ok) return Fail(ok.error());
  return std::make_pair(std::move(*project), std::move(steps));
}

// Rejects just two pairings, a video step with an image model and the reverse. Any other
// classification passes.
Result<void> validateWorkflowStepModelTypes(const std::vector<Step>& steps) {
  for (const auto& s : steps) {
    if (TrimSpace(s.kind) != "generate") continue;
    std::string type = ToLowerASCII(TrimSpace(s.type));
    std::string model(TrimSpace(s.model));
    std::string kind = generation::classifyModel(model);
    std::string head = "工作流模型类型不匹配: 步骤 " + Quote(s.id);
    if (type == "video" && kind == "image")
      return Fail(Code::Invalid, head + " 的视频步骤不能使用图片模型 " + Quote(model) +
                                     "，请在画布中选择视频模型后重新执行");
    if (type == "image" && kind == "video")
      return Fail(Code::Invalid, head + " 的图片步骤不能使用视频模型 " + Quote(model) +
                                     "，请在画布中选择图片模型后重新执行");
  }
  return {};
}

// For type "image" every reference goes into images. For any other type the first goes into
// input_reference and the rest into images: a, b, c gives input_reference a and images [b, c].
Result<std::string> injectWorkflowInputs(std::string_view type, std::string_view params,
                                         const std::vector<std::string>& refs) {
  // Without references the text is returned unparsed, so invalid params are not detected here.
  if (refs.empty()) return std::string(params);
  nlohmann::json obj = nlohmann::json::object();
  if (!TrimSpace(params).empty()) {
    auto v = ParseJSON(params);
    if (!v) return Fail(Wrap("步骤参数不是合法 JSON", v.error()));
    if (v->is_null()) {
      // null counts as an empty object
    } else if (!v->is_object()) {
      return Fail(Code::Invalid, "步骤参数不是合法 JSON: 不是对象");
    } else {
      // Goes through text to convert between the two JSON types. nlohmann::json sorts object keys,
      // so the result may order them differently from the input.
      obj = nlohmann::json::parse(DumpJSON(*v));
    }
  }
  if (type == "image") {
    obj["images"] = refs;
    // Drops a value the caller's params may have carried, so only the resolved inputs remain.
    obj.erase("input_reference");
  } else {
    obj["input_reference"] = refs[0];
    if (refs.size() >= 2) {
      obj["images"] = std::vector<std::string>(refs.begin() + 1, refs.end());
    } else {
      obj.erase("images");
    }
  }
  // The replace handler substitutes invalid UTF-8; the default handler would throw.
  return obj.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// One unreadable step discards the whole record, while timestamps that do not parse just keep
// their default.
std::optional<RunRecord> decodeWorkflowRun(std::string_view data) {
  auto v = ParseJSON(data);
  if (!v || !v->is_object()) return std::nullopt;
  const Json& j = *v;
  RunRecord r;
  r.id = j.value("id", "");
  r.projectID = j.value("project_id", "");
  r.owner = j.value("owner", "");
  r.status = j.value("status", "");
  if (auto s = j.find("steps"); s != j.end() && s->is_array())
    for (const auto& e : *s) {
      auto step = stepFrom(e);
      if (!step) return std::nullopt;
      r.steps.push_back(std::move(*step));
    }
  if (auto s = j.find("results"); s != j.end() && s->is_array())
    for (const auto& e : *s) r.results.push_back(resultFrom(e));
  auto c = ParseRFC3339(j.value("created_at", ""));
  auto u = ParseRFC3339(j.value("updated_at", ""));
  if (c) r.createdAt = *c;
  if (u) r.updatedAt = *u;
  // Applies to the returned copy only; the row is not rewritten. Results success, running, pending
  // read back as success, skipped, skipped.
  if (r.status == "running") {
    r.status = "error";
    for (auto& res : r.results)
      if (res.status == "running" || res.status == "pending") res.status = "skipped";
  }
  return r;
}

Result<std::string> Runner::Create(const Ctx& ctx, std::string_view body) {
  auto parsed = ParseCreate(body);
  if (!parsed) return Fail(parsed.error());
  RunRecord rec;
  rec.id = NewID();
  rec.projectID = parsed->first;
  rec.owner = ctx.owner();
  rec.status = "running";
  rec.steps = std::move(parsed->second);
  for (const auto& s : rec.steps) rec.results.push_back(pendingResult(s));
  rec.createdAt = rec.updatedAt = Now();

  std::stop_source cancel;
  // The deadline is set before queueing, so time spent waiting for the slot counts against it.
  Ctx runCtx = deps_.projectContext(ctx, rec.projectID)
                   .detach()
                   .withStop(cancel.get_token())
                   .withTimeout(timings_.deadline);
  {
    std::lock_guard lock(mu_);
    // Registered before the save makes the run visible, so a Stop that finds the run also finds
    // its stop source. Copies of a stop_source share one state.
    cancels_[rec.id] = cancel;
  }
  // Stored before the reply goes out, so a get that follows it finds the run.
  save(runCtx, rec);
  // Rendered before launch, so the reply shows the run as running with every step pending.
  std::string out = DumpJSON(rec.toJSON());
  // Drawn before the task is launched, so the order in line does not depend on which task thread
  // starts first.
  uint64_t ticket = enqueue();
  bool started = tasks_.Go([this, runCtx, cancel, ticket, id = rec.id, project = rec.projectID,
                            steps = rec.steps](std::stop_token groupStop) mutable {
    // Forwards the task group's stop into this run's own source, giving the run a single token to
    // watch for both Stop and shutdown.
    std::stop_callback onShutdown(groupStop, [cancel]() mutable { cancel.request_stop(); });
    run(runCtx, id, project, steps, ticket);
    cancel.request_stop();
  });
  if (!started) {
    // Must come before run: with the stop already requested, takeSlot gives up at once instead of
    // blocking this request thread. The call still removes the ticket and the cancel entry and
    // saves the final "stopped" row.
    cancel.request_stop();
    // The service is stopping: the run ends at once with every step skipped.
    run(runCtx, rec.id, rec.projectID, rec.steps, ticket);
  }
  return out;
}

// Writes the live map first and the row second. Callers must not hold mu_, which is not recursive.
void Runner::save(const Ctx&, const RunRecord& rec) {
  content::WorkflowRun row;
  {
    std::lock_guard lock(mu_);
    runs_[rec.id] = rec;
    row.data = DumpJSON(rec.toJSON());
  }
  row.id = rec.id;
  row.projectID = rec.projectID;
  row.status = rec.status;
  row.createdAt = rec.createdAt;
  row.updatedAt = Now();
  // A fresh context carrying only the owner: the run's own may already be stopped or past its
  // deadline, and the final state still has to be written.
  Ctx owner = Ctx().withOwner(rec.owner);
  if (auto ok = repo_.SaveWorkflowRun(owner, row); !ok) {
    log::Warn("save workflow run failed", {{"id", rec.id}, {"err", ok.error().message}});
    // Returning here leaves the record in runs_, so a finished run whose final save failed can
    // still be read from memory.
    return;
  }
  // Erased only after the row is stored, so a reader that misses the live record finds the final
  // row.
  if (rec.status != "running") {
    std::lock_guard lock(mu_);
    runs_.erase(rec.id);
  }
}

uint64_t Runner::enqueue() {
  std::lock_guard lock(slotMu_);
  uint64_t ticket = nextTicket_++;
  waiting_.push_back(ticket);
  return ticket;
}

// Waits until the slot is free and this ticket is at the front. Whatever the outcome, the ticket
// leaves the queue; on true the caller owes a giveSlot.
bool Runner::takeSlot(const Ctx& ctx, uint64_t ticket) {
  std::unique_lock lock(slotMu_);
  // front() is valid because the ticket stays queued until this function removes it.
  auto ready = [&] { return !busy_ && waiting_.front() == ticket; };
  bool got = ctx.deadline() ? slotCv_.wait_until(lock, ctx.stopToken(), *ctx.deadline(), ready)
                            : slotCv_.wait(lock, ctx.stopToken(), ready);
  // The wait can report ready although the context has ended meanwhile; the slot is then declined.
  if (got && !ctx.done()) {
    waiting_.pop_front();
    busy_ = true;
    return true;
  }
  // The ticket may be anywhere in line: with 4, 5, 6 waiting, stopping 5 leaves 4, 6. If the front
  // one leaves, its successor may now be ready, hence the notify.
  waiting_.erase(std::find(waiting_.begin(), waiting_.end(), ticket));
  slotCv_.notify_all();
  return false;
}

void Runner::giveSlot() {
  std::lock_guard lock(slotMu_);
  busy_ = false;
  // Wakes all waiters because only the one holding the front ticket can proceed, and notify_one
  // might pick another.
  slotCv_.notify_all();
}

// Goes through its full course even without the slot: the steps are then marked skipped and the
// record is still closed and saved.
void Runner::run(Ctx ctx, std::string id, std::string projectID, std::vector<Step> steps,
                 uint64_t ticket) {
  bool have = takeSlot(ctx, ticket);
  // A canvas named by a run may be saved, and so given its project, only after the run was
  // made (a batch submits a canvas it has just created): asked again once the run starts.
  if (have && ctx.project().empty() && deps_.projectContext) {
    ctx = deps_.projectContext(ctx, projectID);
  }
  std::vector<StepResult> results;
  for (const auto& s : steps) results.push_back(pendingResult(s));
  // Publishes one step's result: updates the live record under the lock, then saves a copy after
  // releasing it, since save takes mu_ itself.
  auto tell = [&](size_t i) {
    RunRecord copy;
    {
      std::lock_guard lock(mu_);
      auto it = runs_.find(id);
      if (it == runs_.end()) return;
      it->second.results[i] = results[i];
      it->second.updatedAt = Now();
      copy = it->second;
    }
    save(ctx, copy);
  };
  bool failed = false;
  for (size_t i = 0; i < steps.size(); ++i) {
    // After a failure or a stop the remaining steps are still visited, so each gets a recorded
    // "skipped" instead of staying pending.
    if (failed || ctx.done()) {
      results[i].status = "skipped";
      tell(i);
      continue;
    }
    results[i].status = "running";
    // Saved before the step executes, so readers see it as running during a long call.
    tell(i);
    auto out = executeWorkflowStep(ctx, steps[i], results, deps_);
    if (!out) {
      results[i].status = "error";
      results[i].error = out.error().message;
      failed = true;
    } else {
      results[i].status = "success";
      results[i].outputs = std::move(*out);
    }
    tell(i);
  }
  // Failure outranks a stop: a step that returns an error because it was cancelled yields "error".
  // A stop arriving between steps, or after the last one succeeded, yields "stopped".
  std::string status = failed ? "error" : ctx.done() ? "stopped" : "success";
  RunRecord final;
  bool live = false;
  {
    std::lock_guard lock(mu_);
    // From here on a Stop finds no source and has no effect.
    cancels_.erase(id);
    if (auto it = runs_.find(id); it != runs_.end()) {
      it->second.results = results;
      it->second.status = status;
      it->second.updatedAt = Now();
      final = it->second;
      live = true;
    }
  }
  if (live) save(ctx, final);
  // Released after the final save, so the next run starts only once this one's outcome has been
  // handed to the store.
  if (have) giveSlot();
}

// A live record of another owner returns nothing at once, without asking the store. A stored row
// that cannot be decoded also looks like a missing run.
std::optional<RunRecord> Runner::load(const Ctx& ctx, std::string_view id) {
  {
    std::lock_guard lock(mu_);
    if (auto it = runs_.find(std::string(id)); it != runs_.end())
      return it->second.owner == ctx.owner() ? std::optional(it->second) : std::nullopt;
  }
  auto row = repo_.GetWorkflowRun(ctx, id);
  if (!row) return std::nullopt;
  return decodeWorkflowRun(row->data);
}

Result<std::string> Runner::Get(const Ctx& ctx, std::string_view id) {
  auto rec = load(ctx, id);
  if (!rec) return Fail(Code::NotFound, std::string(kMsgNoRun));
  return DumpJSON(rec->toJSON());
}

Result<void> Runner::Stop(const Ctx& ctx, std::string_view id) {
  // Ownership is checked through load because cancels_ holds no owner.
  if (!load(ctx, id)) return Fail(Code::NotFound, std::string(kMsgNoRun));
  std::optional<std::stop_source> cancel;
  {
    std::lock_guard lock(mu_);
    if (auto it = cancels_.find(std::string(id)); it != cancels_.end()) cancel = it->second;
  }
  // Called on a copy outside the lock because stop callbacks run synchronously in this thread. It
  // does not wait for the run to finish, and stopping an ended run succeeds without effect.
  if (cancel) cancel->request_stop();
  return {};
}

// Merges two sources: the store decides which runs are listed, and a live record replaces its row
// where one exists.
Result<std::string> Runner::List(const Ctx& ctx, std::string_view projectID) {
  auto rows = repo_.ListWorkflowRuns(ctx, TrimSpace(projectID), kListLimit);
  if (!rows) return Fail(rows.error());
  std::vector<RunRecord> out;
  for (auto& row : *rows) {
    {
      std::lock_guard lock(mu_);
      if (auto it = runs_.find(row.id); it != runs_.end() && it->second.owner == ctx.owner()) {
        out.push_back(it->second);
        continue;
      }
    }
    // A run that ended since the rows were read has its final row now.
    if (row.status == "running")
      if (auto fresh = repo_.GetWorkflowRun(ctx, row.id)) row = std::move(*fresh);
    // Rows that cannot be decoded are left out, so one bad row does not fail the list.
    if (auto rec = decodeWorkflowRun(row.data)) out.push_back(std::move(*rec));
  }
  // Newest first, sorted again because live records and re-read rows have replaced some entries;
  // equal times keep the store's order.
  std::stable_sort(out.begin(), out.end(), [](const RunRecord& a, const RunRecord& b) {
    return a.createdAt > b.createdAt;
  });
  Json list = Json::array();
  for (const auto& r : out) list.push_back(r.toJSON());
  return DumpJSON(list);
}

}  // namespace loomhall::workflow
