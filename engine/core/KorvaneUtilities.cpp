/*
 * Finds paths for resources and logs, derives a device identifier, reads two preferences and makes
 * UUID texts. The functions that fill a caller's buffer build a std::string first and hand it to
 * copyOut, which does the cutting and terminating. The identifier is worked out in stages: route
 * table texts give an interface name, the name gives an address text, and that text is reduced to
 * bare hex digits. A failure at any of these stages ends in the same twelve zeros, so callers get
 * no error to handle.
 */
#include "engine/core/KorvaneUtilities.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "base/Random.h"
#include "platform/Folders.h"
#include "platform/Preferences.h"

#ifndef VELTO_RESOURCE_DIR
#define VELTO_RESOURCE_DIR ""
#endif
#ifndef VELTO_INSTALL_DATA_DIR
#define VELTO_INSTALL_DATA_DIR ""
#endif

namespace korvane {

namespace {

// stat follows symbolic links, so a link to a folder counts as a folder here and in the searches
// built on it.
bool isFolder(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool isFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Looks one level down only. A folder that cannot be opened gives an empty list, the same as one
// without subfolders.
std::vector<std::string> subfolders(const std::string& folder) {
  std::vector<std::string> result;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return result;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    if (isFolder(folder + "/" + name)) result.push_back(folder + "/" + name);
  }
  ::closedir(dir);
  // readdir gives entries in no fixed order; sorting makes the first match in GetPathForResource
  // the same on each run.
  std::sort(result.begin(), result.end());
  return result;
}

// Copies text into a caller's buffer of `size` bytes, cut and terminated.
char* copyOut(char* out, int size, std::string_view text) {
  // The size must be known positive before the cast below, as a negative one would turn into a
  // huge unsigned length.
  if (!out || size <= 0) return out;
  // One byte is kept for the terminator: "ring" into a buffer of 4 becomes "rin".
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(size) - 1);
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return out;
}

std::optional<std::string> readFirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  return line;
}

// A file that cannot be opened gives the empty text, which the route parser treats as a table
// without routes.
std::string readAll(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<std::string> fields(std::string_view line) {
  std::vector<std::string> out;
  std::istringstream in{std::string(line)};
  std::string field;
  while (in >> field) out.push_back(field);
  return out;
}

// These are the bit values Linux uses in the flags column of both route tables.
constexpr unsigned kRouteUp = 0x1;
constexpr unsigned kRouteReject = 0x200;

// The interface of the default route with the lowest metric, or "".
std::string defaultRouteInterface(std::string_view ipv4Routes, std::string_view ipv6Routes) {
  std::string best;
  unsigned long bestMetric = ~0UL;
  std::istringstream v4{std::string(ipv4Routes)};
  std::string line;
  std::getline(v4, line);  // header
  while (std::getline(v4, line)) {
    const auto f = fields(line);
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    if (f.size() < 8 || f[1] != "00000000" || f[7] != "00000000") continue;
    // The IPv4 table writes flags in hexadecimal but the metric in decimal. Flags "0003" has the
    // up bit and passes; "0201" is up but also a reject route, so it is passed over.
    const unsigned flags = static_cast<unsigned>(std::strtoul(f[3].c_str(), nullptr, 16));
    const unsigned long metric = std::strtoul(f[6].c_str(), nullptr, 10);
    if (!(flags & kRouteUp) || (flags & kRouteReject) || f[0] == "lo") continue;
    // Of equal metrics the first line stays: with 600, 100 and 100 in turn, the second route wins.
    if (best.empty() || metric < bestMetric) best = f[0], bestMetric = metric;
  }
  // IPv6 routes count only when IPv4 has no usable default route, whatever their metrics.
  if (!best.empty()) return best;
  std::istringstream v6{std::string(ipv6Routes)};
  while (std::getline(v6, line)) {
    const auto f = fields(line);
    // dest prefix src srcprefix nexthop metric refcnt use flags iface
    if (f.size() < 10 || f[0] != std::string(32, '0') || f[1] != "00") continue;
    const unsigned flags = static_cast<unsigned>(std::strtoul(f[8].c_str(), nullptr, 16));
    // Here the metric is hexadecimal too: "00000400" is 1024.
    const unsigned long metric = std::strtoul(f[5].c_str(), nullptr, 16);
    if (!(flags & kRouteUp) || (flags & kRouteReject) || f[9] == "lo") continue;
    if (best.empty() || metric < bestMetric) best = f[9], bestMetric = metric;
  }
  return best;
}

// "aa:bb:cc:dd:ee:ff" -> "aabbccddeeff"; nullopt unless six hex pairs.
std::optional<std::string> compactHardwareAddress(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  // A colon is required before each pair but the first, so six good pairs leave i at 17.
  for (int byte = 0; byte < 6; ++byte) {
    if (byte > 0) {
      if (i >= text.size() || text[i] != ':') return std::nullopt;
      ++i;
    }
    for (int digit = 0; digit < 2; ++digit, ++i) {
      if (i >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i]))) return std::nullopt;
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(text[i])));
    }
  }
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  // Only white space, such as the newline that ends the address text, may follow the sixth pair. A
  // longer hardware address is refused, not cut.
  if (i != text.size()) return std::nullopt;
  return out;
}

}  // namespace

std::vector<std::string> resourceFolders() {
  std::vector<std::string> folders;
  const char* override = std::getenv("VELTO_RESOURCES");
  for (const std::string& candidate : {std::string(override ? override : ""), std::string(VELTO_INSTALL_DATA_DIR),
                                      std::string(VELTO_RESOURCE_DIR)}) {
    // A folder named by more than one source is kept only at its first place, so it is not
    // searched twice.
    if (isFolder(candidate) && std::find(folders.begin(), folders.end(), candidate) == folders.end()) {
      folders.push_back(candidate);
    }
  }
  return folders;
}

char* GetPathForResource(char* path, int size, const char* name, const char* type) {
  if (!path || size <= 0 || !name) return path;
  std::string fileName = name;
  if (type && type[0]) fileName += std::string(".") + type;
  // Checked after the extension is joined on, so a "/" in either name or type is caught before any
  // path is built.
  if (!platform::isPlainFileName(fileName)) return copyOut(path, size, "");

  const std::vector<std::string> roots = resourceFolders();
  // The buffer is not written on this path, so a caller should fill it beforehand with what it
  // wants to see in that case.
  if (roots.empty()) return path;
  for (const std::string& root : roots) {
    // One root is searched completely before the next: a match in a subfolder of the first root
    // beats one directly in the second.
    std::vector<std::string> places{root};
    for (std::string& sub : subfolders(root)) places.push_back(std::move(sub));
    for (const std::string& place : places) {
      const std::string candidate = place + "/" + fileName;
      if (isFile(candidate)) return copyOut(path, size, candidate);
    }
  }
  return copyOut(path, size, fileName);
}

char* GetPathForLogFile(char* path, int size, const char* name) {
  if (!path || size <= 0) return path;
  if (!name || !platform::isPlainFileName(name)) return copyOut(path, size, "");
  const std::string folder = platform::logsFolder();
  platform::ensureFolder(folder);  // a failure shows when the file cannot be opened
  return copyOut(path, size, folder + "/" + name);
}

std::string uniqueIdentifierFromRoutes(
    std::string_view ipv4Routes, std::string_view ipv6Routes,
    const std::function<std::optional<std::string>(const std::string&)>& readAddress) {
  const std::string zeros(12, '0');
  const std::string iface = defaultRouteInterface(ipv4Routes, ipv6Routes);
  // The name comes from the route text and readAddress may put it into a path, as
  // MacGetUniqueIdentifier does, so it has to be a single path component.
  if (iface.empty() || !platform::isPlainFileName(iface)) return zeros;
  const std::optional<std::string> text = readAddress(iface);
  if (!text) return zeros;
  return compactHardwareAddress(*text).value_or(zeros);
}

char* MacGetUniqueIdentifier(char* out, int size) {
  const std::string id = uniqueIdentifierFromRoutes(
      readAll("/proc/net/route"), readAll("/proc/net/ipv6_route"),
      [](const std::string& iface) { return readFirstLine("/sys/class/net/" + iface + "/address"); });
  // The buffer needs 13 bytes for the full identifier; a smaller one gets a shortened text without
  // notice.
  return copyOut(out, size, id);
}

int MacGetLoggingLevel() { return platform::standardPreferences().integerValue("debugLevel", 0); }

bool MacGetTraceEnabled() { return platform::standardPreferences().boolValue("enableVoiceTrace", false); }

char* MacGetUUIDString(char* out) {
  if (!out) return out;
  std::string bytes = base::Random::getRandomBytes(16);
  if (bytes.size() != 16) return copyOut(out, 128, "");
  // The mask keeps the low four random bits: 0xA7 becomes 0x47, so the third group of the text
  // starts with 4.
  bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Six random bits stay: 0xC5 becomes 0x85. The fourth group therefore starts with 8, 9, A or B.
  bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string text;
  for (int i = 0; i < 16; ++i) {
    // Dashes before these bytes give groups of 8, 4, 4, 4 and 12 digits, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    // char may be signed; without the cast a byte from 0x80 up could give a negative index into
    // kHex.
    const auto b = static_cast<unsigned char>(bytes[i]);
    text += kHex[b >> 4];
    text += kHex[b & 0xF];
  }
  return copyOut(out, 128, text);
}

}  // namespace korvane
