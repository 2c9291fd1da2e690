// The chat, speech and transcription proxies to the media gateway, and the chat model list.
#pragma once

#include <vector>

#include "api/http.h"
#include "api/router.h"
#include "generation/gateway.h"
#include "home/client.h"

namespace loomhall::api {

// Request bodies of the proxies are read up to this size; a longer one is refused with 413.
inline constexpr size_t kMaxProxyBody = size_t{64} << 20;
// A streamed chat answer is copied in pieces of at most this many bytes.
inline constexpr size_t kChatPiece = 8192;

inline constexpr std::string_view kMsgHomeTokenExpired =
    "当前账号的 HOME 登录凭证已失效，请重新登录后再试";
inline constexpr std::string_view kMsgGatewayUnset = "大模型网关未配置或当前账号无可用令牌";
inline constexpr std::string_view kMsgGatewayFailedPrefix = "网关请求失败: ";

// Safe from any number of request threads: it holds references to read-only units only.
struct ChatRoutes {
  const home::Client& home;
  const generation::MediaGateway& gateway;

  void Register(Mux& mux, const std::vector<Middleware>& signedIn);

  void listModels(Response& w, Request& r);
  void chatCompletions(Response& w, Request& r);
  void audioSpeech(Response& w, Request& r);
  void audioTranscriptions(Response& w, Request& r);
};

}  // namespace loomhall::api
