#include "preview/preview.h"

#include <vips/vips.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <mutex>
#include <semaphore>
#include <thread>

namespace loomhall::preview {
namespace {

constexpr std::string_view kMsgCannotRead = "无法读取图片";
constexpr std::string_view kMsgTooLarge = "图片像素过多";
constexpr int kQuality = 80;

std::string stepsText() {
  std::string s;
  for (size_t i = 0; i < kSteps.size(); ++i) {
    if (i > 0) s += i + 1 == kSteps.size() ? " 或 " : "、";
    s += std::to_string(kSteps[i]);
  }
  return s;
}

// libvips' last error text, taken and cleared.
std::string vipsError() {
  char* text = vips_error_buffer_copy();
  std::string out = text ? text : "";
  g_free(text);
  while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
  return out;
}

Result<void> start() {
  static const Result<void> started = []() -> Result<void> {
    if (VIPS_INIT("loomhall") != 0) {
      return Fail(Code::Unavailable, "图片库无法启动: " + vipsError());
    }
    // A damaged picture is answered with the file itself; the decoder's warnings about it would
    // only fill the service's error output.
    g_log_set_handler(
        "VIPS", G_LOG_LEVEL_WARNING, [](const gchar*, GLogLevelFlags, const gchar*, gpointer) {},
        nullptr);
    // Every copy is made once and kept on disk; a cache would only hold decoded pictures.
    vips_cache_set_max(0);
    // One thread per copy: the parallelism comes from the requests, bounded below.
    vips_concurrency_set(1);
    // Only the decoders of the pictures a canvas draws may see library bytes.
    vips_operation_block_set("VipsForeignLoad", TRUE);
    for (const char* allowed :
         {"VipsForeignLoadJpeg", "VipsForeignLoadPng", "VipsForeignLoadWebp"}) {
      vips_operation_block_set(allowed, FALSE);
    }
    return {};
  }();
  return started;
}

bool allowedLoader(const char* name) {
  std::string_view n = name ? name : "";
  return n.starts_with("VipsForeignLoadJpeg") || n.starts_with("VipsForeignLoadPng") ||
         n.starts_with("VipsForeignLoadWebp");
}

// Decoding takes a core at a time; half of them keep the web view drawing while a canvas opens.
std::counting_semaphore<>& makers() {
  static std::counting_semaphore<> s(
      std::max<std::ptrdiff_t>(1, std::thread::hardware_concurrency() / 2));
  return s;
}

struct ImageUnref {
  void operator()(VipsImage* im) const { g_object_unref(im); }
};
using Image = std::unique_ptr<VipsImage, ImageUnref>;

Error unreadable() {
  std::string why = vipsError();
  return Error(Code::Invalid, std::string(kMsgCannotRead) + (why.empty() ? "" : ": " + why));
}

}  // namespace

Result<int> ParseStep(std::string_view text) {
  int w = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), w);
  if (ec == std::errc() && end == text.data() + text.size() &&
      std::find(kSteps.begin(), kSteps.end(), w) != kSteps.end()) {
    return w;
  }
  return Fail(Code::Invalid, "图片宽度 w 只能是 " + stepsText());
}

Result<std::optional<std::string>> Shrink(const std::filesystem::path& path, int width) {
  if (auto s = start(); !s) return Fail(s.error());
  if (!allowedLoader(vips_foreign_find_load(path.c_str()))) {
    vips_error_clear();
    return Fail(Code::Invalid, std::string(kMsgCannotRead));
  }
  // The header alone says whether a copy is needed.
  Image head(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
  if (!head) return Fail(unreadable());
  bool swap = vips_image_get_orientation_swap(head.get());
  int64_t w = swap ? vips_image_get_height(head.get()) : vips_image_get_width(head.get());
  int64_t h = swap ? vips_image_get_width(head.get()) : vips_image_get_height(head.get());
  // A moving picture stays whole: its copy would show the first frame only.
  if (w <= width || vips_image_get_n_pages(head.get()) > 1) return std::nullopt;
  if (w * h > kMaxPixels) return Fail(Code::Invalid, std::string(kMsgTooLarge));
  head.reset();

  makers().acquire();
  struct Release {
    ~Release() { makers().release(); }
  } release;
  VipsImage* raw = nullptr;
  if (vips_thumbnail(path.c_str(), &raw, width, "height", VIPS_MAX_COORD, "export_profile", "srgb",
                     nullptr) != 0) {
    return Fail(unreadable());
  }
  Image small(raw);
  void* buf = nullptr;
  size_t len = 0;
  if (vips_webpsave_buffer(small.get(), &buf, &len, "Q", kQuality, "strip", TRUE, nullptr) != 0) {
    return Fail(unreadable());
  }
  std::string out(static_cast<const char*>(buf), len);
  g_free(buf);
  return out;
}

}  // namespace loomhall::preview
