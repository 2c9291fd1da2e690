/*
 * Exercises the database layer from text handling up to concurrent use: time formats, DSN parsing
 * and rewriting, opening, then statements and transactions on a live database. The cases both
 * backends share run in a fixture that takes the backend name as its parameter, opens a database,
 * creates the items table and closes the handle at the end. Without a server the MariaDB half is
 * skipped. The last group is for SQLite alone and uses threads with barriers to hold a transaction
 * open while other calls run. Expected local times depend on the process-wide TZ variable, which a
 * scoped guard sets and puts back.
 */
#include "db/db.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <barrier>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <set>
#include <thread>

#include "db/internal.h"
#include "testkit/testkit.h"

namespace loomhall::db {
namespace {

using namespace std::chrono_literals;

// ---- time text ----

// Sets the local zone for one test.
class Zone {
 public:
  // TZ belongs to the whole process, so no other thread may be formatting local times while one of
  // these lives. The tzset call makes the C library take up the new value.
  explicit Zone(const char* tz) {
    // The old value is copied because the setenv below may invalidate the pointer getenv returned.
    if (const char* old = std::getenv("TZ")) old_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  ~Zone() {
    // An unset TZ is put back as unset, not as an empty string, which the C library may treat as a
    // different zone.
    if (old_)
      ::setenv("TZ", old_->c_str(), 1);
    else
      ::unsetenv("TZ");
    ::tzset();
  }

 private:
  // Empty when TZ was not set before.
  std::optional<std::string> old_;
};

// 2024-03-01 08:04:05 UTC, a whole second, so the cases can add exactly the fraction they want to
// see.
const Time kT = Time(std::chrono::sys_days(std::chrono::year(2024) / 3 / 1)) + 8h + 4min + 5s;

// Formats one instant in three ways under a given zone, then parses the texts back to the same
// instant.
TEST(TimeText, Forms) {
  struct Case {
    const char* tz;
    Time t;
    const char* rfc3339;
    const char* sql;
    // Null leaves out the millisecond checks for that case.
    const char* millis;
  };
  // POSIX zone strings count westwards, so CST-8 lies eight hours east of UTC and 08:04:05 becomes
  // 16:04:05, while XYZ+3:30 lies west and gives 04:34:05. Trailing zeros of the fraction are
  // dropped in the first two forms (1200us is .0012) but the millisecond form keeps exactly three
  // digits (.001).
  std::vector<Case> cases = {
      {"UTC0", kT, "2024-03-01T08:04:05Z", "2024-03-01 08:04:05+00:00", "2024-03-01 08:04:05.000"},
      {"UTC0", kT + 500ms, "2024-03-01T08:04:05.5Z", "2024-03-01 08:04:05.5+00:00",
       "2024-03-01 08:04:05.500"},
      {"UTC0", kT + 123456789ns, "2024-03-01T08:04:05.123456789Z",
       "2024-03-01 08:04:05.123456789+00:00", "2024-03-01 08:04:05.123"},
      {"CST-8", kT + 1200us, "2024-03-01T16:04:05.0012+08:00", "2024-03-01 16:04:05.0012+08:00",
       "2024-03-01 16:04:05.001"},
      {"XYZ+3:30", kT, "2024-03-01T04:34:05-03:30", "2024-03-01 04:34:05-03:30",
       "2024-03-01 04:34:05.000"},
      {"UTC0", Time{}, "0001-01-01T00:00:00Z", "0001-01-01 00:00:00+00:00", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rfc3339);
    // Built inside the loop so that the zone is restored before the next case sets its own.
    Zone z(c.tz);
    EXPECT_EQ(FormatRFC3339(c.t), c.rfc3339);
    EXPECT_EQ(FormatSQLTime(c.t), c.sql);
    if (c.millis) {
      EXPECT_EQ(FormatDateTimeMillis(c.t), c.millis);
    }
    auto back = ParseDBTime(c.sql);
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, c.t);
    auto rfc = ParseRFC3339(c.rfc3339);
    ASSERT_TRUE(rfc);
    EXPECT_EQ(*rfc, c.t);
    if (c.millis) {
      // This text has no offset, so it is read in the zone set above. Digits past the third are
      // gone: 123456789ns comes back as 123ms, hence the truncated value on the right.
      EXPECT_EQ(*ParseDBTime(c.millis), TruncateMillis(c.t));
    }
  }
}

TEST(TimeText, ZeroDatesAndBadText) {
  // The all-zero date MySQL can store and the first day of year 1 both have to read as the zero
  // time.
  EXPECT_TRUE(IsZero(*ParseDBTime("0000-00-00 00:00:00.000")));
  EXPECT_TRUE(IsZero(*ParseDBTime("0001-01-01 00:00:00")));
  EXPECT_TRUE(IsZero(*ParseDBTime("0001-01-01T00:00:00Z")));
  // In turn: nothing, a date without a time, month 13, a point without digits, an offset cut
  // short, and text left over at the end.
  for (const char* bad : {"", "2024-03-01", "2024-13-01 00:00:00", "2024-03-01 08:04:05.",
                          "2024-03-01 08:04:05+0", "2024-03-01 08:04:05 junk"}) {
    EXPECT_FALSE(ParseDBTime(bad)) << bad;
  }
  EXPECT_FALSE(ParseRFC3339("2024-03-01T08:04:05")) << "RFC 3339 needs a zone";
}

// Text order has to equal time order although fractions differ in length. It works because '+'
// sorts before '.' and before the digits: 05+08:00 comes before 05.1+08:00 (100ms), which comes
// before 05.12+08:00 (120ms).
TEST(TimeText, StoredTextSortsInTimeOrder) {
  // The zone has a fixed offset. With a clock change between two times, local text would no longer
  // sort in time order.
  Zone z("CST-8");
  std::vector<Time> times = {kT,      kT + 1ns, kT + 120ms,       kT + 5ms,
                             kT + 1s, kT - 1s,  kT + 999999999ns, kT + 100ms};
  std::vector<std::string> texts;
  for (auto t : times) texts.push_back(FormatSQLTime(t));
  // The two lists are sorted independently, so text i parses to time i only if both orders agree.
  std::sort(times.begin(), times.end());
  std::sort(texts.begin(), texts.end());
  for (size_t i = 0; i < times.size(); ++i) EXPECT_EQ(*ParseDBTime(texts[i]), times[i]) << texts[i];
}

// ---- DSNs ----

TEST(DSN, MySQLAdjustments) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Missing parameters are appended in the order parseTime, charset, loc, and those already there
  // keep their value and place. In the third case only charset is absent, so only that is added.
  for (const Case& c : std::vector<Case>{
           {"u:p@tcp(h:3306)/db", "u:p@tcp(h:3306)/db?parseTime=true&charset=utf8mb4&loc=Local"},
           {"u:p@tcp(h)/db?charset=utf8", "u:p@tcp(h)/db?charset=utf8&parseTime=true&loc=Local"},
           {"x/db?parseTime=false&loc=UTC", "x/db?parseTime=false&loc=UTC&charset=utf8mb4"},
           {"root@unix(/s)/?parseTime=true&charset=latin1&loc=Local",
            "root@unix(/s)/?parseTime=true&charset=latin1&loc=Local"},
       }) {
    EXPECT_EQ(mysqlDSN(c.in), c.out) << c.in;
  }
}

TEST(DSN, SQLiteAdjustments) {
  EXPECT_EQ(
      sqliteDSN("/data/canvas.db"),
      "/data/"
      "canvas.db?_pragma=busy_timeout(5000)&_pragma=journal_mode(WAL)&_pragma=foreign_keys(1)");
  EXPECT_EQ(sqliteDSN("/data/canvas.db?_pragma=busy_timeout(10)"),
            "/data/canvas.db?_pragma=busy_timeout(10)");
  EXPECT_EQ(sqliteDSN("/data/canvas.db?"), "/data/canvas.db?");
}

TEST(DSN, MySQLForms) {
  // The password holds "@", ":" and "/", so this passes only if the last "@" before the database
  // name and the first ":" after the user are taken as separators.
  auto a = detail::ParseMySQLDSN(
      "us:p@ss:w/rd@tcp(db.local:3307)/canvas?charset=utf8mb4&sql_mode=%27TRADITIONAL%27");
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ(a->user, "us");
  EXPECT_EQ(a->password, "p@ss:w/rd");
  EXPECT_EQ(a->net, "tcp");
  EXPECT_EQ(a->addr, "db.local:3307");
  EXPECT_EQ(a->dbName, "canvas");
  // %27 is decoded to a quote here and the quotes stay in the value. They are stripped later, when
  // the connection sets the session variable.
  EXPECT_EQ(a->param("sql_mode"), "'TRADITIONAL'");

  auto b = detail::ParseMySQLDSN("root@unix(/run/my.sock)/");
  ASSERT_TRUE(b);
  EXPECT_EQ(b->net, "unix");
  EXPECT_EQ(b->addr, "/run/my.sock");
  EXPECT_EQ(b->password, "");
  EXPECT_EQ(b->dbName, "");

  auto c = detail::ParseMySQLDSN("u@tcp(h)/d");
  ASSERT_TRUE(c);
  EXPECT_EQ(c->addr, "h:3306");

  // The brackets keep the colons of the IPv6 address apart from the one before the port, and 65535
  // is the highest port accepted.
  auto d = detail::ParseMySQLDSN("u@tcp([::1]:65535)/d");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->port, 65535u);

  // The last entries are about the port: empty, not a number, 0, one above the range, signed, and
  // a number too long for an integer, which must be refused and not wrap round to a valid port.
  for (const char* bad :
       {"no-slash", "u@tcp(h/d", "u@udp(h)/d", "u@tcp(h)/d?x=%zz", "u@tcp(h)/d?flag",
        "u:p@tcp(127.0.0.1:)/x", "u:p@tcp(127.0.0.1:abc)/x", "u@tcp(h:0)/x", "u@tcp(h:65536)/x",
        "u@tcp(h:-1)/x", "u@tcp(h:+80)/x", "u@tcp(h:99999999999999999999)/x"}) {
    EXPECT_FALSE(detail::ParseMySQLDSN(bad)) << bad;
  }
}

// What the settings route checks is what opening would refuse, before any connection.
TEST(DSN, CheckRefusesWhatOpenCannotUse) {
  for (const char* good :
       {"u:p@tcp(127.0.0.1:3306)/x", "u@unix(/run/my.sock)/x?timeout=1m30s", "u@tcp(h)/x"}) {
    auto ok = CheckMySQLDSN(good);
    EXPECT_TRUE(ok) << good << ": " << ok.error().message;
  }
  // 400 nines exceed the range of a double (about 1.8e308), so reading the number itself fails
  // before it is scaled.
  const std::string longNumber(400, '9');
  for (const std::string& bad : std::vector<std::string>{
           "u:p@tcp(127.0.0.1:)/x", "u:p@tcp(127.0.0.1:abc)/x", "u@tcp(h:1)/x?timeout=.",
           "u@tcp(h:1)/x?readTimeout=" + longNumber + "s", "u@tcp(h:1)/x?loc=Mars"}) {
    auto r = CheckMySQLDSN(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_TRUE(r.error().message.starts_with("MariaDB 连接串无效: ")) << r.error().message;
    // Opening gives its own error instead of throwing out of the service.
    auto opened = Open("mysql", bad);
    ASSERT_FALSE(opened) << bad;
    EXPECT_TRUE(opened.error().message.starts_with("打开数据库失败: ")) << opened.error().message;
  }
}

// A table with a column of each kind the tests bind and read back.
void MakeItems(Database& d) {
  // A plain datetime column in MySQL keeps whole seconds, so datetime(3) is needed for
  // milliseconds to survive. IF NOT EXISTS lets this run again on a database that already has the
  // table.
  bool my = d.dialect().mysql;
  auto r =
      d.exec(Ctx(), std::string("CREATE TABLE IF NOT EXISTS `items` (`id` varchar(64) NOT NULL, "
                                "`name` text, `body` longtext, `n` bigint, `at` ") +
                        (my ? "datetime(3) NULL" : "datetime") + ", `later` " +
                        (my ? "datetime(3) NULL" : "datetime") + ", PRIMARY KEY (`id`))");
  ASSERT_TRUE(r) << r.error().message;
}

// ---- opening ----

TEST(Open, Errors) {
  testkit::TempDir dir;
  auto bad = Open("postgres", "x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message, "不支持的数据库驱动: postgres");

  // Opening creates the file but not the folders above it.
  auto missing = Open("sqlite", (dir / "no/such/folder/canvas.db").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("打开数据库失败: ")) << missing.error().message;

  auto pragma = Open("sqlite", (dir / "p.db").string() + "?_pragma=journal_mode(WAL);DROP");
  ASSERT_FALSE(pragma);
  EXPECT_TRUE(pragma.error().message.starts_with("打开数据库失败: ")) << pragma.error().message;

  // A socket path inside the temporary folder has no listener, so this case needs no server and
  // fails at once.
  auto unreachable = Open("mysql", "root@unix(" + (dir / "none.sock").string() + ")/x");
  ASSERT_FALSE(unreachable);
  EXPECT_TRUE(unreachable.error().message.starts_with("打开数据库失败: "))
      << unreachable.error().message;

  // The tls parameter is refused while the DSN is read, before any connection. The message must
  // not carry the password from the DSN.
  auto secret = Open("mysql", "root:hunter2-secret@tcp(127.0.0.1:1)/x?tls=true");
  ASSERT_FALSE(secret);
  EXPECT_EQ(secret.error().message.find("hunter2-secret"), std::string::npos);
}

TEST(Open, SQLiteSettingsFollowTheDSN) {
  testkit::TempDir dir;
  struct Case {
    std::string suffix;
    std::string journal;
    int64_t foreignKeys, busy;
  };
  // The bare path gets all three defaults. The other two contain a "?", so they get SQLite's own
  // settings plus whatever they name: the last one changes the busy timeout to 250 and nothing
  // else.
  for (const Case& c : std::vector<Case>{{"", "wal", 1, 5000},
                                         {"?cache=shared", "delete", 0, 0},
                                         {"?_pragma=busy_timeout(250)", "delete", 0, 250}}) {
    SCOPED_TRACE(c.suffix);
    // Each case has its own file because WAL mode is stored in the database file and would carry
    // over to the next case.
    auto path = (dir / ("s" + std::to_string(c.busy) + c.journal + ".db")).string();
    auto d = Open("sqlite", path + c.suffix);
    ASSERT_TRUE(d) << d.error().message;
    EXPECT_EQ((*(*d)->queryRow(Ctx(), "PRAGMA journal_mode"))->text(0), c.journal);
    EXPECT_EQ((*(*d)->queryRow(Ctx(), "PRAGMA foreign_keys"))->int64(0), c.foreignKeys);
    EXPECT_EQ((*(*d)->queryRow(Ctx(), "PRAGMA busy_timeout"))->int64(0), c.busy);
  }
}

TEST(Open, DatabaseFilesAreForTheUserOnly) {
  testkit::TempDir dir;
  auto path = (dir / "canvas.db").string();
  auto d = Open("sqlite", path);
  ASSERT_TRUE(d);
  MakeItems(**d);
  // The write makes SQLite create the -wal and -shm files. The handle stays open during the checks
  // since closing the last connection would normally remove them.
  ASSERT_TRUE((*d)->exec(Ctx(), "INSERT INTO `items` (`id`) VALUES (?)", {"p"}));
  for (std::string p : {path, path + "-wal", path + "-shm"}) {
    struct stat s {};
    ASSERT_EQ(::stat(p.c_str(), &s), 0) << p;
    EXPECT_EQ(s.st_mode & 0777, 0600u) << p;
  }
}

// ---- both backends ----

class DatabaseTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "mysql") {
      dsn = testkit::FreshMySQLDSN();
      if (dsn.empty()) {
        // An empty DSN together with a recorded failure means the helper tried and failed, which
        // must not pass as a skip.
        if (HasFailure()) FAIL() << "no MariaDB server for this case";
        GTEST_SKIP() << "no MariaDB server";
      }
    } else {
      dsn = (dir / "canvas.db").string();
    }
    reopen();
  }
  // Closes the current handle before opening the same DSN again, so stored rows stay. Callers
  // inside a test should remember that a failed assertion here returns from this function only.
  void reopen() {
    if (d) d->Close();
    d.reset();
    auto o = Open(GetParam(), dsn);
    ASSERT_TRUE(o) << o.error().message;
    d = std::move(*o);
    MakeItems(*d);
  }
  void TearDown() override {
    // The handle is null after a skip or a failed open. It may also have been closed by the test
    // already, so Close has to bear a second call.
    if (d) d->Close();
  }
  bool mysql() const { return GetParam() == "mysql"; }

  // Gives the first column as a set, so row order and duplicates don't count. A failed query is
  // recorded as a test failure and yields an empty set.
  std::set<std::string> strings(std::string_view sql, const Args& args = {}) {
    auto rows = d->query(Ctx(), sql, args);
    EXPECT_TRUE(rows) << (rows ? "" : rows.error().message);
    std::set<std::string> out;
    if (rows) {
      for (const auto& r : *rows) out.insert(r.text(0));
    }
    return out;
  }
  // Declared before the handle, so it is destroyed after it and the folder outlives the open
  // database.
  testkit::TempDir dir;
  std::string dsn;
  std::unique_ptr<Database> d;
};

TEST_P(DatabaseTest, ValuesRoundTrip) {
  // 300000 ASCII bytes plus two three-byte characters make 300006 bytes, so a value cut short at
  // the end or inside a character shows up.
  std::string big(300000, 'x');
  big += "末尾";
  // Normalizing first brings the time to what the backend can store. Otherwise the equality below
  // would fail on lost digits.
  Time t = d->normalize(Now());
  ASSERT_TRUE(d->exec(Ctx(),
                      "INSERT INTO `items` (`id`, `name`, `body`, `at`, `later`) VALUES "
                      "(?, ?, ?, ?, ?)",
                      {"g", "提示 'quoted' `tick`", big, t, Time{}}));
  auto row = d->queryRow(Ctx(), "SELECT `name`, `body`, `at`, `later`, `n` FROM `items`");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row).text(0), "提示 'quoted' `tick`");
  EXPECT_EQ((**row).text(1), big);
  EXPECT_EQ((**row).time(2), t);
  // A zero time is stored as NULL and reads back as the zero time.
  EXPECT_TRUE((**row).isNull(3));
  EXPECT_TRUE(IsZero((**row).time(3)));
  EXPECT_TRUE((**row).isNull(4));
  // No row matches, so SUM is NULL and COALESCE makes it 0. MySQL gives the sum of a bigint as a
  // decimal, so this also covers reading an integer from such a column.
  auto sum =
      d->queryRow(Ctx(), "SELECT COALESCE(SUM(`n`), 0), COUNT(*) FROM `items` WHERE `id` = 'x'");
  EXPECT_EQ((**sum).int64(0), 0);
  EXPECT_EQ((**sum).int64(1), 0);
}

TEST_P(DatabaseTest, TransactionCommitsOrRollsBack) {
  auto r = d->withTx(Ctx(), [&](Executor& tx) -> Result<void> {
    if (auto n = tx.exec(Ctx(), "INSERT INTO `items` (`id`) VALUES ('kept')"); !n)
      return Fail(n.error());
    return {};
  });
  ASSERT_TRUE(r) << r.error().message;
  // The insert succeeds and the function then reports a failure of its own, which must undo the
  // insert and reach the caller unchanged.
  auto failed = d->withTx(Ctx(), [&](Executor& tx) -> Result<void> {
    if (auto n = tx.exec(Ctx(), "INSERT INTO `items` (`id`) VALUES ('dropped')"); !n)
      return Fail(n.error());
    return Fail(Code::Invalid, "stop");
  });
  EXPECT_EQ(failed.error().message, "stop");
  // Here the database refuses the second insert because the key exists. The code must be Conflict
  // on both backends, and the first insert has to go too.
  auto dup = d->withTx(Ctx(), [&](Executor& tx) -> Result<void> {
    if (auto n = tx.exec(Ctx(), "INSERT INTO `items` (`id`) VALUES ('also-dropped')"); !n)
      return Fail(n.error());
    if (auto n = tx.exec(Ctx(), "INSERT INTO `items` (`id`) VALUES ('kept')"); !n)
      return Fail(n.error());
    return {};
  });
  EXPECT_TRUE(dup.error().is(Code::Conflict)) << dup.error().message;
  EXPECT_EQ(strings("SELECT `id` FROM `items`"), std::set<std::string>{"kept"});
}

TEST_P(DatabaseTest, FailedStatementsAreReportedWithoutTheirValues) {
  ::testing::internal::CaptureStderr();
  // The log line must show the statement with its placeholder, the calling source file and "-" as
  // the row count, but not the bound value.
  auto r = d->query(Ctx(), "SELECT * FROM `no_such_table` WHERE `x` = ?", {"secret-bound-value"});
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(r);
  EXPECT_NE(err.find("SELECT * FROM `no_such_table` WHERE `x` = ?"), std::string::npos) << err;
  EXPECT_NE(err.find("db_test.cpp"), std::string::npos) << err;
  EXPECT_NE(err.find("[rows:-]"), std::string::npos) << err;
  EXPECT_EQ(err.find("secret-bound-value"), std::string::npos) << err;

  ::testing::internal::CaptureStderr();
  auto ok = d->query(Ctx(), "SELECT `id` FROM `items` WHERE `id` = ?", {"none"});
  EXPECT_TRUE(ok && ok->empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "") << "an empty result is no failure";
}

TEST_P(DatabaseTest, ADoneContextIsNotRun) {
  std::stop_source stop;
  stop.request_stop();
  // The stop is requested before the call, so the insert must be refused without reaching the
  // database.
  auto r = d->exec(Ctx().withStop(stop.get_token()), "INSERT INTO `items` (`id`) VALUES ('p')");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(Code::Canceled));
  // A timeout of zero has passed by the time it is checked, so the transaction ends with an error
  // although its function would succeed.
  auto tx = d->withTx(Ctx().withTimeout(0ns), [](Executor&) -> Result<void> { return {}; });
  EXPECT_TRUE(tx.error().is(Code::DeadlineExceeded));
  EXPECT_TRUE(strings("SELECT `id` FROM `items`").empty());
}

TEST_P(DatabaseTest, ARunningStatementIsAbandonedAtTheDeadline) {
  // A statement that would run far longer than the deadline.
  std::string endless = mysql() ? "SELECT SLEEP(30)"
                                : "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                                  "SELECT COUNT(*) FROM c";
  auto r = d->query(Ctx().withTimeout(300ms), endless);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(Code::DeadlineExceeded)) << r.error().message;
  // On MySQL the interrupted statement costs its connection, so this query shows that the pool
  // supplies another.
  auto after = d->queryRow(Ctx(), "SELECT 1");
  ASSERT_TRUE(after) << "the database is usable afterwards: " << after.error().message;
  EXPECT_EQ((**after).int64(0), 1);
}

TEST_P(DatabaseTest, CloseEndsTheDatabase) {
  d->Close();
  EXPECT_FALSE(d->query(Ctx(), "SELECT 1"));
}

// The parameter doubles as the suffix of the test name, as in ValuesRoundTrip/sqlite.
INSTANTIATE_TEST_SUITE_P(Backends, DatabaseTest, ::testing::Values("sqlite", "mysql"),
                         [](const auto& p) { return p.param; });

// ---- SQLite's writer and readers ----

TEST(SQLiteConnection, WaitingForTheWriterEndsWithTheContext) {
  testkit::TempDir dir;
  auto d = Open("sqlite", (dir / "canvas.db").string());
  ASSERT_TRUE(d);
  // Both barriers are for the main thread and the owner: the first is passed once the transaction
  // is open, the second lets it end.
  std::barrier held(2), release(2);
  std::thread owner([&] {
    (void)(*d)->withTx(Ctx(), [&](Executor&) -> Result<void> {
      held.arrive_and_wait();
      release.arrive_and_wait();
      return {};
    });
  });
  held.arrive_and_wait();
  std::stop_source stop;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    stop.request_stop();
  });
  // The owner still holds the writer, so this call can only end through the stop requested after
  // about 50 ms.
  auto r = (*d)->exec(Ctx().withStop(stop.get_token()), "CREATE TABLE `w` (`x` TEXT)");
  canceller.join();
  // The owner is released and joined before any assertion, because returning with a joinable
  // thread would end the process.
  release.arrive_and_wait();
  owner.join();
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().is(Code::Canceled));
}

// Plain queries do not wait for a transaction holding the writer, and see only what is
// committed: nothing of the open transaction, all of it once it commits.
TEST(SQLiteConnection, QueriesRunBesideAnOpenTransaction) {
  testkit::TempDir dir;
  auto d = Open("sqlite", (dir / "canvas.db").string());
  ASSERT_TRUE(d);
  MakeItems(**d);
  ASSERT_TRUE((*d)->exec(Ctx(), "INSERT INTO `items` (`id`) VALUES ('a')"));
  std::barrier held(2), release(2);
  std::thread owner([&] {
    auto tx = (*d)->withTx(Ctx(), [&](Executor& ex) -> Result<void> {
      auto n = ex.exec(Ctx(), "INSERT INTO `items` (`id`) VALUES ('b')");
      // The result of the insert is checked only after both barriers. Returning earlier would
      // leave the main thread waiting for ever.
      held.arrive_and_wait();
      release.arrive_and_wait();
      if (!n) return Fail(n.error());
      return {};
    });
    EXPECT_TRUE(tx) << tx.error().message;
  });
  held.arrive_and_wait();
  // A query that had to wait for the writer would end at this deadline instead.
  Ctx bounded = Ctx().withTimeout(30s);
  // Three spellings of a read: plain, behind a WITH clause, and in lower case after blanks. Each
  // has to be recognised as a query that needs no writer.
  for (std::string sql :
       {"SELECT `id` FROM `items` ORDER BY `id`",
        "WITH `x` AS (SELECT `id` FROM `items`) SELECT `id` FROM `x` ORDER BY `id`",
        "  select `id` FROM `items` ORDER BY `id`"}) {
    SCOPED_TRACE(sql);
    auto during = (*d)->query(bounded, sql);
    ASSERT_TRUE(during) << during.error().message;
    ASSERT_EQ(during->size(), 1u);
    EXPECT_EQ((*during)[0].text(0), "a");
  }
  release.arrive_and_wait();
  owner.join();
  // The owner has been joined, so its commit has returned and both rows must be there.
  auto after = (*d)->query(Ctx(), "SELECT `id` FROM `items` ORDER BY `id`");
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 2u);
  EXPECT_EQ((*after)[1].text(0), "b");
}

// Read your own writes: a query that starts after a commit has returned sees it, whichever
// reader it lands on and whichever thread wrote it. Each thread writes its own row, then asks
// for every row and checks what it and the others had committed before it asked.
TEST(SQLiteConnection, AQueryAfterACommitSeesIt) {
  testkit::TempDir dir;
  auto d = Open("sqlite", (dir / "canvas.db").string());
  ASSERT_TRUE(d);
  MakeItems(**d);
  constexpr int kThreads = 6, kRounds = 300;
  for (int t = 0; t < kThreads; ++t)
    ASSERT_TRUE((*d)->exec(Ctx(), "INSERT INTO `items` (`id`, `n`) VALUES (?, 0)",
                           {"t" + std::to_string(t)}));
  // For each thread, the latest value whose commit has returned. The values only grow, so a
  // smaller one read later is stale.
  std::array<std::atomic<int64_t>, kThreads> committed{};
  std::atomic<int> stale{0}, failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string id = "t" + std::to_string(t);
      for (int64_t i = 1; i <= kRounds; ++i) {
        const char* sql = "UPDATE `items` SET `n` = ? WHERE `id` = ?";
        // Odd rounds write with a plain statement and even rounds in a transaction, so both ways
        // of committing are covered.
        bool w = i % 2 ? bool((*d)->exec(Ctx(), sql, {i, id}))
                       : bool((*d)->withTx(Ctx(), [&](Executor& ex) -> Result<void> {
                           if (auto n = ex.exec(Ctx(), sql, {i, id}); !n) return Fail(n.error());
                           return {};
                         }));
        if (!w) {
          ++failed;
          return;
        }
        // The expected minimum is noted before the query starts. Taken afterwards, it could
        // include commits the query had no duty to see.
        std::array<int64_t, kThreads> before;
        for (int o = 0; o < kThreads; ++o) before[o] = committed[o].load();
        before[t] = i;
        committed[t] = i;
        auto rows = (*d)->query(Ctx(), "SELECT `id`, `n` FROM `items` ORDER BY `id`");
        if (!rows || rows->size() != kThreads) {
          ++failed;
          return;
        }
        // Row o belongs to thread o because the ids t0 to t5 sort in that order. With more than
        // ten threads t10 would sort before t2 and the pairing would break.
        for (int o = 0; o < kThreads; ++o)
          if ((*rows)[o].int64(1) < before[o]) ++stale;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failed.load(), 0);
  EXPECT_EQ(stale.load(), 0);
}

// A statement that reads like a query but writes still reaches the writer.
TEST(SQLiteConnection, AWriteThatStartsLikeAQueryIsWritten) {
  testkit::TempDir dir;
  auto d = Open("sqlite", (dir / "canvas.db").string());
  ASSERT_TRUE(d);
  MakeItems(**d);
  // The statement starts with WITH, just like one of the read-only queries above, but it ends in
  // an insert, so its first word must not decide where it runs.
  auto n = (*d)->exec(
      Ctx(), "WITH `v`(`id`) AS (SELECT 'w') INSERT INTO `items` (`id`) SELECT `id` FROM `v`");
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 1);
  auto row = (*d)->queryRow(Ctx(), "SELECT `id` FROM `items`");
  ASSERT_TRUE(row && *row);
  EXPECT_EQ((**row).text(0), "w");
}

}  // namespace
}  // namespace loomhall::db
