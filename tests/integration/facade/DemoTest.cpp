// The demo from start to end, as scripts/demo runs it inside the test
// namespace. Its unattended form (velto-app-demo): Velto5 logs alice in by
// itself from her settings and keychain item, both her agents register, bob
// signs in on a facade peer, chats with her (her chat window comes up and her
// typed answer reaches him), sends her a file (her request window's Save,
// by its keyboard default, writes his bytes), calls her (her Velto5 answers, he plays a tone
// and hangs up) and signs out, Velto5 quits cleanly; told by the UI log's
// lines and the peer's notifications. The facade-only form (velto-demo):
// the testbed, two facade peers and every phase of the scenario, none skipped,
// each side hearing the other's tone, passwords masked on screen, and the logs
// where it says.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testbed/facadepeer/FacadeTestbed.h"
#include "testbed/facadepeer/PeerChild.h"
#include "tests/platform/TempFolder.h"

namespace {

// The application demo's checks; a build without the application has only the peers' demo.
#ifdef VELTO_APP_DEMO
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream all;
  all << in.rdbuf();
  return all.str();
}

// Where the texts are found in `text`, in the order given; npos from the
// first one missing on.
bool inOrder(const std::string& text, const std::vector<std::string>& parts, std::string& missing) {
  size_t at = 0;
  for (const auto& part : parts) {
    at = text.find(part, at);
    if (at == std::string::npos) {
      missing = part;
      return false;
    }
    at += part.size();
  }
  return true;
}

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = 0; (at = text.find(part, at)) != std::string::npos; at += part.size()) ++n;
  return n;
}

TEST(Demo, Velto5LogsInAliceByItselfWhileBobSignsInAndOut) {
  using testbed::FacadeTestbed;
  if (!FacadeTestbed::kamailioInstalled()) GTEST_SKIP() << "kamailio is not installed";
  if (!FacadeTestbed::prosodyInstalled()) GTEST_SKIP() << "prosody is not installed";
  if (!FacadeTestbed::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) GTEST_SKIP() << "no X display (scripts/ci-env starts Xvfb)";
  TempFolder dir;
  const std::string logs = dir / "logs";
  // Folders of the demo's own, as ci-env gives scripts/demo: other tests run
  // Velto5 beside it (its settings, logs and control socket live there).
  std::vector<std::string> environment;
  for (const char* name : {"config", "data", "state", "cache", "runtime"}) {
    std::filesystem::create_directories(dir / name);
    std::filesystem::permissions(dir / name, std::filesystem::perms::owner_all);
  }
  environment = {"XDG_CONFIG_HOME=" + (dir / "config"), "XDG_DATA_HOME=" + (dir / "data"),
                 "XDG_STATE_HOME=" + (dir / "state"), "XDG_CACHE_HOME=" + (dir / "cache"),
                 "XDG_RUNTIME_DIR=" + (dir / "runtime")};
  testbed::PeerChild demo;
  ASSERT_TRUE(demo.start({VELTO_APP_DEMO, "--velto5", VELTO5_PROGRAM, "--peer", VELTO_FACADE_PEER, "--logs", logs,
                          "--unattended"},
                         dir / "demo-stderr.log", true, environment));
  const auto status = demo.finish(480000);
  const std::string out = demo.transcript();
  ASSERT_EQ(status, 0) << out << readFile(dir / "demo-stderr.log");
  std::string missing;
  EXPECT_TRUE(inOrder(out,
                      {"=== Velto5 starts and logs in as alice by itself",
                       "[alice] logged in with the password from the keychain (client status 1)",
                       "[alice] SIP registered (client event 5) and chat connected (client event 4)",
                       "=== bob signs in on a facade peer", "[bob] > login bob ******", "[bob] OK login",
                       "[bob] OK wait KorvaneClientEventNotification {event: 5, userAgentId: 0}",
                       "[bob] OK wait KorvaneClientEventNotification {event: 4", "=== bob chats with alice",
                       "[bob] OK message", "[alice] her chat window with bob came up with his message",
                       "[alice] types \"hi bob\" in it and presses Return",
                       "[bob] OK wait KorvaneInstantMessageNotification {message: \"hi bob\", type: 1, userId: "
                       "\"alice@velto.test/",
                       "=== bob sends alice a file", "[bob] OK send-file ",
                       "[alice] her incoming file request came up: bob wants to send \"bob-note.txt\"",
                       "[alice] her transfers window lists the offer",
                       "[alice] presses Return in the request: Save, into " + logs + "/alice-downloads",
                       "[bob] OK wait KorvaneFileTransferNotification {desc: \"complete\"", "[bob] his file went through",
                       "[alice] saved " + logs + "/alice-downloads/bob-note.txt: the same 20000 bytes bob sent",
                       "=== bob calls alice with a tone", "[bob] OK call ", "[alice] answered: the call is connected",
                       "[alice] her call window with bob came up", "[bob] OK wait-received ",
                       "[bob] alice's voice reaches him", "[bob] OK play", "[bob] OK hangup", "[bob] hung up; the call ended", "=== bob signs out",
                       "[bob] OK wait KorvaneClientEventNotification {event: 11",
                       "[bob] OK wait KorvaneClientEventNotification {event: 3, userAgentId: 0}", "=== Velto5 quits",
                       "[alice] Velto5 ended with status 0", "the demo ran to its end.", "logs are in " + logs},
                      missing))
      << missing << "\n" << out;
  EXPECT_EQ(out.find("step failed"), std::string::npos) << out;
  // Bob's bytes, as alice's Velto5 saved them through her request's Save.
  EXPECT_EQ(readFile(logs + "/alice-downloads/bob-note.txt"), readFile(logs + "/bob-note.txt"));
  EXPECT_EQ(readFile(logs + "/bob-note.txt").size(), 20000u);

  // What alice's Velto5 did, in its own log: logged in (the session begins
  // once the status is 1), both agents of slot 0 registered, then the quit,
  // asked for once (one signal) and carried out.
  const std::string uiLog = readFile(logs + "/Velto5UILog.log");
  const size_t begun = uiLog.find("**BEGIN SESSION**");
  ASSERT_NE(begun, std::string::npos) << uiLog;
  for (const char* line : {"*** KORVCET_SIP_CLIENT_REGISTERED: userAgentId(0)", "*** XMPP_CLIENT_REGISTERED: userAgentId(0)"}) {
    EXPECT_NE(uiLog.find(line, begun), std::string::npos) << line << "\n" << uiLog;
  }
  EXPECT_TRUE(inOrder(uiLog, {"**BEGIN SESSION**", ": Quit requested\n", ": Velto5 quit\n"}, missing))
      << missing << "\n" << uiLog;
  EXPECT_EQ(count(uiLog, ": Quit requested\n"), 1u) << uiLog;
  // The logs it names are there.
  for (const char* file : {"velto5.log", "Velto5UILog.log", "bob-peer.log"}) {
    EXPECT_TRUE(std::filesystem::exists(logs + "/" + file)) << file;
  }

  // A picture of each step, also where window tests keep theirs.
  const char* chosen = std::getenv("VELTO_SCREENSHOT_DIR");
  const std::string keep = std::string(chosen && *chosen ? chosen : VELTO_SCREENSHOT_ROOT) + "/demo";
  std::filesystem::create_directories(keep);
  for (const char* name : {"01-velto5-started", "02-alice-logged-in", "03-bob-signed-in", "04-alice-chat-from-bob",
                           "05-alice-answered-bob", "06-alice-file-request", "07-alice-file-saved",
                           "08-alice-in-call-with-bob", "09-call-with-tone", "10-call-ended", "11-bob-signed-out",
                           "12-velto5-quit"}) {
    const std::string path = logs + "/screenshots/" + name + ".png";
    EXPECT_EQ(readFile(path).substr(0, 4), "\x89PNG") << path;
    std::error_code ec;
    std::filesystem::copy_file(path, keep + "/" + name + ".png", std::filesystem::copy_options::overwrite_existing,
                               ec);
  }
}
#endif

TEST(Demo, PeersFormRunsToItsEndByItself) {
  using testbed::FacadeTestbed;
  if (!FacadeTestbed::kamailioInstalled()) GTEST_SKIP() << "kamailio is not installed";
  if (!FacadeTestbed::prosodyInstalled()) GTEST_SKIP() << "prosody is not installed";
  if (!FacadeTestbed::sippInstalled()) GTEST_SKIP() << "sipp is not installed";
  TempFolder dir;
  const std::string logs = dir / "logs";
  testbed::PeerChild demo;
  ASSERT_TRUE(demo.start({VELTO_DEMO, VELTO_FACADE_PEER, logs}, dir / "demo-stderr.log"));
  const auto status = demo.finish(240000);
  const std::string out = demo.transcript();
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("the demo ran to its end."), std::string::npos) << out;
  EXPECT_EQ(out.find("skipped"), std::string::npos) << out;
  for (const char* phase : {"=== log in and register", "=== presence", "=== chat", "=== a small file, then one declined",
                            "=== a call, held and resumed, with a tone both ways", "=== sign out",
                            "alice heard bob's 600 Hz tone", "bob heard alice's 1000 Hz tone",
                            "[alice] > login alice ******", "[bob] > login bob ******"}) {
    EXPECT_NE(out.find(phase), std::string::npos) << phase << "\n" << out;
  }
  EXPECT_NE(out.find("logs are in " + logs), std::string::npos) << out;
  for (const char* file : {"kamailio.log", "alice-peer.log", "bob-peer.log", "alice-heard.wav", "bob-heard.wav",
                           "alice/state/velto5/logs/KorvaneDebug.log"}) {
    EXPECT_TRUE(std::filesystem::exists(logs + "/" + file)) << file;
  }
}

}  // namespace
