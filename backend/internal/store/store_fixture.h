// A fresh database per test on SQLite or on the MariaDB server of the test command.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "db/db.h"
#include "store/schema.h"
#include "store/store.h"
#include "testkit/testkit.h"

namespace loomhall::store::testing {

// Secrets are protected with a key in the user's configuration folder: keep it in a temporary one.
inline void UseTemporaryHome() {
  static testkit::TempDir home("qf-home-");
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
}

class StoreFixture : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    UseTemporaryHome();
    if (GetParam() == "mysql") {
      dsn = testkit::FreshMySQLDSN();
      if (dsn.empty()) {
        // FreshMySQLDSN has already failed the test unless skipping was allowed.
        if (HasFailure()) FAIL() << "no MariaDB server for this case";
        GTEST_SKIP() << "no MariaDB server";
      }
    } else {
      dbPath = (dir / "canvas.db").string();
      dsn = dbPath;
    }
    auto d = OpenDatabase(GetParam(), dsn);
    ASSERT_TRUE(d) << d.error().message;
    database = std::move(*d);
    st = Store::New(*database);
  }

  void TearDown() override {
    if (database) database->Close();
  }

  static Ctx as(std::string owner) { return WithOwner(Ctx(), std::move(owner)); }

  // One value read straight from the database.
  db::Value scalar(std::string_view sql, const db::Args& args = {}) {
    auto row = database->queryRow(Ctx(), sql, args);
    EXPECT_TRUE(row) << (row ? "" : row.error().message);
    if (!row || !*row) return db::Value();
    return (**row)[0];
  }

  bool mysql() const { return GetParam() == "mysql"; }

  testkit::TempDir dir;
  std::string dbPath;
  std::string dsn;
  std::unique_ptr<db::Database> database;
  std::unique_ptr<Store> st;
};

inline std::string BackendName(const ::testing::TestParamInfo<std::string>& p) {
  return p.param;
}

}  // namespace loomhall::store::testing
