// The units below a library over a test's store and folder: file storage, canvas folders,
// projects and the library itself. Header-only: the test programs that use it link the units.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "canvas/store.h"
#include "library/library.h"
#include "projects/projects.h"
#include "storage/storage.h"
#include "store/store.h"

namespace testkit {

struct LibraryStack {
  LibraryStack(loomhall::store::Store& st, const std::filesystem::path& dir) {
    using loomhall::Ctx;
    using loomhall::Result;
    auto local = loomhall::storage::Local::New(dir / "files");
    EXPECT_TRUE(local) << local.error().message;
    if (!local) return;
    files = std::make_unique<loomhall::storage::Router>(
        std::move(*local), [&st](const Ctx& ctx, const std::string& id) -> Result<std::string> {
          auto p = st.GetProjectAnyOwner(ctx, id);
          if (!p) return loomhall::Fail(p.error());
          return p->path;
        });
    folders = std::make_unique<loomhall::canvas::Store>(dir / "canvas");
    projects =
        std::make_unique<loomhall::projects::Projects>(st, *folders, (dir / "projects").string());
    library = std::make_unique<loomhall::library::Library>(st, *files, *projects);
  }

  std::unique_ptr<loomhall::storage::Router> files;
  std::unique_ptr<loomhall::canvas::Store> folders;
  std::unique_ptr<loomhall::projects::Projects> projects;
  std::unique_ptr<loomhall::library::Library> library;
};

}  // namespace testkit
