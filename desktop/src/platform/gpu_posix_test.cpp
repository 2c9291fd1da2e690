/*
 * Checks HasGpuRenderNode against temporary folders in which plain files take the place of device
 * nodes, one fresh folder for each row of a table.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "platform/gpu.h"
#include "testkit/testkit.h"

namespace quillfen::platform {
namespace {

TEST(GpuRenderNode, OnlyARenderNodeThisUserMayOpenCounts) {
  struct Case {
    const char* name;
    std::vector<const char*> files;
    // Set on each file of the row: 0600 lets the owner read and write, 0 lets nobody but root in.
    mode_t mode;
    bool want;
  };
  const Case cases[] = {
      {"no folder", {}, 0, false},
      {"only a card (display) node", {"card0"}, 0600, false},
      {"a render node", {"card0", "renderD128"}, 0600, true},
      {"a render node closed to this user", {"renderD128"}, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    shell::testing::TempDir tmp;
    auto dri = tmp.path() / "dri";
    // A row without files leaves dri uncreated, so it tests a missing folder and not an empty one.
    if (!c.files.empty()) std::filesystem::create_directory(dri);
    for (const char* f : c.files) {
      shell::testing::WriteFile(dri / f, "");
      ::chmod((dri / f).c_str(), c.mode);
    }
    // root opens any file whatever its mode: the closed case says nothing there.
    if (c.mode == 0 && !c.files.empty() && ::geteuid() == 0) continue;
    EXPECT_EQ(HasGpuRenderNode(dri), c.want);
  }
}

}  // namespace
}  // namespace quillfen::platform
