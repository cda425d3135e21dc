#pragma once

#include <string>

namespace sip {

// TLS settings of a stack. Without a CA file the system's trust store is used;
// without a certificate the TLS transport can only connect out.
struct SecurityOptions {
  std::string caFile;
  std::string certFile;
  std::string keyFile;
};

}  // namespace sip
