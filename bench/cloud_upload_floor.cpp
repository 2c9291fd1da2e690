// The floor of a drive upload: a bare libcurl PUT of a file from disk to a transfer address, with
// the ticket's one header. Prints "FLOOR_SECONDS s" for the transfer alone.
#include <curl/curl.h>

#include <sys/stat.h>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

size_t discard(char*, size_t size, size_t n, void*) {
  return size * n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: cloud_upload_floor URL HEADER FILE\n");
    return 2;
  }
  struct stat st {};
  std::FILE* in = std::fopen(argv[3], "rb");
  if (!in || ::stat(argv[3], &st) != 0) {
    std::perror(argv[3]);
    return 1;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* c = curl_easy_init();
  curl_slist* headers = curl_slist_append(nullptr, argv[2]);
  headers = curl_slist_append(headers, "Expect:");
  curl_easy_setopt(c, CURLOPT_URL, argv[1]);
  curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(c, CURLOPT_READDATA, in);
  curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(st.st_size));
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
  auto start = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(c);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(c);
  std::fclose(in);
  if (rc != CURLE_OK || status >= 300) {
    std::fprintf(stderr, "upload failed: %s, HTTP %ld\n", curl_easy_strerror(rc), status);
    return 1;
  }
  std::printf("FLOOR_SECONDS %.3f\n", s);
  return 0;
}
