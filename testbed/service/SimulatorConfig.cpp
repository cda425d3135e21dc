/*
 * Turns the simulator's configuration text into a SimulatorConfig, one directive per line. load()
 * reads a whole file and hands it to parse(), which takes each line apart from the left with
 * word() and uses restOf() for a final value that may contain blanks. Directives it does not
 * handle itself go to parseDataLine(), which collects account data in out.data. The first bad line
 * stops the run with an error that carries its number, and what earlier lines stored in `out`
 * stays there.
 */
#include "testbed/service/SimulatorConfig.h"

#include <fstream>
#include <sstream>

namespace testbed {
namespace {

// Splits off the first blank-separated word of `rest`.
std::string word(std::string& rest) {
  size_t b = rest.find_first_not_of(" \t");
  if (b == std::string::npos) {
    rest.clear();
    return {};
  }
  size_t e = rest.find_first_of(" \t", b);
  std::string w = rest.substr(b, e == std::string::npos ? std::string::npos : e - b);
  // The remainder keeps its leading blank, which the next call skips: " alice my pass" gives
  // "alice" and leaves " my pass".
  rest = e == std::string::npos ? std::string() : rest.substr(e);
  return w;
}

// Trims both ends but keeps inner blanks, so a password may consist of several words.
std::string restOf(const std::string& rest) {
  size_t b = rest.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = rest.find_last_not_of(" \t\r");
  return rest.substr(b, e - b + 1);
}

}  // namespace

bool SimulatorConfig::parse(const std::string& text, SimulatorConfig& out, std::string& error) {
  std::istringstream in(text);
  std::string line;
  int number = 0;
  std::string why;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string rest = line;
    std::string directive = word(rest);
    // "#" starts a comment only at the beginning of the first word; later in the line it is part
    // of the value.
    if (directive.empty() || directive[0] == '#') continue;
    auto fail = [&](const char* why) {
      error = "line " + std::to_string(number) + ": " + why;
      return false;
    };
    if (directive == "host") {
      out.host = restOf(rest);
      if (out.host.empty()) return fail("host needs a name");
    } else if (directive == "port") {
      std::string p = restOf(rest);
      char* end = nullptr;
      unsigned long v = std::strtoul(p.c_str(), &end, 10);
      // The end pointer catches trailing characters, as in "80x". Empty text needs its own check,
      // since strtoul() reads it as 0 and stops at the terminator.
      if (p.empty() || *end != '\0' || v > 65535) return fail("port needs a number up to 65535");
      out.port = static_cast<uint16_t>(v);
    } else if (directive == "account" || directive == "balance") {
      std::string user = word(rest);
      std::string value = restOf(rest);
      if (user.empty() || value.empty()) return fail("needs a user name and a value");
      (directive == "account" ? out.accounts : out.balances)[user] = value;
    } else if (directive == "init" || directive == "login") {
      std::string key = word(rest);
      // Only the key is required. An empty value is stored as such, and repeated keys are all kept
      // in file order.
      if (key.empty()) return fail("needs a key");
      (directive == "init" ? out.initPairs : out.loginPairs).emplace_back(key, restOf(rest));
    } else if (directive == "advisory") {
      std::string version = word(rest);
      std::string code = word(rest);
      Advisory a;
      a.available = word(rest);
      a.downloadUrl = word(rest);
      a.notesUrl = word(rest);
      // The words are read in order, so a non-empty notesUrl proves that the two before it were
      // there too.
      if (version.empty() || code.empty() || a.notesUrl.empty()) return fail("advisory needs version code available download notes");
      a.code = std::atoi(code.c_str());
      out.advisories[version] = a;
    } else if (directive == "location") {
      std::string address = word(rest);
      std::string key = word(rest);
      if (address.empty() || key.empty()) return fail("location needs an address and a key");
      out.locations[address].emplace_back(key, restOf(rest));
    } else if (directive == "captcha") {
      out.captcha = restOf(rest);
    } else if (directive == "omit-group") {
      out.omittedGroups.insert(restOf(rest));
    } else if (directive == "ca-file") {
      // Tried last, so the names above take precedence. `d` stays in scope in the branches below,
      // where kNotData ends as an unknown directive.
      out.caFile = restOf(rest);
    } else if (DataParse d = parseDataLine(directive, rest, out.data, why); d != DataParse::kNotData) {
      if (d == DataParse::kBad) return fail(why.c_str());
    } else {
      return fail("unknown directive");
    }
  }
  return true;
}

bool SimulatorConfig::load(const std::string& path, SimulatorConfig& out, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot read " + path;
    return false;
  }
  std::stringstream ss;
  ss << in.rdbuf();
  return parse(ss.str(), out, error);
}

}  // namespace testbed
