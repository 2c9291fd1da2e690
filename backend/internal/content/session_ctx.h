// The signed-in session a request carries in its context.
#pragma once

#include <memory>
#include <string>

#include "base/ctx.h"
#include "content/records.h"

namespace loomhall::content {

Ctx withSession(const Ctx& ctx, Session s);
// The session the sign-in check attached, or null.
std::shared_ptr<const Session> sessionFromCtx(const Ctx& ctx);
// The session's account token, "" without a session.
std::string homeTokenFromCtx(const Ctx& ctx);

}  // namespace loomhall::content
