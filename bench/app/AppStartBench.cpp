// How fast Velto5 starts, cold, against the facade peer's testbed (service
// simulator, kamailio, prosody on 127.0.0.1; run it inside scripts/ci-env).
// Each run gets fresh settings, data, state and cache folders (the
// preferences that log alice in by herself, her password in the keychain),
// then the program is started and timed:
//
//   BM_ColdStart   exec to the login window mapped on the X screen (the
//                  benchmark's time), and exec to the session begun (client
//                  status 1) with SIP and chat of slot 0 both registered, as
//                  the UI log tells (and to the session begun alone); medians,
//                  best and worst over the runs.
//                  Velto5 is then quit (SIGTERM, its own quit) and waited for.
//
// VELTO_BENCH_STARTS sets the runs (5 by default); VELTO_BENCH_EACH prints
// each run. Build it in a Release tree for figures that mean something.
#include <sys/stat.h>
#include <xcb/xcb.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/support/BenchRun.h"
#include "testbed/appdemo/AppSetup.h"
#include "testbed/appdemo/DemoKeyring.h"
#include "testbed/appdemo/UiLogWatch.h"
#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"

namespace {

constexpr int kWaitMs = 120000;

struct Figure {
  std::vector<double> ms;
  double median() const {
    std::vector<double> s = ms;
    std::sort(s.begin(), s.end());
    return s.empty() ? 0 : s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
  }
  double best() const { return ms.empty() ? 0 : *std::min_element(ms.begin(), ms.end()); }
  double worst() const { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
};

// Map notifications of top-level windows on the X screen.
class MapWatch {
 public:
  MapWatch() {
    mConnection = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(mConnection)) return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(mConnection)).data;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_void_cookie_t cookie =
        xcb_change_window_attributes_checked(mConnection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_generic_error_t* error = xcb_request_check(mConnection, cookie);
    mOk = error == nullptr;
    free(error);
  }
  ~MapWatch() { xcb_disconnect(mConnection); }
  MapWatch(const MapWatch&) = delete;
  MapWatch& operator=(const MapWatch&) = delete;
  bool ok() const { return mOk; }
  void drain() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(mConnection)) free(e);
  }
  // True at the first map of a window that is not override-redirect (a menu
  // or tooltip), within the time.
  template <typename Running>
  bool waitForMap(int timeoutMs, Running running) {
    const long long deadline = testbed::nowMs() + timeoutMs;
    while (testbed::nowMs() < deadline && running()) {
      while (xcb_generic_event_t* e = xcb_poll_for_event(mConnection)) {
        const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY &&
                            !reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect;
        free(e);
        if (mapped) return true;
      }
      testbed::sleepMs(1);
    }
    return false;
  }

 private:
  xcb_connection_t* mConnection = nullptr;
  bool mOk = false;
};

struct Bed {
  // One connection for all runs, made before anything else starts.
  std::unique_ptr<MapWatch> windows;
  std::string folder;
  std::unique_ptr<testbed::FacadeTestbed> servers;
  std::unique_ptr<testbed::DemoKeyring> keyring;
  int runs = 0;
};
std::unique_ptr<Bed> gBed;

struct Run {
  double toWindowMs = 0;
  double toLoggedInMs = 0;  // the session begun: client status 1
  double toRegisteredMs = 0;
};

// One cold start; nothing and the reason when it did not get there.
std::optional<Run> coldStart(std::string& why) {
  const std::string home = gBed->folder + "/run" + std::to_string(++gBed->runs);
  std::vector<std::string> environment;
  for (const char* sub : {"config", "data", "state", "cache", "runtime"}) {
    std::filesystem::create_directories(home + "/" + sub);
    ::chmod((home + "/" + sub).c_str(), 0700);
  }
  // The keychain look-up and the settings of this run's folders.
  ::setenv("XDG_CONFIG_HOME", (home + "/config").c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home + "/data").c_str(), 1);
  ::setenv("XDG_STATE_HOME", (home + "/state").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", (home + "/runtime").c_str(), 1);
  const auto& alice = gBed->servers->alice();
  if (!testbed::storeLoginPassword(alice.user, alice.password, why) ||
      !testbed::writeAppSettings(home + "/config", testbed::appSettings(*gBed->servers, alice.user), why)) {
    return std::nullopt;
  }
  MapWatch& windows = *gBed->windows;
  windows.drain();
  testbed::UiLogWatch log(testbed::uiLogPath(home + "/state"));
  testbed::PeerChild program;
  std::optional<int> status;
  auto running = [&] {
    if (status) return false;
    status = program.finish(0);
    return !status.has_value();
  };
  const long long started = testbed::nowMs();
  if (!program.start({VELTO5_PROGRAM}, home + "/velto5.log", false)) {
    why = "cannot start " VELTO5_PROGRAM;
    return std::nullopt;
  }
  Run run;
  if (!windows.waitForMap(kWaitMs, running)) {
    why = "no login window";
    return std::nullopt;
  }
  run.toWindowMs = static_cast<double>(testbed::nowMs() - started);
  if (!log.waitFor("**BEGIN SESSION**", kWaitMs, running)) {
    why = "not logged in; " + home + "/velto5.log";
    return std::nullopt;
  }
  run.toLoggedInMs = static_cast<double>(testbed::nowMs() - started);
  for (const char* line : {"*** KORVCET_SIP_CLIENT_REGISTERED: userAgentId(0)", "*** XMPP_CLIENT_REGISTERED: userAgentId(0)"}) {
    testbed::UiLogWatch after = log;
    if (!after.waitFor(line, kWaitMs, running)) {
      why = std::string("no ") + line;
      return std::nullopt;
    }
  }
  run.toRegisteredMs = static_cast<double>(testbed::nowMs() - started);
  program.sendSignal(SIGTERM);
  if (!log.waitFor("Velto5 quit", kWaitMs, running) || !(status || (status = program.finish(kWaitMs)))) {
    why = "Velto5 did not quit";
    return std::nullopt;
  }
  if (*status != 0) {
    why = "Velto5 ended with status " + std::to_string(*status);
    return std::nullopt;
  }
  return run;
}

void BM_ColdStart(benchmark::State& state) {
  Figure window, loggedIn, registered;
  for (auto _ : state) {
    std::string why;
    const std::optional<Run> run = coldStart(why);
    if (!run) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.SetIterationTime(run->toWindowMs / 1e3);
    window.ms.push_back(run->toWindowMs);
    loggedIn.ms.push_back(run->toLoggedInMs);
    registered.ms.push_back(run->toRegisteredMs);
    if (std::getenv("VELTO_BENCH_EACH")) {
      std::fprintf(stderr, "cold start: login window %.0f ms, logged in %.0f ms, both agents registered %.0f ms\n",
                   run->toWindowMs, run->toLoggedInMs, run->toRegisteredMs);
    }
  }
  state.counters["to_login_window_ms"] = window.median();
  state.counters["to_login_window_best_ms"] = window.best();
  state.counters["to_login_window_worst_ms"] = window.worst();
  state.counters["to_logged_in_ms"] = loggedIn.median();
  state.counters["to_registered_ms"] = registered.median();
  state.counters["to_registered_best_ms"] = registered.best();
  state.counters["to_registered_worst_ms"] = registered.worst();
}

}  // namespace

int main(int argc, char** argv) {
  velto::bench::initialize(&argc, argv);
  using testbed::FacadeTestbed;
  const char* display = std::getenv("DISPLAY");
  if (!FacadeTestbed::kamailioInstalled() || !FacadeTestbed::prosodyInstalled() || !FacadeTestbed::sippInstalled() ||
      !display || !*display) {
    std::fprintf(stderr, "bench_app_start: needs kamailio, prosody, sipp and an X display (scripts/ci-env); skipped\n");
    return 0;
  }
  const char* env = std::getenv("VELTO_BENCH_STARTS");
  const int starts = std::max(1, env ? std::atoi(env) : 5);
  gBed = std::make_unique<Bed>();
  gBed->windows = std::make_unique<MapWatch>();
  if (!gBed->windows->ok()) {
    std::fprintf(stderr, "bench_app_start: cannot watch the X screen\n");
    return 1;
  }
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velto-app-start.XXXXXX";
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  if (!::mkdtemp(name.data())) return 1;
  gBed->folder = name.data();
  gBed->servers = std::make_unique<FacadeTestbed>(gBed->folder);
  std::string error;
  if (!gBed->servers->start(error)) {
    std::fprintf(stderr, "bench_app_start: the testbed did not start: %s\n", error.c_str());
    return 1;
  }
  if (testbed::DemoKeyring::installed()) {
    gBed->keyring = std::make_unique<testbed::DemoKeyring>(gBed->folder + "/keyring");
    if (!gBed->keyring->start(error)) {
      std::fprintf(stderr, "bench_app_start: the keyring did not start: %s\n", error.c_str());
      return 1;
    }
  }
  benchmark::RegisterBenchmark("BM_ColdStart", BM_ColdStart)
      ->Iterations(starts)
      ->UseManualTime()
      ->Unit(benchmark::kMillisecond);
  const int status = velto::bench::runBenchmarks();
  gBed->keyring.reset();
  gBed->servers->stop();
  std::error_code ec;
  std::filesystem::remove_all(gBed->folder, ec);
  gBed.reset();
  benchmark::Shutdown();
  return status;
}
