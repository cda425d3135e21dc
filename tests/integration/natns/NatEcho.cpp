// velto-natecho ADDRESS: the far end of a call for the media-through-NAT test,
// written without the engine. Binds an RTP and an RTCP port on ADDRESS, prints
// "ports <rtp> <rtcp>", and sends every RTP packet back to where it came from
// under another SSRC, so the caller hears its own tone. On SIGTERM (or after
// 60 s) it prints what it took in: "from=<ip>:<port> sources=<n> packets=<n>
// tone=<share>", the share of the decoded G.711 mu-law signal that a 1 kHz
// tone explains, over the best half second.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "tests/support/ToneAnalysis.h"

namespace {

volatile std::sig_atomic_t gStop = 0;
void onSignal(int) { gStop = 1; }

constexpr int kRate = 8000;
constexpr std::size_t kMaxSamples = kRate * 30;
constexpr std::size_t kRtpHeader = 12;

int16_t ulawToLinear(uint8_t u) {
  u = static_cast<uint8_t>(~u);
  const int exponent = (u >> 4) & 0x07;
  const int mantissa = u & 0x0f;
  int sample = ((mantissa << 3) + 0x84) << exponent;
  sample -= 0x84;
  return static_cast<int16_t>((u & 0x80) ? -sample : sample);
}

int bindUdp(const in_addr& address) {
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr = address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  return fd;
}

int portOf(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

std::string text(const sockaddr_in& a) {
  char ip[INET_ADDRSTRLEN] = "";
  ::inet_ntop(AF_INET, &a.sin_addr, ip, sizeof ip);
  return std::string(ip) + ":" + std::to_string(ntohs(a.sin_port));
}

double bestToneShare(const std::vector<int16_t>& s) {
  const std::size_t window = kRate / 2;
  double best = 0;
  for (std::size_t at = 0; at + window <= s.size(); at += window / 2) {
    double energy = 0;
    for (std::size_t i = at; i < at + window; ++i) energy += static_cast<double>(s[i]) * s[i];
    if (energy <= 0) continue;
    const double tone = testsupport::goertzelPower(s.data() + at, window, kRate, 1000.0);
    best = std::max(best, tone / (energy * static_cast<double>(window) / 2));
  }
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  in_addr address{};
  if (argc != 2 || ::inet_pton(AF_INET, argv[1], &address) != 1) {
    std::fprintf(stderr, "usage: velto-natecho ADDRESS\n");
    return 2;
  }
  const int rtp = bindUdp(address);
  const int rtcp = bindUdp(address);
  if (rtp < 0 || rtcp < 0) {
    std::perror("velto-natecho: bind");
    return 1;
  }
  std::signal(SIGTERM, onSignal);
  std::signal(SIGINT, onSignal);
  std::printf("ports %d %d\n", portOf(rtp), portOf(rtcp));
  std::fflush(stdout);

  std::set<std::string> sources;
  std::string first;
  long packets = 0;
  std::vector<int16_t> heard;
  heard.reserve(kMaxSamples);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!gStop && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[2] = {{rtp, POLLIN, 0}, {rtcp, POLLIN, 0}};
    if (::poll(fds, 2, 50) <= 0) continue;
    uint8_t buf[2048];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    if (fds[1].revents & POLLIN) ::recv(rtcp, buf, sizeof buf, 0);  // reports are not checked
    if (!(fds[0].revents & POLLIN)) continue;
    const ssize_t n = ::recvfrom(rtp, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < static_cast<ssize_t>(kRtpHeader) || (buf[0] >> 6) != 2) continue;
    ++packets;
    const std::string source = text(from);
    if (first.empty()) first = source;
    sources.insert(source);
    if ((buf[1] & 0x7f) == 0) {  // PCMU
      for (ssize_t i = kRtpHeader; i < n && heard.size() < kMaxSamples; ++i) heard.push_back(ulawToLinear(buf[i]));
    }
    for (int i = 8; i < 12; ++i) buf[i] ^= 0x5a;  // another SSRC: the caller's own would be a loop
    ::sendto(rtp, buf, static_cast<size_t>(n), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
  std::printf("from=%s sources=%zu packets=%ld tone=%.3f\n", first.empty() ? "none" : first.c_str(), sources.size(),
              packets, bestToneShare(heard));
  ::close(rtp);
  ::close(rtcp);
  return 0;
}
