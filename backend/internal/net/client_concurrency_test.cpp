/*
 * Sends 200 POST requests from eight threads through one shared Client to an echo server, and
 * counts the replies that differ from what their own request must produce.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "net/client.h"
#include "net/testserver_test.h"

namespace loomhall::net {
namespace {

// One shared client, many tasks at once: each must get its own answer.
TEST(NetConcurrency, OneClientServesManyTasks) {
  testing::LocalServer srv;
  srv.srv.Post("/echo", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.body + "|" + req.get_header_value("X-Task"), "text/plain");
  });
  srv.start();
  Client client(Options{.timeout = std::chrono::seconds(20)});
  constexpr int kTasks = 8, kCalls = 25;
  std::atomic<int> wrong{0};
  {
    // Leaving this scope joins the threads, so wrong is final when it is checked below.
    std::vector<std::jthread> tasks;
    for (int t = 0; t < kTasks; ++t) {
      tasks.emplace_back([&, t] {
        for (int i = 0; i < kCalls; ++i) {
          Request req;
          req.method = "POST";
          req.url = srv.base() + "/echo";
          std::string id = std::to_string(t) + "-" + std::to_string(i);
          req.headers = {{"X-Task", id}};
          req.body = "body-" + id;
          auto r = client.Do(Ctx(), req);
          // Task 3, call 7 must get "body-3-7|3-7"; a reply mixed up with another task's would
          // differ.
          if (!r || r->body != "body-" + id + "|" + id) wrong++;
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace loomhall::net
