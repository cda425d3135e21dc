#pragma once

#include <fstream>
#include <string>

namespace crashtest {

// Bytes this process has read through read() and its kin ("rchar" of
// /proc/self/io); 0 when it cannot be told.
inline unsigned long long bytesRead() {
  std::ifstream in("/proc/self/io");
  std::string key;
  unsigned long long value = 0;
  while (in >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

}  // namespace crashtest
