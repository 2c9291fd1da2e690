/*
 * Exchanges the docking state with another program through two JSON files in the shared folder's
 * dock folder. PublishDock writes canvas.json and ClearDock removes it, while ReadDockState reads
 * coding.json and lets DockStateOf judge the text. A slot from the page passes through ParseSlot
 * and ConvertSlot before it is ready to publish.
 */
#include "dock/dock.h"

#include <chrono>
#include <limits>
#include <set>
#include <system_error>

#include "lib/shared_folder.h"
#include "platform/files.h"

namespace quillfen::dock {

namespace fs = std::filesystem;

namespace {

constexpr int kMaxJsonDepth = 512;
constexpr size_t kMaxStateFile = 1u << 20;

}  // namespace

std::optional<fs::path> SharedDir(const GetEnv& env) {
  return kit::SharedFolder(env);
}

uint64_t UnixMillisNow() {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  // A clock set before 1970 gives 0; the cast alone would turn the negative count into a huge
  // number.
  return ms < 0 ? 0 : static_cast<uint64_t>(ms);
}

// Takes an object with x, y, width and height, or an array of exactly four numbers in that order.
// Other members of an object are ignored; a missing or non-numeric value rejects the whole slot.
std::optional<Slot> ParseSlot(const nlohmann::json& v) {
  auto num = [](const nlohmann::json& n) -> std::optional<double> {
    if (!n.is_number()) return std::nullopt;
    return n.get<double>();
  };
  std::optional<double> x, y, w, h;
  if (v.is_object()) {
    auto get = [&](const char* name) -> std::optional<double> {
      auto it = v.find(name);
      return it == v.end() ? std::nullopt : num(*it);
    };
    x = get("x"), y = get("y"), w = get("width"), h = get("height");
  } else if (v.is_array() && v.size() == 4) {
    x = num(v[0]), y = num(v[1]), w = num(v[2]), h = num(v[3]);
  }
  if (!x || !y || !w || !h) return std::nullopt;
  return Slot{*x, *y, *w, *h};
}

// Shifts a slot from the window's inner area to its outer corner. With inner (108, 160), outer
// (100, 100) and scale 2, the offset is (4, 30), so a slot at (10, 20) moves to (14, 50); its size
// stays. The scale must not be 0.
Slot ConvertSlot(const Slot& slot, const WindowGeometry& g) {
  double s = g.scale;
  return Slot{
      slot.x + (static_cast<double>(g.innerX) - static_cast<double>(g.outerX)) / s,
      slot.y + (static_cast<double>(g.innerY) - static_cast<double>(g.outerY)) / s,
      slot.width,
      slot.height,
  };
}

// ordered_json writes members in the order they are assigned, so reordering these lines changes
// the text.
std::string CanvasDockText(uint64_t at, uint32_t pid, const Slot& c, int64_t window) {
  nlohmann::ordered_json slot;
  slot["height"] = c.height;
  slot["width"] = c.width;
  slot["x"] = c.x;
  slot["y"] = c.y;
  nlohmann::ordered_json j;
  j["at"] = at;
  j["pid"] = pid;
  j["slot"] = std::move(slot);
  j["window"] = window;
  return j.dump();
}

std::expected<void, std::string> PublishDock(const GetEnv& env, const Slot& converted,
                                             int64_t window, uint32_t pid, uint64_t at) {
  auto shared = SharedDir(env);
  if (!shared) return std::unexpected(std::string(kNoSharedDirText));
  std::string text = CanvasDockText(at, pid, converted, window);
  fs::path dir = *shared / "dock";
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return std::unexpected(std::string(kPublishFailedText) + ec.message());
  auto written = platform::ReplaceFile(dir.string(), ".canvas.json." + std::to_string(pid) + ".tmp",
                                       "canvas.json", text);
  if (!written) return std::unexpected(std::string(kPublishFailedText) + written.error());
  return {};
}

std::optional<std::string> DockStateOf(std::string_view text) {
  using Json = nlohmann::json;
  // A byte-order mark is not white space.
  if (text.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // nlohmann keeps the last of a repeated member; a repeated known member makes the file invalid.
  bool invalid = false;
  // Only top-level keys, at depth 1, are recorded. A second "pid" there fails to insert and marks
  // the file invalid, while a "pid" inside a nested value does not count.
  std::set<std::string> seen;
  Json v = Json::parse(
      text,
      [&](int depth, Json::parse_event_t event, Json& parsed) {
        if (depth > kMaxJsonDepth) invalid = true;
        if (event == Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
          const auto& key = parsed.get_ref<const std::string&>();
          if ((key == "state" || key == "app" || key == "pid") && !seen.insert(key).second)
            invalid = true;
        }
        return !invalid;
      },
      /*allow_exceptions=*/false);
  // The flag needs its own test: a callback that returns false only drops values, and the parse
  // can still end without an error.
  if (invalid || v.is_discarded()) return std::nullopt;
  const Json *state = nullptr, *app = nullptr, *pid = nullptr;
  if (v.is_object()) {
    auto get = [&](const char* name) -> const Json* {
      auto it = v.find(name);
      return it == v.end() ? nullptr : &*it;
    };
    state = get("state"), app = get("app"), pid = get("pid");
  } else if (v.is_array() && v.size() == 3) {
    state = &v[0], app = &v[1], pid = &v[2];
  }
  if (!state || !app || !pid || !state->is_string() || !app->is_string()) return std::nullopt;
  // Negative and fractional numbers are refused, as is anything above 4294967295. The pid is
  // checked but not returned.
  if (!pid->is_number_unsigned() || pid->get<uint64_t>() > std::numeric_limits<uint32_t>::max())
    return std::nullopt;
  const auto& s = state->get_ref<const std::string&>();
  if (app->get_ref<const std::string&>() != "canvas") return std::nullopt;
  if (s != "docked" && s != "detached") return std::nullopt;
  return s;
}

std::optional<std::string> ReadDockState(const GetEnv& env) {
  auto shared = SharedDir(env);
  if (!shared) return std::nullopt;
  auto text = platform::ReadSmallFile((*shared / "dock" / "coding.json").string(), kMaxStateFile);
  if (!text) return std::nullopt;
  return DockStateOf(*text);
}

// May be called repeatedly: a missing folder or file is not an error, and a failed removal is not
// reported.
void ClearDock(const GetEnv& env) {
  auto shared = SharedDir(env);
  if (!shared) return;
  std::error_code ignored;
  fs::remove(*shared / "dock" / "canvas.json", ignored);
}

}  // namespace quillfen::dock
