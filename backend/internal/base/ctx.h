// The request context: who is asking, for which project, and until when.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

#include "base/error.h"

namespace loomhall {

// A value a higher unit attaches to a request (the signed-in session); base knows only that it
// is one, the unit that set it reads it back by its own type.
class CtxValue {
 public:
  virtual ~CtxValue() = default;
};

class Ctx {
 public:
  using Clock = std::chrono::steady_clock;

  Ctx() = default;

  // Owner: the signed-in user's id ("" when none).
  const std::string& owner() const { return owner_; }
  Ctx withOwner(std::string owner) const {
    Ctx c = *this;
    c.owner_ = std::move(owner);
    return c;
  }

  const std::shared_ptr<const CtxValue>& session() const { return session_; }
  Ctx withSession(std::shared_ptr<const CtxValue> s) const {
    Ctx c = *this;
    c.session_ = std::move(s);
    return c;
  }

  const std::string& project() const { return project_; }
  Ctx withProject(std::string id) const {
    Ctx c = *this;
    c.project_ = std::move(id);
    return c;
  }

  Ctx withStop(std::stop_token t) const {
    Ctx c = *this;
    c.stop_ = std::move(t);
    return c;
  }
  const std::stop_token& stopToken() const { return stop_; }

  // A deadline only ever moves earlier.
  Ctx withTimeout(Clock::duration d) const { return withDeadline(Clock::now() + d); }
  Ctx withDeadline(Clock::time_point t) const {
    Ctx c = *this;
    if (!c.deadline_ || t < *c.deadline_) c.deadline_ = t;
    return c;
  }
  const std::optional<Clock::time_point>& deadline() const { return deadline_; }

  // Keeps owner, session and project; drops cancellation and deadline.
  Ctx detach() const {
    Ctx c;
    c.owner_ = owner_;
    c.session_ = session_;
    c.project_ = project_;
    return c;
  }

  bool done() const { return stop_.stop_requested() || (deadline_ && Clock::now() >= *deadline_); }
  // The reason the context is done; only meaningful when done() is true.
  Error err() const {
    if (stop_.stop_requested()) return Error(Code::Canceled, "context canceled");
    return Error(Code::DeadlineExceeded, "context deadline exceeded");
  }
  // Time left before the deadline, or nullopt without one.
  std::optional<Clock::duration> remaining() const {
    if (!deadline_) return std::nullopt;
    auto left = *deadline_ - Clock::now();
    return left < Clock::duration::zero() ? Clock::duration::zero() : left;
  }

 private:
  std::string owner_;
  std::shared_ptr<const CtxValue> session_;
  std::string project_;
  std::stop_token stop_;
  std::optional<Clock::time_point> deadline_;
};

}  // namespace loomhall
