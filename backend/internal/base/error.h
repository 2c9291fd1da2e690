// Errors are values: every fallible call returns Result<T>.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace loomhall {

enum class Code {
  Internal,
  NotFound,          // the store's one not-found error
  Invalid,           // bad input from the caller
  Conflict,          // a row or name already taken
  VersionConflict,   // key-value compare-and-set lost
  Unavailable,       // a needed program or service cannot be used
  Canceled,          // the request's context was cancelled
  DeadlineExceeded,  // the request's context ran out of time
  TooLarge,          // a limit on the input was passed
  NotExist,  // a file or folder is not on disk (unlike NotFound, not answered with 404 by itself)
  Unauthorized,  // a remote service refused the account token (HTTP 401)
  Forbidden,     // the caller may not do this
};

struct Error {
  Code code = Code::Internal;
  std::string message;

  Error() = default;
  Error(Code c, std::string m) : code(c), message(std::move(m)) {}
  explicit Error(std::string m) : message(std::move(m)) {}

  const std::string& what() const { return message; }
  bool is(Code c) const { return code == c; }
};

// A value or the reason there is none; dropping one unread is a compile warning.
template <class T = void>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(std::expected<T, Error> e) : std::expected<T, Error>(std::move(e)) {}
};

inline std::unexpected<Error> Fail(Code c, std::string m) {
  return std::unexpected(Error(c, std::move(m)));
}
inline std::unexpected<Error> Fail(std::string m) {
  return std::unexpected(Error(std::move(m)));
}
inline std::unexpected<Error> Fail(Error e) {
  return std::unexpected(std::move(e));
}

// "prefix: cause", keeping the cause's code so callers can still tell what it was.
inline Error Wrap(std::string_view prefix, const Error& cause) {
  std::string m(prefix);
  m += ": ";
  m += cause.message;
  return Error(cause.code, std::move(m));
}

// The same error under another code, for a caller whose answer depends on the code.
inline Error Recode(Code c, Error e) {
  e.code = c;
  return e;
}

inline constexpr std::string_view kRecordNotFound = "record not found";

inline const Error& NotFoundError() {
  static const Error e(Code::NotFound, std::string(kRecordNotFound));
  return e;
}

// The store's not-found error, also when wrapped; other NotFound errors carry their own text.
inline bool IsRecordNotFound(const Error& e) {
  return e.is(Code::NotFound) && std::string_view(e.message).ends_with(kRecordNotFound);
}

}  // namespace loomhall
