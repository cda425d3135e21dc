#pragma once

#include <dirent.h>

namespace testsupport {

// Entries of a /proc directory (descriptors, threads), "." and ".." not counted;
// -1 when it cannot be read.
inline long procEntries(const char* path) {
  DIR* dir = ::opendir(path);
  if (!dir) return -1;
  long n = 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] != '.') ++n;
  }
  ::closedir(dir);
  return n;
}

}  // namespace testsupport
