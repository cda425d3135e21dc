#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The engine's platform helpers: resource and log paths, the device
// identifier, the preferences the engine reads, UUID texts. All keep no state
// of their own and may run on any thread.

namespace korvane {

// The path of resource `name` of type `type` (its extension; null or empty for
// none). Searched in the resource folders, first match wins: $VELTO_RESOURCES,
// the installed share/velto5, the build tree's resources/; in each, the folder
// itself, then its subfolders in name order. A resource found nowhere gives
// the bare file name ("ring.wav"); when no resource folder exists at all, the
// buffer is left as it was. A name or type with "/" gives the empty text.
// The result is cut to size - 1 bytes and always terminated. Returns path.
char* GetPathForResource(char* path, int size, const char* name, const char* type);

// The resource folders that exist, in search order.
std::vector<std::string> resourceFolders();

// The path of log file `name` in the logs folder (created when missing).
// A name that is not a plain file name gives the empty text. Returns path.
char* GetPathForLogFile(char* path, int size, const char* name);

// The hardware address of the interface that carries the default route, as
// twelve lower-case hex digits; twelve zeros without one. Returns out.
char* MacGetUniqueIdentifier(char* out, int size);

// The same from the kernel's route tables (/proc/net/route and
// /proc/net/ipv6_route texts) and a reader of an interface's address text
// ("aa:bb:cc:dd:ee:ff"); exposed for tests.
std::string uniqueIdentifierFromRoutes(std::string_view ipv4Routes, std::string_view ipv6Routes,
                                       const std::function<std::optional<std::string>(const std::string&)>& readAddress);

// The application's preference "debugLevel" (0 when absent) and
// "enableVoiceTrace" (false when absent).
int MacGetLoggingLevel();
bool MacGetTraceEnabled();

// A new random UUID as its 36-character upper-case text; out holds at least
// 128 bytes. Returns out.
char* MacGetUUIDString(char* out);

}  // namespace korvane
