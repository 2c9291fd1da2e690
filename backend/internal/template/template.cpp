/*
 * Packs a canvas document and the library files it refers to into one zip, and turns such a zip
 * back into a document that points at newly saved files. Packing copies a fixed set of members,
 * swaps file references for asset:N and queues one feed per distinct file. The bytes move only
 * when the archive is closed, and the document is encoded then too, with the copied sizes.
 * Unpacking checks the document's shape and format, hands usable entries to the caller one by one,
 * then swaps asset:N for the new references. Both directions rely on the same non-recursive string
 * walk.
 */
#include "template/template.h"

#include <zip.h>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <vector>

#include "base/strings.h"
#include "mime/mime.h"
#include "zipfile/zipfile.h"

namespace loomhall::templates {
namespace {

constexpr std::string_view kAssetsPrefix = "assets/";
constexpr std::string_view kAssetPrefix = "asset:";
constexpr std::string_view kFilePrefix = "file:";
// Only these members are copied into a package. Anything else, such as an id or chat sessions, is
// dropped, and files mentioned only there are not packed.
constexpr const char* kCopiedKeys[] = {
    "title",          "nodes",         "connections",  "viewport",
    "backgroundMode", "showImageInfo", "directorMode", "generationDefaults"};

// The bytes an id may hold. templateFileRef also uses this to find where the id inside a path
// stops.
bool idByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '-';
}

// all_of is true for an empty range, so emptiness is tested separately; otherwise "file:" would
// count as a reference with an empty id.
bool isID(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), idByte);
}

// The last element of a "/" path: trailing slashes dropped, "." for nothing, "/" for only slashes.
std::string pathBase(std::string_view p) {
  if (p.empty()) return ".";
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  // The loop stops at one character, so "///" has become "/" by now. Without this return the
  // prefix cut below would empty it.
  if (p == "/") return "/";
  auto slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  return p.empty() ? "." : std::string(p);
}

// Treats backslashes as separators too, so "pics\cat.png" gives "cat.png" on every platform.
std::string slashBase(std::string_view name) {
  std::string s(name);
  std::replace(s.begin(), s.end(), '\\', '/');
  return pathBase(s);
}

using ZipPtr = zipfile::ArchivePtr;
using ZipFilePtr = zipfile::EntryPtr;

// What libzip reads at close time for one entry: an asset's open source, or the document, which
// is encoded only when libzip reaches it, after every asset before it was copied and counted.
struct Feed {
  AssetSource src;                       // assets
  std::function<std::string()> produce;  // the document
  // The encoded document, filled on open; `offset` is how much of it has been handed out. Assets
  // use neither.
  std::string bytes;
  size_t offset = 0;
  // Asset bytes handed to libzip so far; becomes the `size` member in the package's asset list.
  int64_t copied = 0;
  // The error libzip fetches through ZIP_SOURCE_ERROR after a command returned -1.
  zip_error_t zerr;
  // Points at the one failure slot in PackTemplate. It must be set before the archive is closed,
  // because a failing read writes through it.
  std::optional<Error>* failure = nullptr;

  Feed() { zip_error_init(&zerr); }
  ~Feed() { zip_error_fini(&zerr); }
  // libzip keeps this object's address as callback data, so a feed must stay in one place.
  Feed(const Feed&) = delete;
  Feed& operator=(const Feed&) = delete;
};

// Answers libzip's source commands for one feed. A set `produce` marks the document; otherwise the
// bytes come from `src`. On failure it returns -1 with `zerr` set, as libzip expects.
zip_int64_t feedCallback(void* ud, void* data, zip_uint64_t len, zip_source_cmd_t cmd) {
  auto* f = static_cast<Feed*>(ud);
  switch (cmd) {
    case ZIP_SOURCE_OPEN:
      // An asset's reader is already open, so only the document has work to do here.
      if (f->produce) {
        f->bytes = f->produce();
        f->offset = 0;
      }
      return 0;
    case ZIP_SOURCE_READ: {
      if (f->produce) {
        // Once `offset` reaches the end, n is 0, which tells libzip that the data is over.
        size_t n = std::min<size_t>(len, f->bytes.size() - f->offset);
        std::copy_n(f->bytes.data() + f->offset, n, static_cast<char*>(data));
        f->offset += n;
        return static_cast<zip_int64_t>(n);
      }
      auto n = f->src.read(static_cast<char*>(data), static_cast<size_t>(len));
      if (!n) {
        // Only the first failure is kept. libzip itself learns just that a read failed, so the
        // real text travels through this slot.
        if (!*f->failure) *f->failure = Wrap(kMsgPackReadAsset, n.error());
        zip_error_set(&f->zerr, ZIP_ER_READ, 0);
        return -1;
      }
      f->copied += static_cast<int64_t>(*n);
      return static_cast<zip_int64_t>(*n);
    }
    case ZIP_SOURCE_CLOSE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = static_cast<zip_stat_t*>(data);
      zip_stat_init(st);
      // The document's length is unknown until it is encoded, and an asset may come with size -1.
      // In both cases the size is left unmarked.
      if (!f->produce && f->src.size >= 0) {
        st->size = static_cast<zip_uint64_t>(f->src.size);
        st->valid |= ZIP_STAT_SIZE;
      }
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&f->zerr, data, len);
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_SUPPORTS:
      // Lists the commands handled above; -1 ends the variable argument list. Seeking is not
      // offered, so the data can only be read front to back.
      return zip_source_make_command_bitmap(ZIP_SOURCE_OPEN, ZIP_SOURCE_READ, ZIP_SOURCE_CLOSE,
                                            ZIP_SOURCE_STAT, ZIP_SOURCE_ERROR, ZIP_SOURCE_FREE, -1);
    default:
      zip_error_set(&f->zerr, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// Adds an entry fed by `feed`, compressed with Deflate.
Result<void> addFeed(zip_t* za, const std::string& name, Feed& feed) {
  // The source stores only the address of `feed`, so the feed has to live until libzip has read it
  // at close.
  zip_source_t* src = zip_source_function(za, feedCallback, &feed);
  if (!src) return Fail("zip " + name + ": " + zip_strerror(za));
  zip_int64_t idx = zip_file_add(za, name.c_str(), src, ZIP_FL_ENC_UTF_8);
  // zip_file_add takes over the source only when it succeeds; after a failure it still has to be
  // freed here.
  if (idx < 0) {
    zip_source_free(src);
    return Fail("zip " + name + ": " + zip_strerror(za));
  }
  if (zip_set_file_compression(za, static_cast<zip_uint64_t>(idx), ZIP_CM_DEFLATE, 0) != 0)
    return Fail("zip " + name + ": " + zip_strerror(za));
  return {};
}

// The entry's bytes up to its declared size; reading on fails when the entry ends early or holds
// more (libzip itself does not stop at the declared size). Probing past the end also lets libzip
// check the entry's CRC.
storage::Reader boundedReader(zip_file_t* zf, uint64_t declared) {
  // The count is shared so that copies of the returned callable go on from the same position.
  auto left = std::make_shared<uint64_t>(declared);
  return [zf, left](char* buf, size_t n) -> Result<size_t> {
    if (*left == 0) {
      char probe;
      zip_int64_t extra = zip_fread(zf, &probe, 1);
      if (extra < 0) return Fail(zip_file_strerror(zf));
      if (extra > 0) return Fail(std::string(kMsgEntrySize));
      return size_t{0};
    }
    // With 5 bytes declared and 3 present, a large buffer gets 3, then the next call wants 2 and
    // gets 0, which is an error. With 7 present, 5 are given and the probe above then finds a
    // sixth.
    size_t want = static_cast<size_t>(std::min<uint64_t>(n, *left));
    zip_int64_t got = zip_fread(zf, buf, want);
    if (got < 0) return Fail(zip_file_strerror(zf));
    if (got == 0) return Fail(std::string(kMsgEntrySize));
    *left -= static_cast<uint64_t>(got);
    return static_cast<size_t>(got);
  };
}

// A stored MIME type is kept only as a plain "type/subtype" of token bytes.
bool plainMediaType(std::string_view t) {
  // A semicolon, a blank, a line break and a second slash are not token bytes, so "video/mp4;
  // codecs=avc1" and "a/b/c" are both refused.
  auto token = [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
           std::string_view("!#$&^_.+-").find(c) != std::string_view::npos;
  };
  auto slash = t.find('/');
  // Both halves must hold something; all_of below would accept an empty one.
  if (slash == std::string_view::npos || slash == 0 || slash + 1 == t.size()) return false;
  std::string_view a = t.substr(0, slash), b = t.substr(slash + 1);
  return std::all_of(a.begin(), a.end(), token) && std::all_of(b.begin(), b.end(), token);
}

// One templateAsset as the reader sees it; nullopt when a member has the wrong type.
struct AssetEntry {
  std::string ref, file, name, mime;
};
std::optional<AssetEntry> readAsset(const Json& a) {
  // A null element becomes an empty entry, which UnpackTemplate then refuses because its ref is
  // not the expected asset:N.
  if (a.is_null()) return AssetEntry{};
  if (!a.is_object()) return std::nullopt;
  AssetEntry e;
  // Missing and null members stay empty strings; a single wrong type spoils the whole entry.
  for (auto [key, out] : {std::pair{"ref", &e.ref}, std::pair{"file", &e.file},
                          std::pair{"name", &e.name}, std::pair{"mime", &e.mime}}) {
    auto it = a.find(key);
    if (it == a.end() || it->is_null()) continue;
    if (!it->is_string()) return std::nullopt;
    *out = it->get<std::string>();
  }
  // Only the type of `size` is checked. Limits and reads go by the size that the zip entry
  // declares.
  if (auto it = a.find("size"); it != a.end() && !it->is_null() && !it->is_number_integer())
    return std::nullopt;
  return e;
}

}  // namespace

std::string TooManyAssetsText() {
  return "模板里的素材超过 " + std::to_string(kMaxAssets) + " 个";
}

std::string FormatText(int64_t format) {
  return "不支持的模板格式(" + std::to_string(format) + "),请升级 Canvas";
}

std::optional<std::string> templateFileRef(std::string_view s) {
  // A "file:" text with an unfit id falls through and fails the route test below, since it cannot
  // start with "/api/files/".
  if (s.starts_with(kFilePrefix)) {
    std::string_view id = s.substr(kFilePrefix.size());
    if (isID(id)) return std::string(id);
  }
  std::string_view rest = s;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (!rest.starts_with(scheme)) continue;
    std::string_view afterScheme = rest.substr(scheme.size());
    auto slash = afterScheme.find('/');
    if (slash == 0 || slash == std::string_view::npos) return std::nullopt;
    rest = afterScheme.substr(slash);
    break;
  }
  constexpr std::string_view kRoute = "/api/files/";
  if (!rest.starts_with(kRoute)) return std::nullopt;
  rest.remove_prefix(kRoute.size());
  // Takes the longest run of id bytes. Only "/raw" and an optional query may follow, so
  // "/api/files/X1/poster" is no match.
  size_t n = 0;
  while (n < rest.size() && idByte(rest[n])) ++n;
  if (n == 0) return std::nullopt;
  std::string_view id = rest.substr(0, n);
  rest.remove_prefix(n);
  if (!rest.starts_with("/raw")) return std::nullopt;
  rest.remove_prefix(4);
  if (rest.empty()) return std::string(id);
  // A query runs to the end but, as "." does, never across a line break.
  if (rest.front() == '?' && rest.find('\n') == std::string_view::npos) return std::string(id);
  return std::nullopt;
}

// The result is a view into `s`, so it is valid only as long as the caller's text. Leading zeros
// are accepted: "asset:007" gives "007".
std::optional<std::string_view> templateAssetRef(std::string_view s) {
  if (!s.starts_with(kAssetPrefix)) return std::nullopt;
  std::string_view digits = s.substr(kAssetPrefix.size());
  if (digits.empty() ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  return digits;
}

std::string extensionFor(std::string_view mimeType) {
  static const std::map<std::string, std::string, std::less<>> kTable = {
      {"image/jpeg", ".jpg"},  {"image/png", ".png"}, {"image/gif", ".gif"},
      {"image/webp", ".webp"}, {"video/mp4", ".mp4"}, {"video/webm", ".webm"},
      {"audio/mpeg", ".mp3"},  {"audio/wav", ".wav"}, {"audio/x-wav", ".wav"}};
  // Parameters are cut off and case is folded for the fixed table: "IMAGE/PNG ; charset=x" becomes
  // "image/png" and gives ".png".
  std::string media = ToLowerASCII(TrimSpace(mimeType.substr(0, mimeType.find(';'))));
  if (auto it = kTable.find(media); it != kTable.end()) return it->second;
  auto exts = mime::ExtensionsByType(mimeType);
  if (!exts.empty()) return exts.front();
  return ".bin";
}

void rewriteStrings(Json& value, const std::function<void(std::string&)>& fn) {
  // An explicit stack takes the place of recursion, so deep nesting costs heap and not call stack.
  // The stored pointers stay valid because `fn` receives only the string and no container changes
  // size during the walk.
  std::vector<Json*> stack{&value};
  std::vector<Json*> children;
  while (!stack.empty()) {
    Json* v = stack.back();
    stack.pop_back();
    if (v->is_string()) {
      fn(v->get_ref<std::string&>());
    } else if (v->is_array() || v->is_object()) {
      // Pushed in reverse so that the first element is visited first.
      children.clear();
      for (auto& child : *v) children.push_back(&child);
      stack.insert(stack.end(), children.rbegin(), children.rend());
    }
  }
}

// blob: addresses mean something only to the browser session that made them, so `content` takes
// over the lasting reference. PackTemplate runs this before rewriteStrings, which then turns both
// members into the same asset:N.
void fixBlobContent(Json& value) {
  std::vector<Json*> stack{&value};
  while (!stack.empty()) {
    Json* v = stack.back();
    stack.pop_back();
    if (v->is_object()) {
      auto content = v->find("content");
      auto key = v->find("storageKey");
      if (content != v->end() && content->is_string() &&
          content->get_ref<const std::string&>().starts_with("blob:") && key != v->end() &&
          key->is_string() && templateFileRef(key->get_ref<const std::string&>())) {
        *content = *key;
      }
    }
    if (v->is_object() || v->is_array()) {
      for (auto& child : *v) stack.push_back(&child);
    }
  }
}

Result<Packed> PackTemplate(std::string_view doc, std::string_view title,
                            const OpenTemplateAsset& open, const std::filesystem::path& out) {
  auto parsed = ParseJSON(doc);
  if (!parsed) return Fail(Wrap(kMsgPackBadDoc, parsed.error()));
  if (!parsed->is_object()) return Fail(Wrap(kMsgPackBadDoc, Error("不是 JSON 对象")));

  Json pkg = Json::object();
  for (const char* key : kCopiedKeys) {
    if (auto it = parsed->find(key); it != parsed->end()) pkg[key] = std::move(*it);
  }
  std::string trimmedTitle(TrimSpace(title));
  // A non-blank title argument wins over the document's own; a blank one leaves the document's
  // member as it is.
  if (!trimmedTitle.empty()) pkg["title"] = trimmedTitle;
  auto nodes = pkg.find("nodes");
  // Settled before the output file is opened, so a document without nodes creates no archive.
  if (nodes == pkg.end() || !nodes->is_array() || nodes->empty())
    return Fail(std::string(kMsgPackNoNodes));
  Packed result;
  result.nodeCount = static_cast<int64_t>(nodes->size());

  fixBlobContent(pkg);

  // The first error from the walk or from a read during close. Declared before the feeds and the
  // archive, so it outlives what points at it.
  std::optional<Error> failure;
  // Feeds outlive the archive handle: libzip reads them when it is closed, frees them after.
  std::vector<std::unique_ptr<Feed>> feeds;
  Feed docFeed;
  int zerr = 0;
  ZipPtr za(zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &zerr));
  if (!za) return Fail("zip " + out.string() + ": " + zipfile::ErrorText(zerr));

  std::unordered_map<std::string, std::string> refs;  // file id -> "asset:N"
  Json assets = Json::array();
  rewriteStrings(pkg, [&](std::string& text) {
    // rewriteStrings has no way to stop early, so after a failure the remaining strings are passed
    // over.
    if (failure) return;
    auto id = templateFileRef(text);
    if (!id) return;
    // One file is packed once: "file:A" and "/api/files/A/raw" share the id A and so the same
    // asset:N.
    if (auto seen = refs.find(*id); seen != refs.end()) {
      text = seen->second;
      return;
    }
    // Tested before `open`, so the file past the limit is never opened. References to files
    // already packed still pass, since they returned above.
    if (static_cast<int>(feeds.size()) >= kMaxAssets) {
      failure = Error(Code::Invalid, TooManyAssetsText());
      return;
    }
    auto src = open(*id);
    // A file that cannot be opened is no error here: the text stays and no number is used up, so
    // asset numbers have no gaps.
    if (!src) return;
    // The same n numbers the entry, the ref and the position in `feeds` and `assets`.
    // docFeed.produce and the ref check in UnpackTemplate rely on that match.
    size_t n = feeds.size();
    std::string entry = std::string(kAssetsPrefix) + std::to_string(n) + extensionFor(src->mime);
    // Allocated on its own so that its address stays the same when the `feeds` vector grows.
    auto feed = std::make_unique<Feed>();
    feed->failure = &failure;
    // slashBase would turn an empty name into ".", so that case is kept apart. Name and type are
    // copied out before the source is moved into the feed.
    std::string name = src->name.empty() ? "" : slashBase(src->name);
    std::string type = src->mime;
    feed->src = std::move(*src);
    if (auto added = addFeed(za.get(), entry, *feed); !added) {
      failure = added.error();
      return;
    }
    std::string ref = std::string(kAssetPrefix) + std::to_string(n);
    Json a = Json::object();
    a["ref"] = ref;
    a["file"] = entry;
    if (!name.empty()) a["name"] = name;
    a["mime"] = type;
    a["size"] = 0;  // filled in once the bytes are copied
    assets.push_back(std::move(a));
    feeds.push_back(std::move(feed));
    refs.emplace(*id, ref);
    text = ref;
  });
  if (failure) return Fail(*failure);
  result.assetCount = static_cast<int64_t>(feeds.size());

  docFeed.failure = &failure;
  // Runs inside zip_close, once the assets are written, so `copied` is final. It moves `assets`
  // into `pkg` and is therefore good for a single call.
  docFeed.produce = [&]() {
    for (size_t i = 0; i < feeds.size(); ++i) assets[i]["size"] = feeds[i]->copied;
    pkg["format"] = 1;
    pkg["assets"] = std::move(assets);
    return DumpJSONSortedKeys(pkg);
  };
  if (auto added = addFeed(za.get(), std::string(kDocEntry), docFeed); !added)
    return Fail(added.error());

  // All copying happens here. A failed close leaves the handle with `za`, so its error text can
  // still be read; a successful one frees the handle, so `za` has to let go of it. The reader's
  // own error is preferred over libzip's general one.
  if (zip_close(za.get()) != 0) {
    if (failure) return Fail(*failure);
    return Fail("zip " + out.string() + ": " + zip_strerror(za.get()));
  }
  (void)za.release();
  if (failure) return Fail(*failure);
  return result;
}

Result<Unpacked> UnpackTemplate(const std::filesystem::path& archive,
                                const SaveTemplateAsset& save) {
  int zerr = 0;
  ZipPtr za(zip_open(archive.c_str(), ZIP_RDONLY, &zerr));
  if (!za) return Fail(Code::Invalid, std::string(kMsgNotZip));

  // Entries by exact name; with equal names the later one counts.
  std::unordered_map<std::string, zip_uint64_t> byName;
  zip_int64_t count = zip_get_num_entries(za.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    // Names are taken as raw bytes, so lookups compare exactly what the archive stores.
    const char* raw = zip_get_name(za.get(), static_cast<zip_uint64_t>(i), ZIP_FL_ENC_RAW);
    if (raw) byName[raw] = static_cast<zip_uint64_t>(i);
  }
  auto declaredSize = [&](zip_uint64_t idx) -> std::optional<uint64_t> {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za.get(), idx, 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
      return std::nullopt;
    return st.size;
  };

  auto docIt = byName.find(std::string(kDocEntry));
  if (docIt == byName.end()) return Fail(Code::Invalid, std::string(kMsgNoDoc));
  std::string docBytes;
  {
    auto declared = declaredSize(docIt->second);
    if (!declared) return Fail(Code::Invalid, zip_strerror(za.get()));
    ZipFilePtr zf(zip_fopen_index(za.get(), docIt->second, 0));
    if (!zf) return Fail(Code::Invalid, zip_strerror(za.get()));
    auto read = boundedReader(zf.get(), *declared);
    std::string buf(64 << 10, '\0');
    while (true) {
      auto n = read(buf.data(), buf.size());
      if (!n) return Fail(Code::Invalid, n.error().message);
      // Zero comes only after the reader has probed past the declared end, so leaving the loop
      // here means that the entry was complete.
      if (*n == 0) break;
      docBytes.append(buf.data(), *n);
      // Counted on the bytes really unpacked. The text can pass the limit by at most one 64 KiB
      // buffer before it is refused.
      if (static_cast<int64_t>(docBytes.size()) > kMaxDocBytes)
        return Fail(Code::Invalid, std::string(kMsgDocTooLarge));
    }
  }

  auto parsed = ParseJSON(docBytes);
  if (!parsed || !parsed->is_object()) return Fail(Code::Invalid, std::string(kMsgDocBad));
  Json doc = std::move(*parsed);
  // Frees the text, which may be up to 32 MiB, before the assets are saved.
  docBytes = std::string();

  // A missing or null format stays 0 and is refused below with that number in the text.
  int64_t format = 0;
  if (auto it = doc.find("format"); it != doc.end() && !it->is_null()) {
    if (!it->is_number_integer()) return Fail(Code::Invalid, std::string(kMsgDocBad));
    format = it->get<int64_t>();
  }
  std::vector<AssetEntry> assets;
  if (auto it = doc.find("assets"); it != doc.end() && !it->is_null()) {
    if (!it->is_array()) return Fail(Code::Invalid, std::string(kMsgDocBad));
    for (const auto& a : *it) {
      auto e = readAsset(a);
      if (!e) return Fail(Code::Invalid, std::string(kMsgDocBad));
      assets.push_back(std::move(*e));
    }
  }
  // Checked after the asset list is read, so a list of the wrong shape is reported as a bad
  // document even for another format.
  if (format != 1) return Fail(Code::Invalid, FormatText(format));
  if (assets.size() > static_cast<size_t>(kMaxAssets))
    return Fail(Code::Invalid, std::string(kMsgTooManyAssets));

  std::unordered_map<std::string, std::string> saved;  // "asset:N" -> "file:<id>"
  uint64_t total = 0;
  for (size_t i = 0; i < assets.size(); ++i) {
    const AssetEntry& a = assets[i];
    std::string ref = std::string(kAssetPrefix) + std::to_string(i);
    // The list has to run asset:0, asset:1 and so on, without gaps or repeats.
    if (a.ref != ref) return Fail(Code::Invalid, std::string(kMsgAssetList));
    auto entry = byName.find(a.file);
    // An asset that is absent, lies outside assets/ or has ".." in its path is skipped without an
    // error. It gets no place in `saved`, so its references end up empty.
    if (entry == byName.end() || !a.file.starts_with(kAssetsPrefix) ||
        a.file.find("..") != std::string::npos)
      continue;
    auto declared = declaredSize(entry->second);
    if (!declared) return Fail(Code::Invalid, zip_strerror(za.get()));
    total += *declared;
    // The entry is tested alone as well as in the sum, because a huge declared size could wrap
    // `total` around to a small number.
    if (*declared > static_cast<uint64_t>(kMaxAssetTotal) ||
        total > static_cast<uint64_t>(kMaxAssetTotal))
      return Fail(Code::Invalid, std::string(kMsgAssetTotal));
    ZipFilePtr zf(zip_fopen_index(za.get(), entry->second, 0));
    if (!zf) return Fail(Code::Invalid, zip_strerror(za.get()));

    std::string fileName = pathBase(a.file);
    // The stored name is used only when its last part is usable: "..\..\evil.png" gives
    // "evil.png", while ".hidden" falls back to the last part of the entry's path.
    if (!a.name.empty()) {
      std::string n = slashBase(a.name);
      if (n != "/" && !n.starts_with('.')) fileName = n;
    }
    std::string type = plainMediaType(a.mime) ? a.mime : "";
    // The extension comes from the name chosen above, so that has to be settled first.
    if (type.empty()) type = mime::TypeByExtension(mime::Ext(fileName));
    // The reader draws from `zf`, which is closed right after, so `save` must finish reading
    // before it returns.
    auto id = save(fileName, type, boundedReader(zf.get(), *declared));
    zf.reset();
    if (!id) return Fail(Wrap(kMsgSaveAsset, id.error()));
    saved.emplace(std::move(ref), std::string(kFilePrefix) + *id);
  }

  // Removed before the walk, so the list's own asset:N texts are not rewritten and neither member
  // reaches the caller.
  doc.erase("format");
  doc.erase("assets");
  rewriteStrings(doc, [&](std::string& text) {
    if (!templateAssetRef(text)) return;
    // An asset:N without a saved file becomes an empty string, including forms such as "asset:007"
    // that fit the pattern but equal no listed ref.
    auto it = saved.find(text);
    text = it == saved.end() ? std::string() : it->second;
  });
  Unpacked out;
  // Read before `doc` is moved, since `t` points into it.
  if (auto t = doc.find("title"); t != doc.end() && t->is_string())
    out.title = std::string(TrimSpace(t->get_ref<const std::string&>()));
  out.doc = std::move(doc);
  return out;
}

}  // namespace loomhall::templates
