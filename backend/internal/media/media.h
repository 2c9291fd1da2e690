// ffmpeg and ffprobe as child processes: availability, probing, frames, joins and burned-in
// subtitles. Stateless; every operation takes local paths and writes to the path it is given.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/ctx.h"
#include "base/error.h"

namespace loomhall::media {

namespace fs = std::filesystem;

// Every waiting time of the unit; the defaults are the production values.
struct Waits {
  std::chrono::milliseconds versionCheck{
      std::chrono::seconds(10)};  // each "-version" run of `available`
  std::chrono::milliseconds filterCheck{std::chrono::seconds(10)};  // the subtitles filter check
  std::chrono::milliseconds probe{std::chrono::seconds(30)};  // Probe and the input format check
  std::chrono::milliseconds audioProbe{std::chrono::seconds(30)};
  std::chrono::milliseconds frame{std::chrono::seconds(60)};  // ExtractFrame and ExtractLastFrame
  std::chrono::milliseconds concatPerInput{std::chrono::seconds(60)};
  std::chrono::milliseconds concatBase{std::chrono::seconds(180)};
  std::chrono::milliseconds burn{std::chrono::seconds(180)};
};

inline constexpr std::string_view kUnavailableText = "ffmpeg 不可用";

// The shared "cannot use ffmpeg/ffprobe here" error. Errors that mean it carry
// Code::Unavailable and its text, also when wrapped; test them with IsUnavailable.
const Error& ErrUnavailable();
bool IsUnavailable(const Error& e);

struct ProbeResult {
  int width = 0;
  int height = 0;
  double duration = 0;  // seconds; 0 when ffprobe gives none
};

// Whether both programs can be run now (nothing is cached).
Result<void> Available(const Waits& waits = {});

Result<ProbeResult> Probe(const Ctx& ctx, const fs::path& video, const Waits& waits = {});

// One frame at `seconds` (below 0: 0) into `image`; its extension picks the format (".jpg").
Result<void> ExtractFrame(const Ctx& ctx, const fs::path& video, const fs::path& image,
                          double seconds, const Waits& waits = {});
Result<void> ExtractLastFrame(const Ctx& ctx, const fs::path& video, const fs::path& image,
                              const Waits& waits = {});

// Re-encodes the inputs to the first one's size (even), 30 fps and stereo 48 kHz sound, and joins
// them in order into `output` (H.264, AAC).
Result<void> Concat(const Ctx& ctx, const std::vector<fs::path>& videos, const fs::path& output,
                    const Waits& waits = {});

Result<void> BurnSubtitles(const Ctx& ctx, const fs::path& video, const fs::path& subtitles,
                           const fs::path& output, const Waits& waits = {});

// A temporary folder in the system's temporary folder, named by a prefix of letters, digits, "-"
// and "_" plus a random suffix, readable by this user only, and removed with its contents when
// the object goes away.
class WorkDir {
 public:
  static Result<WorkDir> Make(std::string_view prefix);
  WorkDir(WorkDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
  WorkDir& operator=(WorkDir&& o) noexcept;
  WorkDir(const WorkDir&) = delete;
  WorkDir& operator=(const WorkDir&) = delete;
  ~WorkDir();

  const fs::path& path() const { return path_; }
  fs::path operator/(std::string_view name) const { return path_ / fs::path(name); }

 private:
  explicit WorkDir(fs::path p) : path_(std::move(p)) {}
  void remove() noexcept;
  fs::path path_;
};

// The extension to give a copy of a library video: the name's own extension (from its last "."
// in the last path element, "/" and "\" both ending one) when it is 1 to 16 ASCII letters and
// digits, else ".mp4". Never a character that a path or ffmpeg reads specially.
std::string VideoExt(std::string_view name);

// ---- Pieces of the operations, exposed for their callers' tests ----

// The trimmed text up to its first line feed.
std::string FirstLine(std::string_view text);
// The last n lines of the trimmed text, joined with " | ".
std::string LastLines(std::string_view text, size_t n);

// The "subtitles" filter for a file, its path escaped for both levels of the filter syntax.
std::string SubtitlesFilter(const fs::path& subtitles);

struct ConcatInput {
  fs::path path;
  bool hasAudio = false;
  double duration = 0;  // used for the silence that stands in for a silent input's sound
};
// The even canvas size from the first input's probe (1280x720 when it failed or gave < 1).
std::pair<int, int> CanvasSize(const Result<ProbeResult>& first);
std::string ConcatGraph(const std::vector<ConcatInput>& inputs, int width, int height,
                        bool withAudio);
std::vector<std::string> ConcatArgs(const std::vector<ConcatInput>& inputs, int width, int height,
                                    bool withAudio, const fs::path& output);
std::chrono::milliseconds ConcatTimeLimit(size_t inputs, const Waits& waits = {});

}  // namespace loomhall::media
