#include "generation/archive.h"

#include <gtest/gtest.h>

#include "generation/result.h"
#include "platform/secret.h"
#include "road_fixture_test.h"

namespace loomhall::generation {
namespace {

namespace fs = std::filesystem;

// Reads a stored file back in full. A failed open returns the message in angle brackets, so that
// the comparison in the calling test shows the reason.
std::string readStored(storage::Router& files, const Ctx& ctx, const std::string& key) {
  auto f = files.Open(ctx, key);
  if (!f) return "<" + f.error().message + ">";
  std::string out;
  auto r = (*f)->reader();
  std::string buf(1 << 16, '\0');
  // The loop ends on a failed read as well as on the zero-length read that marks the end.
  while (auto n = r(buf.data(), buf.size())) {
    if (*n == 0) break;
    out.append(buf.data(), *n);
  }
  return out;
}

class ArchiveTest : public testing::RoadFixture {
 protected:
  // Without params an image result is cut to one entry, so a test with several images has to pass
  // a matching "n".
  content::Generation generation(const std::string& type, const std::string& prompt,
                                 const std::string& result, const std::string& params = "") {
    content::Generation g;
    g.id = NewID();
    g.type = type;
    g.prompt = prompt;
    g.result = result;
    g.params = params;
    return g;
  }
  std::string file(const std::string& pathAndQuery) const {
    return standin->filesBase() + pathAndQuery;
  }
  // The library file that a rewritten item points at.
  content::File stored(const Json& item) {
    auto f = st->GetFile(user(), item["file_id"].get<std::string>());
    EXPECT_TRUE(f) << item.dump();
    // EXPECT_TRUE does not stop the test, so a failed lookup returns an empty File instead of
    // dereferencing nothing.
    return f ? *f : content::File{};
  }
  size_t chatCalls() { return standin->requests(gateway("/chat/completions")).size(); }
  const MediaGateway& gw() const { return road->gateway(); }
  // No temporary of a write is left in the storage.
  void expectNoTemporaries() {
    // Walks the whole storage root, because temporaries may lie in any folder beneath it.
    for (const auto& e : fs::recursive_directory_iterator(filesRoot)) {
      EXPECT_EQ(e.path().filename().string().find(".upload-"), std::string::npos) << e.path();
    }
  }
};

// Runs the whole path, from a forwarded request to three stored files, then archives the same
// answer a second time.
TEST_P(ArchiveTest, AGenerationOfThreeIsArchivedNamedAndDeduplicated) {
  const std::string prompt = "海边日落的灯塔";
  auto result = road->forwardGeneration(user(), "image", "qwen-image", prompt, R"({"n":3})");
  ASSERT_TRUE(result) << result.error().message;
  auto g = generation("image", prompt, *result, R"({"n":3})");
  // Archiving overwrites g.result, and the original answer is needed later for the upstream
  // addresses and for the second run.
  const std::string gatewayResult = g.result;
  road->archiveGenerationMedia(user(), g);

  Json out = *ParseJSON(g.result);
  ASSERT_EQ(out["data"].size(), 3u);
  auto items = generationDataItems(gatewayResult);
  std::set<std::string> ids;
  for (size_t i = 0; i < 3; ++i) {
    const Json& it = out["data"][i];
    ASSERT_TRUE(it.contains("file_id")) << it.dump();
    EXPECT_EQ(it["url"], "file:" + it["file_id"].get<std::string>());
    content::File f = stored(it);
    ids.insert(f.id);
    // The chat answer names the files; the number follows the entry's place.
    EXPECT_EQ(f.name, "海边日落的灯塔-0" + std::to_string(i + 1) + ".png");
    EXPECT_EQ(f.source, "生成图片");
    EXPECT_EQ(f.title, prompt);
    EXPECT_EQ(f.mime, "image/png");
    EXPECT_EQ(f.chunkStatus, "unsupported");
    EXPECT_EQ(f.vectorStatus, "empty");
    // Cutting the host's base off the address leaves the path by which hostBytes finds the
    // expected content.
    std::string hostPath = items[i].url.substr(standin->filesBase().size());
    std::string bytes = hostBytes(hostPath);
    EXPECT_EQ(readStored(*files, user(), f.path), bytes);
    EXPECT_EQ(f.size, static_cast<int64_t>(bytes.size()));
    EXPECT_EQ(f.sha256, Sha256Hex(bytes));
  }
  // Three different ids show that the entries did not collapse into one file.
  EXPECT_EQ(ids.size(), 3u);
  // One chat call served all three names.
  EXPECT_EQ(chatCalls(), 1u);

  // The same bytes again give the same files, nothing new.
  auto again = generation("image", prompt, gatewayResult, R"({"n":3})");
  road->archiveGenerationMedia(user(), again);
  Json second = *ParseJSON(again.result);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(second["data"][i]["file_id"], out["data"][i]["file_id"]);
  auto all = st->ListFiles(user(), "", "");
  ASSERT_TRUE(all) << all.error().message;
  // Still three after the second run, so the repeated bytes added no library entries.
  EXPECT_EQ(all->size(), 3u);
  expectNoTemporaries();

  // The result host never saw the token or the app code.
  for (const auto& s : standin->fileRequests()) {
    EXPECT_FALSE(s["headers"].contains("Authorization")) << s.dump();
    EXPECT_EQ(s["query"].get<std::string>().find("code"), std::string::npos) << s.dump();
  }
  EXPECT_TRUE(filesHolding(testing::kDemoToken).empty());
}

// Checks where the base name comes from, and that the chat is asked only when there is both a
// token and a prompt.
TEST_P(ArchiveTest, TheNameComesFromTheChatAnswerOrTheFallback) {
  // An empty token makes requestSummarizer return null, so chats is 0. The 3D case has a token but
  // a blank prompt, which also skips the call. "a red car" is sent to the chat and still ends in
  // the fallback.
  struct Case {
    std::string name, type, prompt, token;
    std::string file;
    size_t chats;
  } cases[] = {
      // The stand-in answers behind a think block and with a label and an extension here.
      {"think block", "image", "思考一下星空", testing::kDemoToken, "思考一下星空.png", 1},
      {"no token, no chat", "image", "山间小屋", "", "山间小屋.png", 0},
      {"Latin prompt falls back by type", "image", "a red car", testing::kDemoToken, "生成图片.png",
       1},
      {"video fallback", "video", "blue sky", "", "生成视频.mp4", 0},
      {"3D served as octet-stream", "model3d", "", testing::kDemoToken, "生成3D模型.glb", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the recorded requests, so chatCalls counts this case alone.
    standin->reset();
    // The octet-stream type is not in the extension table, so ".glb" has to come from the defaults
    // of model3d.
    std::string type = c.type == "model3d" ? "application/octet-stream" : "";
    // The counter gives these cases different paths. Bytes equal to those of an earlier file would
    // return that file under its old name.
    std::string url = file("/files/case" + std::to_string(++n) + ".bin?size=64" +
                           (type.empty() ? "" : "&type=" + type));
    if (c.type == "video") url = file("/files/clip.mp4?type=video/mp4");
    auto g = generation(c.type, c.prompt, DumpJSON(Json{{"data", {{{"url", url}}}}}));
    road->archiveGenerationMedia(user(c.token), g);
    Json out = *ParseJSON(g.result);
    ASSERT_TRUE(out["data"][0].contains("file_id")) << g.result;
    EXPECT_EQ(stored(out["data"][0]).name, c.file);
    EXPECT_EQ(chatCalls(), c.chats);
  }
}

// A video_url missing from the items becomes the first entry, which makes two entries and so
// numbered names. The blank prompt gives the fallback name for videos.
TEST_P(ArchiveTest, AVideoURLOutsideTheItemsComesFirst) {
  // The spaces around the address have to be trimmed by the result reader, or the entry would not
  // start with "http" and could not be fetched.
  Json result = {{"video_url", " " + file("/files/v1.mp4?type=video/mp4") + " "},
                 {"data", {{{"url", file("/files/v2.mp4?type=video/mp4")}}}},
                 {"metadata", {{"k", 1}}}};
  auto g = generation("video", "", DumpJSON(result));
  road->archiveGenerationMedia(user(), g);
  Json out = *ParseJSON(g.result);
  ASSERT_EQ(out["data"].size(), 2u);
  EXPECT_EQ(stored(out["data"][0]).name, "生成视频-01.mp4");
  EXPECT_EQ(stored(out["data"][1]).name, "生成视频-02.mp4");
  EXPECT_EQ(stored(out["data"][0]).source, "生成视频");
  EXPECT_EQ(out["video_url"], out["data"][0]["url"]);
  // The result is rebuilt rather than patched, so unrelated fields disappear.
  EXPECT_FALSE(out.contains("metadata"));
}

// Mixes failing and working entries. Of four, the first fails and keeps its address, the second
// has broken inline data and no address and so drops out, and the last two are stored: three
// remain.
TEST_P(ArchiveTest, ItemsThatCannotBeArchivedKeepTheirAddress) {
  // Scripts three failures, as many as the fetch makes attempts; the last check counts them.
  standin->scriptFiles("GET", "/files/gone.png", {{"status", 404}, {"times", 3}});
  const std::string good = platform::Base64Encode("inline image bytes");
  Json result = {{"data",
                  {{{"url", file("/files/gone.png")}},
                   {{"b64_json", "%%%not base64"}},
                   {{"b64_json", good}},
                   {{"url", file("/files/photo.jpg?type=image/jpeg%3B%20charset%3Dbinary")}}}}};
  // "n" is 4 so that no entry is cut. The slash in the prompt has to appear as "_" in the names.
  auto g = generation("image", "猫和狗/在草地上", DumpJSON(result), R"({"n":4})");
  // Without a token the name comes straight from the prompt.
  road->archiveGenerationMedia(user(""), g);
  Json out = *ParseJSON(g.result);
  ASSERT_EQ(out["data"].size(), 3u) << g.result;
  // Equality with the whole object also shows that no file_id was added.
  EXPECT_EQ(out["data"][0], Json({{"url", file("/files/gone.png")}}));
  content::File inlined = stored(out["data"][1]);
  // The numbers are places in the original list, hence 03 and 04 although the stored items are
  // second and third in the new data.
  EXPECT_EQ(inlined.name, "猫和狗_在草地上-03.png");
  EXPECT_EQ(readStored(*files, user(), inlined.path), "inline image bytes");
  content::File photo = stored(out["data"][2]);
  EXPECT_EQ(photo.name, "猫和狗_在草地上-04.jpg");
  // The stored type keeps its parameter, while the ".jpg" above was chosen from the part before
  // the semicolon.
  EXPECT_EQ(photo.mime, "image/jpeg; charset=binary");
  EXPECT_EQ(standin->fileRequests("/files/gone.png").size(), 3u);
}

// Compares the result as a string, so even writing the same JSON out again with other spacing
// would fail.
TEST_P(ArchiveTest, NothingToArchiveLeavesTheResult) {
  const std::string results[] = {
      "",
      "not json",
      R"({"data":[]})",
      R"({"data":[{"url":"file:abc"},{"url":"ftp://x/y"}]})",
  };
  for (const auto& r : results) {
    // With "n" at 2 the pair of references is not cut, which would by itself cause a rewrite.
    auto g = generation("image", "猫", r, R"({"n":2})");
    road->archiveGenerationMedia(user(), g);
    EXPECT_EQ(g.result, r);
  }
  // Here there is something to archive, but the only entry fails in all its attempts, so the
  // result must stay as it was too.
  standin->scriptFiles("GET", "/files/gone.png", {{"status", 500}, {"times", 3}});
  const std::string failing = DumpJSON(Json{{"data", {{{"url", file("/files/gone.png")}}}}});
  auto g = generation("image", "猫", failing);
  road->archiveGenerationMedia(user(), g);
  EXPECT_EQ(g.result, failing);
}

// Covers the cut to the asked number for several forms of params, for references without a
// download, and for a stopped run.
TEST_P(ArchiveTest, OnlyTheAskedNumberOfImagesIsKeptAndAStopStoresNoMore) {
  // Each answer lists 10,000 files of its own.
  auto answerOf = [&](const std::string& prefix) {
    Json many = Json::array();
    for (int i = 0; i < 10000; ++i)
      many.push_back({{"url", file("/files/" + prefix + std::to_string(i))}});
    return DumpJSON(Json{{"data", many}});
  };
  // A number in quotes counts like a plain one, while missing or unreadable params mean one image.
  struct Case {
    std::string params;
    size_t kept;
  } cases[] = {{"", 1}, {R"({"n":1})", 1}, {R"({"n":"2"})", 2}, {"not json", 1}};
  // Running total over the cases, which also supplies a different prefix each time: 0, 1, 2, 4,
  // and 5 at the end. In this test the name hides the fixture's stored() helper.
  size_t stored = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.params);
    auto g = generation("image", "猫", answerOf("c" + std::to_string(stored) + "-"), c.params);
    road->archiveGenerationMedia(user(), g);
    Json out = *ParseJSON(g.result);
    ASSERT_EQ(out["data"].size(), c.kept);
    for (const auto& it : out["data"]) EXPECT_TRUE(it.contains("file_id")) << it.dump();
    stored += c.kept;
    // One request for each kept image, so the cut must happen before the downloads.
    EXPECT_EQ(standin->fileRequests().size(), stored) << "the rest is never fetched";
    EXPECT_EQ(st->ListFiles(user(), "", "")->size(), stored);
  }
  // References that need no archiving are cut to the asked number too.
  auto refs = generation("image", "猫", R"({"data":[{"url":"file:a"},{"url":"file:b"}]})");
  // Without params one reference remains. It has no web address, so nothing is fetched, yet the
  // cut alone causes the rewrite.
  road->archiveGenerationMedia(user(), refs);
  EXPECT_EQ(*ParseJSON(refs.result), (Json{{"data", {{{"url", "file:a"}}}}}));

  // A stopped run fetches and stores nothing; the items keep their addresses.
  std::stop_source stop;
  // Requested before the call, so the run is already stopped when archiving begins.
  stop.request_stop();
  auto g = generation("image", "猫", answerOf("stopped-"), R"({"n":3})");
  road->archiveGenerationMedia(user().withStop(stop.get_token()), g);
  EXPECT_EQ(standin->fileRequests().size(), stored);
  EXPECT_EQ(st->ListFiles(user(), "", "")->size(), stored);
  // The cut applies to a stopped run as well: 10,000 entries become three.
  EXPECT_EQ(ParseJSON(g.result)->at("data").size(), 3u);
}

// Puts a file with the same bytes into the library first, then checks that archiving returns that
// file and does not add a second one.
TEST_P(ArchiveTest, AnExistingFileWithTheBytesGetsTheLabel) {
  std::string bytes = hostBytes("/files/same.png");
  auto pending = library->CreatePendingFile(user(), "old", "mine.png");
  ASSERT_TRUE(pending);
  ASSERT_TRUE((*pending)->write(bytes));
  content::File draft;
  draft.id = "old";
  draft.name = "mine.png";
  auto kept = library->KeepPendingFile(user(), std::move(*pending), draft);
  ASSERT_TRUE(kept) << kept.error().message;
  // The source has to be empty beforehand, or the later check could not show that archiving set
  // it.
  ASSERT_TRUE(kept->source.empty());

  auto g =
      generation("image", "一只猫", DumpJSON(Json{{"data", {{{"url", file("/files/same.png")}}}}}));
  road->archiveGenerationMedia(user(), g);
  Json out = *ParseJSON(g.result);
  // The id of the earlier file, not the new one that archiving made for its draft.
  EXPECT_EQ(out["data"][0]["file_id"], "old");
  content::File f = stored(out["data"][0]);
  EXPECT_EQ(f.source, "生成图片");
  EXPECT_EQ(f.title, "一只猫");
  // Source and title were filled in, but the existing name is kept.
  EXPECT_EQ(f.name, "mine.png");
  expectNoTemporaries();
}

// With a limit of 10,000 bytes the file of 50,000 is refused and the one of 100 is stored, so one
// oversized entry does not stop the next.
TEST_P(ArchiveTest, AFileOverTheLimitKeepsItsAddress) {
  limits.maxResultFile = 10'000;
  // The limits are handed over in the constructor, so the road is built again after the change.
  road = std::make_unique<Road>(*st, *files, *library, *home, testing::ShortTimings(), limits);
  const std::string big = file("/files/huge.png?size=50000");
  auto g = generation(
      "image", "",
      DumpJSON(Json{{"data", {{{"url", big}}, {{"url", file("/files/ok.png?size=100")}}}}}),
      R"({"n":2})");
  road->archiveGenerationMedia(user(), g);
  Json out = *ParseJSON(g.result);
  ASSERT_EQ(out["data"].size(), 2u);
  EXPECT_EQ(out["data"][0], Json({{"url", big}}));
  EXPECT_TRUE(out["data"][1].contains("file_id"));
  // Refused at once, not downloaded three times.
  EXPECT_EQ(standin->fileRequests("/files/huge.png").size(), 1u);
  expectNoTemporaries();
}

// Uses the fixture's own limit and a declared size one byte above it: 2,147,483,649 against
// 2,147,483,648.
TEST_P(ArchiveTest, AFileDeclaredOverTheLimitIsNotFetched) {
  // The host declares more than 2 GiB and never sends it: refused at its headers, once.
  ASSERT_EQ(gw().limits().maxResultFile, int64_t{2} << 30);
  const std::string big = file("/files/huge.mp4?declare=" + std::to_string((int64_t{2} << 30) + 1));
  const std::string result = DumpJSON(Json{{"data", {{{"url", big}}}}});
  auto g = generation("video", "", result);
  road->archiveGenerationMedia(user(), g);
  // The only entry failed, so the result is not rewritten.
  EXPECT_EQ(g.result, result);
  EXPECT_EQ(standin->fileRequests("/files/huge.mp4").size(), 1u);
  expectNoTemporaries();
}

// The project is taken from the context rather than from the generation, and decides both
// projectID and the storage path.
TEST_P(ArchiveTest, FilesOfAProjectGoToItsFolder) {
  auto p = projects->Create(user(), "single", "海报", "", 0);
  ASSERT_TRUE(p) << p.error().message;
  Ctx inProject = user().withProject(p->id);
  auto g = generation("image", "", DumpJSON(Json{{"data", {{{"url", file("/files/p.png")}}}}}));
  road->archiveGenerationMedia(inProject, g);
  Json out = *ParseJSON(g.result);
  // Looked up with the project's context, unlike stored(), which uses the plain user.
  auto f = st->GetFile(inProject, out["data"][0]["file_id"].get<std::string>());
  ASSERT_TRUE(f);
  EXPECT_EQ(f->projectID, p->id);
  EXPECT_TRUE(f->path.starts_with("project:" + p->id + "/")) << f->path;
  EXPECT_EQ(readStored(*files, inProject, f->path), hostBytes("/files/p.png"));
}

// Puts each kind of chat failure through the summarizer directly, then through a whole archiving
// run that must still store the file under the prompt's name.
TEST_P(ArchiveTest, TheSummarizersFailuresGiveTheFallback) {
  auto summarizer = road->requestSummarizer(user());
  ASSERT_NE(summarizer, nullptr);
  EXPECT_EQ(road->requestSummarizer(user("")), nullptr);
  // Only the slow case has a short limit, and its reply is held far longer than that; the
  // others must not meet a limit on a busy machine.
  const auto shortLimit = std::chrono::milliseconds(200);
  // An empty error means the call succeeds, even with an empty answer. The case with a think block
  // only is such a success: nothing is left after stripping, and the file name falls back later.
  struct Case {
    std::string name;
    Json script;
    std::string answer;  // "" when an error is expected
    std::string error;
    bool slow = false;
  } cases[] = {
      {"a think block only",
       {{"status", 200}, {"body", R"({"choices":[{"message":{"content":"<think>x</think>"}}]})"}},
       "",
       ""},
      {"no choice", {{"status", 200}, {"body", R"({"choices":[]})"}}, "", "对话网关响应异常"},
      {"not JSON", {{"status", 200}, {"body", "hello"}}, "", "对话网关响应异常"},
      {"refused", {{"status", 401}, {"body", "{}"}}, "", "对话网关返回 401"},
      {"too slow", {{"delay_ms", 5000}}, "", "context deadline exceeded", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the slow case the reply is held for 5000 ms against a limit of 200 ms, which leaves a
    // wide margin for the timeout.
    const auto limit = c.slow ? shortLimit : testkit::Patience();
    standin->reset();
    standin->script("POST", gateway("/chat/completions"), c.script);
    auto r = summarizer->Generate(user().withTimeout(limit), "s", "u");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().message;
      EXPECT_EQ(*r, c.answer);
    } else {
      ASSERT_FALSE(r);
      // A transport error names the call before its cause.
      EXPECT_TRUE(r.error().message.ends_with(c.error)) << r.error().message;
    }
    // Whatever went wrong, the file is named after the prompt.
    standin->script("POST", gateway("/chat/completions"), c.script);
    auto g =
        generation("image", "雪山", DumpJSON(Json{{"data", {{{"url", file("/files/s.png")}}}}}));
    Timings t = testing::ShortTimings();
    // The naming limit is set through the timings, so the slow chat runs out of time while the
    // file download keeps the caller's context and succeeds.
    t.namingLimit = limit;
    Road quick(*st, *files, *library, *home, t, limits);
    quick.archiveGenerationMedia(user(), g);
    // The prompt 雪山 is Han text and passes the sanitizer unchanged, so the fallback is the prompt
    // and not the fixed word for images.
    EXPECT_EQ(stored(ParseJSON(g.result)->at("data")[0]).name, "雪山.png");
  }
  // The chat call carries the token and the app code, but no language.
  Json seen = standin->requests(gateway("/chat/completions"));
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen[0]["headers"]["Authorization"], std::string("Bearer ") + testing::kDemoToken);
  EXPECT_EQ(seen[0]["query"], "code=canvas");
  EXPECT_FALSE(seen[0]["headers"].contains("Accept-Language"));
  // The naming call is not a gateway attempt of the call log.
  for (const auto& rec : callLog())
    EXPECT_EQ(rec["url"].get<std::string>().find("chat"), std::string::npos);
  // The list is read under its mutex.
  std::lock_guard lock(refusedMu);
  EXPECT_TRUE(refused.empty());
}

// Each TEST_P above runs once for each of these values.
INSTANTIATE_TEST_SUITE_P(Backends, ArchiveTest, ::testing::Values("sqlite", "mysql"),
                         store::testing::BackendName);

// Pairs of input and expected name. An empty expectation means that no usable Chinese name remains
// and the caller must fall back.
TEST(ArchiveNames, Sanitising) {
  // Twenty characters of three bytes are cut to sixteen, so 60 bytes become 48; a limit in bytes
  // would give another result.
  std::string twenty;
  for (int i = 0; i < 20; ++i) twenty += "山";
  std::string sixteen;
  for (int i = 0; i < 16; ++i) sixteen += "山";
  // In the first pair only the first line counts. Its leading "<" is dropped, ">" becomes "_",
  // "</" becomes a single "_", and the "_" of the last ">" is trimmed off, which leaves
  // think_嗯_think.
  const std::pair<std::string, std::string> cases[] = {
      // Think blocks are the summarizer's to remove.
      {"<think>嗯</think>\n文件名：海边日落.png", "think_嗯_think"},
      {"文件名：海边日落.png", "海边日落"},
      {"\n\n  **“标题: 秋日 落叶”**  \nsecond line", "秋日 落叶"},
      {"`![星空](http://x/y.png)`", "星空"},
      {"[城市夜景.JPEG](u)", "城市夜景"},
      {"猫/狗", "猫_狗"},
      {"/:*猫?\"<>狗|", "猫_狗"},
      {"猫\x01\x7f狗", "猫狗"},
      {"..__猫__..", "猫"},
      {"a red car", ""},
      {"", ""},
      {"  \r\n ", ""},
      {twenty, sixteen},
      {"dir.png/名字", "dir.png_名字"},
      {"名字.txt", "名字.txt"},
      {"　全角空格　", "全角空格"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(sanitizeGeneratedMediaBaseName(in), want) << in;
  // With the think block removed first, the labelled line becomes the first one, and the label and
  // ".png" come off as usual.
  EXPECT_EQ(sanitizeGeneratedMediaBaseName(stripThink("<think>嗯</think>\n文件名：海边日落.png")),
            "海边日落");
}

// The helpers on their own, including input that is not quite a link or not quite a block.
TEST(ArchiveNames, ThinkBlocksAndLinks) {
  EXPECT_EQ(stripThink(" <think>a</think> 名字 <think>b</think>尾 "), "名字 尾");
  EXPECT_EQ(stripThink("前<think>never closed"), "前");
  EXPECT_EQ(stripThink("  plain  "), "plain");
  EXPECT_EQ(unwrapGeneratedMediaMarkdownLink("[ 文本 ](x)"), "文本");
  // Without the closing parenthesis, or in the next check without the opening bracket, the text
  // comes back unchanged.
  EXPECT_EQ(unwrapGeneratedMediaMarkdownLink("[文本](x"), "[文本](x");
  EXPECT_EQ(unwrapGeneratedMediaMarkdownLink("文本](x)"), "文本](x)");
  EXPECT_TRUE(isHan(U'中'));
  // The first code point of a range above U+FFFF, which a 16-bit comparison would miss. The
  // hiragana below lies outside the ranges.
  EXPECT_TRUE(isHan(0x20000));
  EXPECT_FALSE(isHan(U'あ'));
  EXPECT_FALSE(isHan(U'a'));
}

// Numbers appear only with a count above one. Types are compared without their case, parameters
// and surrounding spaces.
TEST(ArchiveNames, FileNamesAndExtensions) {
  EXPECT_EQ(generatedMediaFilename("猫", 0, 1, "image/png", "png"), "猫.png");
  EXPECT_EQ(generatedMediaFilename("猫", 1, 3, "image/webp", "png"), "猫-02.webp");
  // Index 11 already gives two digits, so no zero is added; the empty type leaves the choice to
  // the default extension.
  EXPECT_EQ(generatedMediaFilename("猫", 11, 12, "", "png"), "猫-12.png");
  // Type, default and expected extension. " .GLB " shows that the default is trimmed, loses its
  // dot and is lower-cased before use.
  const std::tuple<std::string, std::string, std::string> exts[] = {
      {"image/jpeg; charset=binary", "png", "jpg"},
      {" VIDEO/QuickTime ", "mp4", "mov"},
      {"video/x-matroska", "mp4", "mkv"},
      {"application/octet-stream", "glb", "glb"},
      {"text/plain", " .GLB ", "glb"},
      {"text/plain", "", "bin"},
  };
  for (const auto& [type, def, want] : exts)
    EXPECT_EQ(generatedMediaExtension(type, def), want) << type;
  // The two leading spaces go before the cut, so 40 letters remain and not 38.
  EXPECT_EQ(generationTitle("  " + std::string(45, 'a') + " "), std::string(40, 'a'));
}

// Checks how loosely shaped results are read: which elements of "data" become items, and which
// values pass as integers.
TEST(ResultReading, EnvelopeItemsAndIntegers) {
  auto env = generationResultEnvelope(
      R"({"video_url":"  v  ","data":[null,"",{"file_id":" f1 "},{"url":" https://x "},7,{"b64_json":"QQ=="}]})");
  EXPECT_EQ(env.videoURL, "v");
  // Six elements give four items. null and the empty string are skipped, while the 7 stays as an
  // item without an address.
  ASSERT_EQ(env.items.size(), 4u);
  // An element with only a file_id gets a "file:" address built from the trimmed id.
  EXPECT_EQ(env.items[0].url, "file:f1");
  EXPECT_EQ(env.items[0].fileID, "f1");
  EXPECT_EQ(env.items[1].url, "https://x");
  EXPECT_EQ(env.items[2].url, "");
  EXPECT_EQ(env.items[3].b64JSON, "QQ==");
  // An array at the top, an object in place of the "data" array and empty text all give no items
  // rather than an error.
  EXPECT_TRUE(generationDataItems("[1]").empty());
  EXPECT_TRUE(generationDataItems(R"({"data":{"url":"x"}})").empty());
  EXPECT_TRUE(generationDataItems("").empty());

  // An empty optional means "not an integer". Text may have spaces around it and one sign, and 2.0
  // passes because it is whole; fractions, exponents, double signs and booleans do not.
  const std::pair<Json, std::optional<int64_t>> ints[] = {
      {Json("3"), 3},    {Json(" -2 "), -2}, {Json("+4"), 4},     {Json(2.0), 2},
      {Json(2.5), {}},   {Json(true), {}},   {Json(nullptr), {}}, {Json("2.5"), {}},
      {Json("+-1"), {}}, {Json("1e2"), {}},  {Json::array(), {}}, {Json(7u), 7},
  };
  for (const auto& [v, want] : ints) EXPECT_EQ(intValue(v), want) << v.dump();
}

}  // namespace
}  // namespace loomhall::generation
