#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "testbed/service/SimulatorSeed.h"

namespace testbed {

// What the service simulator answers: accounts, extra reply pairs, advisories,
// locations. Read from a small text file, one directive per line ("#" starts a
// comment line):
//
//   host localhost                       host name the reply URLs carry (default 127.0.0.1)
//   port 8443                            standalone only; tests use 0 (a free port)
//   account alice s3cret                 user name and password (the rest of the line)
//   balance alice 12.50                  the account's balance
//   init fetch::jabber::security::useSSL 1        extra pair of every init reply (this one is 1
//                                                 when not named)
//   login memory:string:ProxyVariant 127.0.0.1:5060  extra pair of every accepted login
//   login media::srtp::key <text>        the SRTP keying text the login hands out (random
//                                        when not named; named with no value: none);
//                                        network::zav::link_key likewise
//   advisory 4.0.0 1 5.0.0 https://x/dl https://x/notes  version code available download notes
//   location 127.0.0.1 memory:string:City Springfield    a location pair for an address
//   captcha 12345                        fixed captcha text (random otherwise)
//   omit-group statistics                leave a group out of the operation directory
//   ca-file /tmp/velto-testbed-ca.pem    standalone: where to write the CA certificate
//   and the account data of the web service (SimulatorSeed.h): call, sms, alert, ...
struct SimulatorConfig {
  struct Advisory {
    int code = 0;
    std::string available, downloadUrl, notesUrl;
  };

  std::string host = "127.0.0.1";
  uint16_t port = 0;
  std::map<std::string, std::string> accounts;   // user -> password
  std::map<std::string, std::string> balances;   // user -> balance text
  std::vector<std::pair<std::string, std::string>> initPairs;
  std::vector<std::pair<std::string, std::string>> loginPairs;
  std::map<std::string, Advisory> advisories;    // calling-app version -> advice
  std::map<std::string, std::vector<std::pair<std::string, std::string>>> locations;  // address -> pairs
  std::string captcha;
  std::set<std::string> omittedGroups;
  std::string caFile;
  std::vector<DataLine> data;  // web-service account data and faults

  // False with `error` naming the line on a malformed file.
  static bool parse(const std::string& text, SimulatorConfig& out, std::string& error);
  static bool load(const std::string& path, SimulatorConfig& out, std::string& error);
};

}  // namespace testbed
