// Errors are values: every fallible call returns Result<T>.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>

namespace loomhall {

enum class Code {
  Internal,
  NotFound,         // the store's one not-found error
  Invalid,          // bad input from the caller
  Conflict,         // a row or name already taken
  VersionConflict,  // key-value compare-and-set lost
  Unavailable,      // a needed program or service cannot be used
  Canceled,         // the request's context was cancelled
  DeadlineExceeded, // the request's context ran out of time
  TooLarge,         // a limit on the input was passed
  NotExist,         // a file or folder is not on disk (unlike NotFound, not answered with 404 by itself)
  Unauthorized,     // a remote service refused the account token (HTTP 401)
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

template <class T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> Fail(Code c, std::string m) { return std::unexpected(Error(c, std::move(m))); }
inline std::unexpected<Error> Fail(std::string m) { return std::unexpected(Error(std::move(m))); }
inline std::unexpected<Error> Fail(Error e) { return std::unexpected(std::move(e)); }

// "prefix: cause", keeping the cause's code so callers can still tell what it was.
inline Error Wrap(std::string_view prefix, const Error& cause) {
  std::string m(prefix);
  m += ": ";
  m += cause.message;
  return Error(cause.code, std::move(m));
}

inline const Error& NotFoundError() {
  static const Error e(Code::NotFound, "record not found");
  return e;
}

}  // namespace loomhall
