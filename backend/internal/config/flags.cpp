/*
 * Parses command-line options into variables the caller owns. Registration records a name, a usage
 * text and a pointer, and parse later writes through that pointer, so each target must outlive the
 * parse call. Values are stored as they are read: when a later argument fails, the options before
 * it have already been changed.
 */
#include "config/flags.h"

#include <algorithm>
#include <charconv>

namespace loomhall::config {

void FlagSet::stringFlag(std::string name, std::string* target, std::string usage) {
  flags_.push_back({std::move(name), false, target, nullptr, std::move(usage)});
}

void FlagSet::int64Flag(std::string name, int64_t* target, std::string usage) {
  flags_.push_back({std::move(name), true, nullptr, target, std::move(usage)});
}

// With a name registered twice, the first registration wins. The pointer goes stale once another
// flag is added, since flags_ may reallocate.
const FlagSet::Flag* FlagSet::find(const std::string& name) const {
  for (const auto& f : flags_) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

std::string FlagSet::usage() const {
  std::string out = "Usage of " + name_ + ":\n";
  std::vector<const Flag*> sorted;
  for (const auto& f : flags_) sorted.push_back(&f);
  std::sort(sorted.begin(), sorted.end(), [](auto* a, auto* b) { return a->name < b->name; });
  for (const auto* f : sorted) {
    out += "  -" + f->name + (f->isInt ? " int" : " string") + "\n";
    out += "    \t" + f->usage + "\n";
  }
  return out;
}

Result<void> FlagSet::parse(const std::vector<std::string>& args, std::string& errOut) {
  auto failWith = [&](std::string msg) -> Result<void> {
    errOut += msg + "\n" + usage();
    return Fail(Code::Invalid, std::move(msg));
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An empty argument or a lone "-" counts as a non-option and ends parsing with success.
    if (a.size() < 2 || a[0] != '-') return {};
    size_t dashes = a[1] == '-' ? 2 : 1;
    if (dashes == 2 && a.size() == 2) return {};  // "--" ends the options
    std::string body = a.substr(dashes);
    // Rejects "---x", whose body is "-x", and "--=v", whose body is "=v".
    if (body.empty() || body[0] == '-' || body[0] == '=') return failWith("bad flag syntax: " + a);
    std::string name = body, value;
    bool hasValue = false;
    if (auto eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      hasValue = true;
    }
    const Flag* f = find(name);
    if (!f) {
      // Reached after find has failed, so a registered "h" or "help" is treated as an ordinary
      // option.
      if (name == "h" || name == "help") {
        errOut += usage();
        return Fail(Code::Invalid, "flag: help requested");
      }
      return failWith("flag provided but not defined: -" + name);
    }
    if (!hasValue) {
      if (i + 1 >= args.size()) return failWith("flag needs an argument: -" + name);
      // The next argument is taken whatever it looks like, so "-n -5" gives n the value "-5".
      value = args[++i];
    }
    if (f->isInt) {
      int64_t v = 0;
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), v);
      if (ec == std::errc::result_out_of_range) {
        return failWith("invalid value \"" + value + "\" for flag -" + name +
                        ": value out of range");
      }
      // from_chars stops at the first character it can't use: for "12x" p points at "x", short of
      // the end. An empty value sets ec instead.
      if (ec != std::errc() || p != value.data() + value.size()) {
        return failWith("invalid value \"" + value + "\" for flag -" + name + ": parse error");
      }
      *f->i = v;
    } else {
      *f->s = value;
    }
  }
  return {};
}

}  // namespace loomhall::config
