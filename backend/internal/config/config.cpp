/*
 * Works out the settings the service runs with and stores the part of them that lives in
 * config.json. Load settles the data folder first, since config.json lies in it, then lays the
 * file's values over the built-in ones and lets environment variables and options override both.
 * The database password may lie in the file in protected form: ProtectDSN and UnprotectDSN swap
 * only that part of the DSN and find it through DSNPasswordSpan. Reading and writing the file
 * leave the DSN as it is, so a caller must protect it before saving.
 */
#include "config/config.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "base/strings.h"
#include "config/flags.h"
#include "platform/folders.h"
#include "platform/secret.h"

namespace loomhall::config {
namespace {

// Unset and empty variables look the same to callers, so either falls through to the next source.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Blank values count as missing and the winner comes back trimmed. The result is a string of its
// own, as the views may point at temporaries that end with the caller's statement.
std::string first(std::initializer_list<std::string_view> values) {
  return FirstTrimmed(values);
}

std::string trimTrailingSlashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

constexpr std::string_view kProtectedMark = "qfenc.";
constexpr std::string_view kFileName = "config.json";

}  // namespace

std::string defaultDataDir() {
  auto base = platform::UserConfigDir();
  if (base.empty()) return "data";
  return (std::filesystem::path(base) / "QuillfenCanvas").string();
}

std::string defaultProjectsDir() {
  auto docs = platform::DocumentsDir();
  if (docs.empty()) return (std::filesystem::path(defaultDataDir()) / "projects").string();
  return (std::filesystem::path(docs) / "QuillfenCanvas").string();
}

Result<FileConfig> ReadFile(const std::string& dataDir) {
  auto path = std::filesystem::path(dataDir) / kFileName;
  auto raw = ReadWholeFile(path);
  if (!raw) return Fail(raw.error());
  auto j = ParseJSON(*raw);
  if (!j) return Fail(j.error());
  FileConfig fc;
  if (!j->is_object()) return Fail(Code::Invalid, "config.json is not a JSON object");
  // A missing key and null both read as ""; any other type is an error, so a mistyped setting is
  // reported instead of ignored.
  auto str = [](const Json& o, const char* k) -> Result<std::string> {
    auto it = o.find(k);
    if (it == o.end() || it->is_null()) return std::string();
    if (!it->is_string())
      return Fail(Code::Invalid, std::string("config.json: ") + k + " must be a string");
    return it->get<std::string>();
  };
  auto hu = str(*j, "home_url");
  if (!hu) return Fail(hu.error());
  fc.homeURL = *hu;
  auto pd = str(*j, "projects_dir");
  if (!pd) return Fail(pd.error());
  fc.projectsDir = *pd;
  if (auto it = j->find("db"); it != j->end() && !it->is_null()) {
    if (!it->is_object()) return Fail(Code::Invalid, "config.json: db must be an object");
    auto d = str(*it, "driver");
    if (!d) return Fail(d.error());
    auto s = str(*it, "dsn");
    if (!s) return Fail(s.error());
    fc.db = {*d, *s};
  }
  return fc;
}

// Keys come out in the order they are set here, and a test compares the exact text.
std::string EncodeFile(const FileConfig& fc) {
  Json j = Json::object();
  if (!fc.homeURL.empty()) j["home_url"] = fc.homeURL;
  if (!fc.projectsDir.empty()) j["projects_dir"] = fc.projectsDir;
  Json db = Json::object();
  db["driver"] = fc.db.driver;
  db["dsn"] = fc.db.dsn;
  j["db"] = db;
  return DumpJSONIndented(j, 2);
}

Result<void> WriteFile(const std::string& dataDir, const FileConfig& fc) {
  return WriteFileAtomic(std::filesystem::path(dataDir) / kFileName, EncodeFile(fc), 0600);
}

void SweepTemporaries(const std::string& dataDir) {
  namespace fs = std::filesystem;
  const std::string prefix = std::string(kFileName) + ".";
  std::error_code ec;
  std::vector<fs::path> found;
  for (fs::directory_iterator it(dataDir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix) || !IsWriteTemporary(name)) continue;
    // is_regular_file follows links, so links are ruled out separately. Paths are collected and
    // removed after the walk, because it is unspecified what a directory iterator sees of entries
    // removed meanwhile.
    if (it->is_regular_file(ec) && !it->is_symlink(ec)) found.push_back(it->path());
  }
  for (const auto& p : found) ::unlink(p.c_str());
}

// The first ':' and the last '@' bound the password, so it may hold both characters: in
// "root:s3cr@t:pw@tcp(...)" start is 5 and end is 14. In "u@tcp(h:1)/d" the ':' comes after the
// '@', so there is no password. On false the bounds are left untouched.
bool DSNPasswordSpan(const std::string& dsn, size_t& start, size_t& end) {
  auto at = dsn.rfind('@');
  if (at == std::string::npos) return false;
  auto colon = dsn.find(':');
  if (colon == std::string::npos || colon > at) return false;
  start = colon + 1;
  end = at;
  return true;
}

Result<std::string> ProtectDSN(const std::string& dsn) {
  size_t s = 0, e = 0;
  // An empty password has nothing to seal. Together with the mark check below, which returns a
  // sealed DSN unchanged, this lets the function be called again on its own result.
  if (!DSNPasswordSpan(dsn, s, e) || s == e) return dsn;
  std::string pw = dsn.substr(s, e - s);
  if (pw.starts_with(kProtectedMark)) return dsn;
  auto sealed = platform::Protect(pw);
  if (!sealed) return Fail(sealed.error());
  // base64 of the sealed bytes, made URL-safe so the DSN parser sees no separators in it.
  std::string b64 = sealed->substr(platform::kProtectedPrefix.size());
  for (auto& c : b64) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!b64.empty() && b64.back() == '=') b64.pop_back();
  return dsn.substr(0, s) + std::string(kProtectedMark) + b64 + dsn.substr(e);
}

Result<std::string> UnprotectDSN(const std::string& dsn) {
  size_t s = 0, e = 0;
  if (!DSNPasswordSpan(dsn, s, e)) return dsn;
  std::string pw = dsn.substr(s, e - s);
  if (!pw.starts_with(kProtectedMark)) return dsn;
  std::string b64 = pw.substr(kProtectedMark.size());
  // Undoes ProtectDSN's two swaps. The loop after it puts back the dropped '=' until the length is
  // a multiple of 4, so 22 characters get two.
  for (auto& c : b64) {
    if (c == '-') c = '+';
    if (c == '_') c = '/';
  }
  while (b64.size() % 4) b64 += '=';
  auto plain = platform::Unprotect(std::string(platform::kProtectedPrefix) + b64);
  if (!plain) return Fail(Wrap("数据库密码无法解密", plain.error()));
  return dsn.substr(0, s) + *plain + dsn.substr(e);
}

Result<Config> Load(const std::vector<std::string>& args) {
  struct {
    std::string addr, dataDir, homeURL, homeAppCode, projectsDir, dbDriver, dbDSN;
    int64_t parentPID = 0;
  } opt;
  FlagSet fs("loomhall");
  fs.stringFlag("addr", &opt.addr, "监听地址,如 127.0.0.1:18080;端口 0 表示随机");
  fs.stringFlag("data-dir", &opt.dataDir, "数据目录");
  fs.stringFlag("home-url", &opt.homeURL, "HOME 根地址");
  fs.stringFlag("home-app-code", &opt.homeAppCode, "HOME 应用码(oem_code),默认 canvas");
  fs.stringFlag("projects-dir", &opt.projectsDir, "新建项目的默认父目录");
  fs.stringFlag("db-driver", &opt.dbDriver, "数据库驱动 sqlite|mysql");
  fs.stringFlag("db-dsn", &opt.dbDSN, "数据库 DSN");
  fs.int64Flag("parent-pid", &opt.parentPID, "父进程 PID,父进程退出后自动退出");
  std::string parseOut;
  auto parsed = fs.parse(args, parseOut);
  // Written before the error check, so the parser's messages also appear when parsing failed.
  if (!parseOut.empty()) {
    ssize_t ignored = ::write(STDERR_FILENO, parseOut.data(), parseOut.size());
    (void)ignored;
  }
  if (!parsed) return Fail(parsed.error());

  Config cfg;
  cfg.addr = "127.0.0.1:18080";
  cfg.homeURL = kDefaultHomeURL;
  cfg.homeAppCode = "canvas";
  cfg.db.driver = "sqlite";

  cfg.dataDir = first({opt.dataDir, env("CANVAS_DATA_DIR"), defaultDataDir()});
  std::error_code ec;
  // A folder we make holds the database and secrets: owner only.
  if (std::filesystem::create_directories(cfg.dataDir, ec) && !ec)
    ::chmod(cfg.dataDir.c_str(), 0700);
  if (ec) return Fail("创建数据目录失败: mkdir " + cfg.dataDir + ": " + ec.message());

  std::string fileProjectsDir;
  auto fc = ReadFile(cfg.dataDir);
  // Only a missing file is normal. One that cannot be read or parsed stops the start, so the
  // service does not quietly run on defaults.
  if (!fc && !fc.error().is(Code::NotExist)) return Fail(Wrap("读取 config.json 失败", fc.error()));
  if (fc) {
    if (!fc->homeURL.empty()) cfg.homeURL = fc->homeURL;
    if (!fc->projectsDir.empty()) fileProjectsDir = fc->projectsDir;
    // The file's DSN counts only along with a driver; when the driver is empty, both are ignored.
    if (!fc->db.driver.empty()) {
      cfg.db.driver = fc->db.driver;
      auto dsn = UnprotectDSN(fc->db.dsn);
      if (!dsn) return Fail(Wrap("读取 config.json 失败", dsn.error()));
      cfg.db.dsn = *dsn;
    }
  }

  cfg.addr = first({opt.addr, env("CANVAS_ADDR"), "127.0.0.1:18080"});
  cfg.homeURL = trimTrailingSlashes(first({opt.homeURL, env("CANVAS_HOME_URL"), cfg.homeURL}));
  cfg.homeAppCode = first({opt.homeAppCode, env("CANVAS_HOME_APP_CODE"), "canvas"});
  // Driver and DSN are resolved apart, so a driver from the environment can pair with the file's
  // DSN. Lower case lets "MariaDB" match below.
  cfg.db.driver = ToLowerASCII(first({opt.dbDriver, env("CANVAS_DB_DRIVER"), cfg.db.driver}));
  cfg.db.dsn = first({opt.dbDSN, env("CANVAS_DB_DSN"), cfg.db.dsn});
  cfg.parentPID = opt.parentPID;
  cfg.projectsDir =
      first({opt.projectsDir, env("CANVAS_PROJECTS_DIR"), fileProjectsDir, defaultProjectsDir()});

  if (cfg.db.driver == "mysql" || cfg.db.driver == "mariadb") {
    cfg.db.driver = "mysql";
    if (cfg.db.dsn.empty()) return Fail(Code::Invalid, "db.driver=mysql 时必须配置 db.dsn");
  } else if (cfg.db.driver == "sqlite") {
    if (cfg.db.dsn.empty())
      cfg.db.dsn = (std::filesystem::path(cfg.dataDir) / "canvas.db").string();
  } else {
    return Fail(Code::Invalid,
                "不支持的数据库驱动: " + Quote(cfg.db.driver) + "(可选 sqlite | mysql)");
  }
  return cfg;
}

}  // namespace loomhall::config
