// update_download MANIFEST_URL PUBKEY: checks the manifest and downloads and verifies the
// package it offers as the program's updater does; prints "UPDATE_SECONDS s bytes".
#include <chrono>
#include <cstdio>
#include <string>

#include "lib/updater.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: update_download MANIFEST_URL PUBKEY\n");
    return 2;
  }
  using namespace quillfen::shell;
  auto updater = Updater::Build(UpdaterSetup{argv[1], argv[2], "0.0.1", true}, {});
  if (!updater) {
    std::fprintf(stderr, "%s\n", updater.error().c_str());
    return 1;
  }
  auto start = std::chrono::steady_clock::now();
  auto release = updater->Check();
  if (!release || !*release) {
    std::fprintf(stderr, "no release: %s\n", release ? "not newer" : release.error().c_str());
    return 1;
  }
  uint64_t bytes = 0;
  auto package =
      updater->Download(**release, [&](uint64_t d, std::optional<uint64_t>) { bytes = d; });
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!package) {
    std::fprintf(stderr, "%s\n", package.error().c_str());
    return 1;
  }
  std::printf("UPDATE_SECONDS %.3f %llu\n", s, static_cast<unsigned long long>(bytes));
  return 0;
}
