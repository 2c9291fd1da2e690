// Windows form of the process runner: CreateProcessW without a console window, inside a job
// object that is terminated as a whole. Only .exe and .com files are started, never batch files
// (those would run through cmd.exe and its own quoting rules).
#ifdef _WIN32

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <filesystem>
#include <thread>

#include "base/strings.h"
#include "platform/process.h"
#include "platform/process_sink.h"

namespace loomhall::platform {
namespace {

using Clock = std::chrono::steady_clock;
// How long one wait on the child lasts before the loop in RunResolved looks at cancellation and
// the deadline, so a stop is noticed up to about 50 ms late.
constexpr DWORD kTickMs = 50;

// Converts in two calls, the first to measure and the second to fill. The length is passed
// explicitly, so NULs inside the text survive and no terminator is counted. Empty input returns
// early because MultiByteToWideChar treats a length of zero as an error.
std::wstring widen(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

std::string narrow(std::wstring_view w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
  return s;
}

// Paths as UTF-8, whatever the process's code page.
std::string utf8(const std::filesystem::path& p) {
  return narrow(p.wstring());
}

// Takes the error code as an argument because later API calls may overwrite GetLastError. Inserts
// are ignored since no arguments are supplied for messages that contain placeholders such as %1.
std::string lastErrorText(DWORD err) {
  wchar_t* buf = nullptr;
  DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, err, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  // Stands when the system has no message for the code, for example "error 1234".
  std::string out = "error " + std::to_string(err);
  if (n > 0 && buf) out = std::string(TrimSpace(narrow(std::wstring_view(buf, n))));
  if (buf) ::LocalFree(buf);
  return out;
}

// Sole owner of a kernel handle. INVALID_HANDLE_VALUE is folded into nullptr, so open() covers
// both failure conventions: CreateFileW returns the former, CreateJobObjectW the latter. Copying
// is deleted because two owners would close the same handle twice.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h == INVALID_HANDLE_VALUE ? nullptr : h) {}
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }
  HANDLE get() const { return h_; }
  bool open() const { return h_ != nullptr; }
  // Without an argument this closes early, which RunResolved depends on to let the pipes reach
  // their end.
  void reset(HANDLE h = nullptr) {
    if (h_) ::CloseHandle(h_);
    h_ = h == INVALID_HANDLE_VALUE ? nullptr : h;
  }

 private:
  HANDLE h_ = nullptr;
};

bool isFile(const std::wstring& p) {
  DWORD a = ::GetFileAttributesW(p.c_str());
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool runnableExt(const std::filesystem::path& p) {
  auto e = ToLowerASCII(p.extension().string());
  return e == ".exe" || e == ".com";
}

// The name itself when it has a runnable extension, else the name with ".exe" and ".com".
std::optional<std::string> findIn(const std::filesystem::path& base) {
  // A name like "tool.exe" is tried only as it stands. "python3.11" has the extension ".11", which
  // is not runnable, so it goes on to "python3.11.exe".
  if (base.has_extension() && runnableExt(base)) {
    if (isFile(base.wstring())) return utf8(base);
    return std::nullopt;
  }
  for (const char* ext : {".exe", ".com"}) {
    auto p = base;
    // Appends to the whole name; replacing the extension would turn "python3.11" into
    // "python3.exe".
    p += ext;
    if (isFile(p.wstring())) return utf8(p);
  }
  return std::nullopt;
}

Error notFound(std::string_view name, std::string_view why) {
  return Error(kProgramNotFound, "exec: " + Quote(name) + ": " + std::string(why));
}

// One argument quoted so that CommandLineToArgvW and the C runtime read it back unchanged.
void appendQuoted(std::wstring& line, const std::wstring& arg) {
  // An empty argument needs its quotes or it would vanish from the line. Backslashes alone need
  // none, since they are literal unless a double quote follows them.
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  // Each pass takes a run of backslashes and the character after it, because that character
  // decides how the run is written. The only way out is the end of the argument.
  for (size_t i = 0;; ++i) {
    size_t slashes = 0;
    while (i < arg.size() && arg[i] == L'\\') ++i, ++slashes;
    if (i == arg.size()) {
      line.append(slashes * 2, L'\\');
      break;
    }
    if (arg[i] == L'"') {
      // Doubled for the run itself plus one to escape the quote: one backslash before a quote
      // becomes three.
      line.append(slashes * 2 + 1, L'\\');
    } else {
      line.append(slashes, L'\\');
    }
    line += arg[i];
  }
  line += L'"';
}

// The security attributes make both ends inheritable, then the read end is taken back, since only
// the write end is meant for the child.
bool inheritablePipe(Handle& readEnd, Handle& writeEnd) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &sa, 0)) return false;
  // Ownership passes to the caller's handles before the last call that can fail, so a failure
  // there leaks nothing.
  readEnd.reset(r);
  writeEnd.reset(w);
  return ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != 0;
}

Handle nullDevice(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return Handle(::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
}

// Runs on its own thread until ReadFile fails, which happens once every write end is closed. The
// sink points into the caller's result, so that result must outlive the thread.
void pump(HANDLE h, detail::Sink sink) {
  char buf[65536];
  DWORD n = 0;
  while (::ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) sink.add(buf, n);
}

}  // namespace

std::string SignalName(int sig) {
  return "signal " + std::to_string(sig);
}

Result<std::string> FindProgram(std::string_view name) {
  // With no buffer the call returns the length including the terminator, with one the length
  // without it; the second resize therefore drops the trailing NUL. An unset PATH gives 0 and an
  // empty search.
  DWORD n = ::GetEnvironmentVariableW(L"PATH", nullptr, 0);
  std::wstring path(n, L'\0');
  if (n > 0) path.resize(::GetEnvironmentVariableW(L"PATH", path.data(), n));
  return FindProgramIn(name, narrow(path));
}

Result<std::string> FindProgramIn(std::string_view name, std::string_view searchPath) {
  // A NUL would cut the name short in the file calls, which would then test another file than the
  // one named.
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return std::unexpected(notFound(name, "executable file not found in %PATH%"));
  }
  std::filesystem::path given(widen(name));
  // A name with a separator or a drive colon is taken as a path and PATH is not searched.
  if (name.find_first_of("/\\:") != std::string_view::npos) {
    if (auto p = findIn(given)) return *p;
    return std::unexpected(notFound(name, "not an executable file"));
  }
  // ';' separates except inside double quotes, which are dropped.
  std::string entry;
  bool quoted = false;
  // Clears the entry on each call so the next one starts empty. An empty entry, as in ";;", is not
  // absolute and is skipped too.
  auto tryEntry = [&]() -> std::optional<std::string> {
    std::filesystem::path dir(widen(entry));
    entry.clear();
    if (!dir.is_absolute()) return std::nullopt;  // never the working folder
    return findIn(dir / given);
  };
  // For example C:\a;"C:\b;c";D:\d yields C:\a, then C:\b;c, then D:\d.
  for (char c : searchPath) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      if (auto p = tryEntry()) return *p;
    } else {
      entry += c;
    }
  }
  // The last entry has no ';' after it to trigger the lookup.
  if (auto p = tryEntry()) return *p;
  return std::unexpected(notFound(name, "executable file not found in %PATH%"));
}

namespace detail {

// The child is created suspended, put in the job and only then resumed; afterwards this side drops
// its copies of the child's handles, reads the pipes on threads and polls for the end. Early
// returns rely on the destructors to close what was opened so far.
Result<RunResult> RunResolved(const Ctx& ctx, const Command& cmd, RunResult res) {
  // A job that ends everything in it when its last handle closes, even if this process dies.
  Handle job(::CreateJobObjectW(nullptr, nullptr));
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!job.open() || !::SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation,
                                                &limits, sizeof limits)) {
    return Fail(Code::Internal, "job object: " + lastErrorText(::GetLastError()));
  }

  Handle inNull = nullDevice(GENERIC_READ), outNull = nullDevice(GENERIC_WRITE);
  Handle outR, outW, errR, errW;
  bool wantOut = cmd.stdoutTo == Output::Capture, wantErr = cmd.stderrTo == Output::Capture;
  if (!inNull.open() || !outNull.open() || (wantOut && !inheritablePipe(outR, outW)) ||
      (wantErr && !inheritablePipe(errR, errW))) {
    return Fail(Code::Internal, "pipe: " + lastErrorText(::GetLastError()));
  }
  HANDLE stdoutH = wantOut ? outW.get() : outNull.get();
  // ToStdout shares the stdout handle, so both streams land in res.out when stdout is captured and
  // in NUL when it is not.
  HANDLE stderrH = cmd.stderrTo == Output::ToStdout ? stdoutH
                   : wantErr                        ? errW.get()
                                                    : outNull.get();

  // Only these handles reach the child, whatever else this process has open and inheritable.
  HANDLE inherit[3] = {inNull.get(), stdoutH, stderrH};
  // A handle may appear only once in the list or process creation fails. The two are equal when
  // stderr follows stdout and also when both are discarded.
  DWORD inheritCount = stderrH == stdoutH ? 2 : 3;
  // The first call is expected to fail; it only reports the size needed.
  SIZE_T attrSize = 0;
  ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!::InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize) ||
      !::UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                   inheritCount * sizeof(HANDLE), nullptr, nullptr)) {
    return Fail(Code::Internal, "process attributes: " + lastErrorText(::GetLastError()));
  }
  // Declared after the buffer and the handle array, so the list is deleted while both still exist.
  // The list keeps a pointer to the array rather than a copy.
  struct AttrGuard {
    LPPROC_THREAD_ATTRIBUTE_LIST a;
    ~AttrGuard() { ::DeleteProcThreadAttributeList(a); }
  } attrGuard{attrs};

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = inNull.get();
  si.StartupInfo.hStdOutput = stdoutH;
  si.StartupInfo.hStdError = stderrH;
  si.lpAttributeList = attrs;

  // The resolved path is what gets started, while cmd.program as the caller gave it becomes
  // argv[0]. The line must be a writable buffer because CreateProcessW may modify it.
  std::wstring app = widen(res.path), line;
  appendQuoted(line, widen(cmd.program));
  for (const auto& a : cmd.args) {
    line += L' ';
    appendQuoted(line, widen(a));
  }

  PROCESS_INFORMATION pi{};
  // Inheritance must be TRUE for the handle list to work. The null environment and folder give the
  // child those of this process.
  if (!::CreateProcessW(app.c_str(), line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | CREATE_SUSPENDED | EXTENDED_STARTUPINFO_PRESENT |
                            CREATE_UNICODE_ENVIRONMENT,
                        nullptr, nullptr, &si.StartupInfo, &pi)) {
    return Fail(Code::Internal,
                "CreateProcess " + res.path + ": " + lastErrorText(::GetLastError()));
  }
  Handle process(pi.hProcess), thread(pi.hThread);
  // In the job before its first instruction, so nothing it starts escapes.
  if (!::AssignProcessToJobObject(job.get(), process.get())) {
    // Saved first, because the cleanup calls may replace it. The child is still outside the job,
    // so it has to be ended directly.
    DWORD err = ::GetLastError();
    ::TerminateProcess(process.get(), 1);
    ::WaitForSingleObject(process.get(), INFINITE);
    return Fail(Code::Internal, "job object: " + lastErrorText(err));
  }
  ::ResumeThread(thread.get());
  thread.reset();
  // While this process holds a write end, the reader would never see the end of the pipe and the
  // join below would hang.
  outW.reset();
  errW.reset();
  inNull.reset();
  outNull.reset();

  // One thread per pipe, since a child blocked on a full pipe that nobody reads would never exit.
  std::jthread outReader, errReader;
  if (outR.open())
    outReader = std::jthread(pump, outR.get(), detail::Sink{cmd.stdoutCap, &res.out, &res.outCut});
  if (errR.open())
    errReader = std::jthread(pump, errR.get(), detail::Sink{cmd.stderrCap, &res.err, &res.errCut});

  auto start = Clock::now();
  std::optional<Clock::time_point> limitAt;
  // A limit of zero or less means no deadline.
  if (cmd.timeLimit.count() > 0) limitAt = start + cmd.timeLimit;
  for (;;) {
    // Exit is tested before the stop conditions, so a program that has already finished is not
    // reported as stopped.
    if (::WaitForSingleObject(process.get(), kTickMs) == WAIT_OBJECT_0) break;
    // Cancellation wins when the deadline has passed as well.
    if (ctx.done()) {
      res.stoppedBy = Stop::Context;
      res.contextError = ctx.err();
    } else if (limitAt && Clock::now() >= *limitAt) {
      res.stoppedBy = Stop::TimeLimit;
    }
    if (res.stoppedBy != Stop::None) {
      ::TerminateJobObject(job.get(), 1);
      ::WaitForSingleObject(process.get(), INFINITE);
      break;
    }
  }
  // Whatever it left running ends with it; then the pipes reach their end.
  ::TerminateJobObject(job.get(), 1);
  if (outReader.joinable()) outReader.join();
  if (errReader.joinable()) errReader.join();
  // Only after the joins, as the readers write to the same strings and flags until then.
  detail::Sink{cmd.stdoutCap, &res.out, &res.outCut}.trim();
  detail::Sink{cmd.stderrCap, &res.err, &res.errCut}.trim();

  // A child ended by the loop carries the 1 given to TerminateJobObject, so stoppedBy tells a stop
  // from an ordinary failure.
  DWORD code = 0;
  if (!::GetExitCodeProcess(process.get(), &code)) {
    res.waitError = "GetExitCodeProcess: " + lastErrorText(::GetLastError());
  } else {
    // Codes above the int range turn negative: 0xC0000005 becomes -1073741819.
    res.exitCode = static_cast<int>(code);
  }
  return res;
}

}  // namespace detail

}  // namespace loomhall::platform

#endif  // _WIN32
