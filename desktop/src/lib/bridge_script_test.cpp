#include "lib/bridge_script.h"

#include <gtest/gtest.h>

namespace quillfen::shell {
namespace {

// The address of a call that carries bytes, as the page's URLSearchParams writes it.
TEST(ParseBodyCallUri, Table) {
  struct Case {
    std::string uri;
    std::expected<std::string, std::string> want;  // command and args as JSON, or the refusal
  } cases[] = {
      {"app://localhost/__quillfen__/call?cmd=plugin%3Afs%7Cwrite&args=%7B%22rid%22%3A3%7D",
       R"(plugin:fs|write {"rid":3})"},
      {"app://localhost/__quillfen__/call?args=null&cmd=a+b", "a b null"},
      {"app://localhost/__quillfen__/call?cmd=x", "x null"},
      {"app://localhost/__quillfen__/call?cmd=x&args=%22%E4%B8%AD%22#frag", R"(x "中")"},
      {"app://localhost/__quillfen__/call?cmd=x&args=%7B",
       std::unexpected("命令消息不是合法的 JSON")},
      {"app://localhost/__quillfen__/call?cmd=x&args=" + std::string(600, '[') +
           std::string(600, ']'),
       std::unexpected("命令消息嵌套过深")},
      {"app://localhost/__quillfen__/call?args=%7B%7D", std::unexpected("命令消息缺少命令名")},
      {"app://localhost/__quillfen__/call?cmd=", std::unexpected("命令消息缺少命令名")},
      // Each name once, and no others: which of two would count is left to no reader.
      {"app://localhost/__quillfen__/call?cmd=a&cmd=b", std::unexpected("命令请求的地址无效")},
      {"app://localhost/__quillfen__/call?cmd=a&rid=1", std::unexpected("命令请求的地址无效")},
      {"app://localhost/__quillfen__/call?cmd=a%2", std::unexpected("命令请求的地址无效")},
      {"app://localhost/__quillfen__/call?cmd=a%zz", std::unexpected("命令请求的地址无效")},
      {"app://localhost/__quillfen__/call", std::unexpected("命令请求的地址无效")},
      {"app://localhost/__quillfen__/call/x?cmd=a", std::unexpected("命令请求的地址无效")},
      {"app://localhost/index.html?cmd=a", std::unexpected("命令请求的地址无效")},
      {"not an address", std::unexpected("命令请求的地址无效")},
  };
  for (const auto& c : cases) {
    auto got = ParseBodyCallUri(c.uri);
    std::expected<std::string, std::string> shown =
        got ? std::expected<std::string, std::string>(got->command + " " + got->args.dump())
            : std::unexpected(got.error());
    EXPECT_EQ(shown, c.want) << c.uri;
  }
}

}  // namespace
}  // namespace quillfen::shell
