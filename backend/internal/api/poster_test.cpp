/*
 * Uploads clips to a running loomhall, asks for their first and last frames over the public
 * routes, and checks the image, its headers and the copy left in the frame cache. A cached answer
 * is told from a fresh one by overwriting the cache file, or by starting the server again without
 * the programs that make frames. Each test starts the server itself, and later requests within a
 * test rely on what earlier ones uploaded or cached.
 */
#include <gtest/gtest.h>

#include "api/video_fixture_test.h"

namespace loomhall::api::videotest {
namespace {

class PosterTest : public VideoTest {
 protected:
  // A public request, without the session header.
  testkit::Reply getPublic(const std::string& path, httplib::Headers headers = {}) {
    return toReply(svc->client()->Get(path, headers));
  }
  // Mirrors the cache key the route builds, such as posters/ plus the id plus .jpg, under the data
  // folder's files; a change of that key must be made here too.
  fs::path cacheFile(const std::string& prefix, const std::string& id) {
    return svc->dataDir() / "files" / prefix / (id + ".jpg");
  }
};

bool isJPEG(const std::string& b) {
  return b.size() > 3 && b.substr(0, 3) == "\xFF\xD8\xFF";
}

TEST_F(PosterTest, FramesAreJPEGMadeOnceAndThenServedFromTheCache) {
  start();
  std::string id = uploadClip("av.mp4");
  struct Case {
    std::string route, cacheFolder;
  };
  std::map<std::string, std::string> first;
  for (const Case& c : {Case{"poster", "posters"}, Case{"lastframe", "lastframes"}}) {
    SCOPED_TRACE(c.route);
    std::string path = "/api/files/" + id + "/" + c.route;
    auto r = getPublic(path);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r.header("Cache-Control"), "public, max-age=86400");
    EXPECT_EQ(r.header("Last-Modified"), "");
    EXPECT_TRUE(isJPEG(r.body));
    EXPECT_EQ(readAll(cacheFile(c.cacheFolder, id)), r.body);
    first[c.route] = r.body;

    // The cached image is served as it is, without ffmpeg.
    writeText(cacheFile(c.cacheFolder, id), "\xFF\xD8\xFF cached " + c.route);
    auto again = getPublic(path);
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(again.body, "\xFF\xD8\xFF cached " + c.route);
    // The range 0-2 covers three bytes, exactly the JPEG marker, so a cached frame must be served
    // in parts as well.
    auto part = getPublic(path, {{"Range", "bytes=0-2"}});
    EXPECT_EQ(part.status, 206);
    EXPECT_EQ(part.body, "\xFF\xD8\xFF");
  }
  // The clip moves, so its first and last frames differ.
  EXPECT_NE(first["poster"], first["lastframe"]);

  // Deleting the video must take both cached frames with it, or a public poster would outlive its
  // file.
  ASSERT_EQ(api->del("/api/files/" + id).status, 200);
  EXPECT_FALSE(fs::exists(cacheFile("posters", id)));
  EXPECT_FALSE(fs::exists(cacheFile("lastframes", id)));
  EXPECT_EQ(getPublic("/api/files/" + id + "/poster").status, 404);
  EXPECT_TRUE(tmpEntries().empty());
}

TEST_F(PosterTest, RefusalsArePlainText) {
  start();
  std::string image = upload(readAll(clip("pic.png")), "pic.png", "image/png").json()["id"];
  std::string noMime = uploadClip("av.mp4", "clip.MP4");
  // With the type cleared only the name can mark this as a video, and the capitals in .MP4 show
  // that the match ignores case.
  ASSERT_EQ(api->put("/api/files/" + noMime, {{"mime", ""}}).status, 200);
  // The reverse case: a .bin name says nothing, so the video/ type alone must be enough.
  std::string movie = upload(readAll(clip("v.mp4")), "v.bin", "video/quicktime").json()["id"];
  struct Case {
    std::string path;
    int status;
    std::string body;  // "" for an image
  };
  const Case cases[] = {
      {"/api/files/no-such-id/poster", 404, "文件不存在\n"},
      {"/api/files/no-such-id/lastframe", 404, "文件不存在\n"},
      {"/api/files/" + image + "/poster", 400, "该文件不是视频,无法抽帧\n"},
      {"/api/files/" + image + "/lastframe", 400, "该文件不是视频,无法抽帧\n"},
      {"/api/files/" + noMime + "/poster", 200, ""},    // by its name
      {"/api/files/" + movie + "/lastframe", 200, ""},  // by its type
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = getPublic(c.path);
    EXPECT_EQ(r.status, c.status) << r.body;
    if (c.body.empty()) {
      EXPECT_TRUE(isJPEG(r.body));
      continue;
    }
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(PosterTest, MissingProgramsAnswer503NamingThemWhileCachedFramesStillServe) {
  fs::path dataDir = root / "data";
  start("", dataDir.string());
  std::string id = uploadClip("av.mp4");
  // Caches the poster but never asks for the last frame, so after the restart one route needs the
  // programs and the other does not.
  ASSERT_EQ(getPublic("/api/files/" + id + "/poster").status, 200);
  svc.reset();

  fs::path none = root / "no-programs";
  fs::path onlyFfmpeg = root / "only-ffmpeg";
  fs::create_directories(none);
  fs::create_directories(onlyFfmpeg);
  // With ffmpeg present the extraction must still be refused, this time naming ffprobe.
  fs::create_symlink(ffmpeg_, onlyFfmpeg / "ffmpeg");
  struct Case {
    fs::path dir;
    std::string missing;
  };
  for (const Case& c : {Case{none, "ffmpeg"}, Case{onlyFfmpeg, "ffprobe"}}) {
    SCOPED_TRACE(c.missing);
    start(c.dir.string(), dataDir.string());
    auto r = getPublic("/api/files/" + id + "/lastframe");
    EXPECT_EQ(r.status, 503);
    EXPECT_NE(r.body.find("设备上找不到 " + c.missing + ","), std::string::npos) << r.body;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    auto cached = getPublic("/api/files/" + id + "/poster");
    EXPECT_EQ(cached.status, 200);
    EXPECT_TRUE(isJPEG(cached.body));
    svc.reset();
  }
}

}  // namespace
}  // namespace loomhall::api::videotest
