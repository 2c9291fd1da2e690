/*
 * Checks what the record store promises, case by case, against a real database on each of two
 * backends. A test starts from the fixture's new database, puts rows in through the Store, or with
 * plain SQL where another writer has to be imitated, and reads them back through the Store or
 * straight from the table. Owners are played by contexts, so a second name shows whether an
 * operation is confined to its owner. Test rows carry times counted from one fixed past instant:
 * expected orders follow from the seconds given, and a time stamped by the store is recognised
 * because it is later.
 */
#include "store/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "base/strings.h"
#include "platform/secret.h"
#include "store/store_fixture.h"

namespace loomhall::store {
namespace {

using namespace std::chrono_literals;
using content::Canvas;
using content::CanvasVersion;
using content::File;
using content::Generation;
using content::GenerationCard;
using content::Project;
using content::Session;
using content::WorkflowRun;

// A fixed instant so orders do not depend on how fast the test runs.
const Time kT0 = Time(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1)) + 8h;
// The given number of seconds after kT0, so at(5) is 08:00:05 on 1 March 2024. The running clock
// is far beyond these values, which is why a check such as updatedAt > at(1) proves that the store
// stamped the row.
Time at(int seconds) {
  return kT0 + std::chrono::seconds(seconds);
}

// The helpers write through the Store, so a row gets the owner of the context passed in, whatever
// the record says. Their checks name the store's error, but a failed one does not end the calling
// test.
class StoreTest : public testing::StoreFixture {
 protected:
  // The last two numbers are seconds for at(). The thumb is derived from the id, so a test can
  // tell later that the first one survived, as with "thumb-c" for canvas c.
  Canvas canvas(const Ctx& ctx, std::string id, std::string project, int64_t order, int created,
                int updated, std::string title = "t") {
    Canvas c{id, "", project, order, title, "thumb-" + id, at(created), at(updated)};
    // The store fills owner and times into c, so the returned record matches the row. The error
    // text is read only when the check fails, since the streamed part is not evaluated otherwise.
    auto r = st->CreateCanvas(ctx, c);
    EXPECT_TRUE(r) << r.error().message;
    return c;
  }
  // The record is taken by value: what the store stamps shows in the returned copy, while the
  // caller's own object keeps its fields.
  File file(const Ctx& ctx, File f) {
    auto r = st->CreateFile(ctx, f);
    EXPECT_TRUE(r) << r.error().message;
    return f;
  }
  // Builds a record without saving it, so a test can set project, library or hash first. Both
  // times are the same instant.
  static File make(std::string id, int created) {
    File f;
    f.id = std::move(id);
    f.name = f.id + ".png";
    f.createdAt = at(created);
    f.updatedAt = at(created);
    return f;
  }
  // Reduces rows to their ids in the order received, so one comparison checks membership and order
  // together.
  template <class R>
  static std::vector<std::string> ids(const std::vector<R>& rs) {
    std::vector<std::string> out;
    for (const auto& r : rs) out.push_back(r.id);
    return out;
  }
  // Version n is dated at(n), so number order and time order agree. A failed ASSERT leaves only
  // this helper, and the test itself goes on.
  void version(const Ctx& ctx, const std::string& canvasID, int64_t n) {
    CanvasVersion v{NewID(), "", canvasID, n, 3, at(static_cast<int>(n))};
    auto r = st->CreateCanvasVersion(ctx, v);
    ASSERT_TRUE(r) << r.error().message;
  }
};

// ---- sessions ----

TEST_P(StoreTest, ReplaceSessionLeavesOneRowAndReadsBackInTheClear) {
  Session a{"token-a", "home-a", "app", "u1", "甲", "13800000000"};
  Session b{"token-b", "home-b", "app", "u2", "乙", "13900000000"};
  ASSERT_TRUE(st->ReplaceSession(Ctx(), a));
  // The second sign-in is for another user and still removes the first row: ReplaceSession deletes
  // the whole table and inserts in one transaction.
  ASSERT_TRUE(st->ReplaceSession(Ctx(), b));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `sessions`").int64(), 1);

  EXPECT_TRUE(st->GetSession(Ctx(), "token-a").error().is(Code::NotFound));
  auto got = st->GetSession(Ctx(), "token-b");
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->token, "token-b");
  EXPECT_EQ(got->homeToken, "home-b");
  EXPECT_EQ(got->userID, "u2");
  EXPECT_EQ(got->name, "乙");
  // ReplaceSession copies the stamped times back into the caller's record, so b and the stored row
  // agree.
  EXPECT_EQ(got->createdAt, b.createdAt);
  EXPECT_FALSE(IsZero(got->createdAt));
}

// The bearer token comes back empty because the row holds only its digest, from which the token
// cannot be recovered. The account token is stored in a form that can be opened again.
TEST_P(StoreTest, SignedInSessionIsTheRowWithItsAccountTokenOpenAndNoBearerToken) {
  EXPECT_TRUE(st->SignedInSession(Ctx()).error().is(Code::NotFound));
  Session s{"token-a", "home-a", "app", "u1", "甲", "13800000000"};
  ASSERT_TRUE(st->ReplaceSession(Ctx(), s));
  auto got = st->SignedInSession(Ctx());
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->homeToken, "home-a");
  EXPECT_EQ(got->userID, "u1");
  EXPECT_EQ(got->homeAppCode, "app");
  EXPECT_EQ(got->token, "");

  ASSERT_TRUE(st->ClearHomeToken(Ctx(), "home-a"));
  // Clearing the account token keeps the sign-in: the row is still found, now with an empty token.
  // Only deleting it gives NotFound.
  EXPECT_EQ(st->SignedInSession(Ctx())->homeToken, "");
  ASSERT_TRUE(st->DeleteSession(Ctx(), "token-a"));
  EXPECT_TRUE(st->SignedInSession(Ctx()).error().is(Code::NotFound));
}

// Looks at the raw columns, since GetSession hands both tokens back in the clear and would hide
// how they are stored.
TEST_P(StoreTest, SessionTokenIsStoredAsDigestAndHomeTokenProtected) {
  Session s{"plain-session-token-123", "plain-home-token-456", "app", "u1", "n", "p"};
  ASSERT_TRUE(st->ReplaceSession(Ctx(), s));
  std::string digest = scalar("SELECT `token` FROM `sessions`").text();
  // A SHA-256 digest has 32 bytes, written as 64 hexadecimal characters.
  EXPECT_EQ(digest.size(), 64u);
  EXPECT_NE(digest, s.token);
  std::string home = scalar("SELECT `home_token` FROM `sessions`").text();
  EXPECT_TRUE(platform::IsProtected(home)) << home;
  EXPECT_EQ(home.find("plain-home-token-456"), std::string::npos);

  // Neither plain value reaches the file (or its journal).
  if (!mysql()) {
    // A token can also reach the table through the update, so that path has to protect it too; the
    // third string searched for below is this one.
    ASSERT_TRUE(st->UpdateSessionHomeToken(Ctx(), s.token, "second-home-token-789"));
    database->Close();
    // The write-ahead log is searched as well, because fresh rows can sit there before they reach
    // the main file. It may be gone after the close, and a file that cannot be opened reads as
    // empty.
    for (std::string path : {dbPath, dbPath + "-wal"}) {
      std::ifstream in(path, std::ios::binary);
      std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      for (std::string secret :
           {"plain-session-token-123", "plain-home-token-456", "second-home-token-789"}) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret << " in " << path;
      }
    }
    // The database is already closed; dropping it keeps TearDown from closing it again.
    database.reset();
  }
}

TEST_P(StoreTest, SessionDigestIsSHA256OfTheToken) {
  Session s{"abc", "", "", "u", "", ""};
  ASSERT_TRUE(st->ReplaceSession(Ctx(), s));
  // sha256("abc")
  EXPECT_EQ(scalar("SELECT `token` FROM `sessions`").text(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // An empty account token skips protection and stays empty in the table. ClearHomeToken relies on
  // that when it selects only rows whose home_token is not empty.
  EXPECT_EQ(scalar("SELECT `home_token` FROM `sessions`").text(), "");
}

TEST_P(StoreTest, UpdateAndDeleteSession) {
  Session s{"tok", "old", "app", "u", "", ""};
  ASSERT_TRUE(st->ReplaceSession(Ctx(), s));
  ASSERT_TRUE(st->UpdateSessionHomeToken(Ctx(), "tok", "new"));
  EXPECT_EQ(st->GetSession(Ctx(), "tok")->homeToken, "new");
  // An unknown token is no error for the update or the delete: the statement changes no row and
  // still succeeds.
  EXPECT_TRUE(st->UpdateSessionHomeToken(Ctx(), "unknown", "x"));
  EXPECT_TRUE(st->DeleteSession(Ctx(), "unknown"));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `sessions`").int64(), 1);
  ASSERT_TRUE(st->DeleteSession(Ctx(), "tok"));
  EXPECT_TRUE(st->GetSession(Ctx(), "tok").error().is(Code::NotFound));
}

// Sessions are read on every signed-in request; each write must be what the next read sees,
// even right after a read of the old row.
TEST_P(StoreTest, EverySessionWriteIsSeenByTheNextRead) {
  // One write with what a lookup of "tok" must give afterwards; homeToken counts only when found
  // is true.
  struct Case {
    std::string name;
    std::function<Result<void>()> write;
    bool found;
    std::string homeToken;
  };
  // Kept outside the table because ReplaceSession writes the stamped times into it. It signs in
  // with tok-2, which is why the replace case expects tok to be gone.
  Session next{"tok-2", "home-2", "app", "u2", "", ""};
  const std::vector<Case> cases = {
      {"update home token", [&] { return st->UpdateSessionHomeToken(Ctx(), "tok", "new-home"); },
       true, "new-home"},
      {"clear home token", [&] { return st->ClearHomeToken(Ctx(), "old-home"); }, true, ""},
      {"delete", [&] { return st->DeleteSession(Ctx(), "tok"); }, false, ""},
      {"replace", [&] { return st->ReplaceSession(Ctx(), next); }, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s{"tok", "old-home", "app", "u", "", ""};
    // Replacing the session puts every case back to the same single row, whatever the case before
    // it left.
    ASSERT_TRUE(st->ReplaceSession(Ctx(), s));
    // This read comes before the write on purpose: a copy kept from it would show up as a stale
    // answer in the read after the write.
    ASSERT_EQ(st->GetSession(Ctx(), "tok")->homeToken, "old-home");
    ASSERT_TRUE(c.write());
    auto got = st->GetSession(Ctx(), "tok");
    ASSERT_EQ(got.has_value(), c.found);
    if (c.found) {
      EXPECT_EQ(got->homeToken, c.homeToken);
      EXPECT_EQ(got->token, "tok");
    } else {
      EXPECT_TRUE(got.error().is(Code::NotFound));
    }
  }
}

// Another process sharing the database (a second loomhall on MariaDB, a tool on the SQLite
// file) changes rows behind this store's back: a removed session or account token is refused,
// and a changed key-value row read as it now is, at the very next read.
TEST_P(StoreTest, RowsChangedOutsideTheStoreAreSeenByTheNextRead) {
  // The common shape of both kinds of read, so sessions and key-value entries share one table. A
  // version of 0 in the expected value means that it is not compared.
  struct Read {
    bool found;
    std::string value;  // the session's account token, or the key-value entry's value
    int64_t version = 0;
  };
  struct Case {
    std::string name;
    std::string sql;
    db::Args args;
    std::function<Read()> read;
    Read want;
  };
  // Turns NotFound into found = false. Any other error is reported here, so a failing lookup
  // cannot pass as a removed session.
  auto session = [&] {
    auto s = st->GetSession(Ctx(), "tok");
    if (!s) {
      EXPECT_TRUE(s.error().is(Code::NotFound)) << s.error().message;
      return Read{false, ""};
    }
    return Read{true, s->homeToken};
  };
  // A missing entry is a successful read with found = false, unlike a missing session, so an error
  // here is a failure in every case.
  auto entry = [&] {
    auto e = st->KVGet(as("u"), "app", "k");
    EXPECT_TRUE(e) << e.error().message;
    return e ? Read{e->found, e->value, e->version} : Read{false, ""};
  };
  // The changed entry is expected at version 2: the set before it stored version 1 and the SQL
  // adds one.
  const std::vector<Case> cases = {
      {"session removed", "DELETE FROM `sessions`", {}, session, {false, ""}},
      {"account token cleared", "UPDATE `sessions` SET `home_token` = ''", {}, session, {true, ""}},
      {"key-value row changed",
       "UPDATE `app_kv` SET `value` = ?, `version` = `version` + 1 WHERE `key` = ?",
       {"changed", "k"},
       entry,
       {true, "changed", 2}},
      {"key-value row removed", "DELETE FROM `app_kv`", {}, entry, {false, ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Session s{"tok", "home", "app", "u", "", ""};
    ASSERT_TRUE(st->ReplaceSession(Ctx(), s));
    ASSERT_TRUE(st->KVSet(as("u"), "app", "k", "first"));
    ASSERT_EQ(st->GetSession(Ctx(), "tok")->homeToken, "home");
    ASSERT_EQ(st->KVGet(as("u"), "app", "k")->value, "first");
    // Goes to the database directly, so the store has no part in the change and no chance to react
    // to it.
    ASSERT_TRUE(database->exec(Ctx(), c.sql, c.args));
    Read got = c.read();
    EXPECT_EQ(got.found, c.want.found);
    EXPECT_EQ(got.value, c.want.value);
    if (c.want.version) {
      EXPECT_EQ(got.version, c.want.version);
    }
    // Makes the next case start at version 1 again. Without it the three sets up to the third case
    // would reach version 3, and its SQL would make 4 instead of 2.
    ASSERT_TRUE(st->KVDelete(as("u"), "app", "k"));
  }
}

TEST_P(StoreTest, ClearHomeTokenClearsOnlyTheMatchingSession) {
  // Two rows can only come from outside ReplaceSession; write the second through it and copy.
  Session s{"tok-1", "shared-home", "app", "u", "", ""};
  ASSERT_TRUE(st->ReplaceSession(Ctx(), s));
  auto other = platform::Protect("other-home");
  ASSERT_TRUE(other);
  // This row is never looked up by its token, so any distinct text will do for a digest. Its
  // account token must be truly protected, because ClearHomeToken opens it to compare.
  ASSERT_TRUE(database->exec(
      Ctx(), "INSERT INTO `sessions` (`token`, `home_token`, `user_id`) VALUES (?, ?, ?)",
      {"digest-2", *other, "u2"}));
  Time before = st->GetSession(Ctx(), "tok-1")->updatedAt;

  ASSERT_TRUE(st->ClearHomeToken(Ctx(), "shared-home"));
  auto got = st->GetSession(Ctx(), "tok-1");
  EXPECT_EQ(got->homeToken, "");
  // Not strictly greater, because both stamps can fall on the same tick of the clock or of the
  // column's precision.
  EXPECT_GE(got->updatedAt, before);
  // Compares the stored text and not the opened value, which shows that the row was left as it
  // was.
  EXPECT_EQ(scalar("SELECT `home_token` FROM `sessions` WHERE `token` = 'digest-2'").text(),
            *other);
  // No matching session is a success, as there is nothing left to clear.
  EXPECT_TRUE(st->ClearHomeToken(Ctx(), "no-such-token"));
}

// The match is made on the opened account token, so this passes only if a value stored without
// protection opens as itself. The token column plays no part: ClearHomeToken goes through the rows
// instead of looking one up.
TEST_P(StoreTest, HomeTokenStoredInTheClearByAnOlderVersionStillReads) {
  ASSERT_TRUE(database->exec(
      Ctx(), "INSERT INTO `sessions` (`token`, `home_token`, `user_id`) VALUES (?, ?, ?)",
      {"b9d6a7b3ebac5e0ee6f6ae41d3bd1d8b3d0f6b5a4ac0a7c9b8b3a10b8e0a5b0a", "clear-home", "u"}));
  ASSERT_TRUE(st->ClearHomeToken(Ctx(), "clear-home"));
  EXPECT_EQ(scalar("SELECT `home_token` FROM `sessions`").text(), "");
}

// ---- canvases ----

TEST_P(StoreTest, OwnerScopingOfCanvases) {
  canvas(as("alice"), "c-a", "", 0, 1, 1);
  canvas(as("bob"), "c-b", "", 0, 2, 2);
  canvas(Ctx(), "c-none", "", 0, 3, 3);

  // A context without owner is not a view of everything: it matches only rows whose owner is
  // empty.
  auto none = st->ListCanvases(Ctx());
  ASSERT_TRUE(none);
  EXPECT_EQ(ids(*none), std::vector<std::string>{"c-none"});
  EXPECT_EQ(ids(*st->ListCanvases(as("alice"))), std::vector<std::string>{"c-a"});

  // Another owner's canvas looks exactly like a missing one. CanvasExists ignores the owner, so it
  // can tell that an id is taken even where GetCanvas finds nothing.
  EXPECT_TRUE(st->GetCanvas(as("alice"), "c-b").error().is(Code::NotFound));
  EXPECT_TRUE(*st->CanvasExists(as("alice"), "c-b"));
  EXPECT_FALSE(*st->CanvasExists(as("alice"), "c-zzz"));
  auto any = st->GetCanvasAnyOwner(as("alice"), "c-b");
  ASSERT_TRUE(any);
  EXPECT_EQ(any->ownerID, "bob");
  EXPECT_TRUE(st->GetCanvasAnyOwner(Ctx(), "c-zzz").error().is(Code::NotFound));
}

TEST_P(StoreTest, CreateStampsTheOwnerOverWhatTheCallerSet) {
  // The owner given here has to lose against the context. The two empty times are zero, which asks
  // the store to stamp them.
  Canvas c{"c1", "mallory", "", 0, "t", "", {}, {}};
  ASSERT_TRUE(st->CreateCanvas(as("alice"), c));
  EXPECT_EQ(c.ownerID, "alice");
  EXPECT_FALSE(IsZero(c.createdAt));
  auto got = st->GetCanvas(as("alice"), "c1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->createdAt, c.createdAt);
  EXPECT_EQ(got->updatedAt, c.updatedAt);

  File f = make("f1", 1);
  f.ownerID = "mallory";
  file(Ctx(), f);
  // The rule holds for a context without owner too: "mallory" is replaced by the empty owner and
  // not kept as a fallback.
  EXPECT_EQ(scalar("SELECT `owner_id` FROM `files` WHERE `id` = 'f1'").text(), "");
}

// The list of all canvases runs by last update, newest first: 30, 20, 10, 5. Within a project the
// sort order comes first; new and mid share order 1, and the older one, new, leads although its id
// sorts later.
TEST_P(StoreTest, CanvasOrders) {
  auto ctx = as("u");
  canvas(ctx, "old", "p", 2, 1, 30);
  canvas(ctx, "new", "p", 1, 2, 10);
  canvas(ctx, "mid", "p", 1, 3, 20);
  canvas(ctx, "other", "q", 0, 4, 5);
  EXPECT_EQ(ids(*st->ListCanvases(ctx)), (std::vector<std::string>{"old", "mid", "new", "other"}));
  EXPECT_EQ(ids(*st->ListProjectCanvases(ctx, "p")),
            (std::vector<std::string>{"new", "mid", "old"}));
  EXPECT_TRUE(st->ListProjectCanvases(as("x"), "p")->empty());
}

TEST_P(StoreTest, LegacyCanvasesAreThoseWithoutProjectOfAnyOwnerOldestFirst) {
  canvas(as("a"), "l2", "", 0, 5, 5);
  canvas(as("b"), "l1", "", 0, 1, 1);
  canvas(as("a"), "in-project", "p", 0, 0, 0);
  // Leaves project_id to the column's default, which has to count as no project just as the empty
  // text written by the helper does. Its time, 3, places it between l1 and l2.
  ASSERT_TRUE(database->exec(
      Ctx(), "INSERT INTO `canvas` (`id`, `owner_id`, `created_at`) VALUES (?, ?, ?)",
      {"l-null", "c", at(3)}));
  EXPECT_EQ(ids(*st->LegacyCanvases(Ctx())), (std::vector<std::string>{"l1", "l-null", "l2"}));
}

TEST_P(StoreTest, TouchCanvas) {
  auto ctx = as("u");
  canvas(ctx, "c", "", 0, 1, 1, "keep");
  // An empty title means keep the title, not clear it; the update time moves all the same.
  ASSERT_TRUE(st->TouchCanvas(ctx, "c", ""));
  auto got = st->GetCanvas(ctx, "c");
  EXPECT_EQ(got->title, "keep");
  EXPECT_GT(got->updatedAt, at(1));
  ASSERT_TRUE(st->TouchCanvas(ctx, "c", "renamed"));
  EXPECT_EQ(st->GetCanvas(ctx, "c")->title, "renamed");
  EXPECT_TRUE(st->TouchCanvas(ctx, "nope", "x").error().is(Code::NotFound));
  EXPECT_TRUE(st->TouchCanvas(as("other"), "c", "x").error().is(Code::NotFound));
  // Neither refused touch changed the row: the title is still the one set by the owner.
  EXPECT_EQ(st->GetCanvas(ctx, "c")->title, "renamed");
}

// Unlike TouchCanvas, this update ignores the owner of the context and takes a missing id as
// success.
TEST_P(StoreTest, UpdateCanvasFields) {
  canvas(as("a"), "c", "", 0, 1, 1);
  ASSERT_TRUE(
      st->UpdateCanvasFields(as("someone-else"), "c", {{"sort_order", 7}, {"project_id", "p9"}}));
  auto got = st->GetCanvas(as("a"), "c");
  EXPECT_EQ(got->sortOrder, 7);
  EXPECT_EQ(got->projectID, "p9");
  // The update time is stamped although the caller did not name it. When updated_at is among the
  // fields, as in the next call, the given value wins.
  EXPECT_GT(got->updatedAt, at(1));
  ASSERT_TRUE(st->UpdateCanvasFields(Ctx(), "c", {{"updated_at", at(100)}}));
  EXPECT_EQ(st->GetCanvas(as("a"), "c")->updatedAt, at(100));
  EXPECT_TRUE(st->UpdateCanvasFields(Ctx(), "missing", {{"title", "x"}}));

  // A column name is never taken from the caller unchecked.
  auto bad = st->UpdateCanvasFields(Ctx(), "c", {{"title` = 'x', `owner_id", "evil"}});
  EXPECT_TRUE(bad.error().is(Code::Invalid));
  // Placed between backticks as it stands, that name would close the quoting and read as two
  // assignments, with "evil" going to owner_id. The owner being unchanged shows that the statement
  // did not run.
  EXPECT_EQ(st->GetCanvas(as("a"), "c")->ownerID, "a");
}

// The upsert by b takes over the row of a: owner, project, order, title and update time are
// replaced. The stored creation time at(1) and thumb stay, although the record brings at(50) and
// "new-thumb".
TEST_P(StoreTest, UpsertCanvasKeepsCreationTimeAndThumb) {
  canvas(as("a"), "c", "p1", 1, 1, 1, "first");
  Canvas again{"c", "", "p2", 5, "second", "new-thumb", at(50), at(60)};
  ASSERT_TRUE(st->UpsertCanvas(as("b"), again));
  auto got = st->GetCanvasAnyOwner(Ctx(), "c");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ownerID, "b");
  EXPECT_EQ(got->projectID, "p2");
  EXPECT_EQ(got->sortOrder, 5);
  EXPECT_EQ(got->title, "second");
  EXPECT_EQ(got->updatedAt, at(60));
  EXPECT_EQ(got->createdAt, at(1));
  EXPECT_EQ(got->thumb, "thumb-c");

  // With no row to keep anything from, the insert stores the thumb it is given.
  Canvas fresh{"d", "", "", 0, "d", "th", {}, {}};
  ASSERT_TRUE(st->UpsertCanvas(as("b"), fresh));
  EXPECT_EQ(st->GetCanvas(as("b"), "d")->thumb, "th");
}

TEST_P(StoreTest, DeleteCanvas) {
  auto ctx = as("u");
  canvas(ctx, "c", "", 0, 1, 1);
  version(ctx, "c", 1);
  // Versions under an id that has no canvas row. The delete has to fail with NotFound and leave
  // them, so it may not remove versions for a canvas it did not find.
  version(ctx, "ghost", 1);
  EXPECT_TRUE(st->DeleteCanvas(ctx, "ghost").error().is(Code::NotFound));
  EXPECT_EQ(st->ListCanvasVersions(ctx, "ghost")->size(), 1u);
  EXPECT_TRUE(st->DeleteCanvas(as("other"), "c").error().is(Code::NotFound));

  ASSERT_TRUE(st->DeleteCanvas(ctx, "c"));
  EXPECT_TRUE(st->GetCanvas(ctx, "c").error().is(Code::NotFound));
  EXPECT_TRUE(st->ListCanvasVersions(ctx, "c")->empty());
}

// The project id alone does not decide: c4 carries the same project under another owner and must
// stay. The versions of c1 and c2 go with their canvases, while c3 in project q keeps its own.
TEST_P(StoreTest, DeleteProjectCanvases) {
  auto ctx = as("u");
  canvas(ctx, "c1", "p", 0, 1, 1);
  canvas(ctx, "c2", "p", 1, 2, 2);
  canvas(ctx, "c3", "q", 0, 3, 3);
  canvas(as("v"), "c4", "p", 0, 4, 4);
  version(ctx, "c1", 1);
  version(ctx, "c2", 1);
  version(ctx, "c3", 1);
  ASSERT_TRUE(st->DeleteProjectCanvases(ctx, "p"));
  EXPECT_TRUE(st->ListProjectCanvases(ctx, "p")->empty());
  EXPECT_TRUE(st->ListCanvasVersions(ctx, "c1")->empty());
  EXPECT_TRUE(st->ListCanvasVersions(ctx, "c2")->empty());
  EXPECT_EQ(st->ListCanvasVersions(ctx, "c3")->size(), 1u);
  EXPECT_EQ(st->ListProjectCanvases(as("v"), "p")->size(), 1u);
  // A project without canvases is a success, whereas DeleteCanvas reports a missing canvas as
  // NotFound.
  EXPECT_TRUE(st->DeleteProjectCanvases(ctx, "empty"));
}

// ---- versions ----

TEST_P(StoreTest, VersionsAreUniquePerCanvas) {
  auto ctx = as("u");
  version(ctx, "c", 1);
  // The id is new, so only the repeated pair of canvas and version number can be refused. The code
  // is Conflict, not the VersionConflict of the key-value entries.
  CanvasVersion dup{NewID(), "", "c", 1, 0, {}};
  auto r = st->CreateCanvasVersion(ctx, dup);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(Code::Conflict)) << r.error().message;
  version(ctx, "other-canvas", 1);
  EXPECT_EQ(st->ListCanvasVersions(ctx, "c")->size(), 1u);
}

TEST_P(StoreTest, VersionReads) {
  auto ctx = as("u");
  EXPECT_TRUE(st->LatestCanvasVersion(ctx, "c").error().is(Code::NotFound));
  // Written out of order, so the descending list and the latest version cannot come from the order
  // of insertion.
  for (int n : {2, 3, 1}) version(ctx, "c", n);
  EXPECT_EQ(st->LatestCanvasVersion(ctx, "c")->version, 3);
  EXPECT_EQ(st->GetCanvasVersion(ctx, "c", 2)->version, 2);
  EXPECT_TRUE(st->GetCanvasVersion(ctx, "c", 9).error().is(Code::NotFound));
  EXPECT_TRUE(st->GetCanvasVersion(as("x"), "c", 2).error().is(Code::NotFound));
  std::vector<int64_t> order;
  auto list = st->ListCanvasVersions(ctx, "c");
  ASSERT_TRUE(list);
  for (const auto& v : *list) order.push_back(v.version);
  EXPECT_EQ(order, (std::vector<int64_t>{3, 2, 1}));
}

TEST_P(StoreTest, PruneCanvasVersions) {
  struct Case {
    int stored, keep;
    std::vector<int64_t> removed;
  };
  // With 52 stored and 50 kept, 2 and 1 go, reported highest first. Keeping 0 removes everything,
  // and a canvas without versions gives an empty list, not an error.
  for (const Case& c :
       std::vector<Case>{{52, 50, {2, 1}}, {50, 50, {}}, {3, 0, {3, 2, 1}}, {0, 50, {}}}) {
    SCOPED_TRACE(std::to_string(c.stored) + " keep " + std::to_string(c.keep));
    // All cases share one database, so each gets its own canvas id, such as c52-50.
    std::string canvasID = "c" + std::to_string(c.stored) + "-" + std::to_string(c.keep);
    auto ctx = as("u");
    for (int n = 1; n <= c.stored; ++n) version(ctx, canvasID, n);
    // A version of another owner with a very high number. If it counted among the newest, 52
    // stored with 50 kept would lose 3 as well as 2 and 1.
    version(as("other"), canvasID, 1000);
    auto removed = st->PruneCanvasVersions(ctx, canvasID, c.keep);
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, c.removed);
    EXPECT_EQ(st->ListCanvasVersions(ctx, canvasID)->size(),
              static_cast<size_t>(c.stored) - c.removed.size());
    EXPECT_EQ(st->ListCanvasVersions(as("other"), canvasID)->size(), 1u);
  }
}

// One save's rows in one transaction: the touch, the version and the prune, or none of them.
TEST_P(StoreTest, SaveCanvasVersion) {
  struct Case {
    std::string name;
    bool row;                          // the canvas row exists
    std::optional<std::string> touch;  // the title to touch with, none for no touch
    int stored;                        // versions already there: 1..stored
    int64_t version;                   // the number saved
    int keep;
    std::string error;  // "" on success, else "not found" or "conflict"
    std::vector<int64_t> removed;
    std::string title;  // the row's title afterwards
  };
  // The new version counts towards the limit: 50 stored plus one, with 50 kept, removes version 1;
  // versions 1 to 6 with 2 kept leave 6 and 5. In the two failing cases the error comes from the
  // touch, for want of a row, and from the insert of a number already used.
  const std::vector<Case> cases = {
      {"touch with a title", true, "renamed", 0, 1, 50, "", {}, "renamed"},
      {"touch keeps the title when none is given", true, "", 2, 3, 50, "", {}, "t"},
      {"no touch", true, std::nullopt, 0, 1, 50, "", {}, "t"},
      {"no touch needs no row", false, std::nullopt, 0, 1, 50, "", {}, ""},
      {"the 51st version prunes the first", true, "", 50, 51, 50, "", {1}, "t"},
      {"pruning several", true, "x", 5, 6, 2, "", {4, 3, 2, 1}, "x"},
      {"a missing row rolls back", false, "x", 0, 1, 50, "not found", {}, ""},
      {"a taken number rolls back the touch", true, "lost", 3, 3, 2, "conflict", {}, "t"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto ctx = as("u");
    std::string id = "sv" + std::to_string(n++);
    if (c.row) canvas(ctx, id, "", 0, 1, 1);
    for (int v = 1; v <= c.stored; ++v) version(ctx, id, v);
    version(as("other"), id, 1000);  // another owner's versions are not pruned

    CanvasVersion v{NewID(), "", id, c.version, 7, at(100)};
    // No value and an empty title are different requests: the first leaves the canvas row alone,
    // the second moves its update time. The view points into the case table, which outlives the
    // call.
    std::optional<std::string_view> touch;
    if (c.touch) touch = *c.touch;
    auto removed = st->SaveCanvasVersion(ctx, v, touch, c.keep);

    auto rows = st->ListCanvasVersions(ctx, id);
    ASSERT_TRUE(rows);
    std::vector<int64_t> left;
    for (const auto& row : *rows) left.push_back(row.version);
    // The versions as they stood, highest first like the list, so a rolled-back save can be
    // compared directly.
    std::vector<int64_t> before;
    for (int k = c.stored; k >= 1; --k) before.push_back(k);
    if (!c.error.empty()) {
      ASSERT_FALSE(removed);
      EXPECT_TRUE(removed.error().is(c.error == "conflict" ? Code::Conflict : Code::NotFound))
          << removed.error().message;
      EXPECT_EQ(left, before) << "nothing inserted or pruned";
      if (c.row) {
        auto row = st->GetCanvas(ctx, id);
        EXPECT_EQ(row->title, c.title);
        EXPECT_EQ(row->updatedAt, at(1)) << "the touch was rolled back";
      }
      // The checks below read the result and the saved row, which a failed save does not have.
      continue;
    }
    ASSERT_TRUE(removed) << removed.error().message;
    EXPECT_EQ(*removed, c.removed);
    EXPECT_EQ(v.ownerID, "u");
    auto saved = st->GetCanvasVersion(ctx, id, c.version);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->id, v.id);
    EXPECT_EQ(saved->nodeCount, 7);
    EXPECT_EQ(saved->createdAt, at(100));
    // The smaller of stored + 1 and keep: 2 stored with 50 kept leaves 3, 5 stored with 2 kept
    // leaves 2.
    EXPECT_EQ(left.size(), std::min<size_t>(static_cast<size_t>(c.stored) + 1, c.keep));
    EXPECT_EQ(left.front(), c.version);
    EXPECT_EQ(st->ListCanvasVersions(as("other"), id)->size(), 1u);
    if (c.row) {
      auto row = st->GetCanvas(ctx, id);
      EXPECT_EQ(row->title, c.title);
      if (c.touch) {
        // Holds for the empty title too, which touches only the time.
        EXPECT_GT(row->updatedAt, at(1));
      } else {
        EXPECT_EQ(row->updatedAt, at(1));
      }
    }
  }
}

// ---- files ----

TEST_P(StoreTest, ListFilesFilters) {
  auto ctx = as("u");
  File plain = make("plain", 1);
  File inFolder = make("in-folder", 2);
  inFolder.folderID = "fold";
  File inLib = make("in-lib", 3);
  inLib.libID = "lib";
  File inProject = make("in-project", 4);
  inProject.projectID = "p";
  File projectLib = make("project-lib", 5);
  projectLib.projectID = "p";
  projectLib.libID = "lib";
  for (auto* f : {&plain, &inFolder, &inLib, &inProject, &projectLib}) file(ctx, *f);
  file(as("other"), make("foreign", 6));

  // An empty library or project means files that have none, not files of any. A folder does not
  // matter here, so in-folder is listed, and project-lib appears only when both its ids are given.
  EXPECT_EQ(ids(*st->ListFiles(ctx, "", "")), (std::vector<std::string>{"in-folder", "plain"}));
  EXPECT_EQ(ids(*st->ListFiles(ctx, "lib", "")), (std::vector<std::string>{"in-lib"}));
  EXPECT_EQ(ids(*st->ListFiles(ctx, "", "p")), (std::vector<std::string>{"in-project"}));
  EXPECT_EQ(ids(*st->ListFiles(ctx, "lib", "p")), (std::vector<std::string>{"project-lib"}));
  auto none = st->ListFiles(as("nobody"), "", "");
  ASSERT_TRUE(none);
  // An empty result must become an empty JSON array and not null.
  EXPECT_EQ(content::ToJSON(*none).dump(), "[]");
}

TEST_P(StoreTest, FileByHash) {
  auto ctx = as("u");
  // Every file carries the same hash, so only place, time and id can decide which one is found.
  auto withHash = [](std::string id, int created, std::string project = "") {
    File f = make(std::move(id), created);
    f.sha256 = "h";
    f.projectID = std::move(project);
    return f;
  };
  File lib = withHash("a-lib", 0);
  lib.libID = "l";
  File folder = withHash("a-folder", 0);
  folder.folderID = "d";
  // Outside projects bb wins: zz has the same time but a later id, and aa-later is newer. The
  // library and folder files and the other owner's are older than bb, so they would win if they
  // were not left out.
  for (File f : {withHash("zz", 1), withHash("bb", 1), withHash("aa-later", 2), lib, folder,
                 withHash("pp", 0, "p")}) {
    file(ctx, f);
  }
  file(as("other"), withHash("00-foreign", 0));

  // An empty hash stands for no hash, so searching for it finds nothing.
  EXPECT_TRUE(st->FileByHash(ctx, "", "").error().is(Code::NotFound));
  EXPECT_EQ(st->FileByHash(ctx, "h", "")->id, "bb");
  EXPECT_EQ(st->FileByHash(ctx, "h", "p")->id, "pp");
  EXPECT_TRUE(st->FileByHash(ctx, "h", "q").error().is(Code::NotFound));
  EXPECT_TRUE(st->FileByHash(ctx, "other-hash", "").error().is(Code::NotFound));
}

TEST_P(StoreTest, FilesMissingHashAndSetFileHash) {
  File a = make("a", 2);
  File b = make("b", 1);
  File hashed = make("hashed", 0);
  hashed.sha256 = "x";
  File lib = make("lib", 0);
  lib.libID = "l";
  file(as("u"), a);
  file(as("v"), b);
  file(as("u"), hashed);
  file(as("u"), lib);
  // Oldest first and across owners: b of v before a of u. A file that has its hash and a file in a
  // library are both left out, although they are older.
  EXPECT_EQ(ids(*st->FilesMissingHash(Ctx(), 100000)), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(ids(*st->FilesMissingHash(Ctx(), 1)), (std::vector<std::string>{"b"}));

  ASSERT_TRUE(st->SetFileHash(Ctx(), "a", "abc"));
  auto got = st->GetFile(as("u"), "a");
  EXPECT_EQ(got->sha256, "abc");
  // Filling in a hash is no edit of the file, so the update time stays where it was.
  EXPECT_EQ(got->updatedAt, at(2));
  EXPECT_TRUE(st->SetFileHash(Ctx(), "missing", "abc"));
}

TEST_P(StoreTest, UpdateFile) {
  File f = make("f", 1);
  f.title = "old";
  f.mime = "image/png";
  file(as("a"), f);

  File foreign = f;
  // The record still has its id; only the context is another owner's, and that alone makes the
  // update NotFound.
  foreign.title = "hijacked";
  EXPECT_TRUE(st->UpdateFile(as("b"), foreign).error().is(Code::NotFound));
  EXPECT_EQ(st->GetFile(as("a"), "f")->title, "old");

  File changed = f;
  changed.title = "new";
  changed.mime = "";  // empty values are written too
  // The creation time in the record is ignored: the row keeps at(1). The update time is stamped by
  // the store and handed back in the same record.
  changed.createdAt = at(999);
  ASSERT_TRUE(st->UpdateFile(as("a"), changed));
  auto got = st->GetFile(as("a"), "f");
  EXPECT_EQ(got->title, "new");
  EXPECT_EQ(got->mime, "");
  EXPECT_EQ(got->createdAt, at(1));
  EXPECT_EQ(got->updatedAt, changed.updatedAt);
  EXPECT_GT(got->updatedAt, at(1));
}

TEST_P(StoreTest, DeleteFileAndProjectFiles) {
  File f = make("f", 1);
  f.projectID = "p";
  file(as("a"), f);
  file(as("a"), make("g", 2));
  EXPECT_TRUE(st->DeleteFile(as("b"), "f").error().is(Code::NotFound));
  ASSERT_TRUE(st->DeleteFile(as("a"), "g"));
  EXPECT_TRUE(st->DeleteFile(as("a"), "g").error().is(Code::NotFound));
  // Succeeds without removing anything, because b has no files in the project; the count for a
  // proves it. DeleteFile, which names a single row, reports NotFound instead.
  EXPECT_TRUE(st->DeleteProjectFiles(as("b"), "p"));
  EXPECT_EQ(*st->CountProjectFiles(as("a"), "p"), 1);
  ASSERT_TRUE(st->DeleteProjectFiles(as("a"), "p"));
  EXPECT_EQ(*st->CountProjectFiles(as("a"), "p"), 0);
}

TEST_P(StoreTest, ProjectFilesImagesAndStorage) {
  auto ctx = as("a");
  File img1 = make("img1", 1);
  img1.projectID = "p";
  img1.mime = "image/png";
  img1.size = 100;
  File img2 = make("img2", 3);
  img2.projectID = "p";
  img2.mime = "image/jpeg";
  img2.size = 20;
  File video = make("video", 5);
  video.projectID = "p";
  video.mime = "video/mp4";
  video.size = 3;
  video.cloudID = "cloud";
  File lib = make("lib", 0);
  lib.libID = "l";
  // Larger than a signed 32-bit number can hold (2147483647), so the sum has to be carried in 64
  // bits: 100 + 20 + 3 + 4000000000 = 4000000123.
  lib.size = 4000000000;
  for (auto* f : {&img1, &img2, &video, &lib}) file(ctx, *f);
  File foreign = make("foreign", 0);
  foreign.projectID = "p";
  file(as("b"), foreign);

  // This list crosses owners and so includes foreign, oldest first. The count after it is limited
  // to the owner and gives 3 for the same project.
  EXPECT_EQ(ids(*st->ListProjectFiles(Ctx(), "p")),
            (std::vector<std::string>{"foreign", "img1", "img2", "video"}));
  EXPECT_EQ(*st->CountProjectFiles(ctx, "p"), 3);
  // The video is newer than img2 but is no image, so the type is checked before the time decides.
  EXPECT_EQ(st->LatestProjectImage(ctx, "p")->id, "img2");
  EXPECT_TRUE(st->LatestProjectImage(ctx, "q").error().is(Code::NotFound));
  EXPECT_EQ(*st->UsedStorageBytes(ctx), 4000000123);
  // SQL gives NULL for the sum of no rows; the store has to turn that into 0.
  EXPECT_EQ(*st->UsedStorageBytes(as("nobody")), 0);
  EXPECT_EQ(*st->CountProjectCloudFiles(ctx, "p"), 1);
}

TEST_P(StoreTest, UpsertFileOverwritesAllButIdAndCreationTime) {
  File f = make("f", 1);
  f.title = "a";
  f.projectID = "p";
  file(as("a"), f);
  File again = make("f", 50);
  // The project is left empty on purpose: the upsert writes empty fields too, so the file leaves
  // project p.
  again.title = "b";
  ASSERT_TRUE(st->UpsertFile(as("b"), again));
  auto got = st->GetFileAnyOwner(Ctx(), "f");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->ownerID, "b");
  EXPECT_EQ(got->title, "b");
  EXPECT_EQ(got->projectID, "");
  EXPECT_EQ(got->createdAt, at(1));
  // The update time is stamped by the store and not taken from the record, unlike in UpsertCanvas,
  // where a given time is kept.
  EXPECT_GT(got->updatedAt, at(50));
  EXPECT_TRUE(st->GetFileAnyOwner(Ctx(), "nope").error().is(Code::NotFound));
}

TEST_P(StoreTest, CloudIDs) {
  auto ctx = as("a");
  std::vector<std::pair<std::string, std::string>> copies = {
      {"f1", "A"}, {"f2", "A"}, {"f3", ""}, {"f4", "B"}};
  int n = 0;
  for (const auto& [id, project] : copies) {
    File f = make(id, ++n);
    f.projectID = project;
    file(ctx, f);
    ASSERT_TRUE(st->SetFileCloudID(ctx, id, "cloud-1"));
  }
  File foreign = make("f5", 9);
  foreign.cloudID = "cloud-1";
  file(as("b"), foreign);

  // An empty project selects the copy outside all projects, f3, and not just any copy. For project
  // A both f1 and f2 qualify, and the first one is returned.
  EXPECT_EQ(st->FileByCloudID(ctx, "cloud-1", "")->id, "f3");
  EXPECT_EQ(st->FileByCloudID(ctx, "cloud-1", "A")->id, "f1");
  EXPECT_TRUE(st->FileByCloudID(ctx, "cloud-1", "C").error().is(Code::NotFound));

  auto projects = st->ClearCloudID(ctx, "cloud-1");
  ASSERT_TRUE(projects) << projects.error().message;
  // A holds two copies but is named once, and f3, which is in no project, adds no empty name.
  EXPECT_EQ(*projects, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `files` WHERE `cloud_id` = 'cloud-1'").int64(), 1);
  EXPECT_EQ(st->GetFile(as("b"), "f5")->cloudID, "cloud-1");
  EXPECT_TRUE(st->ClearCloudID(ctx, "cloud-1")->empty());
  // Succeeds but changes nothing, since the file belongs to a. That is why the result alone is not
  // enough and the row is read afterwards.
  EXPECT_TRUE(st->SetFileCloudID(as("b"), "f1", "stolen"));
  EXPECT_EQ(st->GetFile(ctx, "f1")->cloudID, "");
}

// ---- projects ----

TEST_P(StoreTest, SaveProject) {
  Project p{"", "", "single", "t", "/p", true, at(5), {}, {}};
  // SaveProject makes up no id: an empty one is stored as it is, and the caller's record stays
  // without one.
  ASSERT_TRUE(st->SaveProject(as("a"), p));
  EXPECT_TRUE(p.id.empty());
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM `projects` WHERE `id` = ''").int64(), 1);

  Project q{"p1", "", "drama", "first", "/q", false, at(1), at(2), at(3)};
  ASSERT_TRUE(st->SaveProject(as("a"), q));
  auto got = st->GetProject(as("a"), "p1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->type, "drama");
  EXPECT_EQ(got->createdAt, at(2));

  // An existing row is taken over whole, whoever owned it.
  Project r{"p1", "", "single", "second", "/r", true, at(9), at(4), {}};
  // The save goes through although a owned the row. The creation time at(4) replaces the stored
  // at(2) because one is given, and the update time is stamped and returned in r.
  ASSERT_TRUE(st->SaveProject(as("b"), r));
  got = st->GetProject(as("b"), "p1");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->title, "second");
  EXPECT_TRUE(got->cloudSync);
  EXPECT_EQ(got->lastOpenedAt, at(9));
  EXPECT_EQ(got->createdAt, at(4));
  EXPECT_EQ(got->updatedAt, r.updatedAt);
  EXPECT_GT(got->updatedAt, at(9));
  EXPECT_TRUE(st->GetProject(as("a"), "p1").error().is(Code::NotFound));
  EXPECT_EQ(st->GetProjectAnyOwner(Ctx(), "p1")->ownerID, "b");

  // Without a creation time the stored one stays.
  Project s{"p1", "", "single", "third", "/r", true, at(9), {}, {}};
  ASSERT_TRUE(st->SaveProject(as("b"), s));
  EXPECT_EQ(st->GetProject(as("b"), "p1")->createdAt, at(4));
}

TEST_P(StoreTest, ProjectListAndDelete) {
  // Saved in neither the expected order nor its reverse, so the list has to be sorted by the time
  // of last opening, newest first.
  for (auto [id, opened] :
       std::vector<std::pair<std::string, int>>{{"p1", 1}, {"p3", 3}, {"p2", 2}}) {
    Project p{id, "", "single", id, "/" + id, false, at(opened), {}, {}};
    ASSERT_TRUE(st->SaveProject(as("a"), p));
  }
  EXPECT_EQ(ids(*st->ListProjects(as("a"))), (std::vector<std::string>{"p3", "p2", "p1"}));
  EXPECT_TRUE(st->ListProjects(as("b"))->empty());
  EXPECT_TRUE(st->DeleteProject(as("b"), "p1").error().is(Code::NotFound));
  ASSERT_TRUE(st->DeleteProject(as("a"), "p1"));
  EXPECT_TRUE(st->GetProjectAnyOwner(Ctx(), "p1").error().is(Code::NotFound));
}

TEST_P(StoreTest, DeleteProjectAndRecordsTakesTheOwnersRowsOfThatProjectOnly) {
  auto a = as("a");
  for (std::string id : {"p", "q"}) {
    Project p{id, "", "drama", id, "/" + id, false, at(1), {}, {}};
    ASSERT_TRUE(st->SaveProject(a, p));
  }
  canvas(a, "c1", "p", 0, 1, 1);
  canvas(a, "c2", "q", 0, 2, 2);
  // A canvas and a file of b carry the project id of a. They show that the records are deleted by
  // owner and project together.
  canvas(as("b"), "c3", "p", 0, 3, 3);
  version(a, "c1", 1);
  version(a, "c2", 1);
  File inP = make("f1", 1), inQ = make("f2", 2), othersInP = make("f3", 3);
  inP.projectID = "p";
  inQ.projectID = "q";
  othersInP.projectID = "p";
  file(a, inP);
  file(a, inQ);
  file(as("b"), othersInP);

  // Unknown: nothing goes, not even the rows that would have gone with it.
  EXPECT_TRUE(st->DeleteProjectAndRecords(as("b"), "q").error().is(Code::NotFound));
  // The project row is what decides: when b has no project q, the canvases and files of q under a
  // stay too.
  EXPECT_EQ(st->ListProjectCanvases(a, "q")->size(), 1u);
  EXPECT_EQ(*st->CountProjectFiles(a, "q"), 1);

  ASSERT_TRUE(st->DeleteProjectAndRecords(a, "p"));
  EXPECT_TRUE(st->GetProject(a, "p").error().is(Code::NotFound));
  EXPECT_TRUE(st->ListProjectCanvases(a, "p")->empty());
  EXPECT_TRUE(st->ListCanvasVersions(a, "c1")->empty());
  EXPECT_EQ(*st->CountProjectFiles(a, "p"), 0);
  EXPECT_TRUE(st->GetProject(a, "q"));
  EXPECT_EQ(st->ListCanvasVersions(a, "c2")->size(), 1u);
  EXPECT_EQ(*st->CountProjectFiles(a, "q"), 1);
  EXPECT_EQ(st->ListProjectCanvases(as("b"), "p")->size(), 1u);
  EXPECT_EQ(*st->CountProjectFiles(as("b"), "p"), 1);
}

// ---- key-value ----

TEST_P(StoreTest, KVSetCountsVersions) {
  auto ctx = as("a");
  // The first set creates the entry at version 1 and each later one adds 1, so four sets end at 4.
  ASSERT_TRUE(st->KVSet(ctx, "app", "k", "v1"));
  EXPECT_EQ(st->KVGet(ctx, "app", "k")->version, 1);
  for (auto v : {"v2", "v3", "v4"}) ASSERT_TRUE(st->KVSet(ctx, "app", "k", v));
  auto got = st->KVGet(ctx, "app", "k");
  EXPECT_EQ(got->version, 4);
  EXPECT_EQ(got->value, "v4");
  EXPECT_TRUE(got->found);

  // The same app and key under another owner is a different entry. Reading one that does not exist
  // succeeds with found = false, version 0 and an empty value.
  auto other = st->KVGet(as("b"), "app", "k");
  ASSERT_TRUE(other);
  EXPECT_FALSE(other->found);
  EXPECT_EQ(other->version, 0);
  EXPECT_EQ(other->value, "");
  ASSERT_TRUE(st->KVSet(as("b"), "app", "k", "b"));
  EXPECT_EQ(st->KVGet(as("b"), "app", "k")->version, 1);
  EXPECT_EQ(st->KVGet(ctx, "app", "k")->version, 4);
}

TEST_P(StoreTest, KVSetCAS) {
  auto ctx = as("a");
  struct Step {
    int64_t base;
    std::string value;
    int64_t want;  // 0: version conflict
  };
  // Base 0 means that the key must not exist yet, so it works once and then conflicts. Base 5
  // conflicts on the missing key, and base 2 conflicts as soon as the version has moved on to 3.
  std::vector<Step> steps = {{5, "x", 0},     {0, "one", 1},   {0, "again", 0}, {1, "two", 2},
                             {2, "three", 3}, {2, "stale", 0}, {3, "four", 4}};
  // What the store should hold after each step. A conflict leaves both as they are, so the read
  // below also proves that a refused write changed nothing.
  std::string current;
  int64_t version = 0;
  for (const auto& s : steps) {
    SCOPED_TRACE("base " + std::to_string(s.base) + " " + s.value);
    auto r = st->KVSetCAS(ctx, "app", "key", s.value, s.base);
    if (s.want == 0) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().is(Code::VersionConflict));
      EXPECT_EQ(r.error().message, "kv version conflict");
    } else {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, s.want);
      current = s.value;
      version = s.want;
    }
    auto got = st->KVGet(ctx, "app", "key");
    EXPECT_EQ(got->found, version > 0);
    EXPECT_EQ(got->version, version);
    EXPECT_EQ(got->value, current);
  }
}

TEST_P(StoreTest, KVListAndDelete) {
  auto ctx = as("a");
  ASSERT_TRUE(st->KVSet(ctx, "app", "b", "2"));
  ASSERT_TRUE(st->KVSet(ctx, "app", "a", "1"));
  // One entry in another app and one of another owner; neither may appear in the list.
  ASSERT_TRUE(st->KVSet(ctx, "other-app", "c", "3"));
  ASSERT_TRUE(st->KVSet(as("b"), "app", "d", "4"));
  EXPECT_EQ(*st->KVList(ctx, "app"), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
  EXPECT_TRUE(st->KVList(ctx, "none")->empty());
  ASSERT_TRUE(st->KVDelete(ctx, "app", "a"));
  EXPECT_TRUE(st->KVDelete(ctx, "app", "missing"));
  EXPECT_EQ(st->KVList(ctx, "app")->size(), 1u);
}

// A value read is kept in memory for the next reads; every write must be seen by them.
TEST_P(StoreTest, EveryKVWriteIsSeenByTheNextRead) {
  auto ctx = as("a");
  std::string big(20000, 'b');  // past what is kept in memory
  struct Case {
    std::string name;
    std::function<Result<void>()> write;
    bool found;
    std::string value;
    int64_t version;
  };
  // Wraps a compare-and-set as a plain write. The value and base are copied because they end with
  // this call while the returned function runs later. A conflict counts as success here, so the
  // stale case is judged by the old value still being there.
  auto cas = [&](std::string v, int64_t base) {
    return [&, v, base]() -> Result<void> {
      auto r = st->KVSetCAS(ctx, "app", "k", v, base);
      if (!r && !r.error().is(Code::VersionConflict)) return Fail(r.error());
      return {};
    };
  };
  // Each case starts with "old" at version 1, so a write that succeeds ends at 2 and the stale one
  // stays at 1.
  const std::vector<Case> cases = {
      {"set", [&] { return st->KVSet(ctx, "app", "k", "set"); }, true, "set", 2},
      {"compare and set", cas("cas", 1), true, "cas", 2},
      {"stale compare and set", cas("stale", 7), true, "old", 1},
      {"delete", [&] { return st->KVDelete(ctx, "app", "k"); }, false, "", 0},
      {"set a long value", [&] { return st->KVSet(ctx, "app", "k", big); }, true, big, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(st->KVDelete(ctx, "app", "k"));
    // Reading the missing key first matters: if its absence were remembered, the read of "old"
    // after the set would fail.
    ASSERT_FALSE(st->KVGet(ctx, "app", "k")->found);
    ASSERT_TRUE(st->KVSet(ctx, "app", "k", "old"));
    ASSERT_EQ(st->KVGet(ctx, "app", "k")->value, "old");
    ASSERT_TRUE(c.write());
    auto got = st->KVGet(ctx, "app", "k");
    ASSERT_TRUE(got);
    EXPECT_EQ(got->found, c.found);
    EXPECT_EQ(got->value, c.value);
    EXPECT_EQ(got->version, c.version);
  }
}

// Entries kept in memory stay apart where owner, app and key written one after another would
// give the same text.
TEST_P(StoreTest, KVEntriesOfNeighbouringNamesStayApart) {
  struct Entry {
    std::string owner, app, key, value;
  };
  // Joined without separators, the first two entries both read "aappk" and the last two both read
  // "abppk".
  const std::vector<Entry> entries = {
      {"a", "app", "k", "1"},
      {"a", "ap", "pk", "2"},
      {"ab", "p", "pk", "3"},
      {"a", "bp", "pk", "4"},
  };
  for (const auto& e : entries) ASSERT_TRUE(st->KVSet(as(e.owner), e.app, e.key, e.value));
  for (int pass = 0; pass < 2; ++pass) {  // the second pass reads from memory
    for (const auto& e : entries) {
      auto got = st->KVGet(as(e.owner), e.app, e.key);
      ASSERT_TRUE(got);
      EXPECT_EQ(got->value, e.value) << e.owner << " " << e.app << " " << e.key;
      // Each entry was set once. Two that fell together would show version 2 or the other one's
      // value.
      EXPECT_EQ(got->version, 1);
    }
  }
}

// The version is left out of the insert, so the 1 that is read comes from the column's default.
TEST_P(StoreTest, AppKVVersionDefaultsToOne) {
  ASSERT_TRUE(database->exec(
      Ctx(), "INSERT INTO `app_kv` (`owner_id`, `app_id`, `key`, `value`) VALUES (?, ?, ?, ?)",
      {"a", "app", "k", "v"}));
  EXPECT_EQ(st->KVGet(as("a"), "app", "k")->version, 1);
}

// ---- generations and cards ----

TEST_P(StoreTest, Generations) {
  auto ctx = as("a");
  for (auto [id, type, topic, created] :
       std::vector<std::tuple<std::string, std::string, std::string, int>>{
           {"g1", "image", "t1", 1}, {"g2", "video", "t1", 2}, {"g3", "image", "t2", 3}}) {
    Generation g;
    g.id = id;
    g.type = type;
    g.topicID = topic;
    g.status = "pending";
    g.createdAt = at(created);
    ASSERT_TRUE(st->CreateGeneration(ctx, g));
  }
  // An empty type or topic means no filter here, newest first, unlike ListFiles, where an empty id
  // selects the files that have none.
  EXPECT_EQ(ids(*st->ListGenerations(ctx, "", "")), (std::vector<std::string>{"g3", "g2", "g1"}));
  EXPECT_EQ(ids(*st->ListGenerations(ctx, "image", "")), (std::vector<std::string>{"g3", "g1"}));
  EXPECT_EQ(ids(*st->ListGenerations(ctx, "image", "t1")), (std::vector<std::string>{"g1"}));
  EXPECT_TRUE(st->ListGenerations(as("b"), "", "")->empty());

  Generation upd;
  upd.id = "g1";
  upd.status = "done";
  upd.result = R"({"data":[]})";
  // Only the outcome of a run is written: the status and result change, while the stored type
  // stays "image".
  upd.type = "ignored";
  ASSERT_TRUE(st->UpdateGeneration(ctx, upd));
  auto got = st->GetGeneration(ctx, "g1");
  EXPECT_EQ(got->status, "done");
  EXPECT_EQ(got->result, R"({"data":[]})");
  EXPECT_EQ(got->type, "image");
  upd.id = "g2";
  // Updating another owner's record is no error but changes nothing, which the unchanged status
  // shows.
  ASSERT_TRUE(st->UpdateGeneration(as("b"), upd));
  EXPECT_EQ(st->GetGeneration(ctx, "g2")->status, "pending");
  EXPECT_TRUE(st->GetGeneration(as("b"), "g1").error().is(Code::NotFound));
  ASSERT_TRUE(st->DeleteGeneration(ctx, "g1"));
  // Deleting a second time succeeds as well, so a repeated request needs no special care.
  EXPECT_TRUE(st->DeleteGeneration(ctx, "g1"));
  EXPECT_TRUE(st->GetGeneration(ctx, "g1").error().is(Code::NotFound));
}

TEST_P(StoreTest, GenerationCards) {
  auto ctx = as("a");
  auto gen = [&](std::string id, std::string topic, int created) {
    Generation g;
    g.id = std::move(id);
    g.type = "image";
    g.topicID = std::move(topic);
    g.createdAt = at(created);
    ASSERT_TRUE(st->CreateGeneration(ctx, g));
  };
  auto card = [&](std::string id, std::string genID, int64_t index, int created,
                  std::string type = "image") {
    GenerationCard c;
    c.id = std::move(id);
    c.generationID = std::move(genID);
    c.type = std::move(type);
    c.index = index;
    c.createdAt = at(created);
    ASSERT_TRUE(st->CreateGenerationCard(ctx, c));
  };
  // Within each generation the card with index 0 is created after the one with index 1, so sorting
  // by the card's own time would give a different order.
  gen("old", "t", 1);
  gen("new", "t", 10);
  card("old-1", "old", 1, 2);
  card("old-0", "old", 0, 3);
  card("new-1", "new", 1, 11);
  card("new-0", "new", 0, 12);
  // No generation "gone" exists, so this card has only its own creation time to be placed by.
  card("orphan", "gone", 0, 5);
  card("video", "new", 2, 13, "video");

  // Newest generation first, then by index: new dates from 10, old from 1. The orphan falls
  // between them with its own time, 5.
  EXPECT_EQ(ids(*st->ListGenerationCards(ctx, "", "")),
            (std::vector<std::string>{"new-0", "new-1", "video", "orphan", "old-0", "old-1"}));
  // The topic belongs to the generation, not the card, so the orphan drops out as soon as a topic
  // is asked for.
  EXPECT_EQ(ids(*st->ListGenerationCards(ctx, "", "t")),
            (std::vector<std::string>{"new-0", "new-1", "video", "old-0", "old-1"}));
  EXPECT_EQ(ids(*st->ListGenerationCards(ctx, "video", "")), (std::vector<std::string>{"video"}));
  EXPECT_TRUE(st->ListGenerationCards(as("b"), "", "")->empty());

  ASSERT_TRUE(st->HideGenerationCard(ctx, "new-1"));
  auto all = *st->ListGenerationCardsByGeneration(ctx, "new", true);
  EXPECT_EQ(ids(all), (std::vector<std::string>{"new-0", "new-1", "video"}));
  ASSERT_TRUE(all[1].hiddenAt);
  // Hiding stamps both columns with the same instant. The card stays in the table and is left out
  // only where hidden ones are not asked for.
  EXPECT_EQ(*all[1].hiddenAt, all[1].updatedAt);
  EXPECT_FALSE(all[0].hiddenAt);
  EXPECT_EQ(ids(*st->ListGenerationCardsByGeneration(ctx, "new", false)),
            (std::vector<std::string>{"new-0", "video"}));
  EXPECT_EQ(ids(*st->ListGenerationCards(ctx, "", "t")),
            (std::vector<std::string>{"new-0", "video", "old-0", "old-1"}));

  GenerationCard upd;
  upd.id = "new-0";
  upd.status = "done";
  upd.fileID = "f";
  upd.url = "file:f";
  ASSERT_TRUE(st->UpdateGenerationCard(ctx, upd));
  auto c0 = (*st->ListGenerationCardsByGeneration(ctx, "new", true))[0];
  EXPECT_EQ(c0.status, "done");
  EXPECT_EQ(c0.url, "file:f");
  EXPECT_EQ(c0.index, 0);

  ASSERT_TRUE(st->DeleteGenerationCardsByGeneration(ctx, "new"));
  EXPECT_TRUE(st->ListGenerationCardsByGeneration(ctx, "new", true)->empty());
  EXPECT_EQ(st->ListGenerationCardsByGeneration(ctx, "old", true)->size(), 2u);
}

// ---- workflow runs ----

TEST_P(StoreTest, WorkflowRuns) {
  auto ctx = as("a");
  for (int i = 0; i < 60; ++i) {
    // Sixty runs, run-100 to run-159, one second apart; the odd ones, 30 in all, are in project p.
    WorkflowRun r{"run-" + std::to_string(100 + i), "", i % 2 ? "p" : "", "done", "{}", at(i), {}};
    ASSERT_TRUE(st->SaveWorkflowRun(ctx, r));
  }
  auto newest = st->ListWorkflowRuns(ctx, "", 50);
  ASSERT_TRUE(newest);
  ASSERT_EQ(newest->size(), 50u);
  EXPECT_EQ(newest->front().id, "run-159");
  // The newest 50 reach from i = 59 down to i = 10, which is run-110.
  EXPECT_EQ(newest->back().id, "run-110");
  EXPECT_EQ(st->ListWorkflowRuns(ctx, "", 0)->size(), 60u);
  EXPECT_EQ(st->ListWorkflowRuns(ctx, "p", -1)->size(), 30u);
  EXPECT_TRUE(st->ListWorkflowRuns(as("b"), "", 50)->empty());

  // Saving an existing id replaces the row including its creation time, in contrast to
  // UpsertCanvas, which keeps the first one.
  WorkflowRun again{"run-100", "", "p2", "failed", R"({"x":1})", at(500), {}};
  ASSERT_TRUE(st->SaveWorkflowRun(ctx, again));
  auto got = st->GetWorkflowRun(ctx, "run-100");
  ASSERT_TRUE(got);
  EXPECT_EQ(got->status, "failed");
  EXPECT_EQ(got->data, R"({"x":1})");
  EXPECT_EQ(got->createdAt, at(500));
  EXPECT_TRUE(st->GetWorkflowRun(as("b"), "run-100").error().is(Code::NotFound));
}

// ---- times and contexts ----

TEST_P(StoreTest, TimesComeBackAsWritten) {
  Canvas c{"c", "", "", 0, "", "", kT0 + 123456789ns, {}};
  ASSERT_TRUE(st->CreateCanvas(as("a"), c));
  auto got = st->GetCanvas(as("a"), "c");
  ASSERT_TRUE(got);
  // The caller's record is compared with the row read back, so it must already carry the precision
  // of the column when the create returns.
  EXPECT_EQ(got->createdAt, c.createdAt);
  EXPECT_EQ(got->updatedAt, c.updatedAt);
  // The MariaDB column keeps milliseconds, so 123456789 ns comes back as 123 ms; SQLite keeps the
  // full value.
  EXPECT_EQ(c.createdAt, mysql() ? kT0 + 123ms : kT0 + 123456789ns);

  GenerationCard card;
  card.id = "card";
  card.hiddenAt = kT0;
  ASSERT_TRUE(st->CreateGenerationCard(as("a"), card));
  // The card has no generation, so it is listed under the empty id. Hidden cards have to be
  // included, as this one was created hidden.
  auto cards = st->ListGenerationCardsByGeneration(as("a"), "", true);
  ASSERT_EQ(cards->size(), 1u);
  EXPECT_EQ(cards->front().hiddenAt, std::optional<Time>(kT0));
}

TEST_P(StoreTest, CancelledContextAbandonsTheStatement) {
  std::stop_source stop;
  // Stopped before the first call, so the outcome does not depend on timing.
  stop.request_stop();
  Ctx cancelled = as("a").withStop(stop.get_token());
  auto r = st->ListCanvases(cancelled);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(Code::Canceled));
  Canvas c{"c", "", "", 0, "", "", {}, {}};
  EXPECT_TRUE(st->CreateCanvas(cancelled, c).error().is(Code::Canceled));
  // Asked with a fresh context, because the cancelled one would fail by itself and say nothing
  // about the row.
  EXPECT_FALSE(*st->CanvasExists(Ctx(), "c"));

  // A timeout of zero has run out at once. It is reported as DeadlineExceeded, apart from
  // Canceled, and the write leaves no entry behind.
  Ctx expired = as("a").withTimeout(std::chrono::nanoseconds(0));
  EXPECT_TRUE(st->KVSetCAS(expired, "app", "k", "v", 0).error().is(Code::DeadlineExceeded));
  EXPECT_FALSE(st->KVGet(as("a"), "app", "k")->found);
}

// Each name is passed on to OpenDatabase and also becomes the suffix of the test's name. Without a
// MariaDB server the fixture skips or fails the mysql half before the test body runs.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "mysql"),
                         testing::BackendName);

}  // namespace
}  // namespace loomhall::store
