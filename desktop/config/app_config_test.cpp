#include "config/app_config.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace quillfen::shell {
namespace {

// The sources a directive of policy allows, with a space on each side; empty when it is absent.
std::string SourcesOf(std::string_view policy, std::string_view directive) {
  std::string want = std::string(directive) + " ";
  for (size_t at = 0; at < policy.size();) {
    size_t end = policy.find(';', at);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(at, end - at);
    while (part.starts_with(' ')) part.remove_prefix(1);
    if (part.starts_with(want)) return " " + std::string(part.substr(want.size())) + " ";
    at = end + 1;
  }
  return "";
}

// The plugin frame is a sandboxed frame with an opaque origin, against which WebKit matches
// 'self': its own script and styles load only when the policy names the program's origin.
TEST(PluginFramePolicy, NamesTheProgramsOriginForTheFramesOwnFiles) {
  const AppConfig& c = Config();
  const std::string origin = " " + std::string(c.localOrigin) + " ";
  for (std::string_view directive : {"script-src", "style-src"}) {
    std::string sources = SourcesOf(c.pluginFrameSecurityPolicy, directive);
    EXPECT_NE(sources.find(origin), std::string::npos) << directive << ":" << sources;
    EXPECT_EQ(sources.find("'self'"), std::string::npos) << directive << ":" << sources;
  }
  // plugins are imported from blob: addresses of their confirmed text
  EXPECT_NE(SourcesOf(c.pluginFrameSecurityPolicy, "script-src").find(" blob: "),
            std::string::npos);
  EXPECT_EQ(SourcesOf(c.pluginFrameSecurityPolicy, "default-src"), " 'none' ");
}

}  // namespace
}  // namespace quillfen::shell
