// A KitHost whose answers the test sets, recording what it was asked.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "lib/kit_host.h"

namespace quillfen::kit::testing {

// One lock guards every field, so calls may come from several threads. A test that reads or
// changes a field while such calls can still run has to hold mu itself.
class FakeHost : public KitHost {
 public:
  std::shared_ptr<const nlohmann::json> Tools() override {
    std::lock_guard lock(mu);
    // A fresh copy per call, so a list handed out earlier doesn't change when the test sets tools
    // again.
    return std::make_shared<const nlohmann::json>(tools);
  }
  HostCallResult CallTool(const std::string& name, const nlohmann::json& arguments) override {
    std::function<HostCallResult(const std::string&, const nlohmann::json&)> answer;
    {
      std::lock_guard lock(mu);
      calls.push_back({{"name", name}, {"arguments", arguments}});
      // Copied out and run after the lock is released, so an answer may block or call this host
      // again without a deadlock.
      answer = onCall;
    }
    // With no onCall set, the call fails as something other than a timeout.
    return answer ? answer(name, arguments) : std::unexpected(HostCallError{false});
  }
  std::string Account() override {
    std::lock_guard lock(mu);
    return account;
  }
  void Focus() override {
    std::lock_guard lock(mu);
    ++focused;
  }
  HostCallResult SignIn(const std::string& token, const std::string& acct) override {
    std::lock_guard lock(mu);
    signIns.push_back({{"token", token}, {"account", acct}});
    return signInAnswer;
  }

  std::mutex mu;
  nlohmann::json tools = nlohmann::json::array();
  std::string account;
  std::function<HostCallResult(const std::string&, const nlohmann::json&)> onCall;
  HostCallResult signInAnswer = nlohmann::json{{"status", "signed-in"}};
  std::vector<nlohmann::json> calls;
  std::vector<nlohmann::json> signIns;
  int focused = 0;
};

}  // namespace quillfen::kit::testing
