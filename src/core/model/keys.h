// The names of the stored records' keys, in one place: fences.json,
// settings.json and the records pages receive all spell them from here.
#pragma once

namespace quillet::key {

// fences.json
inline constexpr const char* fences = "fences";

// A fence record, in stored order.
inline constexpr const char* id = "id";
inline constexpr const char* title = "title";
inline constexpr const char* x = "x";
inline constexpr const char* y = "y";
inline constexpr const char* w = "w";
inline constexpr const char* h = "h";
inline constexpr const char* color = "color";
inline constexpr const char* opacity = "opacity";
inline constexpr const char* radius = "radius";
inline constexpr const char* rolled = "rolled";
inline constexpr const char* hidden = "hidden";
inline constexpr const char* items = "items";

// An item record, in stored order ("id" as above).
inline constexpr const char* name = "name";
inline constexpr const char* path = "path";
inline constexpr const char* type = "type";
inline constexpr const char* origin = "origin";

// settings.json
inline constexpr const char* language = "language";
inline constexpr const char* autostart = "autostart";
inline constexpr const char* window_w = "window_w";
inline constexpr const char* window_h = "window_h";
inline constexpr const char* claude_model = "claude_model";
inline constexpr const char* claude_effort = "claude_effort";
inline constexpr const char* claude_effort_enabled = "claude_effort_enabled";
inline constexpr const char* claude_provider = "claude_provider";
inline constexpr const char* claude_deepseek_model = "claude_deepseek_model";

}  // namespace quillet::key
