// Image generation and edits: the JSON text-to-image call, the multipart edit call with the
// reference images, and reading references given as data URIs or http(s) addresses.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace loomhall::generation {

inline constexpr int kMaxImagesPerRequest = 16;
inline constexpr std::string_view kMsgTooManyImages = "一次最多生成 16 张图片";
// A downloaded reference image may have at most this many bytes.
inline constexpr size_t kMaxRefImage = size_t{32} << 20;

// The members of the request body passed on to the gateway, in this order.
inline constexpr std::string_view imageParamKeys[] = {
    "n",    "size",           "quality", "background", "output_format", "response_format",
    "seed", "negative_prompt"};

// Refuses params whose `n` (by the integer rule) asks for more than 16 images.
Result<void> checkImageCount(const Json& params);
// The same for params as stored (JSON text); text that is no JSON object passes.
Result<void> checkImageCountText(std::string_view params);

bool isSeedreamModel(std::string_view model);
// The gateway offers no edit for the model: "resource not found" or a bare 404.
bool isEditUnsupported(const Error& err);
// The texts of `images` that are not blank, in order and unchanged.
std::vector<std::string> imageRefStrings(const Json& value);
// A value as a form field: texts trimmed, numbers in plain decimal, null and absent empty.
std::string formFieldText(const Json* value);

struct ImageRefData {
  std::string data;
  std::string mimeType;
};

// The extension of a reference image's file part: ".jpg", ".webp" or ".png".
std::string imageRefExtension(std::string_view mimeType);

}  // namespace loomhall::generation
