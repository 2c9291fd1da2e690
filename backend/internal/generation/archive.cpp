/*
 * Moves the media of a finished generation into the file library and rewrites the result JSON to
 * point at the stored files. archiveGenerationMedia drives it: it reads the result into entries,
 * obtains one base name for the batch, hands the entries to archiveMediaItem and writes the
 * surviving references back into g.result. The base name comes from a chat model, or else from the
 * prompt or a fixed word for the type; model answer and prompt pass the same sanitizer. A failed
 * item does not fail the batch. Text is handled as code points, so that trimming and cutting
 * cannot split a UTF-8 sequence.
 */
#include "generation/archive.h"

#include <array>

#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "content/session_ctx.h"
#include "generation/calllog.h"
#include "generation/generations.h"
#include "generation/result.h"
#include "generation/road.h"
#include "platform/secret.h"

namespace loomhall::generation {
namespace {

// Counted in code points, not bytes, and equal to the 16 written out in kNamingSystem; change both
// together.
constexpr size_t kMaxNameChars = 16;
constexpr size_t kMaxSceneChars = 2000;
// The model may ignore these instructions, so sanitizeGeneratedMediaBaseName still strips labels,
// extensions, quotes and Markdown from its answer.
constexpr std::string_view kNamingSystem =
    "你是文件命名助手。请根据媒体生成场景起一个简洁、可搜索的中文内容短名，不超过16个汉字。"
    "只输出短名本身，不要类型、序号、扩展名、引号、Markdown或解释。";

// Code points of the Han script (Unicode Scripts.txt).
constexpr std::array<std::pair<char32_t, char32_t>, 22> kHan = {{
    {0x2E80, 0x2E99},   {0x2E9B, 0x2EF3},   {0x2F00, 0x2FD5},   {0x3005, 0x3005},
    {0x3007, 0x3007},   {0x3021, 0x3029},   {0x3038, 0x303B},   {0x3400, 0x4DBF},
    {0x4E00, 0x9FFF},   {0xF900, 0xFA6D},   {0xFA70, 0xFAD9},   {0x16FE2, 0x16FE3},
    {0x16FF0, 0x16FF1}, {0x20000, 0x2A6DF}, {0x2A700, 0x2B739}, {0x2B740, 0x2B81D},
    {0x2B820, 0x2CEA1}, {0x2CEB0, 0x2EBE0}, {0x2EBF0, 0x2EE5D}, {0x2F800, 0x2FA1D},
    {0x30000, 0x3134A}, {0x31350, 0x323AF},
}};

// UTF-8 to code points. The lead byte gives the length and its payload bits, and each following
// byte adds six: E4 B8 AD becomes 0x4, then 0x138, then 0x4E2D. Malformed input does not fail; it
// yields U+FFFD.
std::u32string decode(std::string_view s) {
  std::u32string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto c = static_cast<unsigned char>(s[i]);
    size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    // Length 0 means a stray continuation byte or an invalid lead. The bounds check has to come
    // before the loop below, which reads s[i + k] without one.
    if (len == 0 || i + len > s.size()) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    char32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    bool ok = true;
    for (size_t k = 1; k < len; ++k) {
      auto b = static_cast<unsigned char>(s[i + k]);
      if ((b & 0xC0) != 0x80) ok = false;
      cp = (cp << 6) | (b & 0x3F);
    }
    if (!ok) {
      out.push_back(0xFFFD);
      // Skips one byte, not len, so that valid characters after a bad lead survive: E4 41 42 gives
      // U+FFFD, 'A', 'B'.
      ++i;
      continue;
    }
    out.push_back(cp);
    i += len;
  }
  return out;
}

std::string encode(std::u32string_view s) {
  std::string out;
  // Three bytes is the UTF-8 size of common Han characters; the string simply grows when a
  // character needs four.
  out.reserve(s.size() * 3);
  for (char32_t c : s) AppendUTF8(out, c);
  return out;
}

// Covers the Unicode White_Space characters. U+3000, the full-width space of Chinese text, is one
// that an ASCII trim would leave in place.
bool isSpace(char32_t c) {
  return c == ' ' || (c >= '\t' && c <= '\r') || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Returns a view into the caller's buffer, so the string behind s must outlive the result.
template <class Pred>
std::u32string_view trimBy(std::u32string_view s, Pred drop) {
  while (!s.empty() && drop(s.front())) s.remove_prefix(1);
  while (!s.empty() && drop(s.back())) s.remove_suffix(1);
  return s;
}

std::u32string_view trimSpace(std::u32string_view s) {
  return trimBy(s, isSpace);
}

// Stripped at the ends of a line only; the same characters inside a name are left to the later
// steps. The space is included so that marks separated by spaces come off in one pass.
bool isDecoration(char32_t c) {
  return c == '*' || c == '_' || c == '#' || c == '~' || c == '"' || c == '\'' || c == U'“' ||
         c == U'”' || c == U'‘' || c == U'’' || c == ' ';
}

// The characters that Windows refuses in file names, which include both path separators.
bool isReserved(char32_t c) {
  return c == '/' || c == '\\' || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
         c == '>' || c == '|';
}

bool isControl(char32_t c) {
  return c <= 0x1F || (c >= 0x7F && c <= 0x9F);
}

// Compared with the lower-cased ending, dot included. An ending that is not listed stays part of
// the name, as in "名字.txt".
constexpr std::string_view kMediaExtensions[] = {".mp4",  ".jpg",  ".png", ".mov",  ".tif",
                                                 ".mkv",  ".gif",  ".bmp", ".tiff", ".webm",
                                                 ".webp", ".avif", ".jpeg"};

std::string trimmed(std::string_view s) {
  return encode(trimSpace(decode(s)));
}

}  // namespace

// Both bounds of a range are inclusive. Kana lie outside the table, so a name written purely in
// kana counts as having no Han character.
bool isHan(char32_t c) {
  for (const auto& [lo, hi] : kHan) {
    if (c >= lo && c <= hi) return true;
  }
  return false;
}

std::string stripThink(std::string_view text) {
  std::string s(text);
  while (true) {
    auto open = s.find("<think>");
    if (open == std::string::npos) break;
    // Searching from the opening tag ignores a stray closing tag before it.
    auto close = s.find("</think>", open);
    if (close == std::string::npos) {
      s.resize(open);
      break;
    }
    s.erase(open, close + std::string_view("</think>").size() - open);
  }
  return trimmed(s);
}

std::string unwrapGeneratedMediaMarkdownLink(std::string_view text) {
  size_t open = text.starts_with("![") ? 2 : text.starts_with("[") ? 1 : 0;
  if (open == 0 || !text.ends_with(")")) return std::string(text);
  auto mid = text.find("](", open);
  if (mid == std::string_view::npos) return std::string(text);
  return trimmed(text.substr(open, mid - open));
}

// The order of the steps matters. A label hides the "[" of a link behind it, and a link's closing
// ")" hides the extension of its text: "[城市夜景.JPEG](u)" must become "城市夜景.JPEG" before ".JPEG" can
// go. An empty return tells the caller to use its fallback.
std::string sanitizeGeneratedMediaBaseName(std::string_view text) {
  // 1. The first line that is not blank.
  std::string s(text);
  // Makes CR and CRLF line ends look like LF. The extra blank lines this creates are skipped
  // below.
  for (char& c : s) {
    if (c == '\r') c = '\n';
  }
  std::string line;
  for (const auto& l : Split(s, '\n')) {
    if (!trimSpace(decode(l)).empty()) {
      line = l;
      break;
    }
  }
  if (line.empty()) return "";
  // 2. No backquotes, no decoration around it.
  std::erase(line, '`');
  std::u32string u = decode(line);
  // The view points into u, so its text is copied into a new string before u is overwritten. The
  // second trim removes spaces such as U+3000 that isDecoration does not list.
  u = std::u32string(trimSpace(trimBy(std::u32string_view(u), isDecoration)));
  // 3. Labels the model may put in front.
  std::string t = encode(u);
  // Both the full-width and the ASCII colon occur. The labels are tried one after another, so a
  // 文件名 label followed by a 标题 label loses both.
  for (std::string_view prefix : {"文件名：", "文件名:", "标题：", "标题:"}) {
    if (t.starts_with(prefix)) t = trimmed(std::string_view(t).substr(prefix.size()));
  }
  // 4. A Markdown link gives its text.
  t = unwrapGeneratedMediaMarkdownLink(t);
  // 5. A media extension goes.
  for (size_t i = t.size(); i > 0; --i) {
    char c = t[i - 1];
    // A separator met before a dot means the dot belongs to an earlier path part, so "dir.png/名字"
    // keeps its ".png".
    if (c == '/' || c == '\\') break;
    if (c != '.') continue;
    std::string ext = ToLowerASCII(std::string_view(t).substr(i - 1));
    for (std::string_view known : kMediaExtensions) {
      if (ext == known) {
        t = trimmed(std::string_view(t).substr(0, i - 1));
        break;
      }
    }
    // The last dot decides alone, so at most one extension is removed.
    break;
  }
  // 6. No control characters; a run of reserved characters becomes one "_", never the first.
  std::u32string out;
  // True while the last character written is a replacement "_". For 猫?"<>狗 the "?" writes "_" and
  // the next three write nothing, giving 猫_狗.
  bool lastReplaced = false;
  for (char32_t c : decode(t)) {
    // Leaves lastReplaced alone, so a control character inside a run of reserved ones does not
    // start a second "_".
    if (isControl(c)) continue;
    if (isReserved(c)) {
      if (!out.empty() && !lastReplaced) {
        out.push_back('_');
        lastReplaced = true;
      }
      continue;
    }
    out.push_back(c);
    lastReplaced = false;
  }
  // 7. and 8.
  std::u32string_view v = trimSpace(out);
  // Also removes the "_" that step 6 leaves for a reserved character at the end. Trimming before
  // the cut keeps these characters from using up the 16 places.
  v = trimBy(v, [](char32_t c) { return c == '.' || c == '_' || c == ' '; });
  if (v.size() > kMaxNameChars) v = v.substr(0, kMaxNameChars);
  // 9. It must say something in Chinese.
  bool han = false;
  // Tested after the cut, so a Han character beyond the sixteenth place does not count.
  for (char32_t c : v) han = han || isHan(c);
  return han ? encode(v) : "";
}

// The type decides where the table knows it; otherwise the default extension does.
// "application/octet-stream" with "glb" gives "glb", and an unknown type without a default gives
// "bin".
std::string generatedMediaExtension(std::string_view mimeType, std::string_view defaultExt) {
  static constexpr std::pair<std::string_view, std::string_view> kTable[] = {
      {"image/png", "png"},       {"video/mp4", "mp4"},        {"image/bmp", "bmp"},
      {"image/gif", "gif"},       {"image/tiff", "tiff"},      {"image/webp", "webp"},
      {"video/webm", "webm"},     {"image/avif", "avif"},      {"image/jpeg", "jpg"},
      {"video/quicktime", "mov"}, {"video/x-matroska", "mkv"},
  };
  // Drops parameters, as in "image/jpeg; charset=binary". Without a ";" find returns npos and
  // substr keeps the whole string.
  std::string_view head = mimeType.substr(0, mimeType.find(';'));
  std::string type = ToLowerASCII(TrimSpace(head));
  for (const auto& [t, ext] : kTable) {
    if (type == t) return std::string(ext);
  }
  std::string_view d = TrimSpace(defaultExt);
  if (d.starts_with('.')) d.remove_prefix(1);
  std::string ext = ToLowerASCII(d);
  return ext.empty() ? "bin" : ext;
}

// The index is zero-based and the number in the name starts at one, so index 1 of 3 gives "-02".
// Two digits are a minimum: index 99 gives "-100".
std::string generatedMediaFilename(std::string_view baseName, size_t index, size_t count,
                                   std::string_view mimeType, std::string_view defaultExt) {
  std::string name(baseName);
  if (count > 1) {
    std::string num = std::to_string(index + 1);
    if (num.size() < 2) num.insert(0, 2 - num.size(), '0');
    name += "-" + num;
  }
  return name + "." + generatedMediaExtension(mimeType, defaultExt);
}

// The values follow the field order of MediaDefaults: mime, ext, source, kindWord, fallbackName. A
// type not named here shares the image values except for its source.
MediaDefaults mediaDefaultsFor(std::string_view type) {
  if (type == "video") return {"video/mp4", "mp4", "生成视频", "视频", "生成视频"};
  if (type == "model3d") return {"model/gltf-binary", "glb", "生成3D模型", "3D 模型", "生成3D模型"};
  if (type == "image") return {"image/png", "png", "生成图片", "图片", "生成图片"};
  return {"image/png", "png", "生成", "图片", "生成图片"};
}

std::string generationTitle(std::string_view prompt) {
  // Trimming first keeps leading spaces from using up the 40 characters.
  return Truncate(trimmed(prompt), 40);
}

// Separates "no text" from failure. A first choice without a message, or a message with missing or
// null content, gives an empty string; a bad status or an unexpected shape gives an error.
// generatedMediaBaseName falls back in both cases but logs them differently.
Result<std::string> gatewaySummarizer::Generate(const Ctx& ctx, const std::string& system,
                                                const std::string& user) {
  Json body = Json::object();
  body["model"] = model_;
  body["stream"] = false;
  body["messages"] = Json::array(
      {Json{{"role", "system"}, {"content", system}}, Json{{"role", "user"}, {"content", user}}});
  net::Client http(net::Options{.timeout = timeout_});
  net::Request req;
  req.method = "POST";
  req.url = home::WithAppCode(base_ + "/chat/completions", code_);
  req.headers = {{"Content-Type", "application/json"}, {"Authorization", "Bearer " + key_}};
  req.body = DumpJSON(body);
  // A JSON object cut off at this cap no longer parses, so it ends in the error at the bottom
  // instead of a shortened answer.
  req.maxBody = kMaxSummarizerReply;
  req.overCap = net::OverCap::Cut;
  auto r = http.Do(ctx, req);
  // The caller logs this message, so the key is passed to redactSecret before the error leaves
  // here.
  if (!r) return Fail(Error(r.error().code, redactSecret(r.error().message, key_)));
  if (r->status >= 300) {
    return Fail(Code::Unavailable, "对话网关返回 " + std::to_string(r->status));
  }
  auto parsed = ParseJSON(r->body);
  if (parsed && parsed->is_object()) {
    auto choices = parsed->find("choices");
    if (choices != parsed->end() && choices->is_array() && !choices->empty()) {
      const Json& first = (*choices)[0];
      if (first.is_object() && first.contains("message") && first["message"].is_object()) {
        const Json& msg = first["message"];
        auto content = msg.find("content");
        // Content of another kind, such as an array, passes both checks and reaches the error
        // below.
        if (content == msg.end() || content->is_null()) return std::string();
        if (content->is_string()) return stripThink(content->get_ref<const std::string&>());
      } else if (first.is_object() && !first.contains("message")) {
        return std::string();
      }
    }
  }
  return Fail(Code::Unavailable, "对话网关响应异常");
}

// Returns null when the context carries no token, and callers must test for that. The token
// becomes the bearer key of the chat call.
std::unique_ptr<Summarizer> Road::requestSummarizer(const Ctx& ctx) const {
  std::string token = content::homeTokenFromCtx(ctx);
  if (token.empty()) return nullptr;
  return std::make_unique<gatewaySummarizer>(gateway_.BaseURL(), token,
                                             std::string(kSummarizerModel), gateway_.AppCode(),
                                             gateway_.timings().summarizerTimeout);
}

// Uses the prompt itself when it yields a usable name. "a red car" has no Han character, so an
// image generation gets 生成图片 instead.
std::string Road::fallbackGeneratedMediaBaseName(const content::Generation& g) {
  std::string name = sanitizeGeneratedMediaBaseName(g.prompt);
  return name.empty() ? mediaDefaultsFor(g.type).fallbackName : name;
}

// Does not report failure: a blank prompt, a missing token, a failed call and an unusable answer
// all end in the fallback, which is therefore computed first.
std::string Road::generatedMediaBaseName(const Ctx& ctx, const content::Generation& g) const {
  std::string fallback = fallbackGeneratedMediaBaseName(g);
  std::string prompt = trimmed(g.prompt);
  if (prompt.empty()) return fallback;
  // The limit applies to this derived context only. The downloads that follow use the caller's ctx
  // and are not shortened by it.
  Ctx limited = ctx.withTimeout(gateway_.timings().namingLimit);
  auto summarizer = requestSummarizer(limited);
  if (!summarizer) return fallback;
  std::string user = "媒体类型：" + mediaDefaultsFor(g.type).kindWord + "\n生成场景：" +
                     Truncate(prompt, kMaxSceneChars);
  auto answer = summarizer->Generate(limited, std::string(kNamingSystem), user);
  if (!answer) {
    log::Warn("generated media naming failed; using fallback",
              {{"generation_id", g.id}, {"err", answer.error().message}});
    return fallback;
  }
  std::string name = sanitizeGeneratedMediaBaseName(*answer);
  if (name.empty()) {
    log::Warn("generated media naming returned no usable Chinese name; using fallback",
              {{"generation_id", g.id}});
    return fallback;
  }
  return name;
}

// Stores one entry and returns its file id, or nullopt when the caller should keep the address.
// The bytes go into a pending file first and become a library file at KeepPendingFile, so an early
// return leaves no library entry. A url starting with "http" takes precedence over b64.
std::optional<std::string> Road::archiveMediaItem(const Ctx& ctx, const content::Generation& g,
                                                  size_t index, size_t count,
                                                  std::string_view baseName, std::string_view url,
                                                  std::string_view b64,
                                                  std::string_view defaultMime,
                                                  std::string_view defaultExt) const {
  const MediaDefaults defaults = mediaDefaultsFor(g.type);
  content::File draft;
  draft.id = NewID();
  draft.title = generationTitle(g.prompt);
  draft.source = defaults.source;
  std::unique_ptr<storage::PendingFile> pending;

  // The name waits for the content type, which arrives with the download's headers.
  auto begin = [&](std::string_view contentType) -> Result<void> {
    // The reported type is stored as it came, parameters included; defaultMime serves only when
    // none was reported.
    draft.mime = contentType.empty() ? std::string(defaultMime) : std::string(contentType);
    draft.name = generatedMediaFilename(baseName, index, count, draft.mime, defaultExt);
    auto p = library_.CreatePendingFile(ctx, draft.id, draft.name, gateway_.limits().maxResultFile);
    if (!p) return Fail(p.error());
    // Should begin run again, the new pending file replaces the earlier one, so bytes of two
    // attempts do not mix.
    pending = std::move(*p);
    return {};
  };

  if (url.starts_with("http")) {
    // The write callback dereferences pending, so begin has to succeed before the first chunk.
    MediaSink sink{begin, [&](std::string_view chunk) { return pending->write(chunk); }};
    auto got = gateway_.fetchMediaWithRetry(ctx, url, sink);
    if (!got) {
      log::Warn("归档生成结果失败,保留上游地址",
                {{"generation", g.id}, {"err", got.error().message}});
      return std::nullopt;
    }
    if (!pending) {
      // An empty reply without a body: nothing reached the sink.
      if (auto ok = begin(*got); !ok) return std::nullopt;
    }
  } else {
    // References such as "file:…" also land here and return quietly, as they have no inline data.
    if (b64.empty()) return std::nullopt;
    auto bytes = platform::Base64Decode(b64);
    if (!bytes) return std::nullopt;
    if (auto ok = begin(""); !ok) return std::nullopt;
    if (auto ok = pending->write(*bytes); !ok) return std::nullopt;
  }
  // Both pending and draft are moved from here and must not be used afterwards.
  auto kept = library_.KeepPendingFile(ctx, std::move(pending), std::move(draft));
  if (!kept) {
    log::Warn("归档生成结果失败,保留上游地址",
              {{"generation", g.id}, {"err", kept.error().message}});
    return std::nullopt;
  }
  // The id of the kept file, not draft.id: when the library already holds the same bytes, it is
  // the id of the existing file.
  return kept->id;
}

// Rewrites g.result in place, or leaves it untouched if no entry was archived and none was cut.
// The new object is built from scratch with "data" and, for a video, "video_url"; other fields of
// the old result do not carry over.
void Road::archiveGenerationMedia(const Ctx& ctx, content::Generation& g) const {
  if (g.result.empty()) return;
  GenerationResultEnvelope env = generationResultEnvelope(g.result);
  if (env.items.empty()) return;
  const MediaDefaults defaults = mediaDefaultsFor(g.type);

  struct Entry {
    std::string url, b64;
  };
  std::vector<Entry> entries;
  entries.reserve(env.items.size() + 1);
  // Starts true when there is no separate video address, so nothing is inserted below.
  bool listed = env.videoURL.empty();
  for (const auto& it : env.items) {
    listed = listed || it.url == env.videoURL;
    entries.push_back({it.url, it.b64JSON});
  }
  // In front, so that the main video gets number 01 and supplies the "video_url" written at the
  // end.
  if (!listed) entries.insert(entries.begin(), Entry{env.videoURL, ""});

  // An image answer holds what the gateway sent, which may be far more than was asked: only
  // the asked number is kept (and archived, and given cards); the rest is dropped.
  bool cut = false;
  if (g.type == "image") {
    auto asked = static_cast<size_t>(imageGenerationCardCountFromParams(g.params));
    if (entries.size() > asked) {
      log::Warn("生成结果多于请求的数量,多余的已丢弃",
                {{"generation", g.id},
                 {"asked", static_cast<long long>(asked)},
                 {"got", static_cast<long long>(entries.size())}});
      // Done before naming and downloading, so dropped entries cost no request and the file
      // numbers count the kept ones.
      entries.resize(asked);
      cut = true;
    }
  }

  // Without a web address or inline data there is nothing to store, and the naming call is skipped
  // too.
  bool anything = false;
  for (const auto& e : entries) {
    anything =
        anything || e.url.starts_with("http://") || e.url.starts_with("https://") || !e.b64.empty();
  }
  if (!anything && !cut) return;

  bool archiving = anything && !ctx.done();
  // One chat call names the whole batch; the files differ by number.
  std::string baseName = archiving ? generatedMediaBaseName(ctx, g) : std::string();
  Json data = Json::array();
  bool archived = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    // A stopped run stores nothing more; what is left keeps its address.
    std::optional<std::string> id;
    if (archiving && !ctx.done()) {
      // Numbers follow the entry's place, so a failed entry leaves a gap: if the first two of four
      // fail, the others are still -03 and -04.
      id = archiveMediaItem(ctx, g, i, entries.size(), baseName, entries[i].url, entries[i].b64,
                            defaults.mime, defaults.ext);
    }
    if (id) {
      archived = true;
      data.push_back(Json{{"url", "file:" + *id}, {"file_id", *id}});
    } else if (!entries[i].url.empty()) {
      data.push_back(Json{{"url", entries[i].url}});
    }
  }
  if (!archived && !cut) return;
  Json out = Json::object();
  out["data"] = data;
  // The first surviving entry, which may be a stored file or an upstream address.
  if (g.type == "video" && !data.empty()) out["video_url"] = data[0]["url"];
  // The assignment happens after DumpJSON returns, so an exception leaves the previous result
  // whole.
  try {
    g.result = DumpJSON(out);
  } catch (...) {
  }
}

}  // namespace loomhall::generation
