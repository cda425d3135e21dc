#pragma once

#include <sys/types.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Preferences.h"

namespace platform {

// Preferences kept in an INI file (one "[General]" section of key=value lines).
// Keys are stored percent-escaped (a "/" in a key is part of the key, never a
// section path); values escape backslash, CR, LF and NUL. Every change is saved
// at once by writing a temporary file beside the target (mode 0600), syncing
// it and renaming it over the target, so a reader sees the old file or the new
// one, never a mix. A file changed by another process is read again on the
// next access. A missing or unreadable file reads as empty. A damaged file
// (see damageIn; also one larger than kMaxFileBytes) is moved aside and
// reported (platform/DamagedFiles.h); what of it could be read is kept and
// saved back as a sound file.
// Thread-safe: one mutex guards everything.
class IniPreferences : public Preferences {
 public:
  explicit IniPreferences(std::string path);

  std::optional<std::string> value(std::string_view key) const override;
  bool setValue(std::string_view key, std::string_view value) override;
  bool remove(std::string_view key) override;
  void registerDefaults(const std::map<std::string, std::string>& defaults) override;

  const std::string& path() const { return mPath; }

  static constexpr std::size_t kMaxFileBytes = 4 * 1024 * 1024;

  // The file format, exposed for tests.
  static std::string escapeKey(std::string_view key);
  static std::optional<std::string> unescapeKey(std::string_view text);
  static std::string escapeValue(std::string_view value);
  static std::string unescapeValue(std::string_view text);
  static std::map<std::string, std::string> parse(std::string_view text);
  static std::string format(const std::map<std::string, std::string>& values);
  // Why a file's text is not what a writer left (empty, bytes that are not
  // text, or a file in this class's own format cut short or holding a line
  // that is not a setting); nothing when it is sound.
  static std::optional<std::string> damageIn(std::string_view text);

 protected:
  // Writes all bytes to fd; false on failure. Tests replace it to fail part-way.
  virtual bool writeAll(int fd, std::string_view bytes);

 private:
  struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    long long mtimeNs = 0;
    bool operator==(const FileStamp&) const = default;
  };

  void refreshLocked() const;
  bool saveLocked() const;
  static FileStamp stampOf(const std::string& path);

  const std::string mPath;
  mutable std::mutex mMutex;
  mutable std::map<std::string, std::string> mValues;  // guarded by mMutex
  mutable FileStamp mLoaded;                           // guarded by mMutex
  mutable bool mEverLoaded = false;                    // guarded by mMutex
  std::map<std::string, std::string> mDefaults;        // guarded by mMutex
};

}  // namespace platform
