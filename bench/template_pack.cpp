// Packing and unpacking a template of 200 assets of 1 MiB each, beside the floor: the same bytes
// zipped with Deflate and read back by a bare libzip program. Prints each time and its ratio to
// the floor; target at most 1.3x.
#include <zip.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "template/template.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Bytes that do not compress, as photos and videos do not.
std::string noise(size_t n, uint64_t seed) {
  // The loop fills whole 8-byte words only, so a length such as 20 would leave its last 4 bytes
  // zero; 1 MiB divides evenly.
  std::string s(n, '\0');
  // A xorshift state of zero stays zero forever; adding 1 makes seed 0 start at 1 instead.
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  for (size_t i = 0; i + 8 <= n; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    std::memcpy(&s[i], &x, 8);
  }
  return s;
}

double floorPack(const std::vector<std::string>& assets, const std::string& doc,
                 const fs::path& out) {
  auto t = Clock::now();
  int err = 0;
  zip_t* za = zip_open(out.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
  for (size_t i = 0; i < assets.size(); ++i) {
    // The final 0 leaves ownership with the caller and libzip does not copy the buffer, so
    // `assets` and `doc` must stay unchanged until zip_close.
    zip_source_t* src = zip_source_buffer(za, assets[i].data(), assets[i].size(), 0);
    zip_int64_t idx = zip_file_add(za, ("assets/" + std::to_string(i) + ".png").c_str(), src, 0);
    zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 0);
  }
  zip_source_t* src = zip_source_buffer(za, doc.data(), doc.size(), 0);
  zip_int64_t idx = zip_file_add(za, "template.json", src, 0);
  zip_set_file_compression(za, idx, ZIP_CM_DEFLATE, 0);
  // Adding entries only queues them; compressing and writing happen in this call, so it must fall
  // inside the timed span.
  zip_close(za);
  return since(t);
}

double floorUnpack(const fs::path& in) {
  auto t = Clock::now();
  int err = 0;
  zip_t* za = zip_open(in.c_str(), ZIP_RDONLY, &err);
  std::vector<char> buf(256 << 10);
  for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i) {
    zip_file_t* f = zip_fopen_index(za, i, 0);
    // The bytes are thrown away, but reading to the end forces every entry to be fully inflated.
    while (zip_fread(f, buf.data(), buf.size()) > 0) {
    }
    zip_fclose(f);
  }
  // Nothing was changed, so the archive is released without the write step of zip_close.
  zip_discard(za);
  return since(t);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace loomhall;
  int count = 200;
  size_t size = size_t{1} << 20;
  // The process id keeps runs that overlap in separate directories.
  fs::path dir = fs::temp_directory_path() / ("qf-template-bench-" + std::to_string(::getpid()));
  fs::create_directories(dir);

  std::vector<std::string> assets;
  Json nodes = Json::array();
  for (int i = 0; i < count; ++i) {
    // A different seed per asset gives each one different bytes.
    assets.push_back(noise(size, i + 1));
    // The number after the f is the index into `assets`, which ties each node to its bytes.
    nodes.push_back({{"id", "n" + std::to_string(i)}, {"content", "file:f" + std::to_string(i)}});
  }
  std::string doc = DumpJSON(Json{{"nodes", nodes}, {"title", "bench"}});

  templates::OpenTemplateAsset open = [&](const std::string& id) -> Result<templates::AssetSource> {
    // Drops the leading letter and parses the rest, so f12 yields assets[12]; an id without digits
    // there would make stoi throw.
    const std::string& bytes = assets[std::stoi(id.substr(1))];
    return templates::AssetSource{id + ".png", "image/png", storage::ReaderOf(bytes), nullptr,
                                  static_cast<int64_t>(bytes.size())};
  };
  // One buffer serves every call of `save`, so those calls must not overlap.
  std::vector<char> sink(256 << 10);
  templates::SaveTemplateAsset save = [&](const std::string&, const std::string&,
                                          const storage::Reader& r) -> Result<std::string> {
    // Reads until the reader reports 0 bytes, so the cost of producing the data is counted but no
    // disk write is, as in floorUnpack. A read error is passed on, and every asset gets the same
    // name, x.
    while (true) {
      auto n = r(sink.data(), sink.size());
      if (!n) return Fail(n.error());
      if (*n == 0) return std::string("x");
    }
  };

  int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  // The starting values are far above any real time, so the first round replaces them.
  double bestPack = 1e9, bestUnpack = 1e9, bestFloorPack = 1e9, bestFloorUnpack = 1e9;
  for (int r = 0; r < rounds; ++r) {
    // Floor and template code alternate within a round, so both meet similar machine conditions,
    // and keeping the minimum drops rounds slowed by other work. Each unpack reads the archive its
    // pack has just written.
    bestFloorPack = std::min(bestFloorPack, floorPack(assets, doc, dir / "floor.zip"));
    bestFloorUnpack = std::min(bestFloorUnpack, floorUnpack(dir / "floor.zip"));
    auto t = Clock::now();
    auto packed = templates::PackTemplate(doc, "", open, dir / "pkg.zip");
    bestPack = std::min(bestPack, since(t));
    if (!packed) {
      std::fprintf(stderr, "pack: %s\n", packed.error().message.c_str());
      return 1;
    }
    t = Clock::now();
    auto unpacked = templates::UnpackTemplate(dir / "pkg.zip", save);
    bestUnpack = std::min(bestUnpack, since(t));
    if (!unpacked) {
      std::fprintf(stderr, "unpack: %s\n", unpacked.error().message.c_str());
      return 1;
    }
  }
  fs::remove_all(dir);
  std::printf("%-8s %10s %10s %7s  (%d assets of %zu KiB, best of %d; target ratio <= 1.30)\n",
              "what", "seconds", "floor_s", "ratio", count, size >> 10, rounds);
  // With 1.2 s against a floor of 1.0 s the ratio prints as 1.20, within the target.
  std::printf("%-8s %10.3f %10.3f %7.2f\n", "pack", bestPack, bestFloorPack,
              bestPack / bestFloorPack);
  std::printf("%-8s %10.3f %10.3f %7.2f\n", "unpack", bestUnpack, bestFloorUnpack,
              bestUnpack / bestFloorUnpack);
  return 0;
}
