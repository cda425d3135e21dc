// velto-crash-server: the crash server on its own, for trying Wrecksend by
// hand. Listens on 127.0.0.1 only; prints each report's parts as they come.
//   velto-crash-server [--port N] [--ca-file PATH] [--answer normal|empty|stall|refuse]
//                      [--max-report-bytes N]   (larger reports: 413, not recorded)
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <unistd.h>

#include "testbed/crash/CrashServer.h"

namespace {
// A signal handler may safely do little more than set a flag of this type; the main loop polls it.
volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

int usage() {
  std::cerr << "usage: velto-crash-server [--port N] [--ca-file PATH] [--answer normal|empty|stall|refuse]"
               " [--max-report-bytes N]\n";
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  std::string caFile = "velto-crash-ca.pem";
  testbed::CrashServer::Answer answer = testbed::CrashServer::Answer::kNormal;
  size_t sizeLimit = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Every option takes a value, so a last word without one is a usage error whatever it is.
    if (i + 1 >= argc) return usage();
    const std::string value = argv[++i];
    if (arg == "--port") {
      port = static_cast<uint16_t>(std::stoi(value));
    } else if (arg == "--ca-file") {
      caFile = value;
    } else if (arg == "--max-report-bytes") {
      char* end = nullptr;
      const unsigned long long bytes = std::strtoull(value.c_str(), &end, 10);
      // strtoull turns "-1" into a huge number and an empty text into 0, which would mean no
      // limit, so both are refused here. "12k" is refused because end stops at the 'k'.
      if (value.empty() || *end != '\0' || value[0] == '-') return usage();
      sizeLimit = static_cast<size_t>(bytes);
    } else if (arg == "--answer") {
      if (value == "normal") answer = testbed::CrashServer::Answer::kNormal;
      else if (value == "empty") answer = testbed::CrashServer::Answer::kEmpty;
      else if (value == "stall") answer = testbed::CrashServer::Answer::kStall;
      else if (value == "refuse") answer = testbed::CrashServer::Answer::kRefuse;
      else return usage();
    } else {
      return usage();
    }
  }
  testbed::CrashServer server;
  std::string error;
  if (!server.start(port, error, caFile)) {
    std::cerr << "velto-crash-server: " << error << "\n";
    return 1;
  }
  // Set after start even for kRefuse: start has then fixed the port, so the address printed below
  // is the one a reopened listener would use.
  server.setAnswer(answer);
  server.setSizeLimit(sizeLimit);
  std::cout << "crash server at " << server.baseUrl() << testbed::CrashServer::kPath << ", CA in " << caFile
            << std::endl;
  std::signal(SIGINT, onSignal);
  std::signal(SIGTERM, onSignal);
  size_t shown = 0;
  while (!gStop) {
    // Waits for one report more than were shown. A signal does not wake this wait, so the 200 ms
    // limit bounds how long gStop goes unnoticed. If shown is 2 and five reports are stored, the
    // loop below prints numbers 3, 4 and 5 from one copy.
    if (server.waitForReports(shown + 1, std::chrono::milliseconds(200))) {
      const auto reports = server.reports();
      for (; shown < reports.size(); ++shown) {
        const auto& r = reports[shown];
        std::cout << "report " << shown + 1 << " (" << r.body.size() << " bytes)";
        if (!r.parts) std::cout << ": not a form";
        std::cout << "\n";
        // A report that is not a form gives an empty list here, so only its heading is printed.
        for (const auto& p : r.parts.value_or(std::vector<testbed::FormPart>{})) {
          std::cout << "  " << p.name << (p.isFile() ? " [file, " : " [") << p.value.size() << " bytes]\n";
        }
        std::cout.flush();
      }
    }
  }
  server.stop();
  return 0;
}
