#include "cloud/cloud.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "base/strings.h"
#include "content/session_ctx.h"
#include "store/store_fixture.h"
#include "testkit/library_stack.h"
#include "testkit/standin.h"

namespace loomhall::cloud {
namespace {

// Used both in the session's homeToken and in the helpers' own bearer headers, so seeded files and
// the drive under test belong to the same account. It is also the value expected in `dropped`.
constexpr const char* kToken = "demo-token-10001";
constexpr const char* kOwner = "u-10001";

class CloudTest : public store::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    // A skip or a fatal failure in the base SetUp returns only from that function. Without this
    // check the lines below would go on to use a store that may not have been set up.
    if (IsSkipped() || HasFatalFailure()) return;
    standin = &testkit::Standin::Shared();
    standin->reset();
    // Library files go below the test's own folder, which is the tree storedFiles() counts.
    stack = std::make_unique<testkit::LibraryStack>(*st, dir.path());
    ASSERT_TRUE(stack->library);
    files = stack->files.get();
    library = stack->library.get();
    home = std::make_unique<home::Client>(standin->base(), "canvas");
    // The quota callback only notes the token, so a test can tell both that the cached quota was
    // dropped and how many times.
    drive = std::make_unique<Cloud>(*st, *files, *library, *stack->projects, *home,
                                    [this](const std::string& t) { dropped.push_back(t); });
  }

  // A context outside any project; tests add withProject() where the scope matters. Passing ""
  // keeps the local session but leaves it without an account token, which is the signed-out case.
  Ctx user(const std::string& token = kToken) const {
    content::Session s;
    s.token = "local-" + std::string(kOwner);
    s.homeToken = token;
    s.userID = kOwner;
    return content::withSession(as(kOwner), s);
  }

  // Stores a file the way the library does, pending first and then kept, under an id the test
  // chooses. Its cloud id stays empty, so the drive knows nothing of it yet.
  content::File save(const std::string& id, const std::string& bytes) {
    auto pending = library->CreatePendingFile(user(), id, id + ".bin");
    EXPECT_TRUE(pending);
    EXPECT_TRUE((*pending)->write(bytes));
    content::File draft;
    draft.id = id;
    draft.name = id + ".bin";
    auto kept = library->KeepPendingFile(user(), std::move(*pending), draft);
    EXPECT_TRUE(kept) << kept.error().message;
    return kept ? *kept : content::File{};
  }

  // Reads the row again instead of trusting a File in memory, because uploadFileToCloud also sets
  // `f.cloudID`. A failed lookup returns "" but fails the test as well, so a comparison with ""
  // cannot hide it.
  std::string storedCloudID(const std::string& id) {
    auto f = st->GetFile(user(), id);
    EXPECT_TRUE(f);
    return f ? f->cloudID : "";
  }

  // Scripts the answer to an upload request. `reused` is false, so the client has to transfer the
  // bytes using `upload`, and the fixed id cf-x lets a test look for the matching complete
  // request. A null `upload` is an answer without an address.
  void ticket(const Json& upload) {
    standin->script(
        "POST", "/api/v1/storage/files/upload-url",
        Json{{"envelope",
              {{"code", 0},
               {"msg", "ok"},
               {"data", {{"file", {{"id", "cf-x"}}}, {"reused", false}, {"upload", upload}}}}}});
  }

  // A complete cloud file of the signed-in account holding `content`: its record.
  Json seed(const std::string& name, const std::string& content) {
    auto r = testkit::HttpClient(standin->base())
                 ->Post("/_seed/drive/files", {{"Authorization", std::string("Bearer ") + kToken}},
                        DumpJSON(Json{{"name", name}, {"content", content}}), "application/json");
    EXPECT_TRUE(r && r->status == 200) << (r ? r->body : "no reply");
    return r ? ParseJSON(r->body).value_or(Json::object())["data"] : Json::object();
  }

  content::Project project(const std::string& title) {
    auto p = stack->projects->Create(user(), "single", title, "", 0);
    EXPECT_TRUE(p) << p.error().message;
    return p ? *p : content::Project{};
  }

  // Regular files anywhere below the test's folder (storage, projects), database aside.
  size_t storedFiles() {
    // Imports must leave this count unchanged when they fail or reuse a file. The name test is a
    // prefix, so side files of the database such as canvas.db-wal, which come and go by
    // themselves, are left out too.
    size_t n = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (e.is_regular_file() && !e.path().filename().string().starts_with("canvas.db")) ++n;
    }
    return n;
  }

  // Transfers in the download direction only: an upload is recorded as a PUT in the same list and
  // does not count.
  size_t downloads() {
    size_t n = 0;
    for (const auto& r : standin->fileRequests()) n += r["method"] == "GET" ? 1 : 0;
    return n;
  }

  testkit::Standin* standin = nullptr;
  // `drive` keeps references to the store, the client and the parts of `stack`. Members are
  // destroyed in reverse order, so `stack` and `home` have to stay declared before it.
  std::unique_ptr<testkit::LibraryStack> stack;
  storage::Router* files = nullptr;
  library::Library* library = nullptr;
  std::unique_ptr<home::Client> home;
  std::unique_ptr<Cloud> drive;
  std::vector<std::string> dropped;
};

TEST_P(CloudTest, AnUploadCarriesOnlyTheTicketsHeadersAndIsRecordedAfterCompletion) {
  // Fresh bytes: the stand-in's drive outlives a test.
  const std::string bytes = std::string(100000, 'q') + RandomHex(8);
  content::File f = save("a1", bytes);
  auto id = drive->uploadFileToCloud(user(), f);
  ASSERT_TRUE(id) << id.error().message;
  EXPECT_EQ(f.cloudID, *id);
  EXPECT_EQ(storedCloudID("a1"), *id);
  EXPECT_EQ(dropped, std::vector<std::string>{kToken});
  auto sent = standin->fileRequests();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0]["method"], "PUT");
  EXPECT_EQ(sent[0]["size"], bytes.size());
  // The account token would show up as an Authorization header and the app code as a `code=`
  // parameter; the transfer may carry neither, only the headers its ticket names.
  EXPECT_FALSE(sent[0]["headers"].contains("Authorization"));
  EXPECT_TRUE(sent[0]["headers"].contains("X-Transfer-Signature"));
  EXPECT_EQ(sent[0]["query"].get<std::string>().find("code="), std::string::npos);
  EXPECT_EQ(standin->requests("/api/v1/storage/files/" + *id + "/complete").size(), 1u);

  // Known cloud id: nothing happens. Content the drive holds is reused, with no transfer.
  ASSERT_TRUE(drive->uploadFileToCloud(user(), f));
  // The id is cleared in the row and in `f` alike, so neither copy can answer the call and the
  // drive has to be asked again.
  ASSERT_TRUE(st->SetFileCloudID(user(), "a1", ""));
  f.cloudID.clear();
  auto again = drive->uploadFileToCloud(user(), f);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(standin->fileRequests().size(), 1u);
  // One request from the first upload, none from the call with a known id, one from this last
  // call: two in all, with a single transfer between them.
  EXPECT_EQ(standin->requests("/api/v1/storage/files/upload-url").size(), 2u);

  // What went up comes back down whole.
  content::Project p = project("上传");
  // The new project holds no copy, and a1 lies outside it, so the import cannot reuse a1 and
  // really has to download.
  auto back = drive->importCloudFile(user().withProject(p.id), *id, "a1.bin", "");
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_NE(back->id, "a1");
  EXPECT_EQ(back->sha256, Sha256Hex(bytes));
}

TEST_P(CloudTest, RefusedTransfersAndTicketsRecordNothing) {
  content::File f = save("b1", "bytes");
  // The word "hidden" marks the signature part of the address; the loop below searches each error
  // text for it. The size of 5 matches the body "bytes".
  const std::string host = standin->filesBase() + "/transfer/cf-x?size=5&sha256=x&X-Sig=hidden";
  // Tickets the drive really issued, for a body of this size and hash.
  auto issued = [&](int64_t size, const std::string& sha) {
    auto r =
        testkit::HttpClient(standin->base())
            ->Post("/api/v1/storage/files/upload-url",
                   {{"Authorization", std::string("Bearer ") + kToken}},
                   DumpJSON({{"name", "b"}, {"size", size}, {"sha256", sha}}), "application/json");
    EXPECT_TRUE(r && r->status == 200);
    return r ? ParseJSON(r->body).value_or(Json::object())["data"]["upload"] : Json();
  };
  Json otherMethod = issued(5, Sha256Hex("bytes"));
  // The ticket is valid for exactly these 5 bytes; with only the method changed, the 403 can come
  // from nothing else.
  otherMethod["method"] = "POST";
  // `want` is the beginning of the message, since a refused connection adds the transport's own
  // words after the colon. The ticket for 999 bytes is genuine but 5 are sent, hence 400 and not
  // 403. A line break in a header value would start a second header on the wire, so that ticket is
  // rejected as a bad reply.
  struct Case {
    const char* name;
    Json upload;
    std::string want;
  } cases[] = {
      {"wrong signature", Json{{"url", host}, {"headers", {{"x-transfer-signature", "no"}}}},
       "上传到云盘失败(HTTP 403)"},
      {"another method than the ticket's", otherMethod, "上传到云盘失败(HTTP 403)"},
      {"a ticket for other bytes", issued(999, RandomHex(32)), "上传到云盘失败(HTTP 400)"},
      {"no address", nullptr, "云盘没有返回上传地址"},
      {"not http", Json{{"url", "file:///etc/passwd"}}, "云盘响应异常"},
      {"header with a line break",
       Json{{"url", host}, {"headers", {{"X-A", "1\r\nAuthorization: Bearer x"}}}}, "云盘响应异常"},
      {"refused port", Json{{"url", "http://127.0.0.1:1/up?X-Sig=hidden"}}, "上传到云盘失败: "},
  };
  for (const auto& c : cases) {
    ticket(c.upload);
    auto r = drive->uploadFileToCloud(user(), f);
    ASSERT_FALSE(r) << c.name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(r.error().message.rfind(c.want, 0), 0u) << c.name << ": " << r.error().message;
    EXPECT_EQ(r.error().message.find("hidden"), std::string::npos) << c.name;
    EXPECT_EQ(storedCloudID("b1"), "") << c.name;
  }
  // Checked after all cases together: a failed transfer neither drops the cached quota nor reports
  // the file as complete.
  EXPECT_TRUE(dropped.empty());
  EXPECT_EQ(standin->requests("/api/v1/storage/files/cf-x/complete").size(), 0u);
}

TEST_P(CloudTest, QuotaAndSignInRefusals) {
  content::File f = save("c1", "bytes");
  standin->script("POST", "/api/v1/storage/files/upload-url",
                  Json{{"envelope", {{"code", 4007}, {"msg", "空间不足"}, {"data", nullptr}}}});
  auto r = drive->uploadFileToCloud(user(), f);
  ASSERT_FALSE(r);
  EXPECT_TRUE(isQuotaMessage(r.error())) << r.error().message;
  // An ordinary failure must not pass for the quota refusal, because uploadFiles stops the rest of
  // a batch on that one.
  EXPECT_FALSE(isQuotaMessage(Error(Code::Unavailable, "网络错误")));
  // The same file with no account token: the refusal has its own message, so a caller can tell it
  // from lack of space.
  r = drive->uploadFileToCloud(user(""), f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kMsgSignedOut);
  EXPECT_EQ(storedCloudID("c1"), "");
}

TEST_P(CloudTest, AnImportDownloadsOnceAndReusesByCloudIDThenByContent) {
  const std::string bytes = "drive bytes " + RandomHex(8);
  std::string cf = seed("a.txt", bytes)["id"];
  content::Project p = project("导入");
  Ctx inP = user().withProject(p.id);

  auto first = drive->importCloudFile(inP, cf, "a.txt", "");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->cloudID, cf);
  EXPECT_EQ(first->projectID, p.id);
  EXPECT_EQ(first->source, kImportSource);
  EXPECT_EQ(first->size, static_cast<int64_t>(bytes.size()));
  EXPECT_EQ(first->sha256, Sha256Hex(bytes));
  // Reads the stored bytes back through the router, since the size and hash in the record alone
  // would not prove what is on disk.
  auto opened = files->Open(inP, first->path);
  ASSERT_TRUE(opened);
  std::string back(bytes.size(), '\0');
  ASSERT_TRUE((*opened)->readAt(0, back.data(), back.size()));
  EXPECT_EQ(back, bytes);
  EXPECT_EQ(downloads(), 1u);
  auto sent = standin->fileRequests();
  EXPECT_FALSE(sent[0]["headers"].contains("Authorization"));
  EXPECT_EQ(sent[0]["query"].get<std::string>().find("code="), std::string::npos);

  // Known in the project by its cloud id: nothing is downloaded.
  auto again = drive->importCloudFile(inP, cf, "other.txt", "");
  // The new name is ignored here: the existing file comes back under its old id.
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, first->id);
  EXPECT_EQ(downloads(), 1u);

  // Elsewhere the same bytes without a cloud id become its local copy; the download goes.
  content::File local = save("loc", bytes);
  ASSERT_EQ(local.cloudID, "");
  // Taken after "loc" is saved, so its file is part of the count. The second download, made
  // because no file outside projects has this cloud id, must be gone again by the time the import
  // returns.
  const size_t before = storedFiles();
  auto outside = drive->importCloudFile(user(), cf, "a.txt", "");
  EXPECT_EQ(storedFiles(), before);
  ASSERT_TRUE(outside) << outside.error().message;
  EXPECT_EQ(outside->id, "loc");
  EXPECT_EQ(outside->cloudID, cf);
  EXPECT_EQ(storedCloudID("loc"), cf);
  EXPECT_EQ(downloads(), 2u);
}

// A given type wins, then the extension in any case, then the content. For example,
// `dir\sub\clip.MP4` becomes clip.MP4 and video/mp4 although its body is plain text, while "/" has
// an empty last element, becomes "file" and gets its type from the text.
TEST_P(CloudTest, ImportedNamesAreCleanedAndTypedByExtensionThenContent) {
  struct Case {
    const char* name;
    const char* mime;
    const char* wantName;
    const char* wantMime;
  } cases[] = {
      {"  PHOTO.PNG ", "", "PHOTO.PNG", "image/png"},
      {"", "", "file", "text/plain; charset=utf-8"},
      {"   ", "", "file", "text/plain; charset=utf-8"},
      {"..", "", "file", "text/plain; charset=utf-8"},
      {".", "", "file", "text/plain; charset=utf-8"},
      {"/", "", "file", "text/plain; charset=utf-8"},
      {"dir\\sub\\clip.MP4", "", "clip.MP4", "video/mp4"},
      {"../../etc/x.bin", "application/x-given", "x.bin", "application/x-given"},
  };
  for (const auto& c : cases) {
    // Each round needs new content: with equal bytes an import would return the file of an earlier
    // round, under that round's name.
    std::string cf = seed("seeded", "content " + RandomHex(8))["id"];
    auto f = drive->importCloudFile(user(), cf, c.name, c.mime);
    ASSERT_TRUE(f) << c.name << ": " << f.error().message;
    EXPECT_EQ(f->name, c.wantName) << c.name;
    EXPECT_EQ(f->mime, c.wantMime) << c.name;
    // The name is the last part of the storage path, so a separator left in it would move the file
    // out of its own id folder.
    EXPECT_EQ(f->path, f->id + "/" + c.wantName) << c.name;
  }
}

TEST_P(CloudTest, AFailedImportStoresNothingAndShowsNoSignature) {
  std::string cf = seed("x", "x " + RandomHex(8))["id"];
  const std::string link = "/api/v1/storage/files/" + cf + "/download-url";
  auto linkTo = [](const Json& data) {
    return Json{{"envelope", {{"code", 0}, {"msg", "ok"}, {"data", data}}}};
  };
  // An empty `want` means the wording is left open; the import must still fail and keep "hidden"
  // out of its message. Each `arrange` runs right before its own import, so the cases do not
  // overwrite each other's script for the same link.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string want;
  } cases[] = {
      {"no address", [&] { standin->script("GET", link, linkTo(Json::object())); },
       std::string(kMsgNoDownloadURL)},
      {"not http",
       [&] {
         standin->script("GET", link, linkTo({{"url", "file:///etc/passwd"}}));
       },
       std::string(kMsgBadReply)},
      {"refused port",
       [&] {
         standin->script("GET", link, linkTo({{"url", "http://127.0.0.1:1/o?signature=hidden"}}));
       },
       ""},
      {"transfer refused",
       [&] {
         standin->scriptFiles("GET", "/transfer/" + cf, {{"status", 500}});
       },
       "下载失败(HTTP 500)"},
      {"drive refused",
       [&] {
         standin->script("GET", link, {{"status", 500}, {"body", "oops"}});
       },
       ""},
  };
  // One count serves the whole loop, because every case has to leave the folder as it found it.
  const size_t before = storedFiles();
  for (const auto& c : cases) {
    c.arrange();
    auto f = drive->importCloudFile(user(), cf, "x.txt", "");
    ASSERT_FALSE(f) << c.name;
    if (!c.want.empty()) {
      EXPECT_EQ(f.error().message, c.want) << c.name;
    }
    EXPECT_EQ(f.error().message.find("hidden"), std::string::npos) << c.name;
    EXPECT_FALSE(st->FileByCloudID(user(), cf, "")) << c.name;
    EXPECT_EQ(storedFiles(), before) << c.name;
  }

  // No id is no cloud file, not any local file that has none yet.
  save("unsynced", "u " + RandomHex(8));
  // The file saved above has an empty cloud id, so a lookup by "" could match it. The check
  // forbids just that match and leaves open how the call fails.
  auto blank = drive->importCloudFile(user(), "", "u.txt", "");
  EXPECT_FALSE(blank && blank->id == "unsynced");
}

TEST_P(CloudTest, TheListingMarksLocalCopiesOfTheNamedProjectOnly) {
  // Used as the search filter too, which keeps files of other tests out of the exact comparisons
  // below.
  const std::string tag = RandomHex(6);
  const std::string inProjectBytes = "p " + RandomHex(8), outsideBytes = "o " + RandomHex(8);
  std::string inProject = seed(tag + "-p.txt", inProjectBytes)["id"];
  std::string byHash = seed(tag + "-o.txt", outsideBytes)["id"];
  std::string nowhere = seed(tag + "-n.txt", "n " + RandomHex(8))["id"];
  content::Project p = project("列表");
  auto imported = drive->importCloudFile(user().withProject(p.id), inProject, "p.txt", "");
  ASSERT_TRUE(imported);
  content::File local = save("hash-twin", outsideBytes);  // no cloud id: found by content

  // Maps each listed cloud id to the local file it is marked with, or to "" when unmarked.
  // `local_file_id` is read only if `in_library` is true.
  auto marks = [&](const std::string& projectID) {
    auto l = drive->listFiles(user(), "?q=" + tag, projectID);
    EXPECT_TRUE(l && l->marked) << (l ? l->raw : l.error().message);
    std::map<std::string, std::string> out;
    if (!l || !l->marked) return out;
    for (const auto& item : (*l->marked)["items"]) {
      out[item["id"]] =
          item.value("in_library", false) ? item["local_file_id"].get<std::string>() : "";
    }
    return out;
  };
  // The two scopes mirror each other: in the project only the imported file is marked, by cloud
  // id; outside it only the twin is, by content. Neither scope sees the other's copy.
  EXPECT_EQ(marks(p.id), (std::map<std::string, std::string>{
                             {inProject, imported->id}, {byHash, ""}, {nowhere, ""}}));
  EXPECT_EQ(marks(""), (std::map<std::string, std::string>{
                           {inProject, ""}, {byHash, local.id}, {nowhere, ""}}));

  // An array has no items to mark, so the data comes back as sent. The space after the comma shows
  // it was not parsed and written out again.
  standin->script("GET", "/api/v1/storage/files",
                  {{"body", R"({"code":0,"msg":"ok","data":[1, "<a>"]})"}});
  auto raw = drive->listFiles(user(), "", "");
  ASSERT_TRUE(raw);
  EXPECT_FALSE(raw->marked);
  EXPECT_EQ(raw->raw, R"([1, "<a>"])");
}

TEST_P(CloudTest, ADeleteUnlinksEveryLocalCopy) {
  const std::string bytes = "shared " + RandomHex(8);
  std::string cf = seed("s.txt", bytes)["id"];
  content::Project a = project("甲"), b = project("乙");
  std::vector<std::string> copies;
  // An import looks for copies only in its own scope, so these three give three local files with
  // one cloud id.
  for (const Ctx& c : {user(), user().withProject(a.id), user().withProject(b.id)}) {
    auto f = drive->importCloudFile(c, cf, "s.txt", "");
    ASSERT_TRUE(f) << f.error().message;
    copies.push_back(f->id);
  }
  ASSERT_TRUE(drive->deleteCloudFile(user(), cf));
  for (const auto& id : copies) EXPECT_EQ(storedCloudID(id), "") << id;
  // The imports drop nothing, so the single entry comes from the delete. It is checked before the
  // second, failing delete.
  EXPECT_EQ(dropped, std::vector<std::string>{kToken});
  auto gone = drive->deleteCloudFile(user(), cf);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().message, "文件不存在");
}

// "." and ".." are no cloud ids: sent as they are, the account service's URL would be resolved
// to another of its routes, with the account token.
TEST_P(CloudTest, DotCloudIDsStayOneSegmentOfTheDrivesPath) {
  const std::string files = "/api/v1/storage/files/";
  // The segment after files/ and what follows it, or nullopt when the path left files/.
  auto idSegment = [&](const std::string& path) -> std::optional<std::string> {
    if (!path.starts_with(files)) return std::nullopt;
    return path.substr(files.size());
  };
  for (const std::string id : {".", ".."}) {
    // Clears the recorded requests, so indexes 0 and 1 below are the import and the delete of this
    // id.
    standin->reset();
    (void)drive->importCloudFile(user(), id, "x.txt", "");
    (void)drive->deleteCloudFile(user(), id);
    auto sent = standin->requests();
    ASSERT_EQ(sent.size(), 2u) << id;
    auto download = idSegment(sent[0]["path"]);
    // The only slash must be the one before download-url, with something in front of it: in
    // "%2E/download-url" it is at 3, and 16 - 13 = 3. Had "." been resolved away, just
    // "download-url" would remain, which does not end with "/download-url".
    EXPECT_TRUE(download && download->ends_with("/download-url") &&
                download->find('/') == download->size() - std::string("/download-url").size() &&
                download->find('/') > 0)
        << id << ": GET " << sent[0]["path"];
    auto gone = idSegment(sent[1]["path"]);
    // Here a resolved "." would leave an empty segment, and a resolved ".." would leave files/
    // altogether.
    EXPECT_TRUE(gone && !gone->empty() && gone->find('/') == std::string::npos)
        << id << ": DELETE " << sent[1]["path"];
  }
}

// A download address that redirects: whatever the next address holds in its query stays out of
// the error text.
TEST_P(CloudTest, ARedirectedDownloadShowsNoSignatureOfTheNextAddress) {
  // Both targets fail only after the redirect, and "hidden" occurs nowhere but in the Location
  // header, so finding it in the error would mean the next address was copied there.
  struct Case {
    const char* name;
    std::string location;
  } cases[] = {
      {"refused port", "http://127.0.0.1:1/o?signature=hidden"},
      {"not http", "ftp://127.0.0.1/o?signature=hidden"},
  };
  for (const auto& c : cases) {
    std::string cf = seed("r", "r " + RandomHex(8))["id"];
    standin->scriptFiles("GET", "/transfer/" + cf,
                         {{"status", 302}, {"headers", {{"Location", c.location}}}});
    auto f = drive->importCloudFile(user(), cf, "r.txt", "");
    ASSERT_FALSE(f) << c.name;
    EXPECT_EQ(f.error().message.find("hidden"), std::string::npos)
        << c.name << ": " << f.error().message;
  }
}

// "file:" alone is longer than four characters and begins with "file:": its id is empty.
TEST_P(CloudTest, ABareFilePrefixNamesTheEmptyID) {
  auto out = drive->uploadFiles(user(), {"file:"});
  // An id that names no file still gets its own entry, with the prefix removed, instead of being
  // left out of the results.
  ASSERT_EQ(out.results.size(), 1u);
  EXPECT_EQ(out.results[0].fileID, "");
  EXPECT_EQ(out.results[0].error, kMsgNoSuchFile);
}

// Runs each test above on both databases; SetUp leaves early for a backend the base fixture skips.
INSTANTIATE_TEST_SUITE_P(Backends, CloudTest, ::testing::Values("sqlite", "mysql"),
                         store::testing::BackendName);

}  // namespace
}  // namespace loomhall::cloud
