// The real program under a display: it starts loomhall, serves a test page from its own
// origin, answers the page's commands, and leaves no loomhall behind when its window closes.
#include <dirent.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <httplib.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <ranges>
#include <regex>
#include <set>
#include <thread>

#include "lib/fs_commands.h"
#include "lib/secret_store.h"
#include "platform/child_process.h"
#include "platform/gpu.h"
#include "testkit/page_server.h"
#include "testkit/running_app.h"
#include "testkit/signing.h"
#include "testkit/standin.h"
#include "testkit/testkit.h"
#include "testkit/x11_window.h"

namespace quillfen::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
namespace kit = shell::testing;

// Pids of the running children of parent whose command name is name.
std::vector<int> ChildrenNamed(int parent, const std::string& name) {
  std::vector<int> out;
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::string pid = entry.path().filename();
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string stat = kit::ReadFile(entry.path() / "stat");
    size_t open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 2));
    char state;
    int ppid;
    rest >> state >> ppid;
    if (ppid == parent && stat.substr(open + 1, close - open - 1) == name)
      out.push_back(std::stoi(pid));
  }
  return out;
}

// A memory figure of process pid in bytes from /proc (field "VmRSS:" resident, "VmHWM:" its
// peak); 0 once it is gone.
uint64_t StatusBytes(int pid, std::string_view field = "VmRSS:") {
  std::istringstream status(kit::ReadFile(fs::path("/proc") / std::to_string(pid) / "status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size())) * 1024;
  }
  return 0;
}
uint64_t ResidentBytes(int pid) {
  return StatusBytes(pid);
}

// The program as a child of the test, with its output kept for the failure message.
class RunningApp : public kit::RunningApp {
 public:
  RunningApp() : kit::RunningApp(QUILLFEN_BIN) {}
};

// Takes a picture of the whole display into the build folder.
void Screenshot(const std::string& name) {
  fs::path shot = fs::path(SCREENSHOT_DIR) / name;
  auto import = platform::SpawnChild("/usr/bin/import", {"-window", "root", shot.string()});
  ASSERT_TRUE(import) << "screenshots need imagemagick: " << import.error();
  while (auto e = import->events->Next()) {
    if (auto* t = std::get_if<platform::Terminated>(&*e)) {
      EXPECT_EQ(t->code, 0);
    }
  }
  EXPECT_GT(fs::file_size(shot), 10000u);
  std::cout << "screenshot: " << shot << "\n";
}

// Closing the window ends the program cleanly.
void CloseAndWait(RunningApp& app) {
  ASSERT_TRUE(kit::CloseWindow("QuillfenCanvas", app.pid()));
  auto end = app.WaitEnd(30s);
  ASSERT_TRUE(end) << "the program did not end after its window closed:\n" << app.Log();
  EXPECT_EQ(end->code, 0) << app.Log();
}

class HostTest : public ::testing::Test {
 protected:
  virtual const char* Page() const { return HOST_TESTDATA "/page"; }
  void SetUp() override {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under xvfb-run";
    fs::copy(Page(), tmp.path() / "page");
    kit::WriteFile(tmp.path() / "page" / "config.js", "window.TEST_REPORT = 'http://127.0.0.1:" +
                                                          std::to_string(server.port()) + "';\n");
    setenv("QUILLFEN_FRONTEND_DIR", (tmp.path() / "page").c_str(), 1);
    setenv("XDG_DATA_HOME", (tmp.path() / "data").c_str(), 1);
    setenv("XDG_CACHE_HOME", (tmp.path() / "cache").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp.path() / "config").c_str(), 1);
    unsetenv("LOOMHALL_BASE");
  }

  kit::TempDir tmp;
  kit::PageServer server;
};

TEST_F(HostTest, PageReachesLoomhallAndClosingTheWindowEndsIt) {
  RunningApp app;
  auto report = server.Report(90s);
  ASSERT_TRUE(report) << "the page did not report; program output:\n" << app.Log();
  const auto& r = *report;
  SCOPED_TRACE(r.dump(2));

  // The base came from loomhall's readiness line, through server_base.
  ASSERT_TRUE(r.contains("base")) << app.Log();
  EXPECT_TRUE(r["base"].get<std::string>().starts_with("http://127.0.0.1:"));
  EXPECT_EQ(r["health"]["status"], 200);
  EXPECT_EQ(r["health"]["body"]["ok"], true);
  EXPECT_EQ(r["me"]["status"], 401);
  EXPECT_GE(r["stream"]["chunks"].get<int>(), 2) << "read chunk by chunk";
  std::string pad(600, ' ');
  EXPECT_EQ(r["stream"]["text"], "第一块;" + pad + "第二块;" + pad + "第三块" + pad);
  EXPECT_EQ(r["secure"], true);
  // Offered only where the window composites: drawn without it, one would blank the window.
  EXPECT_EQ(r["viewTransitions"], platform::HasGpuRenderNode());
  EXPECT_EQ(r["sha256"], "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(r["localStorage"], "已保存");
  EXPECT_EQ(r["imported"], "模块已加载");
  EXPECT_EQ(r["refused"], "命令 plugin:fs|read_dir 不存在");
  EXPECT_EQ(r["unknown"], "命令 no_such_command 不存在");
  // Data folder named by the identifier under the XDG data folder.
  EXPECT_TRUE(fs::is_directory(tmp.path() / "data" / "com.quillfen.canvas"));

  auto loomhall = ChildrenNamed(app.pid(), "loomhall");
  ASSERT_EQ(loomhall.size(), 1u) << app.Log();

  Screenshot("desktop-host.png");
  CloseAndWait(app);
  EXPECT_EQ(::kill(loomhall[0], 0), -1) << "loomhall outlived the program";
  EXPECT_EQ(errno, ESRCH);
}

TEST_F(HostTest, OverrideOutsideLoopbackReachesThePageAsItsFailure) {
  setenv("LOOMHALL_BASE", "http://192.0.2.10:18080", 1);
  RunningApp app;
  auto report = server.Report(90s);
  unsetenv("LOOMHALL_BASE");
  ASSERT_TRUE(report) << app.Log();
  EXPECT_FALSE(report->contains("base"));
  EXPECT_TRUE(
      (*report)["baseError"].get<std::string>().starts_with("LOOMHALL_BASE 只能是本机回环地址"))
      << report->dump();
  EXPECT_TRUE(ChildrenNamed(app.pid(), "loomhall").empty());
  CloseAndWait(app);
}

// The page's own commands in the real window: secrets kept on disk, links handed to the
// system's opener (a stand-in on PATH) and a route without a file answered by the entry page.
class ShellCommandsTest : public HostTest {
 protected:
  const char* Page() const override { return HOST_TESTDATA "/shell"; }
  void SetUp() override {
    HostTest::SetUp();
    if (IsSkipped()) return;
    fs::copy_file(HOST_TESTDATA "/page/style.css", tmp.path() / "page" / "style.css");
    const char* path = std::getenv("PATH");
    oldPath = path ? path : "";
    kit::WriteScript(tmp.path() / "bin" / "xdg-open",
                     "printf '%s\\n' \"$1\" >> '" + opened.string() + "'");
    setenv("PATH", ((tmp.path() / "bin").string() + ":" + oldPath).c_str(), 1);
    // The file scope is this user's folders: a home of the test's own, with its downloads.
    const char* home = std::getenv("HOME");
    oldHome = home ? home : "";
    fs::create_directories(downloads);
    setenv("HOME", (tmp.path() / "home").c_str(), 1);
    // GTK's own chooser, not a desktop portal that may run on this display.
    setenv("GTK_USE_PORTAL", "0", 1);
    // The choosers make GLib replace its first block of quarks, which it leaves allocated by
    // design; the leak check tells that allocation by its whole stack (see lsan.supp).
    const char* asan = std::getenv("ASAN_OPTIONS");
    oldAsan = asan ? asan : "";
    setenv("ASAN_OPTIONS",
           (oldAsan + (oldAsan.empty() ? "" : ":") + "fast_unwind_on_malloc=0").c_str(), 1);
  }
  void TearDown() override {
    if (!oldPath.empty()) setenv("PATH", oldPath.c_str(), 1);
    if (!oldHome.empty()) setenv("HOME", oldHome.c_str(), 1);
    unsetenv("GTK_USE_PORTAL");
    if (oldAsan.empty())
      unsetenv("ASAN_OPTIONS");
    else
      setenv("ASAN_OPTIONS", oldAsan.c_str(), 1);
  }
  std::vector<std::string> Opened() {
    std::vector<std::string> lines;
    std::istringstream in(kit::ReadFile(opened));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::sort(lines.begin(), lines.end());
    return lines;
  }

  // Waits for the program's chooser titled title, focuses it and types keys into it.
  void AnswerChooser(RunningApp& app, const char* title, std::string_view keys) {
    ASSERT_TRUE(kit::Eventually([&] { return kit::WindowShown(title, app.pid()); }, 90s))
        << "no chooser " << title << "; program output:\n"
        << app.Log();
    ASSERT_TRUE(kit::FocusWindow(title, app.pid()));
    // The chooser takes keys once it holds the focus; until then they are typed again.
    ASSERT_TRUE(kit::Eventually(
        [&] {
          if (!kit::WindowShown(title, app.pid())) return true;
          kit::TypeText(keys);
          return kit::Eventually([&] { return !kit::WindowShown(title, app.pid()); }, 2s);
        },
        30s))
        << "the chooser " << title << " did not close";
  }

  std::string oldPath, oldHome, oldAsan;
  fs::path opened = tmp.path() / "opened.txt";
  fs::path downloads = tmp.path() / "home" / "Downloads";
};

TEST_F(ShellCommandsTest, SecretsLinksAndDeepRoutesInTheWindow) {
  RunningApp app;
  AnswerChooser(app, "Save A", "\n");
  AnswerChooser(app, "Save B", "\x1b");
  auto report = server.Report(90s);
  ASSERT_TRUE(report) << "the page did not report; program output:\n" << app.Log();
  const auto& r = *report;
  SCOPED_TRACE(r.dump(2));

  const auto& s = r["secrets"];
  EXPECT_EQ(s["missing"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(s["set"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(s["got"], nlohmann::json({{"value", "tok-会话-1"}}));
  EXPECT_EQ(s["deleted"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(s["afterDelete"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(s["badKey"]["error"], "密钥名无效: 只能由 1 到 128 个字母、数字或 ._:- 组成");
  EXPECT_EQ(s["tooLong"]["error"], "密钥值过长: 最多 65536 字节");
  EXPECT_EQ(s["noValue"]["error"], "命令 secret_set 的参数 value 无效: 缺少必需的参数");
  // On disk: one private file that names the kept key but holds no value in the clear.
  fs::path file = tmp.path() / "config" / "QuillfenCanvas" / "secrets.json";
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  std::string onDisk = kit::ReadFile(file);
  EXPECT_NE(onDisk.find("keep.me"), std::string::npos);
  EXPECT_EQ(onDisk.find("canvas.token"), std::string::npos);
  EXPECT_EQ(onDisk.find("sk-"), std::string::npos);

  // The program cancels exactly the new-tab and modifier clicks on web, mail and phone links.
  nlohmann::json prevented = {
      {"blank-https", true}, {"blank-mailto", true},    {"ctrl-http", true},
      {"shift-tel", true},   {"inside-link", true},     {"plain-https", false},
      {"blank-meta", false}, {"blank-alt", false},      {"blank-middle", false},
      {"blank-file", false}, {"blank-relative", false}, {"blank-handled", true},
      {"no-href", false},
  };
  EXPECT_EQ(r["prevented"], prevented);
  std::vector<std::string> want = {"http://example.com/ctrl", "https://example.com/blank",
                                   "https://example.com/inside", "mailto:team@example.com",
                                   "tel:+861012345678"};
  EXPECT_TRUE(kit::Eventually([&] { return Opened().size() >= want.size(); }));
  EXPECT_EQ(Opened(), want);
  EXPECT_EQ(r["directFile"]["error"],
            "命令 plugin:opener|open_url 未被访问控制列表允许: file:///etc/passwd");

  // The save chooser proposes the name in the downloads; Return takes it, Escape gives null. The
  // bytes land whole there; a path outside the user's folders is refused.
  const auto& f = r["files"];
  fs::path saved = downloads / "我的资产.zip";
  EXPECT_EQ(f["saved"], nlohmann::json({{"value", saved.string()}}));
  EXPECT_EQ(f["written"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(kit::ReadFile(saved), "PK\x05\x06");
  EXPECT_EQ(f["cancelled"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(f["etc"]["error"], "禁止访问的路径: /etc/quillfen-shell-test");
  EXPECT_FALSE(fs::exists("/etc/quillfen-shell-test"));

  // The page's policy lets it read blob: and data: addresses.
  EXPECT_EQ(r["connect"]["blob"]["value"], "来自 blob");
  EXPECT_EQ(r["connect"]["data"]["value"], "来自 data");

  // Missing paths: "/other" is served other.html; the deep route the entry page, which then
  // still has the bridge.
  EXPECT_NE(r["other"]["value"].get<std::string>().find("另一页"), std::string::npos);
  EXPECT_EQ(r["deep"]["path"], "/projects/p1/canvas/c1");
  EXPECT_EQ(r["deep"]["entry"], true);
  EXPECT_EQ(r["deep"]["kept"]["value"], "sk-保留的值");
  // The lines come through the program's standard error, which may trail the report.
  const char* lastStep = "前端文件 projects/p1/canvas/c1/index.html 不存在，改用 index.html";
  kit::Eventually([&] { return app.Log().find(lastStep) != std::string::npos; });
  std::string log = app.Log();
  for (const char* line :
       {"前端文件 other 不存在，改用 other.html",
        "前端文件 projects/p1/canvas/c1 不存在，改用 projects/p1/canvas/c1.html",
        "前端文件 projects/p1/canvas/c1.html 不存在，改用 projects/p1/canvas/c1/index.html",
        "前端文件 projects/p1/canvas/c1/index.html 不存在，改用 index.html"}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }

  Screenshot("desktop-shell-commands.png");
  CloseAndWait(app);
}

// The file commands of the agent's tools and the clipboard reads, called by the page in the real
// window: the scope holds against links and paths outside it, and the clipboard is what another
// program put there.
class FileCommandsTest : public ShellCommandsTest {
 protected:
  const char* Page() const override { return HOST_TESTDATA "/files"; }

  // Puts file on the clipboard as type through another program, which keeps serving it until
  // the next one takes over, and waits until a third program reads back exactly those bytes.
  std::unique_ptr<kit::RunningApp> SetClipboard(const char* type, const fs::path& file) {
    auto owner = std::make_unique<kit::RunningApp>(
        "/usr/bin/xclip",
        std::vector<std::string>{"-quiet", "-selection", "clipboard", "-t", type, "-i", file});
    EXPECT_TRUE(kit::Eventually([&] { return ClipboardHolds(type, file); }))
        << "the clipboard did not take " << file << ":\n"
        << owner->Log();
    return owner;
  }
  static bool ClipboardHolds(const std::string& type, const fs::path& file) {
    auto check = platform::SpawnChild(
        "/bin/sh", {"-c", "xclip -o -selection clipboard -t " + type + " 2>/dev/null | cmp -s - '" +
                              file.string() + "' && echo same"});
    if (!check) return false;
    bool same = false;
    while (auto e = check->events->Next()) {
      if (auto* l = std::get_if<platform::StdoutLine>(&*e)) same = same || l->bytes == "same";
    }
    return same;
  }
  // A PNG whose header announces width x height RGBA pixels, followed only by a few bytes of
  // picture data: decoding it whole would need width x height x 4 bytes and then fail.
  static void WritePngHeader(const fs::path& file, uint32_t width, uint32_t height) {
    auto crc = [](std::string_view bytes) {
      uint32_t c = 0xffffffff;
      for (unsigned char b : bytes) {
        c ^= b;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xedb88320 ^ (c >> 1) : c >> 1;
      }
      return ~c;
    };
    auto be32 = [](uint32_t v) {
      return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                         static_cast<char>(v >> 8), static_cast<char>(v)};
    };
    auto chunk = [&](std::string_view type, const std::string& data) {
      std::string body = std::string(type) + data;
      return be32(static_cast<uint32_t>(data.size())) + body + be32(crc(body));
    };
    std::string ihdr = be32(width) + be32(height) + std::string("\x08\x06\x00\x00\x00", 5);
    kit::WriteFile(file, std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) +
                             chunk("IDAT", std::string(16, '\0')) + chunk("IEND", ""));
  }
  static void WritePng(const fs::path& file, int width, int height, const std::string& rgba) {
    GdkPixbuf* picture =
        gdk_pixbuf_new_from_data(reinterpret_cast<const guchar*>(rgba.data()), GDK_COLORSPACE_RGB,
                                 TRUE, 8, width, height, width * 4, nullptr, nullptr);
    GError* error = nullptr;
    bool saved = gdk_pixbuf_save(picture, file.c_str(), "png", &error, nullptr);
    g_object_unref(picture);
    ASSERT_TRUE(saved) << (error ? error->message : "");
  }
};

TEST_F(FileCommandsTest, AgentFilesAndClipboardReadsInTheWindow) {
  ASSERT_TRUE(fs::exists("/usr/bin/xclip")) << "needs xclip (scripts/deps.sh test installs it)";
  fs::path home = tmp.path() / "home", inbox = home / ".quillfen" / "inbox";
  fs::path outside = tmp.path() / "outside" / "secret.txt";
  std::string png("\x89PNG\r\n\x1a\n\0\xff 收件箱", 18);
  kit::WriteFile(inbox / "a.png", png);
  fs::create_directories(inbox / "sub");
  fs::create_symlink("a.png", inbox / "link.png");
  kit::WriteFile(outside, "机密");
  fs::create_symlink(outside, inbox / "outside.txt");
  kit::WriteFile(tmp.path() / "data" / "Quillfen" / "inbox" / "b.txt", "数据收件箱");
  kit::WriteFile(tmp.path() / "data" / "other.txt", "别处");
  kit::WriteFile(home / ".ssh" / "id_ed25519", "私钥");
  fs::create_directories(home / "Documents");

  struct ::stat folder {};
  ASSERT_EQ(::lstat((inbox / "sub").c_str(), &folder), 0);

  RunningApp app;
  auto report = server.Report(90s);
  ASSERT_TRUE(report) << "the page did not report; program output:\n" << app.Log();
  SCOPED_TRACE(report->dump(2));
  const auto& p = (*report)["paths"];
  auto value = [](const nlohmann::json& v) { return nlohmann::json({{"value", v}}); };
  auto error = [](const std::string& e) { return nlohmann::json({{"error", e}}); };
  EXPECT_EQ(p["home"], value(home.string()));
  EXPECT_EQ(p["data"], value((tmp.path() / "data").string()));
  EXPECT_EQ(p["document"], value((home / "Documents").string()));
  EXPECT_EQ(p["download"], error("不认识的目录: download"));
  EXPECT_EQ(p["constructor"], error("不认识的目录: constructor"));
  EXPECT_EQ(p["inbox"], inbox.string());
  EXPECT_EQ(p["dots"], value((inbox / "a.png").string()));
  EXPECT_EQ(p["absoluteLater"], value((home / "etc" / "passwd").string()));
  EXPECT_EQ(p["notText"], error("paths 只能是文本"));

  const auto& f = (*report)["files"];
  auto forbidden = [&](const std::string& path) { return error("禁止访问的路径: " + path); };
  auto entry = [](bool file, bool dir, bool link, uint64_t size) {
    return nlohmann::json(
        {{"value", {{"isFile", file}, {"isDirectory", dir}, {"isSymlink", link}, {"size", size}}}});
  };
  std::string escape = inbox.string() + "/../../../outside/secret.txt";
  struct Case {
    const char* name;
    nlohmann::json stat, read;
  } cases[] = {
      {"file", entry(true, false, false, png.size()), value(shell::EncodeBase64(png))},
      // The link itself, never what it points to; reading through it is refused.
      {"link", entry(false, false, true, 5), error("不能通过链接读取文件")},
      {"linkOut", forbidden((inbox / "outside.txt").string()),
       forbidden((inbox / "outside.txt").string())},
      {"folder", entry(false, true, false, static_cast<uint64_t>(folder.st_size)),
       error("读取文件失败: " + (inbox / "sub").string() + " 不是文件")},
      {"missing", error("读取文件信息失败: No such file or directory"),
       error("读取文件失败: No such file or directory")},
      {"escape", forbidden(escape), forbidden(escape)},
      {"outside", forbidden(outside.string()), forbidden(outside.string())},
      {"dataInbox", entry(true, false, false, std::string("数据收件箱").size()),
       value(shell::EncodeBase64("数据收件箱"))},
      {"dataOther", forbidden((tmp.path() / "data" / "other.txt").string()),
       forbidden((tmp.path() / "data" / "other.txt").string())},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(f["stat"][c.name], c.stat) << c.name;
    EXPECT_EQ(f["read"][c.name], c.read) << c.name;
  }
  // Written whole into the documents and read back; nothing into the home folder's own files,
  // through a link or into /etc, and a bad piece of text keeps what was there.
  EXPECT_EQ(f["written"], nlohmann::json({{"value", nullptr}}));
  EXPECT_EQ(kit::ReadFile(home / "Documents" / "导出.txt"), "导出内容");
  EXPECT_EQ(f["homeRoot"], forbidden((home / "导出.txt").string()));
  EXPECT_FALSE(fs::exists(home / "导出.txt"));
  EXPECT_EQ(f["ssh"], forbidden((home / ".ssh" / "id_ed25519").string()));
  EXPECT_EQ(f["readBack"], value(shell::EncodeBase64("导出内容")));
  EXPECT_EQ(f["writeThroughLink"], forbidden((inbox / "outside.txt").string()));
  EXPECT_EQ(kit::ReadFile(outside), "机密");
  EXPECT_EQ(f["writeEtc"], forbidden("/etc/quillfen-files-test"));
  EXPECT_FALSE(fs::exists("/etc/quillfen-files-test"));
  EXPECT_EQ(f["badBase64"], error("文件内容不是合法的 base64"));
  EXPECT_EQ(f["afterBad"], value(shell::EncodeBase64("导出内容")));

  // The clipboard as other programs set it. The picture has a half-transparent pixel and a
  // fully transparent one whose colour must survive: the pixels are not premultiplied.
  auto waiting = [&](const char* step) {
    auto r = server.Report(90s);
    ASSERT_TRUE(r) << "the page did not reach " << step << "; program output:\n" << app.Log();
    EXPECT_EQ((*r)["step"], std::string("waiting ") + step);
  };
  std::string pixels(
      "\xc8\x64\x32\x80\x0a\x14\x1e\x00\xff\xff\xff\xff"
      "\x00\x00\x00\xff\x01\x02\x03\x04\xfe\xfd\xfc\xfb",
      24);
  fs::path small = tmp.path() / "clip.png", large = tmp.path() / "wide.png";
  fs::path huge = tmp.path() / "huge.png", text = tmp.path() / "clip.txt";
  WritePng(small, 3, 2, pixels);
  WritePng(large, 8193, 1, std::string(8193 * 4, '\x7f'));
  // 60000 x 60000 would be 14 GB decoded: refused from its header, not after trying
  WritePngHeader(huge, 60000, 60000);
  kit::WriteFile(text, "另一个程序复制的文字\nsecond line");

  waiting("image");
  auto picture = SetClipboard("image/png", small);
  server.Release("image");
  waiting("large");
  auto wide = SetClipboard("image/png", large);
  server.Release("large");
  waiting("huge");
  uint64_t peakBefore = StatusBytes(app.pid(), "VmHWM:");
  auto announced = SetClipboard("image/png", huge);
  server.Release("huge");
  waiting("text");
  // never decoded: the program's peak memory did not take the 14 GB
  EXPECT_LT(StatusBytes(app.pid(), "VmHWM:"), peakBefore + (512ull << 20));
  auto words = SetClipboard("UTF8_STRING", text);
  server.Release("text");
  auto clip = server.Report(90s);
  ASSERT_TRUE(clip) << "the page did not report the clipboard; program output:\n" << app.Log();
  const auto& c = (*clip)["clipboard"];
  SCOPED_TRACE(c.dump(2));
  nlohmann::json none = {{"value", nullptr}};
  EXPECT_EQ(c["empty"], nlohmann::json({{"image", none}, {"text", none}}));
  EXPECT_EQ(c["image"]["image"],
            value({{"width", 3}, {"height", 2}, {"rgba", shell::EncodeBase64(pixels)}}));
  EXPECT_EQ(c["image"]["text"], none);
  EXPECT_EQ(c["large"]["image"], error("剪贴板里的图片过大: 每边最多 8192 像素"));
  EXPECT_EQ(c["huge"]["image"], error("剪贴板里的图片过大: 每边最多 8192 像素"));
  EXPECT_EQ(c["text"]["image"], none);
  EXPECT_EQ(c["text"]["text"], value("另一个程序复制的文字\nsecond line"));

  Screenshot("desktop-files-clipboard.png");
  CloseAndWait(app);
}

// A film of hundreds of MB saved as the editor saves large files, in pieces sent as bytes: it
// reaches the chosen path byte for byte, and the page's process does not hold it a second time
// meanwhile.
class LargeSaveTest : public ShellCommandsTest {
 protected:
  const char* Page() const override { return HOST_TESTDATA "/large_save"; }
  void SetUp() override {
    ShellCommandsTest::SetUp();
    if (IsSkipped()) return;
    std::ofstream(tmp.path() / "page" / "config.js", std::ios::app)
        << "window.TEST_SIZE = " << kSize << ";\n";
  }
  static constexpr uint64_t kSize = 300'000'000;
};

TEST_F(LargeSaveTest, ThreeHundredMegabytesInPiecesReachTheChosenPathWhole) {
  RunningApp app;
  auto fetched = server.Report(300s);
  ASSERT_TRUE(fetched) << "the page did not fetch the film; program output:\n" << app.Log();
  ASSERT_EQ((*fetched)["size"], kSize);
  auto web = ChildrenNamed(app.pid(), "WebKitWebProces");
  ASSERT_EQ(web.size(), 1u) << "no web process under the program";
  uint64_t before = ResidentBytes(web[0]), peak = before;

  server.Release("save");
  AnswerChooser(app, "Save Film", "\n");
  auto saved = server.Report(600s, [&] {
    peak = std::max(peak, ResidentBytes(web[0]));
    std::this_thread::sleep_for(20ms);
  });
  ASSERT_TRUE(saved) << "the page did not report the save; program output:\n" << app.Log();
  SCOPED_TRACE(saved->dump());
  fs::path film = downloads / "成片.mp4";
  EXPECT_EQ((*saved)["path"], film.string());
  EXPECT_FALSE(saved->contains("error"));
  EXPECT_EQ((*saved)["pieces"], (kSize + (4 << 20) - 1) / (4 << 20));
  EXPECT_EQ((*saved)["written"], kSize);
  EXPECT_EQ((*saved)["closed"], nullptr);
  EXPECT_EQ((*saved)["stale"], shell::kUnknownHandleText);
  EXPECT_EQ((*saved)["unmarked"], nlohmann::json({403, "命令只接受本程序页面的调用"}));

  // Nothing but the film is left beside it, and it is the served bytes, piece by piece.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(downloads)) names.push_back(e.path().filename());
  EXPECT_EQ(names, std::vector<std::string>{"成片.mp4"});
  ASSERT_EQ(fs::file_size(film), kSize);
  std::ifstream in(film, std::ios::binary);
  std::string piece(4 << 20, '\0');
  for (uint64_t at = 0; at < kSize; at += piece.size()) {
    size_t n = std::min<uint64_t>(piece.size(), kSize - at);
    in.read(piece.data(), static_cast<std::streamsize>(n));
    ASSERT_TRUE(piece.substr(0, n) == kit::PatternBytes(at, n))
        << "bytes differ in the piece at " << at;
  }
  // Each piece leaves the page as bytes and its buffer is let go once sent: the page's process
  // grows by a few pieces (about 30 MiB here under load), not by the file. As base64 text in
  // the bridge's messages it grew by 2.5 times the file before its collector caught up.
  std::cout << "web process while saving: " << before / (1 << 20) << " MiB before, peak "
            << peak / (1 << 20) << " MiB (growth " << (peak - before) / (1 << 20)
            << " MiB, target under 150 MiB)\n";
  EXPECT_LT(peak - before, uint64_t{150} << 20);
  CloseAndWait(app);
}

// The account-service stand-in as a child of the test.
class Standin : public kit::Standin {
 public:
  Standin() : kit::Standin(STANDIN_BIN) {}
};

// The port process pid listens on over TCP, found through its sockets; 0 when none.
int ListeningPort(int pid) {
  auto sockets = kit::ListeningSockets(pid);
  return sockets.empty() ? 0 : sockets[0].port;
}

// Waits until the window has shown the same drawn picture for 400 ms: the page has drawn and
// settled (a caret's blink phase is longer). Returns it, or nothing when it never settles.
std::vector<uint32_t> SettledPicture(RunningApp& app, std::chrono::milliseconds limit) {
  std::vector<uint32_t> last;
  auto since = std::chrono::steady_clock::now();
  bool settled = kit::Eventually(
      [&] {
        auto now = kit::WindowPixels("QuillfenCanvas", app.pid());
        // A window of one colour has not drawn its page yet.
        bool drawn = std::adjacent_find(now.begin(), now.end(), std::not_equal_to<>()) != now.end();
        auto at = std::chrono::steady_clock::now();
        if (!drawn || now != last) {
          last = std::move(now);
          since = at;
          return false;
        }
        return at - since >= 400ms;
      },
      limit);
  return settled ? last : std::vector<uint32_t>{};
}

// Share of pixels not of the top-left pixel's colour: what the page has drawn on its background.
double Covered(const std::vector<uint32_t>& picture) {
  if (picture.empty()) return 0;
  auto drawn = std::count_if(picture.begin(), picture.end(),
                             [&](uint32_t p) { return p != picture.front(); });
  return static_cast<double>(drawn) / static_cast<double>(picture.size());
}

// Share of pixels that differ between two pictures of the same window.
double Difference(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  if (a.size() != b.size() || a.empty()) return 1.0;
  size_t differ = 0;
  for (size_t i = 0; i < a.size(); ++i) differ += a[i] != b[i];
  return static_cast<double>(differ) / static_cast<double>(a.size());
}

// Files under root whose bytes hold needle.
std::vector<std::string> FilesHolding(const fs::path& root, const std::string& needle) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
       it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (kit::ReadFile(it->path()).find(needle) != std::string::npos)
      out.push_back(it->path().string());
  }
  return out;
}

// The built web front end in the real window, tried as a new user would: keys only, then a
// restart with the same folders.
class FrontEndTest : public HostTest {
 protected:
  void SetUp() override {
    HostTest::SetUp();
    if (IsSkipped()) return;
    const char* dir = std::getenv("QF_HOST_FRONTEND");
    if (!dir || !*dir) GTEST_SKIP() << "set QF_HOST_FRONTEND to a built front end (frontend/dist)";
    ASSERT_TRUE(fs::exists(fs::path(dir) / "index.html")) << dir;
    setenv("QUILLFEN_FRONTEND_DIR", dir, 1);
    standin = std::make_unique<Standin>();
    // loomhall is the program's child and takes the account service's address from here.
    setenv("CANVAS_HOME_URL", standin->base().c_str(), 1);
  }
  void TearDown() override { unsetenv("CANVAS_HOME_URL"); }

  // The program serves a copy of the built page whose entry page loads probe (from testdata,
  // with the helpers of probe_kit.js) before the application; the probe reports to the test's
  // page server.
  void ServeWithProbe(const char* probe) {
    fs::copy(std::getenv("QF_HOST_FRONTEND"), front, fs::copy_options::recursive);
    fs::copy_file(HOST_TESTDATA "/probe_kit.js", front / "probe_kit.js");
    fs::copy_file(probe, front / "probe.js");
    kit::WriteFile(front / "config.js", "window.TEST_REPORT = '" + server.url() + "';\n");
    std::string entry = kit::ReadFile(front / "index.html");
    size_t head = entry.find("</head>");
    ASSERT_NE(head, std::string::npos);
    entry.insert(head,
                 "<script src=\"/config.js\"></script><script src=\"/probe_kit.js\"></script>"
                 "<script src=\"/probe.js\"></script>");
    kit::WriteFile(front / "index.html", entry);
    setenv("QUILLFEN_FRONTEND_DIR", front.c_str(), 1);
  }

  // The probe's next report, which should be of this step.
  nlohmann::json Next(RunningApp& app, const std::string& step) {
    auto r = server.Report(120s);
    if (!r) {
      ADD_FAILURE() << "no report " << step << "; program output:\n" << app.Log();
      return nlohmann::json::object();
    }
    EXPECT_EQ((*r)["step"], step) << r->dump(2);
    return *r;
  }

  // Waits for the window and its loomhall; returns loomhall's port.
  int StartedLoomhall(RunningApp& app) {
    EXPECT_TRUE(kit::Eventually([&] { return kit::WindowShown("QuillfenCanvas", app.pid()); }, 60s))
        << app.Log();
    int port = 0;
    EXPECT_TRUE(kit::Eventually(
        [&] {
          auto kids = ChildrenNamed(app.pid(), "loomhall");
          if (kids.size() == 1) port = ListeningPort(kids[0]);
          return port != 0;
        },
        60s))
        << app.Log();
    return port;
  }

  std::optional<std::string> StoredToken() {
    shell::SecretStore store(shell::DefaultSecretFile());
    auto token = store.Get("canvas.token");
    if (!token) ADD_FAILURE() << token.error();
    return token ? *token : std::nullopt;
  }

  static int MeStatus(int port, const std::string& token) {
    httplib::Client c("127.0.0.1", port);
    auto r = c.Get("/api/auth/me", httplib::Headers{{"Authorization", "Bearer " + token}});
    return r ? r->status : -1;
  }

  std::unique_ptr<Standin> standin;
  fs::path front = tmp.path() / "front";
  // The program starts twice; the display must not reset in between.
  kit::DisplayHold display;
};

TEST_F(FrontEndTest, SignInByKeysThenRestartStaysSignedInWithoutTokenInWebStorage) {
  const std::string login = "/api/v1/auth/login/password";
  const fs::path secrets = shell::DefaultSecretFile();
  std::vector<uint32_t> signInPage, signedIn;
  {
    RunningApp app;
    ASSERT_NE(StartedLoomhall(app), 0);
    // The boot line "正在启动…" settles too; the form covers far more of the window.
    ASSERT_TRUE(kit::Eventually(
        [&] {
          signInPage = SettledPicture(app, 10s);
          return Covered(signInPage) > 0.01;
        },
        120s))
        << "the sign-in page never settled:\n"
        << app.Log();
    Screenshot("desktop-signin.png");

    // No click: the keys land in the phone field only if the page gave it the focus.
    ASSERT_TRUE(kit::FocusWindow("QuillfenCanvas", app.pid()));
    // The form as it rests before the keys: on a loaded machine the first picture may have been
    // taken while it was still fading in, and the form itself then passed for the next page.
    std::vector<uint32_t> form = SettledPicture(app, 10s);
    if (form.empty()) form = signInPage;
    ASSERT_TRUE(kit::TypeText("13800000001\tdemo-pass-1\n"));
    ASSERT_TRUE(kit::Eventually([&] { return standin->Requests(login).size() == 1; }))
        << "no sign-in reached the account service:\n"
        << app.Log();
    auto body = nlohmann::json::parse(standin->Requests(login)[0]["body"].get<std::string>());
    EXPECT_EQ(body["phone"], "13800000001");
    EXPECT_EQ(body["password"], "demo-pass-1");
    // Only looked at: a store opened here would clear the program's write in progress.
    ASSERT_TRUE(kit::Eventually([&] { return fs::exists(secrets); })) << app.Log();

    // The window may rest on a frame drawn between two keys while the page signs in and draws
    // the home page; the signed-in picture is the first settled one that is no longer the form.
    EXPECT_TRUE(kit::Eventually(
        [&] {
          signedIn = SettledPicture(app, 10s);
          return !signedIn.empty() && Difference(signInPage, signedIn) > 0.2 &&
                 Difference(form, signedIn) > 0.2;
        },
        60s))
        << "the window still shows the sign-in page";
    ASSERT_FALSE(signedIn.empty()) << app.Log();
    Screenshot("desktop-frontend.png");
    CloseAndWait(app);
  }
  auto token = StoredToken();
  ASSERT_TRUE(token && !token->empty()) << "the session was not kept";

  {
    RunningApp app;
    int port = StartedLoomhall(app);
    ASSERT_NE(port, 0);
    // The layout of the signed-in user, on the same session, without a second sign-in.
    std::vector<uint32_t> again;
    bool same = kit::Eventually(
        [&] {
          again = kit::WindowPixels("QuillfenCanvas", app.pid());
          return Difference(again, signedIn) < 0.05;
        },
        60s);
    Screenshot("desktop-frontend-restarted.png");
    EXPECT_TRUE(same) << "the restarted window never showed the signed-in layout; "
                      << Difference(again, signedIn) << " of it differs\n"
                      << app.Log();
    EXPECT_GT(Difference(again, signInPage), 0.2);
    EXPECT_EQ(standin->Requests(login).size(), 1u);
    EXPECT_EQ(MeStatus(port, *token), 200);
    CloseAndWait(app);
  }
  EXPECT_EQ(StoredToken(), token);

  // Nothing the web view keeps (local storage, IndexedDB, caches) holds the token; its local
  // storage is among what was read, since it holds the token's owner mark.
  EXPECT_FALSE(FilesHolding(tmp.path() / "data", "canvas.token.app").empty());
  for (const char* folder : {"data", "cache"}) {
    ASSERT_TRUE(fs::exists(tmp.path() / folder)) << folder;
    EXPECT_EQ(FilesHolding(tmp.path() / folder, *token), std::vector<std::string>{}) << folder;
  }
}

// Reports of a test page by their "step", gathered until every wanted one came.
std::map<std::string, nlohmann::json> ReportsBySteps(kit::PageServer& server,
                                                     const std::set<std::string>& want,
                                                     std::chrono::milliseconds limit) {
  std::map<std::string, nlohmann::json> got;
  auto end = std::chrono::steady_clock::now() + limit;
  while (!std::ranges::includes(std::views::keys(got), want)) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - std::chrono::steady_clock::now());
    if (left <= 0ms) break;
    auto r = server.Report(left);
    if (!r) break;
    got[(*r)["step"].get<std::string>() +
        ((*r).contains("run") ? "#" + std::to_string((*r)["run"].get<int>()) : "")] = *r;
  }
  return got;
}

// An installer that notes its arguments and whether loomhall still runs in marks, points the
// test page (through its config.js) at its next run and ends with code; padded so its download
// comes in several pieces.
std::string InstallerScript(const fs::path& marks, const fs::path& configJs,
                            const std::string& reportUrl, int nextRun, int code,
                            size_t padding = 300000) {
  std::string run = std::to_string(nextRun - 1);
  return "#!/bin/sh\n"
         "echo \"$@\" > '" +
         (marks / ("args-" + run)).string() +
         "'\n"
         "if pgrep -P $PPID -x loomhall >/dev/null; then echo running; else echo none; fi > '" +
         (marks / ("loomhall-" + run)).string() +
         "'\n"
         "printf \"window.TEST_REPORT = '" +
         reportUrl + "';\\nwindow.RUN = " + std::to_string(nextRun) + ";\\n\" > '" +
         configJs.string() + "'\nexit " + std::to_string(code) + "\n" + std::string(padding, '#') +
         "\n";
}

// The update manifest that offers version 0.3.0 as the stand-in's package name.
std::string UpdateManifest(const std::string& standinBase, const std::string& name,
                           const std::string& sig, const std::string& notes) {
  nlohmann::json manifest = {
      {"version", "0.3.0"},
      {"notes", notes},
      {"pub_date", "2025-12-01T08:20:03Z"},
      {"platforms",
       {{"linux-x86_64",
         {{"url", standinBase + "/packages/" + name}, {"signature", kit::Base64(sig)}}}}}};
  return manifest.dump();
}

// Updates in the real window against the stand-in's update server, with packages signed
// fresh by minisign: refused packages leave loomhall running; a good one stops loomhall, runs
// the installer and the program comes back with a new loomhall; a failing installer is
// reported and the program comes back all the same.
// The window's own players play what generation gives: a video task's clip, stored in loomhall's
// library and played from its file route, and loomhall's speech answer.
class MediaTest : public HostTest {
 protected:
  const char* Page() const override { return HOST_TESTDATA "/media"; }
  void SetUp() override {
    HostTest::SetUp();
    if (IsSkipped()) return;
    standin = std::make_unique<Standin>();
    setenv("CANVAS_HOME_URL", standin->base().c_str(), 1);
  }
  void TearDown() override { unsetenv("CANVAS_HOME_URL"); }

  // The result address of a video task of `seconds`, walked to its end on the gateway.
  std::string ClipOfTask(int seconds) {
    httplib::Client c(standin->base());
    httplib::Headers bearer{{"Authorization", "Bearer demo-token-10001"}};
    const std::string videos = "/api/v1/model-gateway/v1/videos";
    nlohmann::json body = {{"model", "wan2.6-t2v"}, {"prompt", "蓝色的海"}, {"duration", seconds}};
    auto made = c.Post(videos, bearer, body.dump(), "application/json");
    if (!made || made->status != 200) return "";
    std::string id = nlohmann::json::parse(made->body)["task_id"];
    for (int poll = 0; poll < 5; ++poll) {
      auto r = c.Get(videos + "/" + id, bearer);
      if (!r) return "";
      auto j = nlohmann::json::parse(r->body, nullptr, false);
      if (j.is_object() && j.value("status", "") == "success") return j["metadata"]["url"];
    }
    return "";
  }

  std::unique_ptr<Standin> standin;
};

TEST_F(MediaTest, AGeneratedVideoAndASpeechAnswerPlayInTheWindow) {
  std::string clip = ClipOfTask(3);
  ASSERT_FALSE(clip.empty());
  kit::WriteFile(tmp.path() / "page" / "config.js", "window.TEST_REPORT = '" + server.url() +
                                                        "';\nwindow.CLIP_URL = '" + clip + "';\n");
  RunningApp app;
  auto video = server.Report(180s);
  ASSERT_TRUE(video) << "the page did not report; program output:\n" << app.Log();
  ASSERT_EQ((*video)["step"], "video") << video->dump(2) << app.Log();
  // Sound starts only after a user's gesture: a key pressed in the window.
  std::optional<nlohmann::json> audio;
  ASSERT_TRUE(kit::Eventually([&] {
    if (!kit::FocusWindow("QuillfenCanvas", app.pid()) || !kit::TypeText("p")) return false;
    audio = server.Report(1s);
    return audio.has_value();
  })) << app.Log();
  const auto& r = *audio;
  SCOPED_TRACE(r.dump(2));
  ASSERT_FALSE(r.contains("failed")) << app.Log();
  for (const char* player : {"video", "audio"}) {
    EXPECT_FALSE(r[player].contains("error")) << player << "\n" << app.Log();
    EXPECT_FALSE(r[player].contains("playError")) << player;
    EXPECT_GT(r[player].value("time", 0.0), 0) << player << " did not play\n" << app.Log();
  }
  EXPECT_NEAR(r["video"].value("duration", 0.0), 3, 0.2) << "the clip has the asked length";
  EXPECT_EQ(r["speechType"], "audio/mpeg");
  EXPECT_GT(r["audio"].value("duration", 0.0), 1.5);
  CloseAndWait(app);
}

class UpdatesTest : public HostTest {
 protected:
  const char* Page() const override { return HOST_TESTDATA "/updates"; }
  void SetUp() override {
    HostTest::SetUp();
    if (IsSkipped()) return;
#ifndef QF_TEST_HOOKS
    GTEST_SKIP() << "needs a build with -DQF_TEST_HOOKS=ON to point the updater at the stand-in";
#endif
    standin = std::make_unique<Standin>();
    setenv("QUILLFEN_UPDATE_ORIGIN", standin->base().c_str(), 1);
    setenv("QUILLFEN_UPDATE_PUBKEY", key.PublicKeySetting().c_str(), 1);
    fs::create_directories(marks);
  }
  void TearDown() override {
    unsetenv("QUILLFEN_UPDATE_ORIGIN");
    unsetenv("QUILLFEN_UPDATE_PUBKEY");
  }

  std::string Installer(int nextRun, int code) {
    return InstallerScript(marks, tmp.path() / "page" / "config.js", server.url(), nextRun, code);
  }
  // Puts the package in place and queues the manifest that offers it for the next request.
  void Offer(const std::string& name, const std::string& bytes, const std::string& sig,
             const std::string& mode = "length") {
    std::string query = "?mode=" + mode;
    if (mode == "cut") query += "&cut_after=" + std::to_string(bytes.size() / 2);
    ASSERT_EQ(standin->Send("PUT", "/_update/packages/" + name + query, bytes), 200);
    nlohmann::json script = {{"method", "GET"},
                             {"path", "/api/v1/update/canvas/pro-client/latest.json"},
                             {"status", 200},
                             {"body", UpdateManifest(standin->base(), name, sig, "更新说明")}};
    ASSERT_EQ(standin->Send("POST", "/_standin/scripts", script.dump()), 200);
  }
  std::string SignedFile(const std::string& name, const std::string& bytes) {
    kit::WriteFile(tmp.path() / name, bytes);
    return (tmp.path() / name).string();
  }

  fs::path marks = tmp.path() / "marks";
  kit::SigningKey key{tmp.path() / "key"};
  kit::SigningKey other{tmp.path() / "other"};
  std::unique_ptr<Standin> standin;
  kit::DisplayHold display;
};

TEST_F(UpdatesTest, RefusedPackagesKeepLoomhallAndAGoodOneRestartsTheProgram) {
  const std::string good = Installer(2, 0), failing = Installer(3, 3);
  const std::string goodSig = key.Sign(SignedFile("good", good), "version:0.3.0 build:1");
  std::string tampered = good;
  tampered[good.size() - 10] = '!';
  std::string alteredComment = goodSig;
  alteredComment.replace(alteredComment.find("build:1"), 7, "build:2");
  Offer("good", good, goodSig);  // for check_update
  Offer("tampered", tampered, goodSig);
  Offer("otherKey", good, other.Sign(tmp.path() / "good", "version:0.3.0"));
  Offer("alteredComment", good, alteredComment);
  Offer("downgraded", good, key.Sign(tmp.path() / "good", "version:0.2.5"));
  Offer("cut", good, goodSig, "cut");
  Offer("good", good, goodSig);
  Offer("failing", failing, key.Sign(SignedFile("failing", failing), "version:0.3.0"), "chunked");

  RunningApp app;
  auto first = ReportsBySteps(server, {"refused#1", "second#1", "good#1"}, 180s);
  ASSERT_TRUE(first.contains("refused#1")) << app.Log();
  const auto& refused = first["refused#1"];
  SCOPED_TRACE(refused.dump(2));
  EXPECT_EQ(
      refused["info"],
      R"({"version":"0.3.0","current_version":"0.2.21","notes":"更新说明","date":"2025-12-01 8:20:03.0 +00:00:00"})");
  auto manifests = standin->Requests("/api/v1/update/canvas/pro-client/latest.json");
  ASSERT_FALSE(manifests.empty());
  EXPECT_EQ(manifests[0]["headers"]["X-Install-Id"], "inst-1");
  EXPECT_EQ(manifests[0]["headers"]["X-Account-Id"], "0");
  EXPECT_EQ(manifests[0]["headers"]["X-Channel"], "beta");
  auto tamperedGets = standin->Requests("/packages/tampered");
  ASSERT_EQ(tamperedGets.size(), 1u);
  EXPECT_EQ(tamperedGets[0]["headers"]["X-Install-Id"], "inst-1");

  const std::pair<const char*, const char*> reasons[] = {
      {"tampered", "更新包的签名无效"},
      {"otherKey", "签名所用的密钥不是更新公钥"},
      {"alteredComment", "签名的可信注释无效"},
      {"downgraded", "签名不属于版本 0.3.0"},
      {"cut", ""},
  };
  for (const auto& [name, reason] : reasons) {
    SCOPED_TRACE(name);
    const auto& r = refused["refused"][name];
    std::string error = r["result"].value("error", "");
    EXPECT_TRUE(error.starts_with("下载更新失败: ")) << error;
    if (*reason) {
      EXPECT_EQ(error, std::string("下载更新失败: ") + reason);
    }
    ASSERT_GE(r["events"].size(), 2u);
    EXPECT_EQ(r["events"][0], nlohmann::json({{"status", "发现新版本 0.3.0，开始下载…"}}));
    EXPECT_TRUE(r["events"][1].contains("progress"));
    for (const auto& e : r["events"])
      EXPECT_FALSE(e.contains("status") && e["status"] != "发现新版本 0.3.0，开始下载…");
  }
  EXPECT_EQ(refused["health"]["value"], 200);
  EXPECT_EQ(refused["healthAfter"]["value"], 200);

  ASSERT_TRUE(first.contains("second#1")) << app.Log();
  EXPECT_EQ(first["second#1"]["second"]["error"], "已有更新正在安装");
  ASSERT_TRUE(first.contains("good#1")) << app.Log();
  const auto& ev = first["good#1"]["events"];
  ASSERT_GE(ev.size(), 3u);
  EXPECT_EQ(ev.front(), nlohmann::json({{"status", "发现新版本 0.3.0，开始下载…"}}));
  EXPECT_EQ(ev.back(), nlohmann::json({{"status", "下载完成，正在安装…"}}));
  EXPECT_EQ(ev[ev.size() - 2]["progress"],
            nlohmann::json({{"downloaded", good.size()}, {"total", good.size()}}));

  // The program came back: same process, a new loomhall, the installer ran without the old one.
  auto restarted = ReportsBySteps(server, {"restarted#2", "failing#2", "restarted#3"}, 180s);
  ASSERT_TRUE(restarted.contains("restarted#2")) << app.Log();
  EXPECT_EQ(restarted["restarted#2"]["health"]["value"], 200);
  EXPECT_NE(restarted["restarted#2"]["base"], refused["base"]);
  EXPECT_EQ(kit::ReadFile(marks / "args-1"),
            "--install-dir " + fs::path(QUILLFEN_BIN).parent_path().string() + "\n");
  EXPECT_EQ(kit::ReadFile(marks / "loomhall-1"), "none\n");
  EXPECT_EQ(standin->Requests("/packages/good").size(), 1u) << "two installs downloaded twice";

  ASSERT_TRUE(restarted.contains("failing#2")) << app.Log();
  const auto& chunked = restarted["failing#2"]["events"];
  ASSERT_GE(chunked.size(), 3u);
  EXPECT_EQ(chunked[chunked.size() - 2]["progress"]["total"], nullptr);
  ASSERT_TRUE(restarted.contains("restarted#3")) << app.Log();
  EXPECT_EQ(restarted["restarted#3"]["health"]["value"], 200);
  EXPECT_NE(app.Log().find("[updater] install failed: 安装程序退出码 3"), std::string::npos)
      << app.Log();
  EXPECT_EQ(ChildrenNamed(app.pid(), "loomhall").size(), 1u);
  CloseAndWait(app);
}

// The built front end's update notice in the real window, against the stand-in as account
// service and update server. A probe loaded by the entry page walks it as a user would: the
// notice of the silent check 5 s after start, skipping that version, a manual check with beta
// on, "nothing new", a package whose signature fails and then a good one that restarts the
// program.
class FrontEndUpdatesTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    if (IsSkipped()) return;
#ifndef QF_TEST_HOOKS
    GTEST_SKIP() << "needs a build with -DQF_TEST_HOOKS=ON to point the updater at the stand-in";
#endif
    ServeWithProbe(HOST_TESTDATA "/frontend_updates/probe.js");
    setenv("QUILLFEN_UPDATE_ORIGIN", standin->base().c_str(), 1);
    setenv("QUILLFEN_UPDATE_PUBKEY", key.PublicKeySetting().c_str(), 1);
    fs::create_directories(marks);
  }
  void TearDown() override {
    FrontEndTest::TearDown();
    unsetenv("QUILLFEN_UPDATE_ORIGIN");
    unsetenv("QUILLFEN_UPDATE_PUBKEY");
  }
  // Puts the package in place, signed over original, and lets the manifest offer it.
  void Offer(const std::string& name, const std::string& bytes, const std::string& original) {
    kit::WriteFile(tmp.path() / name, original);
    std::string sig = key.Sign(tmp.path() / name, "version:0.3.0");
    ASSERT_EQ(standin->Send("PUT", "/_update/packages/" + name, bytes), 200);
    ASSERT_EQ(standin->Send("PUT", "/_update/manifest",
                            UpdateManifest(standin->base(), name, sig, kNotes)),
              200);
  }

  static constexpr const char* kNotes =
      "修复了若干问题\n<b>不是粗体</b><img src=x onerror=\"alert(1)\">";
  fs::path marks = tmp.path() / "marks";
  kit::SigningKey key{tmp.path() / "key"};
};

TEST_F(FrontEndUpdatesTest, NoticeSkipChecksAFailedPackageAndAGoodOneRestarts) {
  const std::string manifestPath = "/api/v1/update/canvas/pro-client/latest.json";
  // About 1.5 MB, so its download comes in several pieces; its signature covers other bytes.
  std::string original = InstallerScript(marks, front / "config.js", server.url(), 2, 0, 1600000);
  std::string tampered = original;
  tampered[tampered.size() - 10] = '!';
  Offer("bad", tampered, original);

  RunningApp app;
  auto notice = Next(app, "notice");
  SCOPED_TRACE(notice.dump(2));
  // The first silent check waits 5 s after the notice component is shown.
  EXPECT_GE(notice["notice"]["at"].get<double>(), 5000);
  EXPECT_EQ(notice["notice"]["title"], "发现新版本 v0.3.0");
  EXPECT_EQ(notice["notice"]["current"],
            "当前版本 v0.2.21。更新后应用会自动重启,画布内容已实时保存。");
  EXPECT_EQ(notice["notice"]["notes"], kNotes) << "release notes are shown as text";
  EXPECT_EQ(notice["notice"]["notesElements"], 0);
  // The window draws the card a moment after the page has it.
  SettledPicture(app, 30s);
  Screenshot("desktop-update-notice.png");
  server.Release("skip");
  EXPECT_EQ(Next(app, "skipped")["skipped"], "0.3.0");

  // After the reload the silent check meets the skipped version and shows nothing.
  ASSERT_TRUE(kit::Eventually([&] { return standin->Requests(manifestPath).size() >= 2; }, 60s))
      << app.Log();
  server.Release("silent");
  auto manual = Next(app, "manual");
  SCOPED_TRACE(manual.dump(2));
  EXPECT_EQ(manual["silent"]["notice"], false);
  EXPECT_EQ(manual["silent"]["menu"], "检查更新v0.2.21");
  EXPECT_EQ(manual["silent"]["beta"], "接收内测版本已开启");
  // A manual check shows the skipped version.
  EXPECT_EQ(manual["notice"]["title"], "发现新版本 v0.3.0");
  auto asked = standin->Requests(manifestPath);
  ASSERT_EQ(asked.size(), 3u);
  const std::string installId = manual["installId"];
  EXPECT_FALSE(installId.empty());
  for (const auto& r : asked) EXPECT_EQ(r["headers"].value("X-Install-Id", ""), installId);
  EXPECT_FALSE(asked[0]["headers"].contains("X-Account-Id")) << "nobody was signed in";
  EXPECT_FALSE(asked[0]["headers"].contains("X-Channel"));
  EXPECT_EQ(asked[2]["headers"].value("X-Account-Id", ""), "42");
  EXPECT_EQ(asked[2]["headers"].value("X-Channel", ""), "beta");

  ASSERT_EQ(standin->Send("DELETE", "/_update/manifest", ""), 200);
  server.Release("latest");
  EXPECT_EQ(Next(app, "latest")["message"], "已是最新版本 v0.2.21");

  // The signature fails: the download is shown, then the failure with the shell's text.
  Offer("bad", tampered, original);
  server.Release("bad");
  auto failed = Next(app, "failed");
  SCOPED_TRACE(failed.dump(2));
  const std::regex progress(
      R"(正在更新到 v0\.3\.0 \| \d+% \| 发现新版本 0\.3\.0，开始下载… · 已下载 \d+\.\d MB / 1\.5 MB \| )");
  const auto& seen = failed["seen"];
  EXPECT_TRUE(std::ranges::any_of(seen, [&](const auto& line) {
    return std::regex_match(line.template get<std::string>(), progress);
  }));
  EXPECT_EQ(seen.back(), "更新失败 |  | 下载更新失败: 更新包的签名无效 | 重试");
  EXPECT_EQ(failed["error"], "下载更新失败: 更新包的签名无效");
  EXPECT_EQ(failed["buttons"], nlohmann::json({"关闭", "重试"}));
  EXPECT_EQ(failed["success"], false);
  EXPECT_EQ(ChildrenNamed(app.pid(), "loomhall").size(), 1u) << "loomhall keeps running";
  SettledPicture(app, 30s);
  Screenshot("desktop-update-failed.png");

  // A good package: the dialog stays on its way to the new version until the program restarts.
  std::string good = InstallerScript(marks, front / "config.js", server.url(), 2, 0);
  Offer("good", good, good);
  server.Release("good");
  auto installing = ReportsBySteps(server, {"installing#1", "restarted#2"}, 180s);
  ASSERT_TRUE(installing.contains("installing#1")) << app.Log();
  const auto& lines = installing["installing#1"]["seen"];
  SCOPED_TRACE(lines.dump(2));
  auto from = std::ranges::find_if(lines, [](const auto& line) {
    return line.template get<std::string>().starts_with("正在更新到 v0.3.0");
  });
  ASSERT_NE(from, lines.end());
  for (auto it = from; it != lines.end(); ++it)
    EXPECT_TRUE(it->template get<std::string>().starts_with("正在更新到 v0.3.0 | ")) << *it;
  EXPECT_EQ(lines.back(),
            "正在更新到 v0.3.0 | 100% | 下载完成，正在安装… · 已下载 0.3 MB / 0.3 MB | ");
  EXPECT_EQ(installing["installing#1"]["success"], false);

  ASSERT_TRUE(installing.contains("restarted#2")) << app.Log();
  EXPECT_EQ(kit::ReadFile(marks / "loomhall-1"), "none\n") << "the installer ran without loomhall";
  EXPECT_TRUE(kit::Eventually([&] { return ChildrenNamed(app.pid(), "loomhall").size() == 1; }))
      << app.Log();
  CloseAndWait(app);
}

// The canvas editor's shortcut chords pass the web view and reach the page's key listener.
class KeysTest : public HostTest {
 protected:
  const char* Page() const override { return HOST_TESTDATA "/keys"; }
};

TEST_F(KeysTest, CopyPasteUndoDuplicateAndGroupChordsReachThePage) {
  RunningApp app;
  auto ready = ReportsBySteps(server, {"ready"}, 90s);
  ASSERT_TRUE(ready.contains("ready")) << app.Log();
  ASSERT_TRUE(kit::Eventually([&] { return kit::FocusWindow("QuillfenCanvas", app.pid()); }, 30s));
  ASSERT_TRUE(kit::TypeChords("cvzdg"));
  ASSERT_TRUE(kit::TypeChords("g", true));
  auto got = ReportsBySteps(server, {"keys"}, 30s);
  ASSERT_TRUE(got.contains("keys")) << "not every chord reached the page:\n" << app.Log();
  EXPECT_EQ(got["keys"]["seen"], nlohmann::json::parse(R"(["c","v","z","d","g","G"])"));
  EXPECT_FALSE(SettledPicture(app, 30s).empty()) << app.Log();
  Screenshot("desktop-editor-keys.png");
  CloseAndWait(app);
}

// The dock files and the chat request with the stand-in QuillfenCoding.
class CodingTest : public HostTest {
 protected:
  const char* Page() const override { return HOST_TESTDATA "/coding"; }
  void SetUp() override {
    HostTest::SetUp();
    if (IsSkipped()) return;
    setenv("APPDATA", (tmp.path() / "roaming").c_str(), 1);
    setenv("LOCALAPPDATA", (tmp.path() / "local").c_str(), 1);
    setenv("ProgramFiles", (tmp.path() / "programs").c_str(), 1);
  }
  void TearDown() override {
    for (const char* v : {"APPDATA", "LOCALAPPDATA", "ProgramFiles"}) unsetenv(v);
  }
  nlohmann::json Next(RunningApp& app) {
    auto r = server.Report(60s);
    if (!r) ADD_FAILURE() << "no report; program output:\n" << app.Log();
    return r ? *r : nlohmann::json::object();
  }

  fs::path shared = tmp.path() / "roaming" / "Quillfen";
};

TEST_F(CodingTest, DockFilesAndChatRequestsInTheWindow) {
  RunningApp app;
  auto r = Next(app);
  SCOPED_TRACE(r.dump(2));
  ASSERT_EQ(r["step"], "published-object");
  // No window manager runs on the test display to put the window in full screen.
  EXPECT_EQ(r["dock"]["fullscreen"]["value"], false);
  EXPECT_EQ(r["dock"]["version"]["value"], "0.2.21");
  EXPECT_EQ(r["dock"]["object"]["value"], nullptr);
  auto dock = nlohmann::json::parse(kit::ReadFile(shared / "dock" / "canvas.json"));
  EXPECT_EQ(dock["pid"], app.pid());
  EXPECT_EQ(dock["window"], kit::WindowId("QuillfenCanvas", app.pid()));
  EXPECT_NE(dock["window"], 0);
  // Without a window manager the frame is the client area itself.
  EXPECT_EQ(dock["slot"], nlohmann::json({{"height", 600}, {"width", 400}, {"x", 0}, {"y", 0}}));
  kit::WriteFile(shared / "dock" / "coding.json", R"({"state":"docked","app":"canvas","pid":7})");

  server.Release("array");
  r = Next(app);
  ASSERT_EQ(r["step"], "published-array");
  dock = nlohmann::json::parse(kit::ReadFile(shared / "dock" / "canvas.json"));
  EXPECT_EQ(dock["slot"], nlohmann::json({{"height", 600}, {"width", 400}, {"x", 10}, {"y", 20}}));
  EXPECT_TRUE(r["dock"]["noHeight"]["error"].get<std::string>().starts_with(
      "命令 coding_dock_publish 的参数 slot 无效: 应为"));
  EXPECT_EQ(r["dock"]["noSlot"]["error"],
            "命令 coding_dock_publish 的参数 slot 无效: 缺少必需的参数");
  EXPECT_EQ(r["dock"]["state"]["value"], "docked");

  server.Release("clear");
  r = Next(app);
  ASSERT_EQ(r["step"], "cleared");
  EXPECT_FALSE(fs::exists(shared / "dock" / "canvas.json"));
  EXPECT_TRUE(fs::exists(shared / "dock" / "coding.json"))
      << "the program removed QuillfenCoding's file";

  // A running QuillfenCoding takes the request.
  auto runner = platform::SpawnChild(CODING_STANDIN_BIN, {"--serve"});
  ASSERT_TRUE(runner);
  server.Release("running");
  r = Next(app);
  ASSERT_EQ(r["step"], "running");
  EXPECT_EQ(r["running"]["value"], nullptr) << r.dump();
  EXPECT_LT(r["running"]["ms"].get<double>(), 1000);
  EXPECT_EQ(kit::ReadFile(shared / "taken.log"), "taken\n");
  (void)runner->handle->Kill();

  // Nothing installed: withdrawn after the time limit.
  server.Release("missing");
  r = Next(app);
  ASSERT_EQ(r["step"], "missing");
  EXPECT_EQ(r["missing"]["error"], "没有找到 QuillfenCoding，请先安装。");
  EXPECT_GE(r["missing"]["ms"].get<double>(), 1900);
  EXPECT_FALSE(fs::exists(shared / "requests" / "coding.json"));
  EXPECT_TRUE(kit::Eventually([&] {
    return app.Log().find("[coding] launch failed: QuillfenCoding not found") != std::string::npos;
  })) << app.Log();

  // Installed only under ProgramFiles: started; the request stays for it; it is reaped.
  fs::path program = tmp.path() / "programs" / "QuillfenCoding" / "QuillfenCoding";
  fs::create_directories(program.parent_path());
  fs::copy_file(CODING_STANDIN_BIN, program);
  fs::remove(shared / "dock" / "coding.json");
  server.Release("installed");
  r = Next(app);
  ASSERT_EQ(r["step"], "installed");
  EXPECT_EQ(r["installed"]["value"], nullptr) << r.dump();
  EXPECT_TRUE(fs::exists(shared / "requests" / "coding.json"));
  EXPECT_TRUE(kit::Eventually([&] { return fs::exists(shared / "started.log"); }));
  EXPECT_TRUE(kit::Eventually([&] { return fs::exists(shared / "dock" / "coding.json"); }));
  EXPECT_TRUE(kit::Eventually([&] { return ChildrenNamed(app.pid(), "QuillfenCoding").empty(); }))
      << "QuillfenCoding was left a zombie";
  CloseAndWait(app);
}

// What becomes of the files in some folders, in the order it happens, watched from before the
// program starts: "dock/canvas.json written" (renamed into place or closed after writing) or
// "… deleted"; dot-named temporary files are left out. A file's content is read as soon as
// its writing is seen.
class FolderWatch {
 public:
  explicit FolderWatch(const fs::path& root, const std::vector<std::string>& folders)
      : fd_(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    for (const auto& f : folders) {
      fs::create_directories(root / f);
      int wd =
          ::inotify_add_watch(fd_, (root / f).c_str(), IN_MOVED_TO | IN_CLOSE_WRITE | IN_DELETE);
      if (wd >= 0) folders_[wd] = {f, root / f};
    }
    thread_ = std::thread([this] { Run(); });
  }
  ~FolderWatch() {
    stop_ = true;
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  bool Ready() const { return fd_ >= 0 && folders_.size() > 0; }
  std::vector<std::string> Events() {
    std::lock_guard lock(mu_);
    return events_;
  }
  // When the events were seen, in milliseconds of the wall clock (the page's Date.now()).
  std::vector<int64_t> Times() {
    std::lock_guard lock(mu_);
    return times_;
  }
  // The contents of each writing of folder/name seen so far.
  std::vector<std::string> Written(const std::string& file) {
    std::lock_guard lock(mu_);
    return written_[file];
  }

 private:
  void Run() {
    alignas(inotify_event) char buf[4096];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      ssize_t len = ::read(fd_, buf, sizeof buf);
      for (ssize_t at = 0; len > 0 && at < len;) {
        auto* ev = reinterpret_cast<inotify_event*>(buf + at);
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        auto folder = folders_.find(ev->wd);
        if (!ev->len || ev->name[0] == '.' || folder == folders_.end()) continue;
        std::string file = folder->second.first + "/" + ev->name;
        bool deleted = ev->mask & IN_DELETE;
        std::string content = deleted ? "" : kit::ReadFile(folder->second.second / ev->name);
        std::lock_guard lock(mu_);
        events_.push_back(file + (deleted ? " deleted" : " written"));
        times_.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::system_clock::now().time_since_epoch())
                             .count());
        if (!deleted) written_[file].push_back(content);
      }
    }
  }

  int fd_;
  std::map<int, std::pair<std::string, fs::path>> folders_;
  std::atomic<bool> stop_ = false;
  std::mutex mu_;
  std::vector<std::string> events_;
  std::vector<int64_t> times_;
  std::map<std::string, std::vector<std::string>> written_;
  std::thread thread_;
};

// Where in events the first occurrence of event lies from `from` on; events.size() when none.
size_t Find(const std::vector<std::string>& events, const std::string& event, size_t from = 0) {
  auto it = std::find(events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())),
                      events.end(), event);
  return static_cast<size_t>(it - events.begin());
}

// The page asks for the chat once the slot is published, or once it has waited 1 s for that (a
// busy machine may take longer to draw and publish). So the slot is written either way: before
// the request, or after it when the request came at least that long after the press
// (`pressedAt`, the page's clock). `from` and `asked` index the watch's events.
void ExpectSlotBeforeAsking(FolderWatch& watch, size_t from, size_t asked, int64_t pressedAt) {
  std::vector<std::string> events;
  size_t slot = 0;
  ASSERT_TRUE(kit::Eventually([&] {
    events = watch.Events();
    slot = Find(events, "dock/canvas.json written", from);
    return slot < events.size();
  })) << "the slot was never written";
  auto times = watch.Times();
  ASSERT_LT(asked, times.size());
  if (slot < asked) return;
  // Timers may fire a little early when the page aligns them.
  EXPECT_GE(times[asked] - pressedAt, 1000 - 20)
      << "asked before the slot was written, without waiting for it";
}

// The built front end in the real window as an agent and a user use it together: the agent
// signs the page in and opens a stored canvas through the kit, then the user presses the
// header's chat button. QuillfenCoding is first missing, then installed (the stand-in, which
// reports its window docked).
class FrontEndCodingTest : public FrontEndTest {
 protected:
  void SetUp() override {
    FrontEndTest::SetUp();
    if (IsSkipped()) return;
    ServeWithProbe(HOST_TESTDATA "/frontend_coding/probe.js");
    if (HasFatalFailure()) return;
    setenv("APPDATA", (tmp.path() / "roaming").c_str(), 1);
    setenv("LOCALAPPDATA", (tmp.path() / "local").c_str(), 1);
    setenv("ProgramFiles", (tmp.path() / "programs").c_str(), 1);
  }
  void TearDown() override {
    FrontEndTest::TearDown();
    for (const char* v : {"APPDATA", "LOCALAPPDATA", "ProgramFiles"}) unsetenv(v);
  }
  // A request to loomhall with the session's bearer: the answer's status and JSON body.
  std::pair<int, nlohmann::json> Loomhall(int port, const std::string& method,
                                          const std::string& path, const nlohmann::json& body,
                                          const std::string& token = "") {
    httplib::Client c("127.0.0.1", port);
    c.set_read_timeout(60s);
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    auto r = method == "PUT" ? c.Put(path, headers, body.dump(), "application/json")
                             : c.Post(path, headers, body.dump(), "application/json");
    if (!r) return {-1, nullptr};
    return {r->status, nlohmann::json::parse(r->body, nullptr, false)};
  }
  // A request to the program's kit as the agent makes it, with the card's secret.
  std::pair<int, nlohmann::json> Kit(const nlohmann::json& card, const std::string& path,
                                     const nlohmann::json& body) {
    std::string endpoint = card.value("endpoint", "");
    httplib::Client c(endpoint);
    c.set_read_timeout(60s);
    httplib::Headers headers{{"Authorization", "Bearer " + card.value("secret", "")},
                             {"X-Quillfen-Account", "10001"}};
    auto r = c.Post(path, headers, body.dump(), "application/json");
    if (!r) return {-1, nullptr};
    return {r->status, nlohmann::json::parse(r->body, nullptr, false)};
  }
  // A tool's answer to the agent: the object in its text, with "isError" when it failed.
  nlohmann::json Tool(const nlohmann::json& card, const std::string& name,
                      const nlohmann::json& args) {
    auto [status, body] = Kit(card, "/mcp",
                              {{"jsonrpc", "2.0"},
                               {"id", 1},
                               {"method", "tools/call"},
                               {"params", {{"name", name}, {"arguments", args}}}});
    if (status != 200 || !body.is_object() || !body.contains("result")) return nullptr;
    const auto& result = body["result"];
    auto text = nlohmann::json::parse(result["content"][0].value("text", ""), nullptr, false);
    if (result.value("isError", false)) text["isError"] = true;
    return text;
  }

  fs::path shared = tmp.path() / "roaming" / "Quillfen";
};

TEST_F(FrontEndCodingTest, TheHeadersChatButtonPublishesTheSlotBeforeAskingOnce) {
  FolderWatch watch(shared, {"dock", "requests"});
  ASSERT_TRUE(watch.Ready());
  RunningApp app;
  int port = StartedLoomhall(app);
  ASSERT_NE(port, 0);

  // A canvas of the user's with a stored document, as the editor saves it.
  auto [signedIn, login] = Loomhall(port, "POST", "/api/auth/login/password",
                                    {{"phone", "13800000001"}, {"password", "demo-pass-1"}});
  ASSERT_EQ(signedIn, 200) << login;
  const std::string token = login.value("token", "");
  auto [made, project] =
      Loomhall(port, "POST", "/api/projects", {{"type", "single"}, {"title", "吸附测试"}}, token);
  ASSERT_EQ(made, 201) << project;
  const std::string canvas = project["canvases"][0]["id"];
  nlohmann::json node = {{"id", "n1"},
                         {"type", "text"},
                         {"title", "文案"},
                         {"position", {{"x", 0}, {"y", 0}}},
                         {"width", 320},
                         {"height", 200},
                         {"metadata", {{"status", "idle"}, {"content", "你好"}}}};
  nlohmann::json image = node;
  image["id"] = "n2";
  image["type"] = "image";
  image["position"]["x"] = 400;
  image["metadata"] = {{"status", "idle"}};
  nlohmann::json doc = {{"id", canvas},
                        {"title", "吸附测试"},
                        {"nodes", {node, image}},
                        {"connections", {{{"id", "c1"}, {"fromNodeId", "n1"}, {"toNodeId", "n2"}}}},
                        {"viewport", {{"x", 0}, {"y", 0}, {"k", 1}}}};
  auto [saved, savedBody] = Loomhall(port, "PUT", "/api/canvas/" + canvas, doc, token);
  ASSERT_EQ(saved, 200) << savedBody;

  // QuillfenCoding hands over its sign-in; the card follows the account.
  const fs::path cardFile = shared / "apps" / "canvas.json";
  nlohmann::json card;
  ASSERT_TRUE(kit::Eventually([&] {
    card = nlohmann::json::parse(kit::ReadFile(cardFile), nullptr, false);
    if (!card.is_object() || card.value("pid", 0) != app.pid()) return false;
    auto [status, answer] =
        Kit(card, "/sign-in", {{"token", "demo-token-10001"}, {"account", "10001"}});
    return status == 200 && answer == nlohmann::json({{"status", "signed-in"}});
  })) << app.Log();
  ASSERT_TRUE(kit::Eventually([&] {
    return nlohmann::json::parse(kit::ReadFile(cardFile), nullptr, false).value("account", "") ==
           "10001";
  })) << app.Log();

  // The agent opens the canvas: the window leaves the home page for its editor.
  nlohmann::json opened;
  ASSERT_TRUE(kit::Eventually([&] {
    opened = Tool(card, "open_canvas", {{"canvasId", canvas}});
    return opened.is_object() && !opened.contains("isError");
  })) << opened
      << "\n"
      << app.Log();
  EXPECT_EQ(opened["summary"], "已打开「吸附测试」,有 2 个节点");
  EXPECT_EQ(Tool(card, "get_canvas", nlohmann::json::object())["summary"],
            "「吸附测试」有 2 个节点、1 条连线");
  auto editor = Next(app, "editor");
  EXPECT_EQ(editor["editor"], canvas) << editor.dump(2);

  // Nothing installed: pressed twice, the slot is published, the shell asked once; its refusal
  // withdraws the slot and is shown in the shell's words.
  server.Release("press");
  auto failed = Next(app, "failed");
  SCOPED_TRACE(failed.dump(2));
  auto events = watch.Events();
  SCOPED_TRACE(::testing::PrintToString(events));
  size_t asked = Find(events, "requests/coding.json written");
  ASSERT_LT(asked, events.size()) << "the shell was never asked";
  ExpectSlotBeforeAsking(watch, 0, asked, failed["pressedAt"].get<int64_t>());
  EXPECT_EQ(std::ranges::count(events, "requests/coding.json written"), 1)
      << "a press while pending asked again";
  EXPECT_EQ(failed["pending"], true);
  size_t withdrawn = Find(events, "requests/coding.json deleted", asked);
  EXPECT_LT(withdrawn, events.size()) << "the shell left its request";
  // The page withdraws the slot as its column goes; the shell deletes the file a moment later.
  EXPECT_TRUE(kit::Eventually([&] {
    auto now = watch.Events();
    return Find(now, "dock/canvas.json deleted", withdrawn) < now.size();
  })) << "the slot was not withdrawn after the refusal";
  EXPECT_FALSE(fs::exists(shared / "dock" / "canvas.json"));
  EXPECT_LT(failed["withdrawnMs"].get<double>(), 20000) << "withdrawn only when waiting gave up";
  auto writings = watch.Written("dock/canvas.json");
  ASSERT_FALSE(writings.empty());
  auto published = nlohmann::json::parse(writings[0], nullptr, false);
  EXPECT_EQ(published["pid"], app.pid());
  EXPECT_EQ(published["window"], kit::WindowId("QuillfenCanvas", app.pid()));
  EXPECT_EQ(published["slot"]["width"], 400);
  EXPECT_EQ(failed["messages"], nlohmann::json({"没有找到 QuillfenCoding，请先安装。"}));
  EXPECT_EQ(failed["docks"].front(), "waiting 正在打开 Coding 对话…");
  EXPECT_EQ(failed["docks"].back(), "none");

  // Installed: the slot is published again before the one request, which stays for the started
  // QuillfenCoding; its report docks the panel, whose box is the published slot.
  fs::path program = tmp.path() / "programs" / "QuillfenCoding" / "QuillfenCoding";
  fs::create_directories(program.parent_path());
  fs::copy_file(CODING_STANDIN_BIN, program);
  size_t before = watch.Events().size();
  server.Release("again");
  auto docked = Next(app, "docked");
  SCOPED_TRACE(docked.dump(2));
  // The stand-in's report, which the page has seen, was written after the request.
  EXPECT_TRUE(kit::Eventually([&] {
    events = watch.Events();
    return Find(events, "dock/coding.json written", before) < events.size();
  }));
  std::vector<std::string> second(events.begin() + static_cast<std::ptrdiff_t>(before),
                                  events.end());
  asked = Find(second, "requests/coding.json written");
  ASSERT_LT(asked, second.size());
  ExpectSlotBeforeAsking(watch, before, before + asked, docked["pressedAt"].get<int64_t>());
  EXPECT_EQ(std::ranges::count(second, "requests/coding.json written"), 1);
  EXPECT_EQ(Find(second, "requests/coding.json deleted"), second.size());
  EXPECT_EQ(Find(second, "dock/canvas.json deleted"), second.size());
  EXPECT_LT(asked, Find(second, "dock/coding.json written"));
  EXPECT_EQ(docked["messages"], failed["messages"]) << "no new message";
  EXPECT_EQ(docked["docks"].front(), "waiting 正在打开 Coding 对话…");
  EXPECT_EQ(docked["docks"].back(), "docked Coding 对话");
  auto slot = nlohmann::json::parse(kit::ReadFile(shared / "dock" / "canvas.json"))["slot"];
  const auto& box = docked["box"];
  // Without a window manager the frame is the client area itself.
  EXPECT_EQ(
      slot,
      nlohmann::json(
          {{"height", box["height"]}, {"width", box["width"]}, {"x", box["x"]}, {"y", box["y"]}}));
  EXPECT_EQ(box["width"], 400);
  EXPECT_EQ(box["x"].get<double>() + 400 + 12, docked["window"]["width"].get<double>());
  EXPECT_TRUE(kit::Eventually([&] { return ChildrenNamed(app.pid(), "QuillfenCoding").empty(); }))
      << "QuillfenCoding was left a zombie";
  // The editor found every file it asked for (its plugin index among them): no fallback logged.
  EXPECT_EQ(app.Log().find("前端文件"), std::string::npos) << app.Log();
  CloseAndWait(app);
}

}  // namespace
}  // namespace quillfen::host
