// How the kit's server and tool dispatcher reach the application. One object serves the
// accept thread and every request thread, so each operation may be called from any thread at
// the same time.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

namespace quillfen::kit {

// A request to the front end that got no answer.
struct HostCallError {
  bool timedOut = false;  // the deadline passed; false for every other cause
};

using HostCallResult = std::expected<nlohmann::json, HostCallError>;

class KitHost {
 public:
  virtual ~KitHost() = default;
  // The tool descriptions the front end registered last, exactly as sent (a JSON list); a
  // snapshot that later registrations replace, never change.
  virtual std::shared_ptr<const nlohmann::json> Tools() = 0;
  // Asks the front end to run a tool; waits up to 30 seconds.
  virtual HostCallResult CallTool(const std::string& name, const nlohmann::json& arguments) = 0;
  // The signed-in account, "" when nobody is signed in.
  virtual std::string Account() = 0;
  // Brings the main window to the front.
  virtual void Focus() = 0;
  // Asks the front end to sign in with the agent's account; waits up to 20 seconds.
  virtual HostCallResult SignIn(const std::string& token, const std::string& account) = 0;
};

}  // namespace quillfen::kit
