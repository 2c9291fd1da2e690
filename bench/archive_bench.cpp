// Archiving one generation result of N bytes from the stand-in's result host, beside its floor:
// a bare libcurl fetch of the same URL, hashed with SHA-256 while it arrives and written to a
// temporary file that is fsynced and renamed. Both print their seconds; the archive also prints
// how far its peak resident size rose above the size before it started.
//   archive_bench archive <account base> <file url> <data dir>
//   archive_bench floor <file url> <data dir>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "canvas/store.h"
#include "generation/road.h"
#include "projects/projects.h"
#include "storage/storage.h"
#include "store/schema.h"
#include "store/store.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

long statusKB(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::string(field).size()));
  }
  return 0;
}

double since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

int archive(const std::string& account, const std::string& url, const fs::path& dir) {
  using namespace loomhall;
  fs::create_directories(dir / "files");
  auto database = store::OpenDatabase("sqlite", (dir / "canvas.db").string());
  if (!database) return std::fprintf(stderr, "%s\n", database.error().message.c_str()), 1;
  auto repo = store::Store::New(**database);
  auto local = storage::Local::New(dir / "files");
  if (!local) return 1;
  storage::Router files(
      std::move(*local),
      [](const Ctx&, const std::string&) -> Result<std::string> { return Fail(NotFoundError()); });
  canvas::Store folders(dir / "canvas");
  projects::Projects projects(*repo, folders, (dir / "projects").string());
  library::Library library(*repo, files, projects);
  home::Client home(account, "canvas");
  generation::Road road(*repo, files, library, home);

  content::Generation g;
  g.id = "bench";
  g.type = "image";
  g.result = DumpJSON(Json{{"data", {{{"url", url}}}}});
  long before = statusKB("VmRSS:");
  auto start = Clock::now();
  road.archiveGenerationMedia(Ctx().withOwner("bench"), g);
  double secs = since(start);
  long peak = statusKB("VmHWM:");
  if (g.result.find("file:") == std::string::npos) {
    std::fprintf(stderr, "not archived: %s\n", g.result.c_str());
    return 1;
  }
  std::printf("%.4f %ld\n", secs, (peak - before) / 1024);
  (*database)->Close();
  return 0;
}

struct Floor {
  int fd;
  EVP_MD_CTX* md;
};

size_t floorWrite(char* p, size_t size, size_t n, void* ud) {
  auto* f = static_cast<Floor*>(ud);
  size_t len = size * n;
  EVP_DigestUpdate(f->md, p, len);
  size_t done = 0;
  while (done < len) {
    ssize_t w = ::write(f->fd, p + done, len - done);
    if (w <= 0) return 0;
    done += static_cast<size_t>(w);
  }
  return len;
}

int floor(const std::string& url, const fs::path& dir) {
  fs::create_directories(dir);
  fs::path tmp = dir / ".floor-tmp", target = dir / "floor.bin";
  auto start = Clock::now();
  Floor f{::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600), EVP_MD_CTX_new()};
  EVP_DigestInit_ex(f.md, EVP_sha256(), nullptr);
  CURL* c = curl_easy_init();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, floorWrite);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &f);
  CURLcode rc = curl_easy_perform(c);
  curl_easy_cleanup(c);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_DigestFinal_ex(f.md, digest, &len);
  EVP_MD_CTX_free(f.md);
  ::fsync(f.fd);
  ::close(f.fd);
  fs::rename(tmp, target);
  double secs = since(start);
  if (rc != CURLE_OK) return 1;
  std::printf("%.4f\n", secs);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "archive" && argc == 5) return archive(argv[2], argv[3], argv[4]);
  if (mode == "floor" && argc == 4) return floor(argv[2], argv[3]);
  std::fprintf(stderr, "usage: archive_bench archive ACCOUNT URL DIR | floor URL DIR\n");
  return 2;
}
