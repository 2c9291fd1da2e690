/*
 * Runs ffmpeg and ffprobe as child processes and turns their exit state, text and written files
 * into Result values. An operation that writes a video or image first checks that both programs
 * start, then lets ffprobe name the container of its inputs, and only then starts the ffmpeg run
 * that writes the output; Concat also gathers size, sound and lengths to build its filter graph.
 * Child runs go through runTool, and runs that write a file go through runFfmpegTo on top of it.
 * Nothing is remembered between calls, so these checks are repeated for every operation. WorkDir
 * stands apart: it owns a temporary folder for as long as the object lives.
 */
#include "media/media.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "base/json.h"
#include "base/log.h"
#include "base/strings.h"
#include "platform/process.h"

namespace loomhall::media {
namespace {

using platform::Output;
using platform::RunResult;

// Starts with a comma because missingProgram appends it directly to the program's name.
constexpr std::string_view kInstallHint = ",请先安装(Debian/Ubuntu: apt-get install -y ffmpeg)";
// Follows the escaped file name in SubtitlesFilter: the leading ":" opens the filter's next
// option, and the single quotes keep the commas inside from ending the filter.
constexpr std::string_view kBurnStyle = ":force_style='Fontsize=16,Outline=1,Shadow=0,MarginV=28'";
constexpr int kFallbackWidth = 1280, kFallbackHeight = 720, kFrameRate = 30;

// Demuxers that read further files or the network on an input's behalf. Inputs are local copies
// of library files, so a playlist or list among them is refused rather than followed.
constexpr std::array<std::string_view, 10> kRefusedFormats = {
    "hls", "applehttp", "concat", "dash", "imf", "sdp", "rtsp", "rtp", "avisynth", "vapoursynth"};

// The code set here is what IsUnavailable tests, so a failure meaning "cannot use the tools" has
// to be built through this function or keep its code.
Error unavailable(std::string detail) {
  return Error(Code::Unavailable, std::string(kUnavailableText) + ": " + detail);
}

Error missingProgram(std::string_view name) {
  return unavailable("设备上找不到 " + std::string(name) + std::string(kInstallHint));
}

// "prefix: cause" keeping the cause's code, as every wrapped error here reads.
Error wrap(std::string_view prefix, const Error& cause) {
  return Wrap(prefix, cause);
}

// The separator is added even when the tail is empty, so a silent tool gives a text ending in ":
// ".
std::string withTail(const Error& cause, const std::string& tail) {
  return cause.what() + ": " + tail;
}

enum class Streams {
  Combined,    // standard output and error together
  Apart,       // both, kept apart
  StdoutOnly,  // standard error dropped
  StderrOnly,  // standard output dropped
};

// With an error set, `run` is still filled if the process started and ended badly, and stays at
// its defaults if it could not be started. Callers may therefore quote its output in either case.
struct Outcome {
  RunResult run;
  std::optional<Error> error;  // why the run counts as failed
  bool timedOut() const { return run.stoppedBy == platform::Stop::TimeLimit; }
};

// Starts one child and waits for it within `limit`. A failed launch and a bad exit both end up in
// Outcome::error, so callers have one place to look.
Outcome runTool(const Ctx& ctx, const std::string& program, std::vector<std::string> args,
                std::chrono::milliseconds limit, Streams streams) {
  platform::Command cmd;
  cmd.program = program;
  cmd.args = std::move(args);
  cmd.timeLimit = limit;
  cmd.stdoutTo = streams == Streams::StderrOnly ? Output::Discard : Output::Capture;
  // With Combined, error output arrives in `run.out` and `run.err` has nothing to offer, which is
  // why the availability checks quote `run.out`.
  cmd.stderrTo = streams == Streams::Combined     ? Output::ToStdout
                 : streams == Streams::StdoutOnly ? Output::Discard
                                                  : Output::Capture;
  // Output is read from its start (first line, JSON); error output only for its last lines.
  cmd.stdoutCap = {4 << 20, false};
  cmd.stderrCap = {1 << 20, true};
  Outcome o;
  auto r = platform::RunProcess(ctx, cmd);
  if (!r) {
    // Gone from PATH since the availability check: still a missing program.
    o.error = r.error().is(platform::kProgramNotFound) ? missingProgram(program) : r.error();
    return o;
  }
  o.run = std::move(*r);
  // A process that ran but exited badly or was stopped becomes an error here; its captured output
  // stays in `o.run` for the message.
  o.error = o.run.failure();
  return o;
}

// ffmpeg reads "proto:..." and "-..." specially; an absolute path is always a local file.
// Arguments are UTF-8 whatever the system's code page.
std::string localArg(const fs::path& p) {
  // The error_code overload does not throw; if the path cannot be made absolute, it is passed on
  // as it was given.
  std::error_code ec;
  auto abs = fs::absolute(p, ec);
  // u8string yields char8_t units in C++20, so the bytes are copied one by one into a plain string
  // below.
  auto u = (ec ? p : abs).u8string();
  return std::string(u.begin(), u.end());
}

// A missing or unreadable file sets `ec` and counts as no output, just like an empty one.
bool hasOutput(const fs::path& p) {
  std::error_code ec;
  auto size = fs::file_size(p, ec);
  return !ec && size > 0;
}

// Millisecond precision for ffmpeg times: 5.2 becomes "5.200" and 0 becomes "0.000".
std::string fixed3(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  return buf;
}

// Runs "-version" of ffmpeg and then ffprobe, since a file on PATH may still be impossible to
// execute. The first program that fails decides the error, and the caller's own cancellation takes
// precedence over it.
Result<void> available(const Ctx& ctx, const Waits& waits) {
  if (ctx.done()) return std::unexpected(ctx.err());
  for (std::string_view name : {"ffmpeg", "ffprobe"}) {
    // Checked again before each lookup, so that a caller who stopped during the first program's
    // run does not start the second.
    if (ctx.done()) return std::unexpected(ctx.err());
    auto path = platform::FindProgram(name);
    if (!path) return std::unexpected(missingProgram(name));
    auto o = runTool(ctx, *path, {"-version"}, waits.versionCheck, Streams::Combined);
    if (!o.error) continue;
    // A run ended by the caller's context also carries an error. This test must come before the
    // two below, or a cancelled request would be reported as an unusable ffmpeg.
    if (ctx.done()) return std::unexpected(ctx.err());
    if (o.timedOut())
      return std::unexpected(unavailable(std::string(name) + " version check timed out"));
    return std::unexpected(unavailable(std::string(name) + " 存在于 " + *path +
                                       " 但无法执行(权限/架构不符?): " + o.error->what() + ": " +
                                       FirstLine(o.run.out)));
  }
  return {};
}

// Asks ffmpeg for the filter's help page. The exit status alone does not settle it, because ffmpeg
// can print "Unknown filter" and still exit with 0, so the text is searched as well.
Result<void> subtitleFilterAvailable(const Ctx& ctx, const Waits& waits) {
  auto path = platform::FindProgram("ffmpeg");
  if (!path) return std::unexpected(unavailable("设备上找不到 ffmpeg"));
  auto o = runTool(ctx, *path, {"-hide_banner", "-h", "filter=subtitles"}, waits.filterCheck,
                   Streams::Combined);
  // A caller that gave up is not a missing filter.
  if (o.error && ctx.done()) return std::unexpected(ctx.err());
  if (o.error || ToLowerASCII(o.run.out).find("unknown filter") != std::string::npos) {
    return std::unexpected(
        unavailable("ffmpeg 缺少 libass subtitles 滤镜: " + FirstLine(o.run.out)));
  }
  return {};
}

// ffprobe prints one line for each audio stream, so any text means sound. A failed run answers
// false, and the input is then treated as silent.
bool hasAudioStream(const Ctx& ctx, const fs::path& path, const Waits& waits) {
  auto o = runTool(ctx, "ffprobe",
                   {"-v", "error", "-protocol_whitelist", "file", "-select_streams", "a",
                    "-show_entries", "stream=codec_type", "-of", "csv=p=0", localArg(path)},
                   waits.audioProbe, Streams::StdoutOnly);
  return !o.error && !TrimSpace(o.run.out).empty();
}

// Refuses an input whose container is a playlist or list of other files. When ffprobe cannot
// read it, the operation's own run reports the problem, except with `strict` (a file that a
// filter opens without our protocol limits), where it is refused here.
Result<void> checkLocalInput(const Ctx& ctx, const fs::path& path, bool strict,
                             const Waits& waits) {
  // The two outputs are kept apart so that a complaint on standard error cannot mix with the
  // format names parsed below.
  auto o =
      runTool(ctx, "ffprobe",
              {"-v", "error", "-protocol_whitelist", "file", "-show_entries", "format=format_name",
               "-of", "default=noprint_wrappers=1:nokey=1", localArg(path)},
              waits.probe, Streams::Apart);
  if (o.error) {
    if (!strict) return {};
    if (ctx.done()) return std::unexpected(ctx.err());
    // Unavailable is kept so that IsUnavailable still recognises it; every other cause, a time
    // limit included, becomes Invalid.
    return std::unexpected(
        Error(o.error->code == Code::Unavailable ? Code::Unavailable : Code::Invalid,
              "无法读取输入文件: " + withTail(*o.error, std::string(TrimSpace(o.run.err)))));
  }
  // ffprobe names a container by a comma-separated list of aliases, such as
  // "mov,mp4,m4a,3gp,3g2,mj2". Each alias is compared whole, and one match is enough to refuse the
  // file.
  for (const auto& name : Split(TrimSpace(o.run.out), ',')) {
    for (auto refused : kRefusedFormats) {
      if (TrimSpace(name) == refused) {
        return std::unexpected(Error(Code::Invalid, "不支持的输入格式: " + std::string(refused) +
                                                        "(播放列表和清单会读取其他文件)"));
      }
    }
  }
  return {};
}

// One ffmpeg run that must leave a non-empty file at `output`. Its errors carry the last
// `tailLines` lines of ffmpeg's complaints behind the operation's texts.
Result<void> runFfmpegTo(const Ctx& ctx, std::vector<std::string> args, const fs::path& output,
                         std::chrono::milliseconds limit, size_t tailLines,
                         std::string_view failText, std::string_view noOutputText) {
  // ffmpeg reports on standard error and the result goes to a file, so standard output is dropped.
  auto o = runTool(ctx, "ffmpeg", std::move(args), limit, Streams::StderrOnly);
  auto tail = LastLines(o.run.err, tailLines);
  if (o.error)
    return std::unexpected(wrap(failText, Error(o.error->code, withTail(*o.error, tail))));
  // An exit status of 0 does not prove success: a seek past the end of a video can finish normally
  // without writing a picture.
  if (!hasOutput(output)) {
    return std::unexpected(Error(Code::Invalid, std::string(noOutputText) + ": " + tail));
  }
  return {};
}

// `haveStream` tells "no video stream" apart from a stream whose size is missing, which leaves
// width and height at 0.
struct ParsedProbe {
  ProbeResult result;
  bool haveStream = false;
};

// Reads the members of ffprobe's JSON that are used, with the type rules of a strict decoder.
Result<ParsedProbe> parseProbe(std::string_view text) {
  // Missing or null members keep their defaults, while a member of the wrong type fails the whole
  // parse with Code::Invalid.
  auto j = ParseJSON(text);
  if (!j) return std::unexpected(j.error());
  auto bad = [](const Json& v, std::string_view into) {
    return std::unexpected(Error(
        Code::Invalid,
        "json: cannot unmarshal " + std::string(v.type_name()) + " into " + std::string(into)));
  };
  // Unsigned values are tested first because is_number_integer also accepts them, and reading
  // 18446744073709551615 as long long would give -1. Anything outside the 32-bit range is refused,
  // for example 2147483648.
  auto integer = [](const Json& v, int& out) {
    if (v.is_number_unsigned()) {
      auto n = v.get<unsigned long long>();
      if (n > INT32_MAX) return false;
      out = static_cast<int>(n);
      return true;
    }
    if (!v.is_number_integer()) return false;
    auto n = v.get<long long>();
    if (n < INT32_MIN || n > INT32_MAX) return false;
    out = static_cast<int>(n);
    return true;
  };
  if (!j->is_object()) return bad(*j, "probe output");
  ParsedProbe out;
  if (auto it = j->find("streams"); it != j->end() && !it->is_null()) {
    if (!it->is_array()) return bad(*it, "streams");
    for (size_t i = 0; i < it->size(); ++i) {
      const auto& s = (*it)[i];
      // A null entry is skipped but still counts as a stream, since `haveStream` depends on the
      // array's length.
      if (s.is_null()) continue;
      if (!s.is_object()) return bad(s, "stream");
      int dims[2] = {0, 0};
      const char* keys[2] = {"width", "height"};
      // Types are checked in every stream, although only the first one supplies the size.
      for (int k = 0; k < 2; ++k) {
        auto v = s.find(keys[k]);
        if (v != s.end() && !v->is_null() && !integer(*v, dims[k])) return bad(*v, keys[k]);
      }
      if (i == 0) {
        out.result.width = dims[0];
        out.result.height = dims[1];
      }
    }
    out.haveStream = !it->empty();
  }
  if (auto f = j->find("format"); f != j->end() && !f->is_null()) {
    if (!f->is_object()) return bad(*f, "format");
    if (auto d = f->find("duration"); d != f->end() && !d->is_null()) {
      // ffprobe writes the duration as a JSON string such as "1.500000"; a bare number is a type
      // error here.
      if (!d->is_string()) return bad(*d, "duration");
      auto t = TrimSpace(d->get_ref<const std::string&>());
      double v = 0;
      // from_chars ignores the locale. The whole text has to be used up and finite, so "N/A",
      // "1.5s" and "inf" all leave the duration at 0, meaning unknown.
      auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
      if (ec == std::errc() && end == t.data() + t.size() && std::isfinite(v))
        out.result.duration = v;
    }
  }
  return out;
}

// Puts a backslash before each byte found in `special`. A backslash is itself escaped only if the
// caller lists it.
std::string escapeWith(std::string_view s, std::string_view special) {
  std::string out;
  out.reserve(s.size() + 8);
  for (char c : s) {
    if (special.find(c) != std::string_view::npos) out += '\\';
    out += c;
  }
  return out;
}

}  // namespace

const Error& ErrUnavailable() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid.
  static const Error e(Code::Unavailable, std::string(kUnavailableText));
  return e;
}

bool IsUnavailable(const Error& e) {
  // Compares the code and not the text, so wrapping with a longer message does not hide it.
  return e.is(Code::Unavailable);
}

Result<void> Available(const Waits& waits) {
  // An empty context means that only the limits in `waits` can end the checks.
  return available(Ctx{}, waits);
}

Result<ProbeResult> Probe(const Ctx& ctx, const fs::path& video, const Waits& waits) {
  if (auto a = available(ctx, waits); !a) return std::unexpected(a.error());
  // "v:0" limits the stream list to the first video stream, so a file with sound alone yields an
  // empty list and is refused below.
  auto o = runTool(
      ctx, "ffprobe",
      {"-v", "error", "-protocol_whitelist", "file", "-select_streams", "v:0", "-show_entries",
       "stream=width,height:format=duration", "-of", "json", localArg(video)},
      waits.probe, Streams::Apart);
  if (o.error) {
    auto cause = Error(o.error->code, withTail(*o.error, std::string(TrimSpace(o.run.err))));
    return std::unexpected(wrap("ffprobe 读取视频信息失败", cause));
  }
  auto r = parseProbe(o.run.out);
  if (!r) return std::unexpected(wrap("ffprobe 输出解析失败", r.error()));
  if (!r->haveStream)
    return std::unexpected(Error(Code::Invalid, "该文件没有视频流(不是视频,或已损坏)"));
  return r->result;
}

Result<void> ExtractFrame(const Ctx& ctx, const fs::path& video, const fs::path& image,
                          double seconds, const Waits& waits) {
  if (auto a = available(ctx, waits); !a) return a;
  if (!(seconds >= 0)) seconds = 0;  // also a NaN
  if (auto c = checkLocalInput(ctx, video, false, waits); !c) return c;
  // One text serves both the argument and the error message, so the message shows exactly the time
  // ffmpeg was given.
  auto at = fixed3(seconds);
  // Options before "-i" apply to that input: "-ss" there seeks in the video instead of decoding
  // and discarding everything before the time, and the protocol limit has to precede the input it
  // guards.
  return runFfmpegTo(ctx,
                     {"-nostdin", "-y", "-ss", at, "-protocol_whitelist", "file", "-i",
                      localArg(video), "-frames:v", "1", "-q:v", "2", localArg(image)},
                     image, waits.frame, 3, "ffmpeg 抽帧失败",
                     "ffmpeg 未产出图片(时间点 " + at + "s 可能超出视频时长)");
}

Result<void> ExtractLastFrame(const Ctx& ctx, const fs::path& video, const fs::path& image,
                              const Waits& waits) {
  if (auto a = available(ctx, waits); !a) return a;
  if (auto c = checkLocalInput(ctx, video, false, waits); !c) return c;
  // "-sseof -1" starts one second before the end, and "-update 1" writes every decoded frame over
  // the same image, so the last one remains. Limiting the number of frames would keep the first of
  // that second instead.
  return runFfmpegTo(ctx,
                     {"-nostdin", "-y", "-sseof", "-1", "-protocol_whitelist", "file", "-i",
                      localArg(video), "-update", "1", "-q:v", "2", localArg(image)},
                     image, waits.frame, 3, "ffmpeg 尾帧抽取失败", "ffmpeg 未产出尾帧图片");
}

// Takes the whole Result so that a failed probe can be passed straight in. If either side is
// unusable, both are replaced, which keeps the fallback's proportions.
std::pair<int, int> CanvasSize(const Result<ProbeResult>& first) {
  int w = kFallbackWidth, h = kFallbackHeight;
  if (first && first->width >= 1 && first->height >= 1) {
    w = first->width;
    h = first->height;
  }
  // yuv420p with libx264 needs even sides; an odd one loses a pixel, so 1081x721 gives 1080x720.
  return {w - w % 2, h - h % 2};
}

// Builds one video chain per input, one audio chain per input if there is sound, and a final
// concat that joins their labels. The concat filter needs matching sizes, pixel shapes and sound
// formats, which these chains establish.
std::string ConcatGraph(const std::vector<ConcatInput>& inputs, int width, int height,
                        bool withAudio) {
  std::string g;
  char buf[512];
  for (size_t j = 0; j < inputs.size(); ++j) {
    // Scales to fit inside the canvas and centres the picture on padding: 640x480 on 1920x1080
    // becomes 1440x1080 with 240 pixels on each side.
    std::snprintf(
        buf, sizeof buf,
        "[%zu:v]scale=%d:%d:force_original_aspect_ratio=decrease,pad=%d:%d:(ow-iw)/2:(oh-ih)/2,"
        "setsar=1,fps=%d,format=yuv420p[v%zu];",
        j, width, height, width, height, kFrameRate, j);
    g += buf;
  }
  if (withAudio) {
    for (size_t j = 0; j < inputs.size(); ++j) {
      if (inputs[j].hasAudio) {
        std::snprintf(
            buf, sizeof buf,
            "[%zu:a]aresample=48000,aformat=sample_rates=48000:channel_layouts=stereo[a%zu];", j,
            j);
      } else {
        // anullsrc never ends by itself, so atrim cuts it to the clip's length; 5.2 seconds gives
        // "atrim=0:5.200".
        std::snprintf(buf, sizeof buf, "anullsrc=r=48000:cl=stereo,atrim=0:%.3f[a%zu];",
                      inputs[j].duration, j);
      }
      g += buf;
    }
  }
  // concat expects its inputs segment by segment, as in [v0][a0][v1][a1], not all pictures
  // followed by all sound.
  for (size_t j = 0; j < inputs.size(); ++j) {
    g += "[v" + std::to_string(j) + "]";
    if (withAudio) g += "[a" + std::to_string(j) + "]";
  }
  g += "concat=n=" + std::to_string(inputs.size()) +
       (withAudio ? ":v=1:a=1[outv][outa]" : ":v=1:a=0[outv]");
  return g;
}

std::vector<std::string> ConcatArgs(const std::vector<ConcatInput>& inputs, int width, int height,
                                    bool withAudio, const fs::path& output) {
  std::vector<std::string> a{"-nostdin", "-y"};
  // The order of the "-i" options fixes the indexes that ConcatGraph uses in "[0:v]" or "[1:a]",
  // so both must walk the same list.
  for (const auto& in : inputs) {
    a.insert(a.end(), {"-protocol_whitelist", "file", "-i", localArg(in.path)});
  }
  a.insert(a.end(),
           {"-filter_complex", ConcatGraph(inputs, width, height, withAudio), "-map", "[outv]"});
  // "[outa]" exists only in a graph built with sound; mapping it otherwise would make ffmpeg fail.
  if (withAudio) a.insert(a.end(), {"-map", "[outa]", "-c:a", "aac", "-b:a", "128k"});
  a.insert(a.end(), {"-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-movflags",
                     "+faststart", localArg(output)});
  return a;
}

std::chrono::milliseconds ConcatTimeLimit(size_t inputs, const Waits& waits) {
  // With the default waits, three inputs get 180 + 3 * 60 = 360 seconds.
  return waits.concatBase + waits.concatPerInput * static_cast<long long>(inputs);
}

// Joins at least two videos in the given order. A failed size probe falls back to the default
// canvas, and an unknown length costs the sound; neither stops the join by itself.
Result<void> Concat(const Ctx& ctx, const std::vector<fs::path>& videos, const fs::path& output,
                    const Waits& waits) {
  if (auto a = available(ctx, waits); !a) return a;
  if (videos.size() < 2) return std::unexpected(Error(Code::Invalid, "视频合并至少需要 2 个片段"));
  // All inputs pass the container check before any of them is probed for size or sound.
  for (const auto& v : videos) {
    if (auto c = checkLocalInput(ctx, v, false, waits); !c) return c;
  }
  auto [w, h] = CanvasSize(Probe(ctx, videos[0], waits));

  std::vector<ConcatInput> inputs;
  bool anyAudio = false;
  for (const auto& v : videos) {
    inputs.push_back({v, hasAudioStream(ctx, v, waits), 0});
    anyAudio = anyAudio || inputs.back().hasAudio;
  }
  // Silent inputs get silence of their own length; without a known length there is no sound.
  bool withAudio = anyAudio;
  // Only silent inputs need their length, and only when another input has sound, so the extra
  // probes are skipped otherwise.
  for (auto& in : inputs) {
    if (!withAudio) break;
    if (in.hasAudio) continue;
    auto p = Probe(ctx, in.path, waits);
    if (!p || !(p->duration > 0)) {
      withAudio = false;
      break;
    }
    in.duration = p->duration;
  }

  return runFfmpegTo(ctx, ConcatArgs(inputs, w, h, withAudio, output), output,
                     ConcatTimeLimit(inputs.size(), waits), 4, "ffmpeg 合并失败",
                     "ffmpeg 未产出合并视频");
}

std::string SubtitlesFilter(const fs::path& subtitles) {
  // First as an option value (quote, backslash, option separator, and blanks that would be
  // trimmed), then the whole for the filter graph (its separators and brackets). The option is
  // named so that a "=" in the path is not read as another option.
  auto value = escapeWith(localArg(subtitles), "\\':= \t\r\n");
  // The second pass also escapes the backslashes of the first: "a:b" becomes "a\:b" and then
  // "a\\:b", while "it's" ends as "it\\\'s".
  return "subtitles=filename=" + escapeWith(value, "\\'[],;") + std::string(kBurnStyle);
}

Result<void> BurnSubtitles(const Ctx& ctx, const fs::path& video, const fs::path& subtitles,
                           const fs::path& output, const Waits& waits) {
  if (auto a = available(ctx, waits); !a) return a;
  if (auto s = subtitleFilterAvailable(ctx, waits); !s) return s;
  if (auto c = checkLocalInput(ctx, video, false, waits); !c) return c;
  // The filter opens this file itself, outside the protocol limit given to the inputs.
  if (auto c = checkLocalInput(ctx, subtitles, true, waits); !c) return c;
  // Drawing on the picture forces a new video encoding, whereas the sound is copied unchanged.
  return runFfmpegTo(
      ctx,
      {"-nostdin", "-y", "-protocol_whitelist", "file", "-i", localArg(video), "-vf",
       SubtitlesFilter(subtitles), "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p",
       "-c:a", "copy", "-movflags", "+faststart", localArg(output)},
      output, waits.burn, 4, "ffmpeg 字幕烧录失败", "ffmpeg 未产出烧录视频");
}

std::string FirstLine(std::string_view text) {
  auto t = TrimSpace(text);
  auto nl = t.find('\n');
  return std::string(nl == std::string_view::npos ? t : t.substr(0, nl));
}

std::string LastLines(std::string_view text, size_t n) {
  auto parts = Split(TrimSpace(text), '\n');
  // The size test keeps the subtraction from reaching before the first line when there are fewer
  // than n.
  if (parts.size() > n) parts.erase(parts.begin(), parts.end() - static_cast<std::ptrdiff_t>(n));
  return std::string(TrimSpace(Join(parts, " | ")));
}

std::string VideoExt(std::string_view name) {
  auto cut = name.find_last_of("/\\");
  auto base = cut == std::string_view::npos ? name : name.substr(cut + 1);
  // Searched in the last path element only, so the dot in "dir.d/clip" is not taken for an
  // extension.
  auto dot = base.rfind('.');
  if (dot == std::string_view::npos) return ".mp4";
  auto ext = base.substr(dot + 1);
  if (ext.empty() || ext.size() > 16) return ".mp4";
  for (char c : ext) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!ok) return ".mp4";
  }
  return "." + std::string(ext);
}

Result<WorkDir> WorkDir::Make(std::string_view prefix) {
  // Without separators or dots in the prefix, the new folder can only be a direct child of the
  // temporary folder.
  for (char c : prefix) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '-' || c == '_';
    if (!ok) return Fail(Code::Invalid, "临时目录前缀不合法: " + Quote(prefix));
  }
  std::error_code ec;
  auto base = fs::temp_directory_path(ec);
  if (ec) return Fail(Code::Internal, "创建临时目录失败: " + ec.message());
  for (int attempt = 0; attempt < 16; ++attempt) {
    auto p = base / (std::string(prefix) + RandomHex(8));
    // create_directory returns false without an error if the folder already exists; the loop then
    // tries another random name and never adopts a folder it did not create.
    if (fs::create_directory(p, ec)) {
      // Takes ownership before the permissions are set, so the early return below also removes the
      // folder.
      WorkDir d(p);
      fs::permissions(p, fs::perms::owner_all, fs::perm_options::replace, ec);
      if (ec) return Fail(Code::Internal, "创建临时目录失败: " + ec.message());
      return d;
    }
    if (ec) return Fail(Code::Internal, "创建临时目录失败: " + ec.message());
  }
  return Fail(Code::Internal, "创建临时目录失败: 名称冲突");
}

WorkDir& WorkDir::operator=(WorkDir&& o) noexcept {
  // Without this test, assigning an object to itself would delete the folder it still owns.
  if (this != &o) {
    remove();
    path_ = std::move(o.path_);
    // A moved-from path has no guaranteed value; clearing it keeps the other object's destructor
    // from deleting the folder.
    o.path_.clear();
  }
  return *this;
}

WorkDir::~WorkDir() {
  remove();
}

// Called from the destructor and the move assignment, so a failure is logged and not thrown. The
// path is cleared even then, and a second call does nothing.
void WorkDir::remove() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  fs::remove_all(path_, ec);
  if (ec) log::Warn("删除临时目录失败", {{"path", path_.string()}, {"error", ec.message()}});
  path_.clear();
}

}  // namespace loomhall::media
