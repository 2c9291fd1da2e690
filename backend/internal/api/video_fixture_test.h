// Shared pieces of the frame and join route tests: tiny clips made once, a service per test,
// uploads, and a stand-in ffmpeg that never finishes.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "base/ctx.h"
#include "platform/process.h"
#include "testkit/api.h"

namespace loomhall::api::videotest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

inline std::string readAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The temporary stream closes at the end of the statement, so the text is in the file before a
// caller reads or executes it.
inline void writeText(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// What ffprobe says about a video file.
struct Probed {
  // The defaults remain where probing failed or the file has no such stream.
  int width = 0, height = 0;
  double duration = 0;
  bool audio = false;
};

// Clips are made once per suite and only read by the tests; folders, service and session belong to
// a single test. A test calls start() before upload(), uploadClip() or sendRaw(), as these use
// `svc` and `api`, which are null until then.
class VideoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto ff = platform::FindProgram("ffmpeg");
    auto fp = platform::FindProgram("ffprobe");
    // A failed ASSERT returns from this function, so the two results are dereferenced only when
    // both programs were found.
    ASSERT_TRUE(ff && fp) << "ffmpeg and ffprobe must be installed";
    ffmpeg_ = *ff;
    ffprobe_ = *fp;
    // Has to exist before the first make(), because clip() builds its paths from it.
    clips_ = new testkit::TempDir("qf-clips-");
    // One second each, different sizes, with and without sound.
    make({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=1", "-f", "lavfi", "-i",
          "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
          "yuv420p", "-c:a", "aac", "-shortest", clip("av.mp4").string()});
    make({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=1", "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip("v.mp4").string()});
    make({"-f", "lavfi", "-i", "color=c=red:size=32x32", "-frames:v", "1",
          clip("pic.png").string()});
  }
  static void TearDownTestSuite() {
    // The pointer is shared by all suites built on this fixture, so it is cleared for the next
    // set-up to fill.
    delete clips_;
    clips_ = nullptr;
  }
  static fs::path clip(const std::string& name) { return clips_->path() / name; }
  static void make(std::vector<std::string> args) {
    // Limits stderr to errors, which the assertion below prints, keeps ffmpeg from reading the
    // terminal, and overwrites without asking.
    args.insert(args.begin(), {"-v", "error", "-nostdin", "-y"});
    auto r = platform::RunProcess(Ctx{}, platform::Command{ffmpeg_, args, 60s});
    // A failure returns from make() alone: it is recorded, and the set-up goes on to the next
    // clip.
    ASSERT_TRUE(r && r->ok()) << (r ? r->err : r.error().what());
  }

  static Probed probe(const fs::path& video) {
    platform::Command c{
        ffprobe_,
        {"-v", "error", "-show_entries", "stream=codec_type,width,height:format=duration", "-of",
         "json", video.string()},
        30s};
    auto r = platform::RunProcess(Ctx{}, c);
    Probed p;
    if (!r || !r->ok()) {
      ADD_FAILURE() << "ffprobe failed on " << video;
      return p;
    }
    auto j = testkit::ParseBody(r->out);
    for (const auto& s : j["streams"]) {
      if (s["codec_type"] == "audio") p.audio = true;
      // Width 0 means no video stream was taken yet, so the first one decides the size and later
      // ones are ignored.
      if (s["codec_type"] == "video" && p.width == 0) {
        p.width = s["width"];
        p.height = s["height"];
      }
    }
    // ffprobe writes the duration as a JSON string, such as "1.000000", while width and height are
    // numbers.
    p.duration = std::stod(j["format"]["duration"].get<std::string>());
    return p;
  }

  // A service whose temporary folder is watched by the test; `path` first on its PATH.
  void start(const std::string& path = "", const std::string& dataDir = "") {
    // A given `path` becomes the entire search path. To put a folder ahead of the usual programs
    // and still reach them, pass it as "folder:rest".
    std::string search = path.empty() ? std::string(std::getenv("PATH")) : path;
    svc = testkit::Service::Start({.args = {"--projects-dir", (root / "projects").string()},
                                   .env = {{"PATH", search}, {"TMPDIR", tmp.path().string()}},
                                   .dataDir = dataDir});
    ASSERT_TRUE(svc);
    api = std::make_unique<testkit::Api>(*svc, testkit::AddSession(*svc, "alice"));
  }

  // A request without a response yields a default Reply, so callers fail on a status comparison
  // instead of dereferencing null.
  static testkit::Reply toReply(const httplib::Result& res) {
    testkit::Reply out;
    if (res) {
      out.status = res->status;
      out.body = res->body;
      out.headers = res->headers;
    }
    return out;
  }

  testkit::Reply upload(const std::string& bytes, const std::string& filename,
                        const std::string& type, const std::string& projectID = "",
                        testkit::Api* as = nullptr) {
    // Without an explicit client the upload is made by the user that start() signed in.
    if (!as) as = api.get();
    httplib::MultipartFormDataItems fields;
    // The field is left out when there is no project; otherwise it goes ahead of the file part.
    if (!projectID.empty()) fields.push_back({"project_id", projectID, "", ""});
    fields.push_back({"file", bytes, filename, type});
    auto out = toReply(
        as->client().Post("/api/files", {{"Authorization", "Bearer " + as->token()}}, fields));
    EXPECT_EQ(out.status, 201) << out.body;
    return out;
  }
  std::string uploadClip(const std::string& name, const std::string& as = "",
                         const std::string& projectID = "") {
    // `as` changes only the name the service sees, not the bytes, which allows a clip to be sent
    // under a misleading extension. The content type is left empty.
    return upload(readAll(clip(name)), as.empty() ? name : as, "", projectID).json()["id"];
  }

  // Names left in the service's temporary folder.
  std::vector<std::string> tmpEntries() const {
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a folder that cannot be opened gives an empty list instead of an
    // exception.
    for (const auto& e : fs::directory_iterator(tmp.path(), ec)) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }

  // Sends a whole request on a connection of its own and returns the socket, unread.
  int sendRaw(const std::string& method, const std::string& path, const std::string& body) {
    // A bare socket lets a test hang up while the request is still being worked on. The caller
    // owns the descriptor and has to close it.
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(svc->port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string req =
        method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + "Authorization: Bearer " +
        api->token() + "\r\n" +
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
        "\r\n\r\n" + body;
    // MSG_NOSIGNAL turns a connection closed by the service into a failed expectation; a SIGPIPE
    // would end the whole test program.
    EXPECT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
    return fd;
  }

  // A stand-in ffmpeg that answers the version checks and otherwise writes its pid into
  // `pids` and sleeps for ten minutes, longer than any wait for its end.
  fs::path sleepyFfmpeg(const fs::path& pids) {
    fs::path dir = root / "sleepy-bin";
    fs::create_directories(dir);
    fs::path script = dir / "ffmpeg";
    // Each run that is not a version check appends its own line, so `pids` also shows how many
    // were started. `exec` replaces the shell with sleep under the same pid, so the recorded pid
    // is that of the sleeping process and killing it leaves no child behind.
    writeText(script,
              "#!/bin/sh\n"
              "case \"$1\" in -version) echo 'ffmpeg version stand-in'; exit 0;; esac\n"
              "echo $$ >> '" +
                  pids.string() +
                  "'\n"
                  "exec sleep 600\n");
    // The execute bit is what lets a PATH lookup run the script; the folder is returned because
    // that is what start() needs.
    fs::permissions(script, fs::perms::owner_all);
    return dir;
  }

  static inline std::string ffmpeg_, ffprobe_;
  static inline testkit::TempDir* clips_ = nullptr;
  // Members are destroyed in reverse order: the client and the service go before the folders the
  // service works in.
  testkit::TempDir root{"qf-video-"};
  testkit::TempDir tmp{"qf-video-tmp-"};
  std::unique_ptr<testkit::Service> svc;
  std::unique_ptr<testkit::Api> api;
};

}  // namespace loomhall::api::videotest
