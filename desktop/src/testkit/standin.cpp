/*
 * Starts a server program as a child and talks to it over loopback HTTP. The constructor blocks
 * until the child prints its ready line, which supplies base_ and port_; Requests and Send each
 * open a new client on that port. The destructor kills the child.
 */
#include "testkit/standin.h"

#include <httplib.h>

#include <cctype>
#include <stdexcept>
#include <string_view>

#include "testkit/testkit.h"

namespace quillfen::shell::testing {

namespace {

// A loaded machine may take longer than the library's 5 s to answer.
httplib::Client ClientOf(int port) {
  httplib::Client c("127.0.0.1", port);
  c.set_read_timeout(Patience());
  c.set_write_timeout(Patience());
  return c;
}

}  // namespace

Standin::Standin(const std::string& program) {
  // Port 0 asks the system for a free port; the real number is learned from the ready line.
  auto child = platform::SpawnChild(program, {"--addr", "127.0.0.1:0"});
  if (!child) throw std::runtime_error(child.error());
  handle_ = std::move(child->handle);
  events_ = child->events;
  while (auto e = events_->Next()) {
    if (auto* l = std::get_if<platform::StdoutLine>(&*e)) {
      constexpr std::string_view kReady = "STANDIN_READY ";
      if (l->bytes.starts_with(kReady)) {
        base_ = l->bytes.substr(kReady.size());
        // The cast matters because isspace is undefined for negative char values.
        while (!base_.empty() && std::isspace(static_cast<unsigned char>(base_.back())))
          base_.pop_back();
        break;
      }
    }
    // A child that ends before it is ready leaves base_ empty, which throws below.
    if (std::holds_alternative<platform::Terminated>(*e)) break;
  }
  if (base_.empty()) throw std::runtime_error("the stand-in did not become ready");
  // The last colon is the one before the port, not the one after a scheme such as http.
  port_ = std::stoi(base_.substr(base_.rfind(':') + 1));
}

Standin::~Standin() {
  (void)handle_->Kill();
}

nlohmann::json Standin::Requests(const std::string& path) {
  auto c = ClientOf(port_);
  auto r = c.Get("/_standin/requests", httplib::Params{{"path", path}}, httplib::Headers{});
  // A failed call gives an empty array, the same as a path without requests.
  if (!r || r->status != 200) return nlohmann::json::array();
  return nlohmann::json::parse(r->body)["requests"];
}

int Standin::Send(const std::string& method, const std::string& target, const std::string& body) {
  auto c = ClientOf(port_);
  // Methods other than PUT and DELETE go out as POST with a JSON content type; DELETE ignores
  // body.
  auto r = method == "PUT"      ? c.Put(target.c_str(), body, "application/octet-stream")
           : method == "DELETE" ? c.Delete(target.c_str())
                                : c.Post(target.c_str(), body, "application/json");
  // -1 means that no HTTP answer came at all.
  return r ? r->status : -1;
}

}  // namespace quillfen::shell::testing
