/*
 * Answers a download request from an open file, whole or in parts, and builds the headers that
 * describe it. serveContent first settles the date conditions, which can end the request with 412
 * or 304, then parses the Range header, and finally streams one range, several ranges as
 * multipart, or the full file. The body is read in chunks through callbacks that run after
 * serveContent has returned, so they share ownership of the file and the buffer. Dates are
 * compared in whole seconds, the resolution of the HTTP date format.
 */
#include "api/serve.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "base/strings.h"
#include "mime/mime.h"

namespace loomhall::api {
namespace {

// The fraction of a second is dropped, so a time of 1000.7 s is sent as second 1000.
std::string httpDate(Time t) {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  std::time_t tt = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&tt, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return buf;
}

// Parses the three HTTP date forms; nullopt when it is none of them.
std::optional<int64_t> parseHTTPDate(const std::string& s) {
  // A form counts only if it consumes the entire text; trailing characters make it fail. An empty
  // string fits none of them, so an empty header sets no condition.
  for (const char* fmt :
       {"%a, %d %b %Y %H:%M:%S GMT", "%A, %d-%b-%y %H:%M:%S GMT", "%a %b %e %H:%M:%S %Y"}) {
    std::tm tm{};
    const char* end = strptime(s.c_str(), fmt, &tm);
    if (end && *end == '\0') return static_cast<int64_t>(timegm(&tm));
  }
  return std::nullopt;
}

// The start is zero-based and the length counts bytes: "bytes=2-5" becomes {2, 4}.
struct ByteRange {
  int64_t start, length;
};

// None means no Range header to apply, and Ok at least one usable range. Invalid and NoOverlap
// both lead to 416 and differ only in the text sent.
enum class RangeParse { None, Ok, Invalid, NoOverlap };

// "bytes=a-b, c-, -n" against a file of `size` bytes.
RangeParse parseRange(std::string_view h, int64_t size, std::vector<ByteRange>& out) {
  if (h.empty()) return RangeParse::None;
  constexpr std::string_view prefix = "bytes=";
  if (!h.starts_with(prefix)) return RangeParse::Invalid;
  bool anyOverlap = false;
  for (auto part : Split(h.substr(prefix.size()), ',')) {
    std::string_view ra = TrimSpace(part);
    if (ra.empty()) continue;
    auto dash = ra.find('-');
    if (dash == std::string_view::npos) return RangeParse::Invalid;
    auto startText = TrimSpace(ra.substr(0, dash)), endText = TrimSpace(ra.substr(dash + 1));
    // Accepts a number only if the whole text is digits that fit in 64 bits; empty,
    // signed-negative or overflowing text fails.
    auto num = [](std::string_view t, int64_t& v) {
      if (t.empty()) return false;
      auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      return ec == std::errc() && p == t.data() + t.size() && v >= 0;
    };
    ByteRange r{0, 0};
    // Suffix form, the last n bytes: with size 100, "-30" gives {70, 30}, and "-500" is cut down
    // to {0, 100}.
    if (startText.empty()) {
      int64_t n = 0;
      if (!num(endText, n)) return RangeParse::Invalid;
      if (n == 0) continue;  // "-0" selects nothing
      if (n > size) n = size;
      r = {size - n, n};
    } else {
      int64_t start = 0;
      if (!num(startText, start)) return RangeParse::Invalid;
      // Skipped rather than refused, so the other ranges in the list can still be served.
      if (start >= size) continue;  // does not overlap
      int64_t end = size - 1;
      // Both ends are inclusive and an open end means the last byte. With size 100, "90-" and
      // "90-200" both give {90, 10}, while "50-40" makes the whole header invalid.
      if (!endText.empty()) {
        if (!num(endText, end) || end < start) return RangeParse::Invalid;
        if (end >= size) end = size - 1;
      }
      r = {start, end - start + 1};
    }
    anyOverlap = true;
    out.push_back(r);
  }
  // Nothing usable was found. "bytes=" with nothing after it is malformed; otherwise the ranges
  // were well formed but selected no bytes, such as "bytes=100-" on a 100-byte file.
  if (!anyOverlap)
    return out.empty() && !h.substr(prefix.size()).empty() ? RangeParse::NoOverlap
                                                           : RangeParse::Invalid;
  return RangeParse::Ok;
}

bool inlineType(std::string_view mediaType) {
  for (std::string_view p : {"image/", "audio/", "video/", "text/", "model/"}) {
    if (mediaType.starts_with(p)) return true;
  }
  return mediaType == "application/json" || mediaType == "application/pdf";
}

}  // namespace

std::string rawFileContentType(std::string_view name, std::string_view mimeType) {
  return mime::RawFileContentType(name, mimeType);
}

std::string rawFileDisposition(std::string_view name, std::string_view contentType) {
  // Parameters and letter case are removed before the comparison: "Application/PDF; v=1" is judged
  // as "application/pdf".
  std::string media = ToLowerASCII(TrimSpace(contentType.substr(0, contentType.find(';'))));
  return contentDisposition(inlineType(media) ? "inline" : "attachment", name);
}

std::string contentDisposition(std::string_view disposition, std::string_view name) {
  std::string n(TrimSpace(name));
  if (n.empty()) n = "file";
  // One "_" per character outside printable ASCII (a stray byte counts as one).
  std::string quoted;
  for (size_t i = 0; i < n.size();) {
    auto c = static_cast<unsigned char>(n[i]);
    size_t len = 1;
    // A lead byte takes up to three continuation bytes with it, so one multi-byte character
    // becomes a single "_". The name "你.png" gives "_.png" here and "%E4%BD%A0.png" in filename*.
    if (c >= 0xc0) {
      while (i + len < n.size() && len < 4 &&
             (static_cast<unsigned char>(n[i + len]) & 0xc0) == 0x80)
        ++len;
    }
    quoted += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? static_cast<char>(c) : '_';
    i += len;
  }
  std::string encoded;
  for (unsigned char c : n) {
    bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                std::string_view("-_.~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos;
    if (keep) {
      encoded += static_cast<char>(c);
    } else {
      // Room for "%", two hex digits and the terminating zero.
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      encoded += buf;
    }
  }
  return std::string(disposition) + "; filename=\"" + quoted + "\"; filename*=UTF-8''" + encoded;
}

void serveContent(Response& w, Request& r, std::shared_ptr<storage::File> file,
                  const std::string& type, Time modTime) {
  const int64_t size = file->size();
  // Must be cut to whole seconds as httpDate does; otherwise a client sending back our own
  // Last-Modified would look slightly out of date and never get a 304.
  int64_t mod =
      IsZero(modTime)
          ? 0
          : std::chrono::duration_cast<std::chrono::seconds>(modTime.time_since_epoch()).count();
  bool haveMod = !IsZero(modTime);
  if (haveMod) w.setHeader("Last-Modified", httpDate(modTime));
  // Preconditions, as RFC 9110 orders them (no entity tags here).
  if (haveMod) {
    // A date that does not parse is ignored, as if the header were absent.
    if (auto ius = parseHTTPDate(r.header("If-Unmodified-Since")); ius && mod > *ius) {
      w.write(412, "", "");
      return;
    }
    if ((r.method() == "GET" || r.method() == "HEAD")) {
      if (auto ims = parseHTTPDate(r.header("If-Modified-Since")); ims && mod <= *ims) {
        w.write(304, "", "");
        return;
      }
    }
  }
  std::string rangeHeader = r.header("Range");
  if (!rangeHeader.empty() && r.hasHeader("If-Range")) {
    auto ir = parseHTTPDate(r.header("If-Range"));
    // A resumed download may continue only if the file is unchanged, so the date must match
    // exactly. An entity tag does not parse as a date; the range is then dropped and the full file
    // is sent.
    if (!haveMod || !ir || *ir != mod) rangeHeader.clear();
  }
  w.setHeader("Accept-Ranges", "bytes");
  std::vector<ByteRange> ranges;
  auto parsed = r.method() == "GET" || r.method() == "HEAD" ? parseRange(rangeHeader, size, ranges)
                                                            : RangeParse::None;
  if (parsed == RangeParse::Invalid || parsed == RangeParse::NoOverlap) {
    // A 416 reply states the current size so the client can ask again with a range that fits.
    w.setHeader("Content-Range", "bytes */" + std::to_string(size));
    w.write(
        416,
        parsed == RangeParse::NoOverlap ? "invalid range: failed to overlap\n" : "invalid range\n",
        "text/plain; charset=utf-8");
    return;
  }
  int64_t sum = 0;
  for (const auto& rg : ranges) sum += rg.length;
  // Overlapping ranges can add up to more than the file: "0-99,0-99" on 100 bytes sums to 200, so
  // the reply is a plain 200.
  if (sum > size) ranges.clear();  // asking for more than the file: send it whole

  // One uninitialised buffer per response, reused for every chunk.
  auto buffer = std::shared_ptr<char[]>(new char[storage::kCopyBuffer]);
  // Makes the callback for one stretch of the file. The offset it receives counts from the start
  // of the stretch, so the start is added to get the file position. A read error or an early end
  // returns false, which stops the transfer because the announced length can no longer be met.
  auto sendRange = [file, buffer](int64_t start, int64_t length) {
    return [file, buffer, start, length](size_t offset, size_t want, httplib::DataSink& sink) {
      auto n = file->readAt(start + static_cast<int64_t>(offset), buffer.get(),
                            std::min(want, storage::kCopyBuffer));
      if (!n || *n == 0) return false;
      return sink.write(buffer.get(), *n);
    };
  };
  if (ranges.size() == 1) {
    const auto& rg = ranges[0];
    w.setHeader("Content-Range", "bytes " + std::to_string(rg.start) + "-" +
                                     std::to_string(rg.start + rg.length - 1) + "/" +
                                     std::to_string(size));
    w.stream(206, static_cast<size_t>(rg.length), type, sendRange(rg.start, rg.length));
    return;
  }
  if (ranges.size() > 1) {
    // multipart/byteranges, built part by part as the client reads.
    std::string boundary = RandomHex(15);
    struct Piece {
      std::string head;
      int64_t start, length;
    };
    auto pieces = std::make_shared<std::vector<Piece>>();
    // The exact length is needed before streaming starts, so the part headers are built now and
    // counted together with the data and the closing boundary.
    size_t total = 0;
    for (const auto& rg : ranges) {
      std::string head = "\r\n--" + boundary + "\r\nContent-Range: bytes " +
                         std::to_string(rg.start) + "-" + std::to_string(rg.start + rg.length - 1) +
                         "/" + std::to_string(size) + "\r\nContent-Type: " + type + "\r\n\r\n";
      // The line break before a boundary separates it from the preceding part, and the first part
      // has none.
      if (pieces->empty()) head.erase(0, 2);
      total += head.size() + static_cast<size_t>(rg.length);
      pieces->push_back({std::move(head), rg.start, rg.length});
    }
    std::string tail = "\r\n--" + boundary + "--\r\n";
    total += tail.size();
    w.stream(206, total, "multipart/byteranges; boundary=" + boundary,
             [file, buffer, pieces, tail](size_t offset, size_t want, httplib::DataSink& sink) {
               size_t pos = 0;
               // Walks the layout head, data, head, data, tail to find where the offset falls; pos
               // is the start of the current segment. With an 80-byte head and 10 bytes of data,
               // offset 85 is byte 5 of that data. Each call writes from one segment only, and the
               // next call continues from the advanced offset.
               for (const auto& p : *pieces) {
                 if (offset < pos + p.head.size()) {
                   size_t from = offset - pos;
                   return sink.write(p.head.data() + from, std::min(want, p.head.size() - from));
                 }
                 pos += p.head.size();
                 if (offset < pos + static_cast<size_t>(p.length)) {
                   size_t from = offset - pos;
                   size_t len = std::min<size_t>(
                       {want, static_cast<size_t>(p.length) - from, storage::kCopyBuffer});
                   auto n = file->readAt(p.start + static_cast<int64_t>(from), buffer.get(), len);
                   if (!n || *n == 0) return false;
                   return sink.write(buffer.get(), *n);
                 }
                 pos += static_cast<size_t>(p.length);
               }
               size_t from = offset - pos;
               if (from >= tail.size()) return false;
               return sink.write(tail.data() + from, std::min(want, tail.size() - from));
             });
    return;
  }
  w.stream(200, static_cast<size_t>(size), type, sendRange(0, size));
}

}  // namespace loomhall::api
