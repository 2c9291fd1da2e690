// The account-service stand-in as a child of a test, with its request log.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/child_process.h"

namespace quillfen::shell::testing {

class Standin {
 public:
  // Starts the stand-in program on a port of its own; throws when it does not become ready.
  explicit Standin(const std::string& program);
  ~Standin();
  Standin(const Standin&) = delete;
  Standin& operator=(const Standin&) = delete;
  const std::string& base() const { return base_; }
  // The requests of path received so far, oldest first.
  nlohmann::json Requests(const std::string& path);
  // A control call (PUT or POST) to the stand-in; its status.
  int Send(const std::string& method, const std::string& target, const std::string& body);

 private:
  std::unique_ptr<platform::ChildHandle> handle_;
  std::shared_ptr<platform::ChildEvents> events_;
  std::string base_;
  int port_ = 0;
};

}  // namespace quillfen::shell::testing
