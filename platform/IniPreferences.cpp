/*
 * Keeps settings as key=value lines in one text file, with registered defaults behind them. Each
 * read or change first compares the file's stamp with the one last loaded and parses the file
 * again if it differs, so edits from outside are picked up. A change then writes the whole map to
 * a temporary file that is renamed over the old one. A file found damaged is moved aside and
 * reported, and what could be read of it is written back. The public calls take the mutex; the
 * functions ending in Locked expect it to be held.
 */
#include "platform/IniPreferences.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "platform/DamagedFiles.h"
#include "platform/Folders.h"

namespace platform {

namespace {

// The characters left out matter: '=' would end the key early, '%' starts an escape, and ';', '#'
// or '[' in front would make parse() skip the line.
bool keepsInKey(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
         c == ':' || c == '@' || c == '-';
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

enum class ReadResult { kRead, kUnreadable, kOversized };

ReadResult readSmallFile(const std::string& path, std::string& text) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadResult::kUnreadable;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ::close(fd);
      return ReadResult::kUnreadable;
    }
    if (n == 0) break;
    // The limit is tested after each block, so a huge file is given up at most one buffer past it.
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > IniPreferences::kMaxFileBytes) {
      ::close(fd);
      return ReadResult::kOversized;
    }
  }
  ::close(fd);
  return ReadResult::kRead;
}

// True when text is UTF-8 without NUL or control bytes other than tab, CR and LF.
bool isCleanText(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      if ((c < 0x20 && c != '\t' && c != '\r' && c != '\n') || c == 0x7F) return false;
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned minimum = 0;
    unsigned code = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2, minimum = 0x80, code = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, minimum = 0x800, code = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, minimum = 0x10000, code = c & 0x07;
    } else {
      return false;
    }
    if (i + length > text.size()) return false;
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = (code << 6) | (next & 0x3F);
    }
    // Refuses codes written longer than needed, surrogates and values past the Unicode range. The
    // bytes C0 AF, for example, decode to 0x2F, which is below the two-byte minimum of 0x80.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
    i += length;
  }
  return true;
}

std::string parentOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

IniPreferences::IniPreferences(std::string path) : mPath(std::move(path)) {}

std::string IniPreferences::escapeKey(std::string_view key) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(key.size());
  // Taken as unsigned char so that bytes from 0x80 up give valid indexes into kHex. "a=b" becomes
  // "a%3Db".
  for (unsigned char c : key) {
    if (keepsInKey(c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::optional<std::string> IniPreferences::unescapeKey(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" gives "A", while "%4" is refused.
    if (i + 2 >= text.size()) return std::nullopt;
    const int high = hexValue(text[i + 1]);
    const int low = hexValue(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string IniPreferences::escapeValue(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // A value runs to the end of its line, so '=' can stay as it is. A carriage return must be
  // escaped because parse() strips one from the line end, and the backslash is doubled so that a
  // typed backslash and n don't come back as a line break.
  for (char c : value) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\0': out += "\\0"; break;
      default: out += c;
    }
  }
  return out;
}

std::string IniPreferences::unescapeValue(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A lone backslash at the very end has nothing to escape and is kept.
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    switch (next) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case '0': out += '\0'; break;
      default: out += next;  // "\\" and anything unknown: the character itself
    }
  }
  return out;
}

// Lenient: comments, section lines and lines without a usable key are skipped, and of a repeated
// key the last line wins. The split is at the first '='.
std::map<std::string, std::string> IniPreferences::parse(std::string_view text) {
  std::map<std::string, std::string> values;
  while (!text.empty()) {
    const auto newline = text.find('\n');
    std::string_view line = text.substr(0, newline);
    text.remove_prefix(newline == std::string_view::npos ? text.size() : newline + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == ';' || line.front() == '#' || line.front() == '[') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0) continue;
    std::optional<std::string> key = unescapeKey(line.substr(0, equals));
    if (!key) continue;
    values.insert_or_assign(std::move(*key), unescapeValue(line.substr(equals + 1)));
  }
  return values;
}

std::string IniPreferences::format(const std::map<std::string, std::string>& values) {
  // damageIn() knows files of this class by exactly this line; change both together.
  std::string text = "[General]\n";
  for (const auto& [key, value] : values) {
    text += escapeKey(key);
    text += '=';
    text += escapeValue(value);
    text += '\n';
  }
  return text;
}

IniPreferences::FileStamp IniPreferences::stampOf(const std::string& path) {
  struct stat st {};
  FileStamp stamp;
  if (::stat(path.c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.device = st.st_dev;
  stamp.inode = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtimeNs = static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
  return stamp;
}

std::optional<std::string> IniPreferences::damageIn(std::string_view text) {
  static constexpr std::string_view kHeader = "[General]\n";
  if (text.empty()) return "the file is empty";
  if (!isCleanText(text)) return "the file holds bytes that are not text";
  // What this class writes begins with the header and ends with a line end;
  // files written by hand may look otherwise.
  if (text.substr(0, kHeader.size()) != kHeader) return std::nullopt;
  // The loop below relies on this too: with a line end as the last byte, each find() succeeds.
  if (text.back() != '\n') return "the file is cut short";
  for (std::string_view rest = text.substr(kHeader.size()); !rest.empty();) {
    const auto newline = rest.find('\n');
    const std::string_view line = rest.substr(0, newline);
    rest.remove_prefix(newline + 1);
    if (line.empty() || line == "\r" || line.front() == ';' || line.front() == '#' || line.front() == '[') continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0 || !unescapeKey(line.substr(0, equals))) {
      return "the file holds a line that is not a setting";
    }
  }
  return std::nullopt;
}

// Runs with mMutex held, and so does the listener that reportDamagedFile may call, which therefore
// must not use this object. Of a file holding the header, "a=1" and a cut "b=tr" without a line
// end, a is kept and b dropped.
void IniPreferences::refreshLocked() const {
  const FileStamp now = stampOf(mPath);
  if (mEverLoaded && now == mLoaded) return;
  mEverLoaded = true;
  // The stamp is taken before the read, so a file replaced meanwhile differs from it and is loaded
  // again next time.
  mLoaded = now;
  mValues.clear();
  if (!now.exists) return;
  std::string text;
  const ReadResult read = readSmallFile(mPath, text);
  if (read == ReadResult::kUnreadable) return;  // left as it is: it may read again later
  const std::optional<std::string> damage =
      read == ReadResult::kOversized ? std::optional<std::string>("the file is larger than a settings file can be")
                                     : damageIn(text);
  if (read == ReadResult::kRead && !damage) {
    mValues = parse(text);
    return;
  }
  if (!damage) return;
  // Of a file cut short the last line may be cut too; of noise nothing is kept.
  if (read == ReadResult::kRead && isCleanText(text)) mValues = parse(text.substr(0, text.rfind('\n') + 1));
  // Moved aside before anything is saved over it; what could be read stays,
  // written back whole so that other readers meet a sound file.
  const DamagedFile report = reportDamagedFile(mPath, *damage);
  if (report.keptAs.empty()) return;
  // After a failed save the stamp is taken anew, since the file has been moved away; with the old
  // stamp the next call would see a change and clear the rescued values.
  if (!saveLocked()) mLoaded = stampOf(mPath);
}

bool IniPreferences::writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // write() may take only part of the bytes, hence the loop; a result of 0 counts as failure so
    // that it cannot spin forever.
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool IniPreferences::saveLocked() const {
  if (!ensureFolder(parentOf(mPath))) return false;
  // The temporary file sits beside the real one because rename() replaces a file in one step only
  // within a file system. Readers see the old content or the new, not half of it.
  std::string temp = mPath + ".XXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  const int fd = ::mkstemp(name.data());
  if (fd < 0) return false;
  const std::string text = format(mValues);
  // Flushed to disk before the rename, so the real name isn't given to content that is still
  // unwritten.
  bool ok = ::fchmod(fd, 0600) == 0 && const_cast<IniPreferences*>(this)->writeAll(fd, text) && ::fsync(fd) == 0;
  // close() stands first so that it runs even when an earlier step failed.
  ok = (::close(fd) == 0) && ok;
  if (ok) ok = ::rename(name.data(), mPath.c_str()) == 0;
  if (!ok) {
    ::unlink(name.data());
    return false;
  }
  // Remembers our own write, so that the next call doesn't parse it again.
  mLoaded = stampOf(mPath);
  return true;
}

std::optional<std::string> IniPreferences::value(std::string_view key) const {
  std::lock_guard<std::mutex> guard(mMutex);
  refreshLocked();
  const std::string k(key);
  if (const auto it = mValues.find(k); it != mValues.end()) return it->second;
  if (const auto it = mDefaults.find(k); it != mDefaults.end()) return it->second;
  return std::nullopt;
}

bool IniPreferences::setValue(std::string_view key, std::string_view value) {
  std::lock_guard<std::mutex> guard(mMutex);
  // Loaded first because the save writes the whole map; otherwise keys changed by another process
  // would be put back to old values.
  refreshLocked();
  mValues.insert_or_assign(std::string(key), std::string(value));
  return saveLocked();
}

bool IniPreferences::remove(std::string_view key) {
  std::lock_guard<std::mutex> guard(mMutex);
  refreshLocked();
  // An absent key needs no write. A default for the key stays and is what value() returns
  // afterwards.
  if (mValues.erase(std::string(key)) == 0) return true;
  return saveLocked();
}

void IniPreferences::registerDefaults(const std::map<std::string, std::string>& defaults) {
  std::lock_guard<std::mutex> guard(mMutex);
  // Kept apart from mValues, so defaults are not written to the file by a save.
  for (const auto& [key, value] : defaults) mDefaults.insert_or_assign(key, value);
}

}  // namespace platform
