// Shared by the web-service fuzz targets: a loud failure and an output sink
// that lets printing run without writing anywhere.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <streambuf>
#include <string>

namespace webservice_fuzz {

[[noreturn]] inline void failWith(const char* what, const std::string& detail) {
  std::fprintf(stderr, "%s: %s\n", what, detail.c_str());
  std::abort();
}

class NullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type c) override { return traits_type::not_eof(c); }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

}  // namespace webservice_fuzz
