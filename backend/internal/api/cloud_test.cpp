// The cloud drive's routes over HTTP against a running loomhall and the stand-in's drive.
#include <gtest/gtest.h>

#include "api/account_fixture_test.h"
#include "base/strings.h"

namespace loomhall::api {
namespace {

using testing::AccountTest;
using testing::Reply;

class CloudRoutesTest : public AccountTest {
 protected:
  // A library file with fresh bytes (the stand-in's drive outlives a test): its id.
  std::string libraryFile(const std::string& token) {
    httplib::MultipartFormDataItems fields = {
        {"file", "cloud bytes " + RandomHex(8), "a.txt", "text/plain"}};
    auto res = svc->client()->Post("/api/files", {{"Authorization", "Bearer " + token}}, fields);
    EXPECT_TRUE(res && res->status < 300) << (res ? res->body : "no reply");
    auto j = res ? ParseJSON(res->body) : Result<Json>(Fail(Code::Internal, "none"));
    return j && j->is_object() ? j->value("id", "") : "";
  }
};

TEST_F(CloudRoutesTest, UploadAnswersOneEntryPerIdAndTransfersOnce) {
  std::string token = signIn();
  std::string id = libraryFile(token);
  ASSERT_FALSE(id.empty());
  Reply r =
      post("/api/cloud/upload", {{"file_ids", {"file:" + id, " " + id + " ", "nope"}}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  const Json& res = r.json["results"];
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0]["file_id"], id);
  EXPECT_EQ(res[1]["file_id"], id);
  EXPECT_EQ(res[0]["cloud_id"], res[1]["cloud_id"]);
  EXPECT_EQ(res[2], Json::parse(R"({"file_id":"nope","error":"素材不存在"})"));
  EXPECT_EQ(standin->requests("/api/v1/storage/files/upload-url").size(), 1u);
  EXPECT_EQ(standin->fileRequests().size(), 1u);
  EXPECT_EQ(get("/api/files/" + id, token).json["cloud_id"], res[0]["cloud_id"]);

  for (const char* bad : {R"({"file_ids":"x"})", R"({"file_ids":[1]})", R"([)"}) {
    Reply b = call("POST", "/api/cloud/upload", token, bad);
    EXPECT_EQ(b.status, 400) << bad;
  }
}

TEST_F(CloudRoutesTest, AQuotaRefusalOfOneFileIs507AndStopsTheRestOtherwise) {
  std::string token = signIn();
  std::string a = libraryFile(token), b = libraryFile(token);
  Json refusal = {{"envelope", {{"code", 4007}, {"msg", "空间不足"}, {"data", nullptr}}}};
  standin->script("POST", "/api/v1/storage/files/upload-url", refusal);
  Reply r = post("/api/cloud/upload", {{"file_ids", {a}}}, token);
  ASSERT_EQ(r.status, 507) << r.body;
  EXPECT_EQ(r.json["code"], "storage_quota_exceeded");
  EXPECT_TRUE(r.json["quota_bytes"].is_number_integer());
  EXPECT_TRUE(r.json["used_bytes"].is_number_integer());

  standin->script("POST", "/api/v1/storage/files/upload-url", refusal);
  r = post("/api/cloud/upload", {{"file_ids", {a, b}}}, token);
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json["results"].size(), 1u);
  EXPECT_EQ(r.json["results"][0]["error"], "空间不足");
  EXPECT_FALSE(get("/api/files/" + a, token).json.contains("cloud_id") &&
               !get("/api/files/" + a, token).json["cloud_id"].get<std::string>().empty());
}

}  // namespace
}  // namespace loomhall::api
