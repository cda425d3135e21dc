#pragma once

#include <string>
#include <string_view>

namespace platform {

// The application's folders on disk. The design's desktop folders map to the
// XDG base directories (a relative or empty XDG variable counts as unset):
//   logs      $XDG_STATE_HOME/velto5/logs   (default ~/.local/state)
//   crash     $XDG_STATE_HOME/velto5/crash
//   data      $XDG_DATA_HOME/velto5         (default ~/.local/share)
//   cache     $XDG_CACHE_HOME/velto5        (default ~/.cache)
//   config    $XDG_CONFIG_HOME/velto5       (default ~/.config)
// The functions only compose paths; ensureFolder() creates one.
// Thread-safe (they read the environment).
std::string logsFolder();
std::string crashFolder();
std::string dataFolder();
std::string cacheFolder();
std::string configFolder();

// The user's home folder: $HOME, else the password database's entry.
std::string homeFolder();

// Creates the folder and any missing parent with the given mode. True when the
// folder exists afterwards.
bool ensureFolder(const std::string& path, unsigned mode = 0700);

// True when name is usable as one file name inside a folder: not empty, not
// "." or "..", no "/" and no NUL.
bool isPlainFileName(std::string_view name);

}  // namespace platform
