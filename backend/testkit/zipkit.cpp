/*
 * Writes zip archives field by field and builds from them the template packages that a reader must
 * refuse. BuildZip emits each entry's local header and data while collecting the matching central
 * directory record, then appends that directory and the end record that points to it. An entry's
 * declared size goes into the headers unchecked, which is how RefusedTemplatePackages makes
 * archives that lie about their content. Each package there is paired with the error text expected
 * for it.
 */
#include "testkit/zipkit.h"

#include <zlib.h>

#include <array>

namespace testkit {
namespace {

// The usual zip CRC-32, low bit first: the table holds the effect of each possible byte, and the
// register is inverted at the start and the end.
uint32_t crc32(const std::string& s) {
  static const auto table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : s) c = table[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// Zip numbers are little-endian: put32 of 0x04034b50 writes the bytes 50 4b 03 04, which begin
// with "PK".
void put16(std::string& out, uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
void put32(std::string& out, uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// Raw Deflate, as zip entries hold it.
std::string deflateRaw(const std::string& in) {
  z_stream z{};
  // Negative window bits make zlib leave out its own header and checksum, which a zip entry must
  // not contain.
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  // deflateBound needs the initialised stream. A buffer of that size lets one call with Z_FINISH
  // complete the output, which is then cut to the bytes written.
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

std::string BuildZip(const std::vector<ZipEntry>& entries) {
  std::string out, central;
  for (const auto& e : entries) {
    // Taken over the uncompressed data, so the checksum stays true even when the declared size
    // lies.
    uint32_t crc = crc32(e.data);
    std::string stored = e.deflate ? deflateRaw(e.data) : e.data;
    uint32_t method = e.deflate ? 8 : 0;
    uint32_t size = static_cast<uint32_t>(stored.size());
    // Only the uncompressed size can be made to lie; `size` is what is really stored, so the
    // entries that follow still start where a reader expects them.
    uint32_t declared = static_cast<uint32_t>(e.declared.value_or(e.data.size()));
    // Taken before the local header is written, because the central record must point to that
    // header's first byte.
    uint32_t offset = static_cast<uint32_t>(out.size());
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, 0);  // flags
    put16(out, method);
    put16(out, 0);     // time
    // A DOS date packs the year since 1980, month and day: 0x21 is 1 * 32 + 1, so month 1, day 1.
    put16(out, 0x21);  // 1980-01-01
    put32(out, crc);
    put32(out, size);
    put32(out, declared);
    put16(out, static_cast<uint32_t>(e.name.size()));
    put16(out, 0);
    out += e.name;
    out += stored;

    // The central record repeats the local header's values, the declared size included, so both
    // places tell the same story.
    put32(central, 0x02014b50);
    put16(central, 20);
    put16(central, 20);
    put16(central, 0);  // flags
    put16(central, method);
    put16(central, 0);     // time
    put16(central, 0x21);  // date
    put32(central, crc);
    put32(central, size);
    put32(central, declared);
    put16(central, static_cast<uint32_t>(e.name.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, 0);
    put32(central, offset);
    central += e.name;
  }
  // Must be taken before `central` is appended: it is where the directory starts.
  uint32_t cdOffset = static_cast<uint32_t>(out.size());
  out += central;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  // The count is written twice, for this disk and for the whole archive; with a single disk they
  // are equal.
  put16(out, static_cast<uint32_t>(entries.size()));
  put16(out, static_cast<uint32_t>(entries.size()));
  put32(out, static_cast<uint32_t>(central.size()));
  put32(out, cdOffset);
  put16(out, 0);
  return out;
}

// Both lists are pasted in as they are, so the caller must pass valid JSON for a valid document.
std::string TemplateDoc(const std::string& assets, const std::string& nodes) {
  return "{\"assets\":" + assets + ",\"format\":1,\"nodes\":" + nodes + ",\"title\":\"T\"}";
}

std::vector<HostilePackage> RefusedTemplatePackages() {
  std::vector<HostilePackage> out;
  // The number in `ref` and the file name are set separately, so a list can be misnumbered while
  // its file exists. Size 4 fits the content "data".
  auto asset = [](int i, const std::string& file) {
    return "{\"ref\":\"asset:" + std::to_string(i) + "\",\"file\":\"" + file +
           "\",\"mime\":\"image/png\",\"size\":4}";
  };
  out.push_back({"not a zip", "this is no archive at all", "模板包不是有效的 zip"});
  out.push_back(
      {"no template.json", BuildZip({{"assets/0.png", "data"}}), "模板包里没有 template.json"});

  std::string big = "{\"format\":1,\"assets\":[],\"nodes\":[],\"pad\":\"";
  // The document is exactly one byte over 32 MiB: of 33,554,433 bytes, 42 are already there and 2
  // are kept for the closing quote and brace, leaving 33,554,389 for the padding.
  big += std::string((size_t{32} << 20) + 1 - big.size() - 2, 'a');
  big += "\"}";
  out.push_back({"template.json of 32 MiB + 1", BuildZip({{"template.json", big, {}, true}}),
                 "模板内容过大"});
  out.push_back({"template.json larger than declared",
                 BuildZip({{"template.json", TemplateDoc("[]"), 5, true}}),
                 "zip 条目的内容与声明的大小不符"});

  out.push_back({"format 2",
                 BuildZip({{"template.json", "{\"format\":2,\"assets\":[],\"nodes\":[]}"}}),
                 "不支持的模板格式(2),请升级 Canvas"});
  out.push_back({"no format", BuildZip({{"template.json", "{\"assets\":[],\"nodes\":[]}"}}),
                 "不支持的模板格式(0),请升级 Canvas"});

  std::string many = "[";
  // The refs run from 0 to 500 without a gap, so the numbering is right and the count is what
  // exceeds the limit.
  for (int i = 0; i < 501; ++i) many += (i ? "," : "") + asset(i, "assets/0.png");
  many += "]";
  out.push_back(
      {"501 assets", BuildZip({{"template.json", TemplateDoc(many)}}), "模板里的素材太多"});
  // The only asset is numbered 1 where the sequence starts at 0; its file is present.
  out.push_back({"asset list out of sequence",
                 BuildZip({{"assets/0.png", "data"},
                           {"template.json", TemplateDoc("[" + asset(1, "assets/0.png") + "]")}}),
                 "模板素材清单不完整"});
  // The entry holds four bytes; only the headers claim 1,073,741,825, so the test needs no large
  // file.
  out.push_back({"declared total over 1 GiB",
                 BuildZip({{"assets/0.png", "data", (uint64_t{1} << 30) + 1},
                           {"template.json", TemplateDoc("[" + asset(0, "assets/0.png") + "]")}}),
                 "模板素材总量过大"});
  // 100,000 bytes come out of an entry that declares 10. This text ends in ": ", so it is compared
  // as a prefix.
  out.push_back({"asset larger than declared",
                 BuildZip({{"assets/0.png", std::string(100000, 'x'), 10, true},
                           {"template.json", TemplateDoc("[" + asset(0, "assets/0.png") + "]")}}),
                 "保存模板素材失败: "});
  out.push_back({"asset smaller than declared",
                 BuildZip({{"assets/0.png", "short", 100000, true},
                           {"template.json", TemplateDoc("[" + asset(0, "assets/0.png") + "]")}}),
                 "保存模板素材失败: "});
  // The brackets balance, so the document is well-formed JSON and depth alone makes it hostile.
  std::string deep = "{\"format\":1,\"assets\":[],\"nodes\":" + std::string(10000, '[') +
                     std::string(10000, ']') + "}";
  out.push_back(
      {"document nested 10,000 levels", BuildZip({{"template.json", deep}}), "模板内容解析失败"});
  out.push_back({"assets not a list",
                 BuildZip({{"template.json", "{\"format\":1,\"assets\":{},\"nodes\":[]}"}}),
                 "模板内容解析失败"});
  return out;
}

}  // namespace testkit
