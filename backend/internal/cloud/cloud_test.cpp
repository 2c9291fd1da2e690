#include "cloud/cloud.h"

#include <gtest/gtest.h>

#include "base/strings.h"
#include "content/session_ctx.h"
#include "store/store_fixture.h"
#include "testkit/library_stack.h"
#include "testkit/standin.h"

namespace loomhall::cloud {
namespace {

constexpr const char* kToken = "demo-token-10001";
constexpr const char* kOwner = "u-10001";

class CloudTest : public store::testing::StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    standin = &testkit::Standin::Shared();
    standin->reset();
    stack = std::make_unique<testkit::LibraryStack>(*st, dir.path());
    ASSERT_TRUE(stack->library);
    files = stack->files.get();
    library = stack->library.get();
    home = std::make_unique<home::Client>(standin->base(), "canvas");
    drive = std::make_unique<Cloud>(*st, *files, *home,
                                    [this](const std::string& t) { dropped.push_back(t); });
  }

  Ctx user(const std::string& token = kToken) const {
    content::Session s;
    s.token = "local-" + std::string(kOwner);
    s.homeToken = token;
    s.userID = kOwner;
    return content::withSession(as(kOwner), s);
  }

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

  std::string storedCloudID(const std::string& id) {
    auto f = st->GetFile(user(), id);
    EXPECT_TRUE(f);
    return f ? f->cloudID : "";
  }

  void ticket(const Json& upload) {
    standin->script(
        "POST", "/api/v1/storage/files/upload-url",
        Json{{"envelope",
              {{"code", 0},
               {"msg", "ok"},
               {"data", {{"file", {{"id", "cf-x"}}}, {"reused", false}, {"upload", upload}}}}}});
  }

  testkit::Standin* standin = nullptr;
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
  EXPECT_FALSE(sent[0]["headers"].contains("Authorization"));
  EXPECT_TRUE(sent[0]["headers"].contains("X-Transfer-Signature"));
  EXPECT_EQ(sent[0]["query"].get<std::string>().find("code="), std::string::npos);
  EXPECT_EQ(standin->requests("/api/v1/storage/files/" + *id + "/complete").size(), 1u);

  // Known cloud id: nothing happens. Content the drive holds is reused, with no transfer.
  ASSERT_TRUE(drive->uploadFileToCloud(user(), f));
  ASSERT_TRUE(st->SetFileCloudID(user(), "a1", ""));
  f.cloudID.clear();
  auto again = drive->uploadFileToCloud(user(), f);
  ASSERT_TRUE(again) << again.error().message;
  EXPECT_EQ(*again, *id);
  EXPECT_EQ(standin->fileRequests().size(), 1u);
  EXPECT_EQ(standin->requests("/api/v1/storage/files/upload-url").size(), 2u);
}

TEST_P(CloudTest, RefusedTransfersAndTicketsRecordNothing) {
  content::File f = save("b1", "bytes");
  const std::string host = standin->filesBase() + "/transfer/cf-x?size=5&sha256=x&X-Sig=hidden";
  struct Case {
    const char* name;
    Json upload;
    std::string want;
  } cases[] = {
      {"wrong signature", Json{{"url", host}, {"headers", {{"x-transfer-signature", "no"}}}},
       "上传到云盘失败(HTTP 403)"},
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
    EXPECT_EQ(r.error().message.rfind(c.want, 0), 0u) << c.name << ": " << r.error().message;
    EXPECT_EQ(r.error().message.find("hidden"), std::string::npos) << c.name;
    EXPECT_EQ(storedCloudID("b1"), "") << c.name;
  }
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
  EXPECT_FALSE(isQuotaMessage(Error(Code::Unavailable, "网络错误")));
  r = drive->uploadFileToCloud(user(""), f);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, kMsgSignedOut);
  EXPECT_EQ(storedCloudID("c1"), "");
}

INSTANTIATE_TEST_SUITE_P(Backends, CloudTest, ::testing::Values("sqlite", "mysql"),
                         store::testing::BackendName);

}  // namespace
}  // namespace loomhall::cloud
