// Shaping of video and 3D request bodies: durations, the Seedance members, and the rule of models
// that take either text or images.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace loomhall::generation {

inline constexpr std::string_view kMsgVideoFailed = "视频生成失败";
inline constexpr std::string_view kMsgModel3DFailed = "3D 模型生成失败";
inline constexpr std::string_view kMsgNoTaskID = "网关未返回任务 id: ";
inline constexpr size_t kMaxModel3DRefs = 4;
inline constexpr size_t kMaxModel3DPrompt = 1024;

// The 3D model file types, registered with the MIME table at start.
inline constexpr std::pair<std::string_view, std::string_view> modelMIMETypes[] = {
    {".glb", "model/gltf-binary"}, {".gltf", "model/gltf+json"}, {".obj", "model/obj"},
    {".stl", "model/stl"},         {".fbx", "model/vnd.fbx"},    {".usdz", "model/vnd.usdz+zip"},
};
void RegisterModelMIMETypes();

enum class TextImagePolicy { None, KeepText, KeepImages };

// Where a polled task stands, by its `status` in any letter case.
enum class TaskState { Running, Succeeded, Failed };
TaskState videoTaskState(const Json& poll);

// Sets `duration` from `duration` or `seconds` through the model's duration rules.
Result<void> normalizeVideoDurationBody(std::string_view model, Json& body);
// Only for Doubao Seedance models: resolution, adaptive ratio, metadata.ratio/generate_audio.
Result<void> normalizeDoubaoSeedanceVideoBody(Json& body);
bool isTextToVideoBody(const Json& body);
bool hasVideoTextAndImage(const Json& body);
TextImagePolicy knownVideoTextImagePolicy(std::string_view model);
TextImagePolicy videoTextImagePolicyForScene(const Json& body);
bool isTextImageExclusiveError(const Error& e);
void applyTextImagePolicy(Json& body, TextImagePolicy p);
// Moves a present, non-empty member into the `metadata` object.
void moveIntoMetadata(Json& body, std::string_view key);
// The 3D body: model, and prompt, images and metadata where they apply.
Result<Json> model3DBody(const Json& body);

}  // namespace loomhall::generation
