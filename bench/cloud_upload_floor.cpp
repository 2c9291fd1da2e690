// The floor of a drive upload: a bare libcurl transfer of a file from disk to a ticket's address,
// with the ticket's method and headers and nothing else. Prints "FLOOR_SECONDS s status".
#include <curl/curl.h>

#include <chrono>
#include <cstdio>
#include <string>

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s FILE URL METHOD [\"Name: value\"...]\n", argv[0]);
    return 2;
  }
  std::FILE* in = std::fopen(argv[1], "rb");
  if (!in) return 1;
  std::fseek(in, 0, SEEK_END);
  curl_off_t size = std::ftell(in);
  std::fseek(in, 0, SEEK_SET);

  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURL* e = curl_easy_init();
  curl_slist* headers = nullptr;
  for (int i = 4; i < argc; ++i) headers = curl_slist_append(headers, argv[i]);
  // As the service sends it: no waiting for 100-continue, no added content type.
  headers = curl_slist_append(headers, "Expect:");
  headers = curl_slist_append(headers, "Content-Type:");
  curl_easy_setopt(e, CURLOPT_URL, argv[2]);
  curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, argv[3]);
  curl_easy_setopt(e, CURLOPT_READDATA, in);
  curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, size);
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers);
  curl_easy_setopt(
      e, CURLOPT_WRITEFUNCTION, +[](char*, size_t n, size_t m, void*) -> size_t { return n * m; });

  auto start = std::chrono::steady_clock::now();
  CURLcode rc = curl_easy_perform(e);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(e);
  std::fclose(in);
  if (rc != CURLE_OK || status >= 300) {
    std::fprintf(stderr, "transfer failed: %s, HTTP %ld\n", curl_easy_strerror(rc), status);
    return 1;
  }
  std::printf("FLOOR_SECONDS %.3f %ld\n", s, status);
  return 0;
}
