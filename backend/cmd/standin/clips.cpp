// Playable video results: short H.264 + AAC clips in one colour each, made with ffmpeg the
// first time a colour is asked for and kept in a temporary folder for the process's life.
//
// The result-file host serves one for /files/{name}?clip={colour}: a 2 s 320x180 clip of that
// colour with a tone.
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include "standin.h"

namespace loomhall::standin {
namespace {

// Words of a prompt and the colour they name; the colour is the only prompt text that ever
// reaches ffmpeg's arguments, so it comes from this table alone.
constexpr std::array<std::pair<const char*, const char*>, 14> kColourWords = {{
    {"红", "red"},
    {"red", "red"},
    {"绿", "green"},
    {"green", "green"},
    {"蓝", "blue"},
    {"blue", "blue"},
    {"黄", "yellow"},
    {"yellow", "yellow"},
    {"紫", "purple"},
    {"purple", "purple"},
    {"白", "white"},
    {"white", "white"},
    {"黑", "black"},
    {"black", "black"},
}};
constexpr const char* kDefaultColour = "gray";

bool knownColour(const std::string& c) {
  if (c == kDefaultColour) return true;
  for (const auto& [word, colour] : kColourWords)
    if (c == colour) return true;
  return false;
}

std::mutex clipsMu;
std::filesystem::path clipsDir;  // guarded by clipsMu

// Runs ffmpeg without a shell; true when it made the file.
bool runFfmpeg(const std::string& colour, const std::filesystem::path& out) {
  std::string video = "color=c=" + colour + ":s=320x180:r=25:d=2";
  std::string tone = "sine=frequency=440:duration=2:sample_rate=44100";
  std::string outPath = out.string();
  const char* argv[] = {
      "ffmpeg",     "-hide_banner",  "-loglevel", "error", "-y",  "-f",         "lavfi",
      "-i",         video.c_str(),   "-f",        "lavfi", "-i",  tone.c_str(), "-c:v",
      "libx264",    "-pix_fmt",      "yuv420p",   "-c:a",  "aac", "-shortest",  "-movflags",
      "+faststart", outPath.c_str(), nullptr};
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execvp("ffmpeg", const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(out);
}

std::optional<std::string> clipBytes(const std::string& colour) {
  std::lock_guard lock(clipsMu);
  if (clipsDir.empty()) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "standin-clips-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return std::nullopt;
    clipsDir = tmpl;
  }
  std::filesystem::path file = clipsDir / (colour + ".mp4");
  if (!std::filesystem::exists(file)) {
    std::filesystem::path part = clipsDir / (colour + ".part.mp4");
    if (!runFfmpeg(colour, part)) return std::nullopt;
    std::filesystem::rename(part, file);
  }
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

}  // namespace

Reply ClipFile(const std::string& colour) {
  if (!knownColour(colour)) return Plain(404, "no such clip");
  auto bytes = clipBytes(colour);
  if (!bytes) return Plain(500, "ffmpeg could not make the clip");
  return Reply{200, std::move(*bytes), "video/mp4"};
}

std::string ClipColour(const std::string& prompt) {
  std::string lower = prompt;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  size_t best = std::string::npos;
  const char* chosen = kDefaultColour;
  // The earliest colour word of the prompt wins.
  for (const auto& [word, colour] : kColourWords) {
    size_t at = lower.find(word);
    if (at < best) {
      best = at;
      chosen = colour;
    }
  }
  return chosen;
}

}  // namespace loomhall::standin
