// Archiving generation results into the file library and naming the new files.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/ctx.h"
#include "base/error.h"

namespace loomhall::generation {

inline constexpr std::string_view kSummarizerModel = "qwen3.7-plus";
// At most this much of a chat answer is read.
inline constexpr size_t kMaxSummarizerReply = size_t{1} << 20;

// Proposes a text from a system and a user text.
class Summarizer {
 public:
  virtual ~Summarizer() = default;
  virtual Result<std::string> Generate(const Ctx& ctx, const std::string& system,
                                       const std::string& user) = 0;
};

// The chat completions of the gateway, non-streaming, with its own 30-second client.
class gatewaySummarizer : public Summarizer {
 public:
  gatewaySummarizer(std::string base, std::string key, std::string model, std::string code,
                    std::chrono::milliseconds timeout = std::chrono::seconds(30))
      : base_(std::move(base)),
        key_(std::move(key)),
        model_(std::move(model)),
        code_(std::move(code)),
        timeout_(timeout) {}
  Result<std::string> Generate(const Ctx& ctx, const std::string& system,
                               const std::string& user) override;

 private:
  std::string base_, key_, model_, code_;
  std::chrono::milliseconds timeout_;
};

// The text without <think>…</think> blocks (an unclosed one cuts the rest), trimmed.
std::string stripThink(std::string_view text);
// "[text](…)" or "![text](…)" gives the text; anything else is unchanged.
std::string unwrapGeneratedMediaMarkdownLink(std::string_view text);
// A chat answer or a prompt as a short file name with at least one Han character, or "".
std::string sanitizeGeneratedMediaBaseName(std::string_view text);
// Whether the code point is of the Han script.
bool isHan(char32_t c);

// "name-01.png": the number only when count > 1.
std::string generatedMediaFilename(std::string_view baseName, size_t index, size_t count,
                                   std::string_view mimeType, std::string_view defaultExt);
std::string generatedMediaExtension(std::string_view mimeType, std::string_view defaultExt);

struct MediaDefaults {
  std::string mime;
  std::string ext;
  std::string source;  // the library file's `source`
  std::string kindWord;
  std::string fallbackName;
};
MediaDefaults mediaDefaultsFor(std::string_view type);

// The generation's prompt trimmed and cut to 40 characters.
std::string generationTitle(std::string_view prompt);

}  // namespace loomhall::generation
