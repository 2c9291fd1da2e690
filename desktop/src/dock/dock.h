// The dock files shared with QuillfenCoding: dock/canvas.json (where this program's dock slot
// is, written here) and dock/coding.json (QuillfenCoding's state, only read here).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace quillfen::dock {

inline constexpr std::string_view kNoSharedDirText = "无法确定请求目录";
inline constexpr std::string_view kPublishFailedText = "写入吸附位失败: ";

using GetEnv = std::function<std::optional<std::string>(const char* name)>;

// The folder the maker's programs share, named as the agent bridge names it for its app card
// (kit::SharedFolder).
std::optional<std::filesystem::path> SharedDir(const GetEnv& env);

// Milliseconds since 1970-01-01 UTC, 0 when the clock reads earlier.
uint64_t UnixMillisNow();

struct Slot {
  double x = 0, y = 0, width = 0, height = 0;
};

// An object with numbers x, y, width and height (other members ignored), or an array of the
// four numbers in that order.
std::optional<Slot> ParseSlot(const nlohmann::json& value);

// The calling window as the host sees it: scale factor (physical pixels per logical one),
// client area and outer corner in physical screen pixels, native handle.
struct WindowGeometry {
  double scale = 1;
  int32_t innerX = 0, innerY = 0;
  int32_t outerX = 0, outerY = 0;
  int64_t handle = 0;
};

// The slot relative to the window's outer corner, in logical pixels.
Slot ConvertSlot(const Slot& slot, const WindowGeometry& window);

// The compact text of dock/canvas.json.
std::string CanvasDockText(uint64_t at, uint32_t pid, const Slot& converted, int64_t window);

// Writes dock/canvas.json through a temporary file named after pid; the previous file stays
// when this fails.
std::expected<void, std::string> PublishDock(const GetEnv& env, const Slot& converted,
                                             int64_t window, uint32_t pid, uint64_t at);

// "docked" or "detached" when text is a valid state of QuillfenCoding docked to this program.
std::optional<std::string> DockStateOf(std::string_view text);
// The state from dock/coding.json; every failure is nothing.
std::optional<std::string> ReadDockState(const GetEnv& env);
// Deletes dock/canvas.json; failures are ignored.
void ClearDock(const GetEnv& env);

}  // namespace quillfen::dock
