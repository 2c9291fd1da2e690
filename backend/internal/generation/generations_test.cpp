/*
 * Tests of generation params, results and runs: table tests check the pure readers, and the
 * fixture tests drive a Generations over a real store and a steerable gateway. FakeGateway answers
 * from `reply`, or holds runs back while `hold` is set; GenerationsTest owns it together with the
 * projects and the task group. A typical fixture test sets the reply, builds the object with
 * make(), creates a generation, waits with drain() and then reads records and cards straight from
 * the store. Runs work in the background, so a reply has to be in place before a run is let
 * through.
 */
#include "generation/generations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "canvas/store.h"
#include "generation/result.h"
#include "projects/projects.h"
#include "store/store_fixture.h"

namespace loomhall::generation {
namespace {

using content::Generation;
using content::GenerationCard;

// Strings count after trimming and with an optional sign, numbers only when they have no fraction,
// so 1e3 gives 1000 and 2.5 nothing. What does not fit int64 gives nothing instead of wrapping:
// 18446744073709551615 is 2^64 - 1.
TEST(IntValue, FollowsTheIntegerRule) {
  struct Case {
    const char* json;
    std::optional<int64_t> want;
  };
  for (const Case& c : std::vector<Case>{{R"(" 3 ")", 3},
                                         {R"("-2")", -2},
                                         {R"("+7")", 7},
                                         {"4", 4},
                                         {"4.0", 4},
                                         {"-0.0", 0},
                                         {"1e3", 1000},
                                         {"2.5", std::nullopt},
                                         {R"("2.5")", std::nullopt},
                                         {R"("3a")", std::nullopt},
                                         {R"("")", std::nullopt},
                                         {R"("-")", std::nullopt},
                                         {R"("99999999999999999999")", std::nullopt},
                                         {"1e300", std::nullopt},
                                         {"true", std::nullopt},
                                         {"null", std::nullopt},
                                         {"[1]", std::nullopt},
                                         {R"({"n":1})", std::nullopt},
                                         {"18446744073709551615", std::nullopt}}) {
    auto v = ParseJSON(c.json);
    ASSERT_TRUE(v) << c.json;
    EXPECT_EQ(intValue(*v), c.want) << c.json;
  }
}

// The count follows the integer rule, so "3" as a string gives 3. The reader does not cap it: 17
// comes back as 17, and refusing it is left to checkImageCount.
TEST(CardCount, IsAPositiveNOrOne) {
  struct Case {
    const char* params;
    int64_t want;
  };
  for (const Case& c : std::vector<Case>{{R"({"n":"3"})", 3},
                                         {R"({"n":4})", 4},
                                         {R"({"n":2.5})", 1},
                                         {R"({"n":0})", 1},
                                         {R"({"n":-2})", 1},
                                         {R"({"n":true})", 1},
                                         {R"({"size":"1k"})", 1},
                                         {"", 1},
                                         {"null", 1},
                                         {"[3]", 1},
                                         {"not json", 1},
                                         {R"({"n":17})", 17}}) {
    EXPECT_EQ(imageGenerationCardCountFromParams(c.params), c.want) << c.params;
  }
}

TEST(CanonicalParams, SortsKeysAndKeepsWhatIsNoJSON) {
  struct Case {
    const char* in;
    const char* want;
  };
  for (const Case& c : std::vector<Case>{
           {"", ""},
           {"  ", ""},
           {" null ", ""},
           {"{oops", "{oops"},
           {R"( {"z":1, "a":{"y":[1, 2],"b":"<"}} )", R"({"a":{"b":"\u003c","y":[1,2]},"z":1})"},
           {"[3, 2]", "[3,2]"},
           {R"("text")", R"("text")"}}) {
    EXPECT_EQ(canonicalGenerationParams(c.in), c.want) << c.in;
  }
}

// Card items and references differ on purpose in the rows: an item with both f2 and a url shows
// the url on its card but is referenced as file:f2. A null item gives no card at all, while {} and
// 7 each give one with an empty url and no reference.
TEST(ResultReading, ItemsAndReferences) {
  struct Case {
    const char* result;
    std::vector<std::string> urls;  // card urls, in order
    std::vector<std::string> refs;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"data":[{"file_id":" f1 "},{"url":" https://x/a.png "}]})",
            {"file:f1", "https://x/a.png"},
            {"file:f1", "https://x/a.png"}},
           {R"({"data":[null,{}]})", {""}, {}},
           {R"({"data":[{"file_id":"f2","url":"https://x/b.png"}, 7]})",
            {"https://x/b.png", ""},
            {"file:f2"}},
           {R"({"data":[{"b64_json":"AAAA"}]})", {""}, {}},
           {"not json", {}, {}},
           {"[1,2]", {}, {}},
           {R"({"data":"x"})", {}, {}},
       }) {
    std::vector<std::string> urls;
    for (const auto& i : generationCardResults(c.result)) urls.push_back(i.url);
    EXPECT_EQ(urls, c.urls) << c.result;
    EXPECT_EQ(generationRefs(c.result), c.refs) << c.result;
  }
  EXPECT_EQ(generationResultEnvelope(R"({"video_url":"  https://v/1.mp4 "})").videoURL,
            "https://v/1.mp4");
}

// A gateway stand-in the test steers: it answers each call with `reply`, or waits on `gate`
// (released by the test or by the context's end) first.
struct FakeGateway {
  // Held by the forward call while it checks `hold` and copies `reply`. The timed wait lets go of
  // it, so several runs can be held at the same time.
  std::mutex mu;
  std::condition_variable cv;
  std::atomic<bool> hold{false};
  std::atomic<int> calls{0};
  // Runs inside forward at this moment, not a total: it falls again when a run leaves the wait.
  std::atomic<int> waiting{0};
  Result<std::string> reply = std::string(R"({"data":[]})");

  // The callback keeps a pointer to this object, so the gateway must outlive the runs that use it.
  // `archive` stays unset.
  GenerationOps ops() {
    GenerationOps o;
    o.forward = [this](const Ctx& ctx, const Generation&) -> Result<std::string> {
      ++calls;
      std::unique_lock lock(mu);
      // Counted before the wait so that waitForCalls can see a held run. The wait wakes every 5 ms
      // because nothing notifies `cv` when the context ends.
      ++waiting;
      while (hold && !ctx.done()) cv.wait_for(lock, std::chrono::milliseconds(5));
      --waiting;
      // A context that has ended wins over `reply`, so a run that is stopped or out of time sees
      // an error even when the reply is a success.
      if (ctx.done()) return Fail(ctx.err());
      return reply;
    };
    return o;
  }
  // Leaves `hold` off for later calls too; a test that wants to hold further runs must set it
  // again.
  void release() {
    std::lock_guard lock(mu);
    hold = false;
    cv.notify_all();
  }
  // Returns once n runs are in forward together. It needs `hold` set, since a run that is let
  // straight through may leave before the count is read, and it has no time limit of its own.
  void waitForCalls(int n) {
    while (waiting.load() < n) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

class GenerationsTest : public store::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A return or skip inside the base SetUp does not end this one, and the projects below need
    // the base's store.
    if (IsSkipped() || HasFatalFailure()) return;
    folders = std::make_unique<canvas::Store>(dir.path() / "canvas");
    projects = std::make_unique<projects::Projects>(*st, *folders, (dir.path() / "proj").string());
  }
  void TearDown() override {
    // The task group goes before the base tears down the store its runs write to.
    tasks.reset();
    StoreFixture::TearDown();
  }
  // Replaces the object of an earlier make(), so references to that one are dead and its runs
  // should have been drained first. The limit test therefore goes on through `gens` after its
  // second call.
  Generations& make(GenerationTimes times = {}) {
    gens = std::make_unique<Generations>(*st, *projects, *tasks, gateway.ops(), times);
    return *gens;
  }
  // Waits for every run of the group to end.
  void drain() {
    while (tasks->Running() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The `true` brings hidden cards in as well; the hidden-card test finds its deleted card through
  // this list.
  std::vector<GenerationCard> cards(const std::string& id) {
    auto c = st->ListGenerationCardsByGeneration(owner, id, true);
    EXPECT_TRUE(c) << c.error().message;
    return c ? *c : std::vector<GenerationCard>{};
  }
  // Falls back to an empty record, so a missing one shows as failed expectations and not as a read
  // of an empty result.
  Generation record(const std::string& id) {
    auto g = st->GetGeneration(owner, id);
    EXPECT_TRUE(g) << (g ? "" : g.error().message);
    return g ? *g : Generation{};
  }

  Ctx owner = as("u1");
  FakeGateway gateway;
  std::unique_ptr<canvas::Store> folders;
  std::unique_ptr<projects::Projects> projects;
  std::unique_ptr<TaskGroup> tasks = std::make_unique<TaskGroup>();
  std::unique_ptr<Generations> gens;
};

// Items go to cards by position. With four cards and two items, cards 0 and 1 succeed and cards 2
// and 3 fail with the too-few text, though the record itself still ends "success". With one card
// and three items, two cards are added at indexes 1 and 2.
TEST_P(GenerationsTest, CardSyncMatchesItemsToCards) {
  struct Case {
    const char* name;
    const char* n;
    Result<std::string> reply;
    std::vector<std::string> statuses;
    std::vector<std::string> urls;
    std::string error;  // of every failed card
  };
  std::vector<Case> cases{
      {"two images for four cards",
       "4",
       std::string(R"({"data":[{"url":"https://r/1"},{"file_id":"f2"}]})"),
       {"success", "success", "failed", "failed"},
       {"https://r/1", "file:f2", "", ""},
       std::string(kMsgTooFewImages)},
      {"three images for one card",
       "1",
       std::string(
           R"({"data":[{"url":"https://r/1"},{"url":"https://r/2"},{"url":"https://r/3"}]})"),
       {"success", "success", "success"},
       {"https://r/1", "https://r/2", "https://r/3"},
       ""},
      {"gateway failure",
       "3",
       Fail("生图请求过于频繁，请稍后重试"),
       {"failed", "failed", "failed"},
       {"", "", ""},
       "生图请求过于频繁，请稍后重试"},
  };
  auto& g = make();
  for (auto& c : cases) {
    // Set before the create call, which starts the run at once; the drain of the previous case
    // makes sure no run is still reading it.
    gateway.reply = c.reply;
    auto made = g.createGeneration(
        owner,
        {.type = "image", .model = "seedream-4.0", .params = std::string(R"({"n":)") + c.n + "}"});
    ASSERT_TRUE(made) << made.error().message;
    // The returned copy says "pending" even if the background run has already finished.
    EXPECT_EQ(made->status, "pending");
    drain();
    auto list = cards(made->id);
    std::vector<std::string> statuses, urls;
    for (size_t i = 0; i < list.size(); ++i) {
      // The list comes in index order without gaps, which also holds for cards added by the sync.
      EXPECT_EQ(list[i].index, static_cast<int64_t>(i)) << c.name;
      statuses.push_back(list[i].status);
      urls.push_back(list[i].url);
      if (list[i].status == "failed") {
        EXPECT_EQ(list[i].errorMsg, c.error) << c.name;
      }
    }
    EXPECT_EQ(statuses, c.statuses) << c.name;
    EXPECT_EQ(urls, c.urls) << c.name;
    Generation rec = record(made->id);
    EXPECT_EQ(rec.status, c.reply ? "success" : "failed") << c.name;
    EXPECT_EQ(rec.result, c.reply ? *c.reply : "") << c.name;
  }
}

// Types are matched exactly, so "Image" is refused, and an `n` given as the string "17" still
// counts as 17. Each refusal has to come before anything is stored or sent.
TEST_P(GenerationsTest, RefusesBadInputAndStoresNothing) {
  struct Case {
    CreateGenerationRequest req;
    std::string error;
  };
  auto& g = make();
  for (const auto& c : std::vector<Case>{
           {{.type = "Image", .model = "m"}, std::string(kMsgBadType)},
           {{.type = "image", .model = ""}, std::string(kMsgNoModel)},
           {{.type = "image", .model = "m", .projectID = "nope"}, "项目不存在"},
           {{.type = "image", .model = "m", .params = R"({"n":"17"})"},
            std::string(kMsgTooManyImages)},
       }) {
    auto r = g.createGeneration(owner, c.req);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message, c.error);
    EXPECT_TRUE(r.error().is(Code::Invalid));
  }
  // Checked here because the accepted requests further down fill the same lists.
  EXPECT_TRUE(st->ListGenerations(owner, "", "")->empty());
  EXPECT_TRUE(st->ListGenerationCards(owner, "", "")->empty());
  EXPECT_EQ(gateway.calls.load(), 0);

  // A model of blanks passes the route but not the synchronous form; 16 images are allowed.
  EXPECT_TRUE(g.createGeneration(owner, {.type = "video", .model = "  "}));
  EXPECT_EQ(g.GenerateSync(owner, "image", "  ", "", "").error().message, kMsgNoModel);
  EXPECT_EQ(g.GenerateSync(owner, "image", "m", "", R"({"n":17})").error().message,
            kMsgTooManyImages);
  auto sixteen =
      g.createGeneration(owner, {.type = "image", .model = "m", .params = R"({"n":16})"});
  ASSERT_TRUE(sixteen);
  drain();
  EXPECT_EQ(cards(sixteen->id).size(), 16u);
}

// The run happens inside the call, so the record can be read right after it without a drain.
TEST_P(GenerationsTest, GenerateSyncReturnsReferences) {
  auto& g = make();
  gateway.reply = std::string(R"({"data":[{"file_id":"f1"},{"url":"https://r/2"}]})");
  auto refs = g.GenerateSync(owner, "image", "seedream", "猫", R"( {"n":2,"a":1} )");
  ASSERT_TRUE(refs) << refs.error().message;
  EXPECT_EQ(*refs, (std::vector<std::string>{"file:f1", "https://r/2"}));
  auto all = st->ListGenerations(owner, "", "");
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ((*all)[0].params, R"({"a":1,"n":2})");
  EXPECT_EQ((*all)[0].status, "success");

  // The gateway answers, but null and {} carry neither a file id nor a url. With nothing to
  // return, the call is an error.
  gateway.reply = std::string(R"({"data":[null,{}]})");
  auto none = g.GenerateSync(owner, "video", "wan2.6-t2v", "", "");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message, kMsgNoRefs);

  gateway.reply = Fail("网关返回 500: boom");
  auto failed = g.GenerateSync(owner, "image", "m", "", "");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "网关返回 500: boom");
  auto list = st->ListGenerations(owner, "", "");
  // One record per call: the calls that returned an error left theirs as well.
  ASSERT_EQ(list->size(), 3u);
  for (const auto& rec : *list)
    if (rec.type == "image" && rec.status == "failed") {
      auto c = cards(rec.id);
      // Without params the count falls back to one card.
      ASSERT_EQ(c.size(), 1u);
      EXPECT_EQ(c[0].errorMsg, "网关返回 500: boom");
    }
}

// The order of the parts matters. The 50 ms limit applies only to the first, and the second make()
// restores the long default so that later runs wait until they are deleted or stopped. Stopping
// the group comes last, since later generations in it fail.
TEST_P(GenerationsTest, LimitStopAndDeletionEndRunsAsSaid) {
  // The limit ends a run with its own text.
  auto& g = make({.runLimit = std::chrono::milliseconds(50)});
  gateway.hold = true;
  auto late = g.createGeneration(owner, {.type = "image", .model = "m", .params = R"({"n":2})"});
  ASSERT_TRUE(late);
  // This ends although the gateway is still held: the limit ends the context, and that ends the
  // fake's wait.
  drain();
  EXPECT_EQ(record(late->id).status, "failed");
  EXPECT_EQ(record(late->id).errorMsg, kMsgRunTimeout);
  for (const auto& c : cards(late->id)) EXPECT_EQ(c.errorMsg, kMsgRunTimeout);

  // A run deleted while it waits writes nothing more and makes no cards.
  make();
  auto doomed = gens->createGeneration(owner, {.type = "image", .model = "m"});
  ASSERT_TRUE(doomed);
  // The deletion must hit a run that is already waiting on the gateway, not one that has yet to
  // start.
  gateway.waitForCalls(1);
  ASSERT_TRUE(gens->deleteGeneration(owner, doomed->id));
  // Two items for a generation with one card: a sync that missed the deletion would store cards
  // again, and the empty list below would show it.
  gateway.reply = std::string(R"({"data":[{"url":"https://r/1"},{"url":"https://r/2"}]})");
  gateway.release();
  drain();
  EXPECT_TRUE(st->GetGeneration(owner, doomed->id).error().is(Code::NotFound));
  EXPECT_TRUE(cards(doomed->id).empty());

  // Stopping the group stops every run, which stores itself failed before the wait ends, even
  // when the gateway would still answer with success.
  gateway.hold = true;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    auto r = gens->createGeneration(owner, {.type = "image", .model = "m"});
    ASSERT_TRUE(r);
    ids.push_back(r->id);
  }
  // All three runs must be inside the gateway before the stop, so that it interrupts calls under
  // way.
  gateway.waitForCalls(3);
  tasks->StopAndWait();
  for (const auto& id : ids) {
    EXPECT_EQ(record(id).status, "failed");
    EXPECT_EQ(record(id).errorMsg, kMsgServiceStopped);
    EXPECT_EQ(cards(id).at(0).status, "failed");
  }
  // Once stopping, a new generation ends failed at once.
  auto after = gens->createGeneration(owner, {.type = "image", .model = "m"});
  // Creating still succeeds; only the stored record tells of the failure, and no wait is needed to
  // read it.
  ASSERT_TRUE(after);
  EXPECT_EQ(record(after->id).errorMsg, kMsgServiceStopped);
}

// The rows are written straight to the store, with no run behind them, as a process that ended
// midway would leave them.
TEST_P(GenerationsTest, LeftoversOfAnEarlierProcessFail) {
  Generation pending{.id = "g-left", .type = "image", .model = "m", .status = "pending"};
  ASSERT_TRUE(st->CreateGeneration(owner, pending));
  Generation done{.id = "g-done", .type = "image", .model = "m", .status = "success"};
  ASSERT_TRUE(st->CreateGeneration(as("u2"), done));
  GenerationCard card{.id = "c1", .generationID = "g-left", .type = "image", .status = "pending"};
  ASSERT_TRUE(st->CreateGenerationCard(owner, card));
  // The context names no owner, and the sweep still reaches u1's record. The count is 1 although a
  // generation and a card both change, so it counts generations only.
  auto n = make().FailUnfinished(Ctx());
  ASSERT_TRUE(n) << n.error().message;
  EXPECT_EQ(*n, 1);
  EXPECT_EQ(record("g-left").status, "failed");
  EXPECT_EQ(record("g-left").errorMsg, kMsgServiceStopped);
  EXPECT_EQ(cards("g-left").at(0).errorMsg, kMsgServiceStopped);
  EXPECT_EQ(st->GetGeneration(as("u2"), "g-done")->status, "success");
}

// Hiding a card takes it out of the listing but not out of the sync, and deleting the generation
// removes hidden cards too.
TEST_P(GenerationsTest, HiddenCardsStayUpdatedAndGoWithTheirGeneration) {
  auto& g = make();
  gateway.hold = true;
  auto made = g.createGeneration(
      owner, {.type = "image", .model = "m", .params = R"({"n":2})", .topicID = "t1"});
  ASSERT_TRUE(made);
  gateway.waitForCalls(1);
  auto before = cards(made->id);
  ASSERT_EQ(before.size(), 2u);
  // Hidden while the run waits, so the sync that follows has to deal with a hidden card.
  ASSERT_TRUE(g.deleteGenerationCard(owner, before[0].id));
  ASSERT_TRUE(g.deleteGenerationCard(owner, "no-such-card"));
  gateway.reply = std::string(R"({"data":[{"file_id":"f1"},{"file_id":"f2"}]})");
  gateway.release();
  drain();
  EXPECT_EQ(cards(made->id)[0].status, "success") << "hidden, still synced";
  // The type is trimmed before it is compared. The one card listed has f2: the hidden card kept
  // its place and took f1, so the items did not shift.
  auto listed = g.listGenerationCards(owner, " image ", "t1");
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].url, "file:f2");
  ASSERT_TRUE((*listed)[0].generation);
  EXPECT_EQ((*listed)[0].generation->id, made->id);
  EXPECT_TRUE(g.listGenerationCards(owner, "", "other")->empty());
  EXPECT_EQ(g.listGenerationCards(owner, "video", "").error().message, kMsgBadCardType);
  ASSERT_TRUE(g.deleteGeneration(owner, made->id));
  EXPECT_TRUE(cards(made->id).empty());
  EXPECT_TRUE(g.deleteGeneration(owner, "no-such-generation"));
}

// Runs every TEST_P above once for each backend name.
INSTANTIATE_TEST_SUITE_P(Backends, GenerationsTest, ::testing::Values("sqlite", "mysql"),
                         store::testing::BackendName);

}  // namespace
}  // namespace loomhall::generation
