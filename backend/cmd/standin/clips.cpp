// Playable media: H.264 + AAC clips in one colour each and the speech answer's MP3, made with
// ffmpeg the first time each is asked for and kept in a temporary folder for the process's life.
//
// The result-file host serves a clip for /files/{name}?clip={colour}[&seconds=N]: a 320x180 clip
// of that colour with a tone, N seconds long (2 without N).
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
#include <string>
#include <vector>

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
int partSeq = 0;                 // guarded by clipsMu

// Runs ffmpeg without a shell; true when it made the file.
bool runFfmpeg(const std::vector<std::string>& inputs, const std::filesystem::path& out) {
  std::vector<std::string> args = {"ffmpeg", "-hide_banner", "-loglevel", "error", "-y"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  args.push_back(out.string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execvp("ffmpeg", argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 && std::filesystem::exists(out);
}

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The bytes of `name` in the media folder, made by ffmpeg from `inputs` when not there yet.
// ffmpeg runs with no lock held (a long clip takes seconds): requests that race for one new
// file each make it under their own name, and the first to finish publishes it.
std::optional<std::string> madeMedia(const std::string& name,
                                     const std::vector<std::string>& inputs) {
  std::filesystem::path file, part;
  {
    std::lock_guard lock(clipsMu);
    if (clipsDir.empty()) {
      std::string tmpl = (std::filesystem::temp_directory_path() / "standin-clips-XXXXXX").string();
      if (!mkdtemp(tmpl.data())) return std::nullopt;
      clipsDir = tmpl;
    }
    file = clipsDir / name;
    if (std::filesystem::exists(file)) return readAll(file);
    part = clipsDir / ("part-" + std::to_string(++partSeq) + "-" + name);
  }
  if (!runFfmpeg(inputs, part)) {
    std::error_code gone;
    std::filesystem::remove(part, gone);
    return std::nullopt;
  }
  std::lock_guard lock(clipsMu);
  std::error_code failed;
  if (std::filesystem::exists(file)) {
    std::filesystem::remove(part, failed);
  } else {
    std::filesystem::rename(part, file, failed);
    if (failed) return std::nullopt;
  }
  return readAll(file);
}

// A reply whose media are made as it is sent, after the handler has let the world go, so
// the stand-in's other routes answer while ffmpeg works.
Reply madeReply(std::string name, std::vector<std::string> inputs, std::string prefix,
                std::string contentType, Reply failure) {
  Reply r;
  r.stream = [=](httplib::Response& res) {
    auto bytes = madeMedia(name, inputs);
    const Reply& made = bytes ? Reply{200, prefix + *bytes, contentType} : failure;
    res.status = made.status;
    res.set_content(made.body, made.contentType.c_str());
  };
  return r;
}

}  // namespace

Reply ClipFile(const std::string& colour, int seconds) {
  if (!knownColour(colour)) return Plain(404, "no such clip");
  if (seconds < 1 || seconds > kMaxClipSeconds) return Plain(400, "bad seconds");
  std::string d = std::to_string(seconds);
  return madeReply(
      colour + "-" + d + "s.mp4",
      {"-f", "lavfi", "-i", "color=c=" + colour + ":s=320x180:r=25:d=" + d, "-f", "lavfi", "-i",
       "sine=frequency=440:duration=" + d + ":sample_rate=44100", "-c:v", "libx264", "-pix_fmt",
       "yuv420p", "-c:a", "aac", "-shortest", "-movflags", "+faststart"},
      "", "video/mp4", Plain(500, "ffmpeg could not make the clip"));
}

Reply SpeechMP3(const std::string& tag) {
  // MPEG frames after a Xing header (players read the length from it), behind the caller's tag.
  return madeReply("speech.mp3",
                   {"-f", "lavfi", "-i", "sine=frequency=330:duration=2:sample_rate=24000", "-c:a",
                    "libmp3lame", "-b:a", "48k", "-id3v2_version", "0", "-f", "mp3"},
                   tag, "audio/mpeg",
                   Reply{500, R"({"error":{"message":"ffmpeg could not make the audio"}})"});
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
