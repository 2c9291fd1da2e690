// The LOOMHALL_BASE override: a loomhall that runs elsewhere on this machine.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillfen::shell {

struct BaseOverride {
  enum class Kind { Unset, Accepted, Refused };
  Kind kind = Kind::Unset;
  std::string text;  // the normalised base URL, or the failure text
};

// raw is the variable's value (nullopt when it is not set). Values that are not UTF-8 or are
// empty after trimming white space and every trailing "/" count as unset. The page sends its
// session token to the base, so only plain http to a loopback host is accepted.
BaseOverride ParseBaseOverride(std::optional<std::string_view> raw);

}  // namespace quillfen::shell
