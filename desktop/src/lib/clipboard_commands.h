// The page's reads of the system clipboard: its picture as raw pixels, or its text. The
// clipboard itself is the host's; this unit shapes what it hands over into the answers.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/commands.h"
#include "lib/runtime.h"

namespace quillfen::shell {

inline constexpr std::string_view kReadImageCommand = "plugin:clipboard-manager|read_image";
inline constexpr std::string_view kReadTextCommand = "plugin:clipboard-manager|read_text";
// The page turns the pixels into a picture of the same size; past this it could not.
inline constexpr int kMaxClipboardSide = 8192;
inline constexpr std::string_view kClipboardImageTooLargeText =
    "剪贴板里的图片过大: 每边最多 8192 像素";
inline constexpr std::string_view kClipboardImageUnreadableText = "剪贴板里的图片无法读取";

// A picture as the system hands it over: rows of 8-bit RGB or RGBA samples (not premultiplied),
// top row first, each row `rowstride` bytes apart (the last one may be only width × channels
// long). `owner` keeps `pixels` alive. A picture refused for its announced size before it was
// decoded comes with that size and no pixels.
struct RawPixels {
  int width = 0;
  int height = 0;
  std::size_t rowstride = 0;
  int channels = 4;
  const unsigned char* pixels = nullptr;
  std::shared_ptr<const void> owner;
};

// The picture as tightly packed RGBA, rows top first; an opaque picture gets alpha 255. Refused
// past kMaxClipboardSide a side, before a byte is copied.
struct PackedImage {
  int width = 0;
  int height = 0;
  std::string rgba;
};
std::expected<PackedImage, std::string> PackRgba(const RawPixels& raw);

// The host's clipboard. Each read is started on the thread that dispatches commands and calls
// done once, later, on any thread: nothing when the clipboard holds no picture (no text).
struct SystemClipboard {
  std::function<void(std::function<void(std::optional<RawPixels>)> done)> readImage;
  std::function<void(std::function<void(std::optional<std::string>)> done)> readText;
};

// plugin:clipboard-manager|read_image: null, or {width, height, rgba (base64 of the packed
// pixels)}; plugin:clipboard-manager|read_text: the text or null.
void RegisterClipboardCommands(CommandRegistry& commands, Runtime& runtime,
                               SystemClipboard clipboard);

}  // namespace quillfen::shell
