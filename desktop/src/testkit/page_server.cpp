/*
 * Runs an HTTP server on its own thread so that a test can exchange signals and data with a page.
 * Bodies posted to /report queue in reports_ until Report takes them; Release puts step names in
 * released_, which the /go handler looks up. Handlers run on the server's threads, so mu_ guards
 * both containers, and cv_ wakes a waiting Report. The /bytes body is computed from the offset
 * alone, so a test can work out the expected bytes of any piece with PatternBytes.
 */
#include "testkit/page_server.h"

#include <httplib.h>

#include <cstring>
#include <stdexcept>

namespace quillfen::shell::testing {

using namespace std::chrono_literals;

namespace {

// splitmix64 of the index of an 8-byte word.
uint64_t PatternWord(uint64_t word) {
  // Without the + 1, word 0 would stay 0 through all the steps below and give eight zero bytes.
  uint64_t z = (word + 1) * 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

}  // namespace

std::string PatternBytes(uint64_t offset, size_t count) {
  std::string out(count, '\0');
  size_t i = 0;
  // Byte k of a word is its k-th lowest byte; whole words are copied at once.
  for (; i < count && (offset + i) % 8 != 0; ++i) {
    // For offset 13 this is byte 5 of word 1, so the word is shifted right by 40 bits; the loop
    // takes bytes 13 to 15 and stops at the word boundary 16.
    uint64_t at = offset + i;
    out[i] = static_cast<char>(PatternWord(at / 8) >> (8 * (at % 8)));
  }
  for (; i + 8 <= count; i += 8) {
    unsigned char word[8];
    uint64_t z = PatternWord((offset + i) / 8);
    // Shifts give the same byte order on every machine, matching the single-byte loops before and
    // after.
    for (int k = 0; k < 8; ++k) word[k] = static_cast<unsigned char>(z >> (8 * k));
    std::memcpy(out.data() + i, word, 8);
  }
  // The tail of fewer than 8 bytes that fills no whole word.
  for (; i < count; ++i) {
    uint64_t at = offset + i;
    out[i] = static_cast<char>(PatternWord(at / 8) >> (8 * (at % 8)));
  }
  return out;
}

PageServer::PageServer(std::string remotePage) : server_(std::make_unique<httplib::Server>()) {
  auto allow = [](httplib::Response& res) {
    res.set_header("Access-Control-Allow-Origin", "app://localhost");
  };
  server_->Post("/report", [this, allow](const httplib::Request& req, httplib::Response& res) {
    allow(res);
    {
      // The lock ends before the notify, so a woken Report can take it at once.
      std::lock_guard lock(mu_);
      reports_.push_back(req.body);
    }
    cv_.notify_all();
  });
  server_->Get("/stream", [allow](const httplib::Request&, httplib::Response& res) {
    allow(res);
    // Not text/*: this HTTP library gzips chunked text for a client that accepts it (the web
    // view does), which holds the whole body back until it ends.
    res.set_chunked_content_provider("application/octet-stream",
                                     [](size_t, httplib::DataSink& sink) {
                                       for (const char* part : {"第一块;", "第二块;", "第三块"}) {
                                         // Padded past the 512 bytes a browser may hold back to
                                         // sniff the content type.
                                         std::string chunk = part + std::string(600, ' ');
                                         sink.write(chunk.data(), chunk.size());
                                         // The pause sets the parts apart in time, so a page can
                                         // see them arrive one by one.
                                         std::this_thread::sleep_for(150ms);
                                       }
                                       sink.done();
                                       return true;
                                     });
  });
  server_->Get("/bytes/(\\d+)", [allow](const httplib::Request& req, httplib::Response& res) {
    allow(res);
    res.set_content_provider(std::stoull(req.matches[1]), "application/octet-stream",
                             [](size_t offset, size_t length, httplib::DataSink& sink) {
                               // Makes at most 1 MiB per call; the library calls again with the
                               // advanced offset until the announced size is sent.
                               std::string piece =
                                   PatternBytes(offset, std::min<size_t>(length, 1 << 20));
                               return sink.write(piece.data(), piece.size());
                             });
  });
  server_->Get("/go/(\\w+)", [this, allow](const httplib::Request& req, httplib::Response& res) {
    allow(res);
    std::lock_guard lock(mu_);
    res.status = released_.contains(req.matches[1]) ? 200 : 204;
  });
  server_->Get("/remote.html", [remotePage](const httplib::Request&, httplib::Response& res) {
    res.set_content(remotePage, "text/html; charset=utf-8");
  });
  // Binding happens before the thread starts, so the port is known, and a failure can be thrown,
  // while there is no thread to join.
  port_ = server_->bind_to_any_port("127.0.0.1");
  if (port_ <= 0) throw std::runtime_error("test page server: no loopback port");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop before the loop runs would be missed and the join would hang.
  while (!server_->is_running()) std::this_thread::sleep_for(1ms);
}

PageServer::~PageServer() {
  // Makes listen_after_bind return; without it the join would wait forever.
  server_->stop();
  thread_.join();
}

void PageServer::Release(const std::string& step) {
  std::lock_guard lock(mu_);
  released_.insert(step);
}

std::optional<nlohmann::json> PageServer::Report(std::chrono::milliseconds limit,
                                                 const std::function<void()>& pump) {
  auto end = std::chrono::steady_clock::now() + limit;
  std::unique_lock lock(mu_);
  while (reports_.empty()) {
    auto now = std::chrono::steady_clock::now();
    // Looked at only while the queue is empty, so a report that is already there is returned even
    // with a limit of 0.
    if (now >= end) return std::nullopt;
    if (pump) {
      // The pump runs unlocked so that handlers can queue a report meanwhile and the pump itself
      // may call Release, which takes the same mutex.
      lock.unlock();
      pump();
      lock.lock();
    } else {
      // May also wake without a report; the loop then checks the queue and the deadline again.
      cv_.wait_until(lock, end);
    }
  }
  std::string body = std::move(reports_.front());
  reports_.pop_front();
  // The report has left the queue by now, so a body that is not valid JSON throws and is not seen
  // again.
  return nlohmann::json::parse(body);
}

}  // namespace quillfen::shell::testing
