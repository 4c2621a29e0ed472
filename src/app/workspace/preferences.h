// The remembered output directory: one small JSON file in the user's
// configuration directory, "tag-wright/preferences.json", holding
// {"outputDirectory": "/absolute/path"}.
//
// Writes go through a temporary file in the same folder that is synced and
// then renamed over the old file, so a reader never sees half a file and a
// failed write leaves the earlier file untouched. No temporary file is left
// behind on any path.
#pragma once

#include <string>
#include <string_view>

#include "app/workspace/records.h"

namespace tw::app {

inline constexpr std::size_t kMaxOutputDirectoryBytes = 32768;
inline constexpr std::size_t kMaxPreferencesBytes = 65537;

// $XDG_CONFIG_HOME (which must be absolute) or $HOME/.config, then
// "tag-wright/preferences.json". Fails when neither variable gives a
// usable folder.
AppResult<std::string> outputPreferencesPath();

// The remembered directory; empty (and no error) when the file does not exist.
// Errors: "无法读取已保存的输出目录，请重新选择" (open),
// "输出目录设置无法读取，请重新选择" (first JSON value),
// "输出目录设置无效，请重新选择" (trailing data, relative or over-long path).
AppResult<std::string> readOutputPreferences(const std::string& path);

// Stores `directory` (absolute, at most 32768 bytes) as indented JSON with
// no trailing newline; creates missing folders with permissions 0700; the
// file ends up 0600. Each step has its own message (see the .cpp).
AppStatus writeOutputPreferences(const std::string& path, std::string_view directory);

}  // namespace tw::app
