/*
 * Runs the media operations against the installed ffmpeg and ffprobe on tiny generated clips, and
 * against shell scripts that take their place. A test that changes the programs fills a Tools
 * folder and then makes it the whole PATH through ScopedPath. PATH belongs to the process, so the
 * real programs are looked up when the suite starts, and the helpers that make or inspect clips
 * call them by their stored paths. The last tests check text building and temporary folders
 * without starting a program.
 */
#include "media/media.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <functional>

#include "base/fs.h"
#include "base/json.h"
#include "platform/process.h"
#include "testkit/testkit.h"

namespace loomhall::media {
namespace {

using namespace std::chrono_literals;

// The unit's waits at least as long as a loaded machine needs: a ten-second version check of
// ffprobe timed out under load.
Waits Patient() {
  // Raises the listed limits to at least the test kit's patience and never lowers one.
  // `concatPerInput` keeps its default, since it is added on top of the raised `concatBase`.
  Waits w;
  for (auto* limit :
       {&w.versionCheck, &w.filterCheck, &w.probe, &w.audioProbe, &w.frame, &w.concatBase, &w.burn})
    *limit = std::max(*limit, testkit::Patience());
  return w;
}

// The real programs, found before any test narrows PATH.
std::string realFfmpeg, realFfprobe;

// Replaces PATH for one scope. Declare it after the Tools object it points to, so that PATH is
// restored before that folder is deleted.
class ScopedPath {
 public:
  explicit ScopedPath(const std::string& value) {
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    if (const char* c = std::getenv("PATH")) old_ = c;
    ::setenv("PATH", value.c_str(), 1);
  }
  ~ScopedPath() {
    if (old_) {
      ::setenv("PATH", old_->c_str(), 1);
    } else {
      ::unsetenv("PATH");
    }
  }

 private:
  // Empty when PATH was not set at all, which the destructor answers with unsetenv, not with an
  // empty PATH.
  std::optional<std::string> old_;
};

// A folder of stand-in programs that becomes the whole PATH.
class Tools {
 public:
  // Makes a real program reachable under its usual name without putting its whole folder on PATH.
  void link(const std::string& name, const std::string& target) {
    fs::create_symlink(target, dir_ / name);
  }
  // Writes an executable shell script. The assertion leaves only this helper when it fails, but
  // the failure is still recorded for the test. Scripts must name outside programs by absolute
  // path, such as /bin/sleep, because PATH holds nothing but this folder.
  void script(const std::string& name, const std::string& body) {
    ASSERT_TRUE(WriteFileAtomic(dir_ / name, "#!/bin/sh\n" + body, 0755).has_value());
  }
  // ffmpeg that writes each argument list to a log, one argument a line, then runs the real one.
  void recordingFfmpeg() {
    // printf repeats its format for every argument, and a final "--" closes the list. exec then
    // replaces the shell, so exit status and output are those of the real ffmpeg.
    script("ffmpeg", "printf '%s\\n' \"$@\" '--' >> '" + log().string() + "'\nexec '" + realFfmpeg +
                         "' \"$@\"\n");
  }
  fs::path log() const { return dir_ / "calls.log"; }
  // Reads the log back as one argument list per run, in the order of the runs. If no run took
  // place, the log does not exist and the result is empty.
  std::vector<std::vector<std::string>> calls() const {
    std::ifstream f(log());
    std::vector<std::vector<std::string>> out(1);
    for (std::string line; std::getline(f, line);) {
      if (line == "--") {
        // Each "--" opens the list for the next run, so an unused list is left at the end and
        // dropped after the loop.
        out.emplace_back();
      } else {
        out.back().push_back(line);
      }
    }
    out.pop_back();
    return out;
  }
  std::string path() const { return dir_.path().string(); }
  fs::path operator/(const std::string& n) const { return dir_ / n; }

 private:
  // Deleted with the object, including the log and any files that scripts wrote into it.
  testkit::TempDir dir_{"qf-tools-"};
};

bool contains(const std::vector<std::string>& v, const std::string& s) {
  return std::find(v.begin(), v.end(), s) != v.end();
}

bool isJpeg(const fs::path& p) {
  auto b = ReadWholeFile(p);
  // An unreadable file and one with nothing beyond the three signature bytes both count as no
  // JPEG.
  return b && b->size() > 3 && b->compare(0, 3, "\xff\xd8\xff") == 0;
}

// What one ffprobe run says about a file: the test's own check, independent of Probe.
struct Facts {
  int width = 0, height = 0;
  double duration = 0;
  bool audio = false;
};
// Calls ffprobe by its stored path, so it works even while a test has put a script in ffprobe's
// place.
Facts facts(const fs::path& p) {
  platform::Command c;
  c.program = realFfprobe;
  c.args = {"-v",  "error", "-show_entries", "stream=codec_type,width,height:format=duration",
            "-of", "json",  p.string()};
  c.timeLimit = 30s;
  auto r = platform::RunProcess(Ctx{}, c);
  Facts f;
  if (!r || !r->ok()) {
    // The fatal assertions need a void function, so the failure is only recorded here and zeros
    // are returned, which the caller's comparisons then report too.
    ADD_FAILURE() << "ffprobe " << p;
    return f;
  }
  auto j = Json::parse(r->out);
  for (const auto& s : j.value("streams", Json::array())) {
    if (s.value("codec_type", "") == "audio") f.audio = true;
    // The zero test keeps the size of the first video stream if there are several.
    if (s.value("codec_type", "") == "video" && f.width == 0) {
      f.width = s.value("width", 0);
      f.height = s.value("height", 0);
    }
  }
  if (j.contains("format") && j["format"].contains("duration")) {
    // ffprobe gives the duration as text, hence the conversion.
    f.duration = std::stod(j["format"]["duration"].get<std::string>());
  }
  return f;
}

// The generated clips are shared by the whole suite and must not be changed by a test, while
// `work_` is a new folder for each test.
class MediaTest : public ::testing::Test {
 protected:
  // Runs before the first test of the suite, while PATH is still the original one. The derived
  // MediaJoinTest is a suite of its own, so the clips are made and deleted again for it.
  static void SetUpTestSuite() {
    realFfmpeg = platform::FindProgram("ffmpeg").value_or("");
    realFfprobe = platform::FindProgram("ffprobe").value_or("");
    ASSERT_FALSE(realFfmpeg.empty() || realFfprobe.empty())
        << "ffmpeg and ffprobe must be installed";
    // Allocated only after the programs were found; without them `clips_` stays null, and deleting
    // null in the teardown does nothing.
    clips_ = new testkit::TempDir("qf-clips-");
    // Tiny clips of different sizes, with and without sound.
    make({"-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=1", "-f", "lavfi", "-i",
          "sine=frequency=440:duration=1", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
          "yuv420p", "-c:a", "aac", "-shortest", clip("av.mp4").string()});
    // Smaller, longer and silent compared with av.mp4: 96x64 at 25 frames a second for 1.5
    // seconds. Joins therefore have to convert size, rate and sound.
    make({"-f", "lavfi", "-i", "testsrc=size=96x64:rate=25:duration=1.5", "-c:v", "libx264",
          "-preset", "ultrafast", "-pix_fmt", "yuv420p", clip("v.mp4").string()});
    // Sound without a picture, for the "no video stream" case.
    make({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", clip("a.m4a").string()});
    // Text files that ffmpeg would follow to other files.
    write("playlist.mp4", "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\n" +
                              clip("av.mp4").string() + "\n#EXT-X-ENDLIST\n");
    write("list.mp4", "ffconcat version 1.0\nfile av.mp4\n");
    write("notes.txt", "not a video\n");
  }
  static void TearDownTestSuite() {
    delete clips_;
    // Reset because a later suite with this base assigns the pointer anew.
    clips_ = nullptr;
  }
  static fs::path clip(const std::string& name) { return clips_->path() / name; }
  // Runs the real ffmpeg with the options that every clip needs placed in front. "-y" permits
  // overwriting, and "-nostdin" keeps it from reading the test's own input.
  static void make(std::vector<std::string> args) {
    args.insert(args.begin(), {"-v", "error", "-nostdin", "-y"});
    platform::Command c{realFfmpeg, args, 60s};
    auto r = platform::RunProcess(Ctx{}, c);
    ASSERT_TRUE(r && r->ok()) << (r ? r->err : r.error().what());
  }
  static void write(const std::string& name, const std::string& text) {
    ASSERT_TRUE(WriteFileAtomic(clip(name), text).has_value());
  }

  // A pointer and not an object, so that the folder is created and deleted with the suite and not
  // with the process.
  static testkit::TempDir* clips_;
  testkit::TempDir work_{"qf-media-"};
};

testkit::TempDir* MediaTest::clips_ = nullptr;

// Covers the three outcomes of Probe on files: a size and length, a readable file without video,
// and a file that ffprobe cannot read.
TEST_F(MediaTest, ProbeReadsSizeAndLength) {
  struct Case {
    std::string file;
    int width, height;
    double duration;
    std::string error;  // the text, or its beginning when it ends with ": "
  };
  const Case cases[] = {
      {"av.mp4", 160, 120, 1.0, ""},
      {"v.mp4", 96, 64, 1.5, ""},
      {"a.m4a", 0, 0, 0, "该文件没有视频流(不是视频,或已损坏)"},
      {"notes.txt", 0, 0, 0, "ffprobe 读取视频信息失败: exit status 1: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto r = Probe(Ctx{}, clip(c.file), Patient());
    if (!c.error.empty()) {
      ASSERT_FALSE(r.has_value());
      // A bad file must not look like a missing tool.
      EXPECT_FALSE(IsUnavailable(r.error()));
      if (c.error.ends_with(": ")) {
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        EXPECT_EQ(r.error().what().rfind(c.error, 0), 0u) << r.error().what();
        EXPECT_GT(r.error().what().size(), c.error.size());  // ffprobe's own complaint follows
      } else {
        EXPECT_EQ(r.error().what(), c.error);
      }
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().what();
    EXPECT_EQ(r->width, c.width);
    EXPECT_EQ(r->height, c.height);
    // Containers round lengths to whole frames and audio packets, so exact equality would be too
    // strict.
    EXPECT_NEAR(r->duration, c.duration, 0.1);
  }
}

// The clip shows frames at n/30 seconds, so the last of the 30 starts at 29/30, about 0.9667.
// Seeking to 0.966 lands just before it and has to give the same picture as ExtractLastFrame.
TEST_F(MediaTest, FirstAndLastFramesAreImages) {
  auto poster = work_ / "poster.jpg", last = work_ / "last.jpg", late = work_ / "late.jpg";
  ASSERT_TRUE(ExtractFrame(Ctx{}, clip("av.mp4"), poster, 0, Patient()).has_value());
  ASSERT_TRUE(ExtractLastFrame(Ctx{}, clip("av.mp4"), last, Patient()).has_value());
  // The last of 30 frames a second, cut the other way.
  ASSERT_TRUE(ExtractFrame(Ctx{}, clip("av.mp4"), late, 0.966, Patient()).has_value());
  for (const auto& img : {poster, last, late}) {
    SCOPED_TRACE(img.filename().string());
    EXPECT_TRUE(isJpeg(img));
    auto f = facts(img);
    EXPECT_EQ(f.width, 160);
    EXPECT_EQ(f.height, 120);
  }
  // The test pattern moves, so different bytes show that the two calls picked different frames.
  EXPECT_NE(*ReadWholeFile(poster), *ReadWholeFile(last));
  // Both runs use the same decoder and quality, which makes equal frames equal byte for byte.
  EXPECT_EQ(*ReadWholeFile(late), *ReadWholeFile(last));

  auto small = work_ / "small.jpg";
  // A second clip with another frame rate and no sound, to show that the seek from the end does
  // not depend on either.
  ASSERT_TRUE(ExtractLastFrame(Ctx{}, clip("v.mp4"), small, Patient()).has_value());
  EXPECT_TRUE(isJpeg(small));
}

// Looks at the recorded arguments as well as at the picture, because a clamped time cannot be told
// from the image alone.
TEST_F(MediaTest, FrameTimes) {
  Tools tools;
  tools.recordingFfmpeg();
  tools.link("ffprobe", realFfprobe);
  ScopedPath path(tools.path());

  auto img = work_ / "neg.jpg";
  ASSERT_TRUE(ExtractFrame(Ctx{}, clip("v.mp4"), img, -3, Patient()).has_value());
  EXPECT_TRUE(isJpeg(img));
  auto calls = tools.calls();
  ASSERT_FALSE(calls.empty());
  // The frame run is the last ffmpeg call; the "-version" check comes before it.
  const auto& args = calls.back();
  auto ss = std::find(args.begin(), args.end(), "-ss");
  ASSERT_NE(ss, args.end());
  // -3 is raised to 0 and printed with three decimals.
  EXPECT_EQ(*(ss + 1), "0.000");
  // As an input option "-ss" has to stand before "-i"; after it, the seek would apply to the
  // output.
  EXPECT_LT(ss - args.begin(), std::find(args.begin(), args.end(), "-i") - args.begin());

  auto past = work_ / "past.jpg";
  // 50 seconds is far past the end of a 1.5 second clip. ffmpeg ends without an error and without
  // an image, so this reaches the check for a non-empty output.
  auto r = ExtractFrame(Ctx{}, clip("v.mp4"), past, 50, Patient());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what().rfind("ffmpeg 未产出图片(时间点 50.000s 可能超出视频时长): ", 0), 0u)
      << r.error().what();
  // A time outside the video is the caller's mistake, not an unusable program.
  EXPECT_FALSE(IsUnavailable(r.error()));
}

// One join: the clips in order and what the joined file must show. The name becomes part of the
// test's name.
struct JoinCase {
  std::string name;
  std::vector<std::string> clips;
  int width, height;
  double duration;
  bool audio;
};

class MediaJoinTest : public MediaTest, public ::testing::WithParamInterface<JoinCase> {};

// Measures the joined file with `facts`, not with Probe, so an error in Probe cannot hide itself
// here.
TEST_P(MediaJoinTest, JoinsClipsOfDifferentSizes) {
  const auto& c = GetParam();
  std::vector<fs::path> in;
  for (const auto& f : c.clips) in.push_back(clip(f));
  auto out = work_ / "merged.mp4";
  auto r = Concat(Ctx{}, in, out, Patient());
  ASSERT_TRUE(r.has_value()) << r.error().what();
  auto f = facts(out);
  EXPECT_EQ(f.width, c.width);
  EXPECT_EQ(f.height, c.height);
  // The allowance covers frame and audio packet rounding at the seam and at the end.
  EXPECT_NEAR(f.duration, c.duration, 0.2);
  EXPECT_EQ(f.audio, c.audio);
}

// The size follows the first clip, so swapping the two changes 160x120 to 96x64. Lengths add up:
// 1.0 + 1.5 = 2.5 seconds, and 1.5 + 1.5 = 3.0.
INSTANTIATE_TEST_SUITE_P(Orders, MediaJoinTest,
                         ::testing::Values(
                             // The silent clip gets silence of its own length.
                             JoinCase{"SoundThenSilent", {"av.mp4", "v.mp4"}, 160, 120, 2.5, true},
                             JoinCase{"SilentThenSound", {"v.mp4", "av.mp4"}, 96, 64, 2.5, true},
                             JoinCase{"BothSilent", {"v.mp4", "v.mp4"}, 96, 64, 3.0, false}),
                         [](const auto& info) { return info.param.name; });

// One clip is refused after the availability check but before any work on it.
TEST_F(MediaTest, JoinNeedsTwoClips) {
  Tools tools;
  tools.recordingFfmpeg();
  tools.link("ffprobe", realFfprobe);
  ScopedPath path(tools.path());
  auto out = work_ / "one.mp4";
  auto r = Concat(Ctx{}, {clip("av.mp4")}, out, Patient());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().what(), "视频合并至少需要 2 个片段");
  // The log may hold version checks and nothing else, so no join was started.
  for (const auto& call : tools.calls()) EXPECT_EQ(call, std::vector<std::string>{"-version"});
  EXPECT_FALSE(fs::exists(out));
}

// One clip has sound and the other is silent with an unknown length, so silence of the right
// length cannot be made and the whole result loses its sound.
TEST_F(MediaTest, JoinWithoutSoundWhenASilentClipHasNoKnownLength) {
  Tools tools;
  tools.recordingFfmpeg();
  // The probe for a length fails for this one clip only.
  fs::copy_file(clip("v.mp4"), work_ / "nolength.mp4");
  // The pattern matches only the run that asks for the duration of nolength.mp4. The container
  // check and the audio probe for the same file still reach the real ffprobe, so the clip counts
  // as valid and silent.
  tools.script(
      "ffprobe",
      "case \"$*\" in *format=duration*nolength.mp4) echo broken >&2; exit 1;; esac\nexec '" +
          realFfprobe + "' \"$@\"\n");
  ScopedPath path(tools.path());
  auto out = work_ / "joined.mp4";
  auto r = Concat(Ctx{}, {clip("av.mp4"), work_ / "nolength.mp4"}, out, Patient());
  ASSERT_TRUE(r.has_value()) << r.error().what();
  // The join still succeeds, but even the first clip's sound is gone.
  EXPECT_FALSE(facts(out).audio);
  auto calls = tools.calls();
  ASSERT_FALSE(calls.empty());
  // Confirms that the last recorded call is the join, so the next check looks at the right
  // arguments.
  EXPECT_TRUE(contains(calls.back(), "-filter_complex"));
  EXPECT_FALSE(contains(calls.back(), "-c:a"));
}

// The path passes through both levels of filter escaping and is then opened by ffmpeg itself,
// which tests the escaping by its effect and not just by its text.
TEST_F(MediaTest, BurnsSubtitlesFromAFolderWithAwkwardCharacters) {
  // Quote, colon, brackets, comma, semicolon, equals, blank and backslash in the folder's path.
  auto dir = work_ / "it's: [a,b];c=d x\\y";
  fs::create_directories(dir);
  auto subs = dir / "subs.srt";
  ASSERT_TRUE(
      WriteFileAtomic(subs, "1\n00:00:00,000 --> 00:00:01,000\n你好, world\n", 0600).has_value());
  // The output lies in the same folder, so the plain file argument meets the same characters
  // without any escaping.
  auto out = dir / "subtitled.mp4";
  auto r = BurnSubtitles(Ctx{}, clip("av.mp4"), subs, out, Patient());
  ASSERT_TRUE(r.has_value()) << r.error().what();
  auto f = facts(out);
  EXPECT_EQ(f.width, 160);
  EXPECT_NEAR(f.duration, 1.0, 0.15);
  EXPECT_TRUE(f.audio);  // copied

  // A subtitle file that is not there fails in the burn, not silently.
  auto r2 = BurnSubtitles(Ctx{}, clip("av.mp4"), dir / "missing.srt", dir / "x.mp4", Patient());
  // The strict container check refuses a subtitle file that ffprobe cannot open, so the run that
  // would write x.mp4 does not start.
  ASSERT_FALSE(r2.has_value());
  EXPECT_FALSE(fs::exists(dir / "x.mp4"));
}

// Each operation must refuse a file that names other files, whichever of its inputs it is, and
// must do so before writing anything.
TEST_F(MediaTest, RefusesPlaylistsAndLists) {
  using Op = std::function<Result<void>(const fs::path& input, const fs::path& out)>;
  auto subs = work_ / "subs.srt";
  ASSERT_TRUE(WriteFileAtomic(subs, "1\n00:00:00,000 --> 00:00:01,000\nhi\n").has_value());
  struct OpCase {
    const char* name;
    Op op;
  };
  const OpCase ops[] = {
      {"frame", [](auto& in, auto& out) { return ExtractFrame(Ctx{}, in, out, 0, Patient()); }},
      {"last frame",
       [](auto& in, auto& out) { return ExtractLastFrame(Ctx{}, in, out, Patient()); }},
      {"join",
       [](auto& in, auto& out) {
         // The list is the second input, which shows that the check is not limited to the first.
         return Concat(Ctx{}, {clip("av.mp4"), in}, out, Patient());
       }},
      {"burn", [&](auto& in, auto& out) { return BurnSubtitles(Ctx{}, in, subs, out, Patient()); }},
      {"burn with it as subtitles",
       [](auto& in, auto& out) {
         // Here the video is fine and the list is given as the subtitle file, which the filter
         // would open on its own.
         return BurnSubtitles(Ctx{}, clip("av.mp4"), in, out, Patient());
       }},
  };
  // Each kind of list against each way in, alternating, so both kinds meet the filter's own file.
  const std::pair<const char*, const char*> kinds[] = {{"playlist.mp4", "hls"},
                                                       {"list.mp4", "concat"}};
  for (size_t i = 0; i < std::size(ops); ++i) {
    for (size_t k = 0; k < 2; ++k) {
      // The first and last operations meet both kinds and the ones between meet one: index 1 takes
      // the list, 2 the playlist and 3 the list. That makes seven runs instead of ten.
      if (i != 0 && i + 1 != std::size(ops) && k != i % 2) continue;
      const auto& [file, format] = kinds[k];
      SCOPED_TRACE(std::string(ops[i].name) + " of " + file);
      // The same name serves every operation, as the refusal comes before the extension could
      // matter.
      auto out = work_ / "out.jpg";
      auto r = ops[i].op(clip(file), out);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().what(),
                std::string("不支持的输入格式: ") + format + "(播放列表和清单会读取其他文件)");
      EXPECT_EQ(r.error().code, Code::Invalid);
      // A leftover file would mean that ffmpeg had been started.
      EXPECT_FALSE(fs::exists(out));
    }
  }
}

// Runs every public operation with one program missing at a time, so each is shown to make the
// availability check itself.
TEST_F(MediaTest, MissingProgramIsUnavailable) {
  using Op = std::function<Result<void>(const fs::path& dir)>;
  auto av = clip("av.mp4");
  const std::pair<const char*, Op> ops[] = {
      {"Available", [](auto&) { return Available(Patient()); }},
      {"Probe",
       [&](auto&) -> Result<void> {
         // Drops the probe's value so that this operation fits the common signature.
         if (auto p = Probe(Ctx{}, av, Patient()); !p) return std::unexpected(p.error());
         return {};
       }},
      {"ExtractFrame", [&](auto& d) { return ExtractFrame(Ctx{}, av, d / "a.jpg", 0, Patient()); }},
      {"ExtractLastFrame",
       [&](auto& d) { return ExtractLastFrame(Ctx{}, av, d / "a.jpg", Patient()); }},
      {"Concat",
       [&](auto& d) {
         // The same clip twice is enough, since two inputs are the minimum.
         return Concat(Ctx{}, {av, av}, d / "a.mp4", Patient());
       }},
      {"BurnSubtitles",
       [&](auto& d) { return BurnSubtitles(Ctx{}, av, d / "s.srt", d / "a.mp4", Patient()); }},
  };
  for (std::string missing : {"ffmpeg", "ffprobe"}) {
    // Made anew in each round, so the folder holds exactly the other program.
    Tools tools;
    if (missing != "ffmpeg") tools.link("ffmpeg", realFfmpeg);
    if (missing != "ffprobe") tools.link("ffprobe", realFfprobe);
    ScopedPath path(tools.path());
    for (const auto& [name, op] : ops) {
      SCOPED_TRACE(std::string(name) + " without " + missing);
      auto r = op(work_.path());
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(IsUnavailable(r.error()));
      // The text begins with the shared "ffmpeg" wording even if ffprobe is the missing one; the
      // program's name follows after it.
      EXPECT_EQ(r.error().what(), "ffmpeg 不可用: 设备上找不到 " + missing +
                                      ",请先安装(Debian/Ubuntu: apt-get install -y ffmpeg)");
    }
  }
}

// The program is found on PATH but does not work: it exits with an error, cannot be executed, or
// does not answer in time.
TEST_F(MediaTest, UnusableProgramIsUnavailable) {
  struct Case {
    const char* name;
    std::string program, script;  // "" script: a file without "#!" that cannot be executed
    std::string want;             // with {} for the program's path
  };
  const Case cases[] = {
      {"fails", "ffmpeg", "echo 'wrong architecture'\necho more\nexit 1\n",
       "ffmpeg 不可用: ffmpeg 存在于 {} 但无法执行(权限/架构不符?): exit status 1: wrong "
       "architecture"},
      {"no format", "ffprobe", "",
       "ffmpeg 不可用: ffprobe 存在于 {} 但无法执行(权限/架构不符?): fork/exec {}: Exec format "
       "error: "},
      {"slow", "ffprobe", "exec /bin/sleep 30\n", "ffmpeg 不可用: ffprobe version check timed out"},
  };
  // Long enough for the scripts that answer to do so on a loaded machine.
  Waits waits;
  // Set directly instead of using Patient, because the "slow" case has to wait for this limit to
  // pass.
  waits.versionCheck = 3s;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tools tools;
    for (std::string p : {"ffmpeg", "ffprobe"}) {
      // The other program answers normally. ffmpeg is checked first, so a broken one would hide
      // the ffprobe cases.
      if (p != c.program) tools.script(p, "echo " + p + " version 0\n");
    }
    if (c.script.empty()) {
      // Executable by its mode but without a format the system knows, so the launch itself fails
      // and there is no output to quote.
      ASSERT_TRUE(WriteFileAtomic(tools / c.program, "\x7f\x01junk", 0755).has_value());
    } else {
      tools.script(c.program, c.script);
    }
    std::string want = c.want, full = (tools / c.program).string();
    // Replaces every "{}", as the text for a failed launch names the path twice.
    for (size_t at; (at = want.find("{}")) != std::string::npos;) want.replace(at, 2, full);
    ScopedPath path(tools.path());
    auto r = Available(waits);
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(IsUnavailable(r.error()));
    EXPECT_EQ(r.error().what(), want);
  }
}

// The program passes the version check and lacks just the filter, which must also count as
// unavailable.
TEST_F(MediaTest, FfmpegWithoutSubtitlesFilter) {
  Tools tools;
  // Only the filter check passes "-hide_banner" first, so the other calls reach the real ffmpeg.
  // The script exits with 0, which forces the check to read the text.
  tools.script(
      "ffmpeg",
      "[ \"$1\" = -hide_banner ] && { echo \"Unknown filter 'subtitles'.\"; exit 0; }\nexec '" +
          realFfmpeg + "' \"$@\"\n");
  tools.link("ffprobe", realFfprobe);
  ScopedPath path(tools.path());
  auto subs = work_ / "s.srt";
  ASSERT_TRUE(WriteFileAtomic(subs, "1\n00:00:00,000 --> 00:00:01,000\nhi\n").has_value());
  auto r = BurnSubtitles(Ctx{}, clip("av.mp4"), subs, work_ / "out.mp4", Patient());
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(IsUnavailable(r.error()));
  EXPECT_EQ(r.error().what(),
            "ffmpeg 不可用: ffmpeg 缺少 libass subtitles 滤镜: Unknown filter 'subtitles'.");
}

// A caller's cancellation or deadline has to come back unchanged, not dressed up as an unusable
// ffmpeg.
TEST_F(MediaTest, CallerThatGaveUpGetsItsOwnError) {
  Tools tools;
  tools.script("ffmpeg", "exec /bin/sleep 30\n");  // even "-version" hangs
  tools.link("ffprobe", realFfprobe);
  ScopedPath path(tools.path());
  std::stop_source stopped;
  // Stopped before the call, so the first case never gets as far as starting a program.
  stopped.request_stop();
  struct Case {
    const char* name;
    Ctx ctx;
    Code code;
  };
  const Case cases[] = {
      {"stopped before", Ctx{}.withStop(stopped.get_token()), Code::Canceled},
      {"deadline during the version check", Ctx{}.withTimeout(300ms), Code::DeadlineExceeded},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The default version check allows ten seconds, far more than the 300 ms deadline, so the
    // caller's context ends the run first.
    auto r = Probe(c.ctx, clip("av.mp4"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().code, c.code);
    // Equal texts prove that no prefix was added.
    EXPECT_EQ(r.error().what(), c.ctx.err().what());
  }
}

// Lets each writing operation run into its time limit, then checks the error, the removal of the
// work folder and the end of the whole process tree.
TEST_F(MediaTest, SlowFfmpegIsKilledAndLeavesNothingBehind) {
  Tools tools;
  auto pids = tools / "pids";
  // Answers the checks, then hangs in a child of its own.
  tools.script("ffmpeg", "case \"$1\" in -version|-hide_banner) exec '" + realFfmpeg +
                             "' \"$@\";; esac\n/bin/sleep 600 &\necho $$ $! >> '" + pids.string() +
                             "'\nwait\n");
  tools.link("ffprobe", realFfprobe);
  ScopedPath path(tools.path());
  // Time for a loaded machine to start the script and its child before the limit ends them.
  Waits w = Patient();
  // With nothing added per input, a join of two clips gets 2s + 2 * 0 = 2s, so all four operations
  // report the same limit.
  w.frame = w.burn = w.concatBase = 2s;
  w.concatPerInput = 0ms;

  using Op = std::function<Result<void>(const WorkDir& d)>;
  const std::pair<std::string, Op> ops[] = {
      {"ffmpeg 抽帧失败",
       [&](auto& d) { return ExtractFrame(Ctx{}, d / "in.mp4", d / "poster.jpg", 0, w); }},
      {"ffmpeg 尾帧抽取失败",
       [&](auto& d) { return ExtractLastFrame(Ctx{}, d / "in.mp4", d / "poster.jpg", w); }},
      {"ffmpeg 合并失败",
       [&](auto& d) {
         return Concat(Ctx{}, {d / "in.mp4", d / "in.mp4"}, d / "merged.mp4", w);
       }},
      {"ffmpeg 字幕烧录失败",
       [&](auto& d) {
         return BurnSubtitles(Ctx{}, d / "in.mp4", d / "subs.srt", d / "subtitled.mp4", w);
       }},
  };
  for (const auto& [prefix, op] : ops) {
    SCOPED_TRACE(prefix);
    // The script appends to this file, so old ids would otherwise add to the count of two below.
    fs::remove(pids);
    fs::path used;
    {
      auto d = WorkDir::Make("vconcat-");
      ASSERT_TRUE(d.has_value()) << d.error().what();
      // Kept outside the inner scope, because the WorkDir is gone when its removal is checked.
      used = d->path();
      fs::copy_file(clip("av.mp4"), *d / "in.mp4");
      ASSERT_TRUE(
          WriteFileAtomic(*d / "subs.srt", "1\n00:00:00,000 --> 00:00:01,000\nhi\n").has_value());
      auto r = op(*d);
      ASSERT_FALSE(r.has_value());
      // The tool's own limit gives this code although the caller's context had no deadline.
      EXPECT_EQ(r.error().code, Code::DeadlineExceeded);
      EXPECT_EQ(r.error().what().rfind(prefix + ": time limit 2s exceeded: ", 0), 0u)
          << r.error().what();
      // The program started and was merely slow, so the caller must not be told that it is
      // missing.
      EXPECT_FALSE(IsUnavailable(r.error()));
    }
    // Leaving the scope destroyed the WorkDir, which deletes the folder with all its contents.
    EXPECT_FALSE(fs::exists(used));
    auto ids = testkit::ReadPids(pids);
    // One id from the shell that stood in for ffmpeg and one from the sleep it started.
    ASSERT_EQ(ids.size(), 2u);
    // ECHILD means that the shell is no longer a child of this process: it was already waited for
    // and left no zombie.
    EXPECT_TRUE(::waitpid(ids[0], nullptr, WNOHANG) == -1 && errno == ECHILD);  // reaped
    // The sleep was the shell's child, so waitpid cannot ask about it and its end is checked
    // another way.
    EXPECT_TRUE(testkit::ProcessEnded(ids[1]));
  }
}

// Follows one folder from creation through a move to its removal.
TEST(WorkDir, MadePrivateAndRemovedWithItsContents) {
  fs::path p;
  {
    auto d = WorkDir::Make("poster-");
    ASSERT_TRUE(d.has_value()) << d.error().what();
    p = d->path();
    EXPECT_EQ(p.parent_path(), fs::temp_directory_path());
    EXPECT_EQ(p.filename().string().rfind("poster-", 0), 0u);
    // Only the owner's three bits may be set, whatever the process's umask is.
    EXPECT_EQ(fs::status(p).permissions() & fs::perms::all, fs::perms::owner_all);
    fs::create_directories(*d / "sub");
    ASSERT_TRUE(WriteFileAtomic(*d / "sub" / "in.mp4", "x").has_value());
    // Both objects live until the end of the block, but just one of them still owns the folder.
    WorkDir moved = std::move(*d);
    EXPECT_TRUE(fs::exists(p / "sub" / "in.mp4"));  // the moved-from object removes nothing
  }
  EXPECT_FALSE(fs::exists(p));

  // Dots, slashes and blanks are outside the permitted set. The first two could lead out of the
  // temporary folder.
  for (const char* bad : {"../x-", "a/b-", "x y-"}) {
    SCOPED_TRACE(bad);
    auto d = WorkDir::Make(bad);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error().code, Code::Invalid);
  }
}

// Compares the exact text and order of arguments, so any change to the graph or the encoder
// options shows up here without running ffmpeg.
TEST(ConcatPieces, GraphAndArguments) {
  // The second input has no sound and lasts 5.2 seconds, which must appear as "atrim=0:5.200" in
  // its silence.
  std::vector<ConcatInput> in{{"/t/in0.mp4", true, 0}, {"/t/in1.mov", false, 5.2}};
  EXPECT_EQ(
      ConcatGraph(in, 1920, 1080, true),
      "[0:v]scale=1920:1080:force_original_aspect_ratio=decrease,pad=1920:1080:(ow-iw)/2:(oh-ih)/2,"
      "setsar=1,fps=30,format=yuv420p[v0];[1:v]scale=1920:1080:force_original_aspect_ratio="
      "decrease,"
      "pad=1920:1080:(ow-iw)/2:(oh-ih)/2,setsar=1,fps=30,format=yuv420p[v1];[0:a]aresample=48000,"
      "aformat=sample_rates=48000:channel_layouts=stereo[a0];anullsrc=r=48000:cl=stereo,atrim=0:5."
      "200["
      "a1];[v0][a0][v1][a1]concat=n=2:v=1:a=1[outv][outa]");
  EXPECT_EQ(ConcatArgs(in, 1920, 1080, true, "/t/merged.mp4"),
            (std::vector<std::string>{"-nostdin",
                                      "-y",
                                      "-protocol_whitelist",
                                      "file",
                                      "-i",
                                      "/t/in0.mp4",
                                      "-protocol_whitelist",
                                      "file",
                                      "-i",
                                      "/t/in1.mov",
                                      "-filter_complex",
                                      ConcatGraph(in, 1920, 1080, true),
                                      "-map",
                                      "[outv]",
                                      "-map",
                                      "[outa]",
                                      "-c:a",
                                      "aac",
                                      "-b:a",
                                      "128k",
                                      "-c:v",
                                      "libx264",
                                      "-preset",
                                      "veryfast",
                                      "-pix_fmt",
                                      "yuv420p",
                                      "-movflags",
                                      "+faststart",
                                      "/t/merged.mp4"}));

  // The same inputs with the sound turned off: the graph must not touch input 0's audio, although
  // that input has some.
  auto silent = ConcatGraph(in, 640, 360, false);
  EXPECT_TRUE(silent.ends_with("[v0][v1]concat=n=2:v=1:a=0[outv]")) << silent;
  EXPECT_EQ(silent.find("[0:a]"), std::string::npos);
  auto args = ConcatArgs(in, 640, 360, false, "/t/m.mp4");
  // An audio codec or map without an audio output in the graph would not match it.
  EXPECT_FALSE(contains(args, "-c:a"));
  EXPECT_FALSE(contains(args, "[outa]"));

  // 180 seconds plus 60 for each input.
  EXPECT_EQ(ConcatTimeLimit(3), 360s);
  EXPECT_EQ(ConcatTimeLimit(2), 300s);
}

// Odd sides are rounded down, 1081x721 to 1080x720. A zero width replaces the whole size, and a
// failed probe gives the same fallback.
TEST(ConcatPieces, CanvasSize) {
  struct Case {
    Result<ProbeResult> probe;
    std::pair<int, int> want;
  };
  const Case cases[] = {
      {ProbeResult{1920, 1080, 3}, {1920, 1080}},
      {ProbeResult{1081, 721, 3}, {1080, 720}},
      {ProbeResult{0, 720, 3}, {1280, 720}},
      {std::unexpected(Error("ffprobe 读取视频信息失败")), {1280, 720}},
  };
  for (const auto& c : cases) EXPECT_EQ(CanvasSize(c.probe), c.want);
}

// Text is trimmed before it is split, so blank lines at either end neither become the first line
// nor use up one of the last n.
TEST(TextHelpers, FirstAndLastLines) {
  EXPECT_EQ(LastLines("a\nb\nc\nd\ne", 3), "c | d | e");
  EXPECT_EQ(LastLines("one\ntwo", 4), "one | two");
  EXPECT_EQ(LastLines("\n  x\ny \n\n", 4), "x | y");
  EXPECT_EQ(LastLines("", 3), "");
  EXPECT_EQ(FirstLine("  \nfirst\nsecond\n"), "first");
  EXPECT_EQ(FirstLine("only"), "only");
  EXPECT_EQ(FirstLine(""), "");
}

TEST(SubtitlesFilter, EscapesThePathForBothLevels) {
  // Repeated here on purpose instead of shared, so that a change to the style is noticed.
  const std::string style = ":force_style='Fontsize=16,Outline=1,Shadow=0,MarginV=28'";
  struct Case {
    std::string path, want;
  };
  // C++ doubles each backslash, so the colon case really reads "a\\:b". A single backslash in the
  // path becomes two in the first pass and four in the second.
  const Case cases[] = {
      {"/tmp/vconcat-1/subs.srt", "subtitles=filename=/tmp/vconcat-1/subs.srt"},
      {"/tmp/a:b/subs.srt", "subtitles=filename=/tmp/a\\\\:b/subs.srt"},
      {"/tmp/it's/s.srt", "subtitles=filename=/tmp/it\\\\\\'s/s.srt"},
      {"/tmp/[x],y;z/s.srt", "subtitles=filename=/tmp/\\[x\\]\\,y\\;z/s.srt"},
      {"/tmp/a\\b/s.srt", "subtitles=filename=/tmp/a\\\\\\\\b/s.srt"},
      {"/tmp/a=b c/s.srt", "subtitles=filename=/tmp/a\\\\=b\\\\ c/s.srt"},
  };
  for (const auto& c : cases) EXPECT_EQ(SubtitlesFilter(c.path), c.want + style) << c.path;
}

// An extension is kept as written, including its case, or replaced by ".mp4" as a whole; it is
// never shortened. The long one has 17 digits, one more than the limit of 16.
TEST(VideoExt, KeepsOnlyPlainExtensions) {
  const std::pair<const char*, const char*> cases[] = {
      {"clip.mov", ".mov"},       {"clip.MP4", ".MP4"}, {"a.b.webm", ".webm"},
      {"clip", ".mp4"},           {"", ".mp4"},         {"dir.d/clip", ".mp4"},
      {"dir\\x.y\\clip", ".mp4"}, {"clip.", ".mp4"},    {"clip.m p4", ".mp4"},
      {"clip.%03d", ".mp4"},      {"clip.x:y", ".mp4"}, {"clip.12345678901234567", ".mp4"},
      {"clip.视频", ".mp4"},
  };
  for (const auto& [name, want] : cases) EXPECT_EQ(VideoExt(name), want) << name;
}

}  // namespace
}  // namespace loomhall::media
