/*
 * Turns the host's clipboard reads into command answers. Both commands give the host a callback
 * and return; the image callback moves the pixels to a runtime task that packs, encodes and
 * replies, while text is answered straight from its callback. The runtime is held by reference, so
 * it must outlive the commands and any read still under way.
 */
#include "lib/clipboard_commands.h"

#include <cstring>

#include "lib/fs_commands.h"

namespace quillfen::shell {

std::expected<PackedImage, std::string> PackRgba(const RawPixels& raw) {
  // Size is tested before the pixels, so a picture that comes with an announced size alone is
  // reported as too large, not as unreadable.
  if (raw.width > kMaxClipboardSide || raw.height > kMaxClipboardSide)
    return std::unexpected(std::string(kClipboardImageTooLargeText));
  if (raw.width < 1 || raw.height < 1 || !raw.pixels || (raw.channels != 3 && raw.channels != 4))
    return std::unexpected(std::string(kClipboardImageUnreadableText));
  std::size_t w = static_cast<std::size_t>(raw.width), h = static_cast<std::size_t>(raw.height);
  std::size_t ch = static_cast<std::size_t>(raw.channels);
  // A shorter stride would make rows overlap: 2 RGBA pixels need 8 bytes, so a stride of 4 is
  // refused.
  if (raw.rowstride < w * ch) return std::unexpected(std::string(kClipboardImageUnreadableText));
  PackedImage out{raw.width, raw.height, std::string(w * h * 4, '\0')};
  auto* dst = reinterpret_cast<unsigned char*>(out.rgba.data());
  for (std::size_t y = 0; y < h; ++y) {
    const unsigned char* row = raw.pixels + y * raw.rowstride;
    unsigned char* to = dst + y * w * 4;
    if (ch == 4) {
      std::memcpy(to, row, w * 4);
      continue;
    }
    for (std::size_t x = 0; x < w; ++x) {
      to[x * 4] = row[x * 3];
      to[x * 4 + 1] = row[x * 3 + 1];
      to[x * 4 + 2] = row[x * 3 + 2];
      to[x * 4 + 3] = 255;
    }
  }
  return out;
}

void RegisterClipboardCommands(CommandRegistry& commands, Runtime& runtime,
                               SystemClipboard clipboard) {
  commands.Add(std::string(kReadImageCommand), {},
               [&runtime, read = clipboard.readImage](CommandCall call) {
                 auto reply = call.reply;
                 read([&runtime, reply](std::optional<RawPixels> raw) {
                   if (!raw) return reply(nlohmann::json());
                   // Packed and encoded off the host's main thread: a full-size picture is 256 MiB.
                   auto shared = std::make_shared<RawPixels>(std::move(*raw));
                   bool started = runtime.Spawn([shared, reply](std::stop_token) mutable {
                     auto packed = PackRgba(*shared);
                     // Lets go of the source pixels before the encoding, which needs only the
                     // packed copy.
                     shared.reset();
                     if (!packed) return reply(std::unexpected(packed.error()));
                     nlohmann::ordered_json answer;
                     answer["width"] = packed->width;
                     answer["height"] = packed->height;
                     answer["rgba"] = EncodeBase64(packed->rgba);
                     packed->rgba = {};
                     reply(std::move(answer));
                   });
                   // A task that did not start will not reply, so the answer has to come from here
                   // or the page's call would stay pending.
                   if (!started) reply(std::unexpected(std::string(kClipboardImageUnreadableText)));
                 });
               });
  commands.Add(std::string(kReadTextCommand), {}, [read = clipboard.readText](CommandCall call) {
    auto reply = call.reply;
    read([reply](std::optional<std::string> text) {
      reply(text ? nlohmann::json(std::move(*text)) : nlohmann::json());
    });
  });
}

}  // namespace quillfen::shell
