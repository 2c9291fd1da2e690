/*
 * Carries a session in a request context inside a private holder type, and reads it or its account
 * token back.
 */
#include "content/session_ctx.h"

namespace loomhall::content {
namespace {

struct SessionValue : CtxValue {
  explicit SessionValue(Session s) : session(std::move(s)) {}
  Session session;
};

}  // namespace

Ctx withSession(const Ctx& ctx, Session s) {
  return ctx.withSession(std::make_shared<const SessionValue>(std::move(s)));
}

std::shared_ptr<const Session> sessionFromCtx(const Ctx& ctx) {
  auto v = std::dynamic_pointer_cast<const SessionValue>(ctx.session());
  if (!v) return nullptr;
  // Shares ownership of the holder while pointing at its member, so the session stays valid after
  // the context is gone.
  return std::shared_ptr<const Session>(v, &v->session);
}

std::string homeTokenFromCtx(const Ctx& ctx) {
  auto s = sessionFromCtx(ctx);
  return s ? s->homeToken : "";
}

}  // namespace loomhall::content
