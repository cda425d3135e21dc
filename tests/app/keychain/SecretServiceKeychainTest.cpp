// The Secret Service keychain against gnome-keyring on a session bus of the
// test's own (its login keyring unlocked with a password given on its input).
#include "app/core/SecretServiceKeychain.h"

#include <sys/stat.h>

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/app/core/KeychainCases.h"
#include "tests/engine/proxies/ProxyPeers.h"
#include "tests/platform/TempFolder.h"

namespace {

using namespace std::chrono_literals;
using velto::KeychainStatus;
using velto::SecretServiceKeychain;

// A session bus of the test's own that activates nothing (so no other keyring
// or prompter starts), with gnome-keyring on it. One for the whole program:
// GIO keeps its session connection for the life of the process.
class PrivateKeyring {
 public:
  static PrivateKeyring& instance() {
    static PrivateKeyring* keyring = new PrivateKeyring;
    return *keyring;
  }
  static void destroy() { delete &instance(); }

  // Empty when it is up; else why not.
  std::string start() {
    if (mStarted) return {};
    ::mkdir((mFolder / "runtime").c_str(), 0700);
    ::mkdir((mFolder / "keyring-data").c_str(), 0700);
    const std::string socket = mFolder / "bus";
    const std::string config = mFolder / "bus.conf";
    {
      std::ofstream out(config);
      out << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig><type>session</type><listen>unix:path="
          << socket
          << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\"/>"
             "<allow receive_sender=\"*\"/><allow own=\"*\"/></policy></busconfig>\n";
    }
    mBus = std::make_unique<ScopedEnv>("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socket).c_str());
    if (!mBusDaemon.start({"dbus-daemon", "--nofork", "--config-file=" + config}, mFolder / "dbus.log")) {
      return "dbus-daemon is not installed";
    }
    if (!proxypeers::waitForFile(socket, 10000)) return "the session bus did not start: " + proxypeers::readFile(mFolder / "dbus.log");
    const std::string why = startKeyring();
    mStarted = why.empty();
    return why;
  }

  // Stops gnome-keyring and starts it again on the same data: the login
  // keyring comes back unlocked with what was stored in it.
  std::string restartKeyring() {
    stopKeyring();
    return startKeyring();
  }
  void stopKeyring() { mKeyringDaemon.stop(); }

  // Locks the default keyring, as the desktop does when the screen locks.
  bool lockDefault() {
    GError* error = nullptr;
    SecretService* service = SECRET_SERVICE(
        secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
    if (!service) return false;
    SecretCollection* collection =
        secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
    bool locked = false;
    if (collection) {
      GList* objects = g_list_append(nullptr, collection);
      locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) == 1;
      g_list_free(objects);
      g_object_unref(collection);
    }
    if (error) g_error_free(error);
    g_object_unref(service);
    return locked;
  }

 private:
  PrivateKeyring() = default;
  ~PrivateKeyring() {
    mKeyringDaemon.stop();
    mBusDaemon.stop();
  }

  std::string startKeyring() {
    if (!mKeyringDaemon.start({"gnome-keyring-daemon", "--foreground", "--components=secrets", "--unlock"},
                              mFolder / "keyring.log",
                              {{"XDG_DATA_HOME", mFolder / "keyring-data"}, {"XDG_RUNTIME_DIR", mFolder / "runtime"}},
                              "keyring-pass")) {
      return "gnome-keyring is not installed";
    }
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (!SecretServiceKeychain::isAvailable(2000)) {
      if (std::chrono::steady_clock::now() > deadline) {
        return "gnome-keyring did not come up: " + proxypeers::readFile(mFolder / "keyring.log");
      }
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  TempFolder mFolder;
  std::unique_ptr<ScopedEnv> mBus;
  proxypeers::Child mBusDaemon;
  proxypeers::Child mKeyringDaemon;
  bool mStarted = false;
};

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  static void TearDownTestSuite() { PrivateKeyring::destroy(); }
  void SetUp() override {
    const std::string why = keyring().start();
    ASSERT_EQ(why, "");
  }
  static PrivateKeyring& keyring() { return PrivateKeyring::instance(); }
};

SecretServiceKeychain::Options noPrompt() {
  SecretServiceKeychain::Options options;
  options.unlockPrompt = false;
  options.timeoutMs = 10000;
  return options;
}

TEST_F(SecretServiceKeychainTest, SetReplaceReadRemove) {
  SecretServiceKeychain keychain(noPrompt());
  keychaincases::setReplaceReadRemove(keychain, QStringLiteral("Velto5 set"));
}

TEST_F(SecretServiceKeychainTest, InternetItemsMatchEveryAttribute) {
  SecretServiceKeychain keychain(noPrompt());
  keychaincases::internetItemsMatchEveryAttribute(keychain);
}

// A locked keyring is told apart from a missing item, a store into it fails
// with the old password kept, and once unlocked the old password is there.
TEST_F(SecretServiceKeychainTest, ALockedKeyringIsNotAMissingItemAndKeepsTheOldPassword) {
  SecretServiceKeychain keychain(noPrompt());
  const QString service = QStringLiteral("Velto5 locked");
  ASSERT_EQ(keychain.setGenericPassword(QStringLiteral("old"), service, QStringLiteral("alice")), KeychainStatus::ok);
  ASSERT_TRUE(keyring().lockDefault());

  EXPECT_EQ(keychain.genericPasswordForServiceName(service, QStringLiteral("alice")).status, KeychainStatus::locked);
  EXPECT_EQ(keychain.setGenericPassword(QStringLiteral("new"), service, QStringLiteral("alice")),
            KeychainStatus::locked);
  EXPECT_EQ(keychain.removeGenericPasswordForServiceName(service, QStringLiteral("alice")), KeychainStatus::locked);
  EXPECT_EQ(keychain.genericPasswordForServiceName(service, QStringLiteral("nobody")).status,
            KeychainStatus::notFound);

  ASSERT_EQ(keyring().restartKeyring(), "");
  const velto::KeychainRead read = keychain.genericPasswordForServiceName(service, QStringLiteral("alice"));
  EXPECT_EQ(read.status, KeychainStatus::ok);
  EXPECT_EQ(read.password, QStringLiteral("old"));
}

// With the unlock prompt on and no prompter on the bus, the keychain reports a
// refusal, never "no item".
TEST_F(SecretServiceKeychainTest, AnUnansweredUnlockIsARefusal) {
  SecretServiceKeychain::Options options;
  options.timeoutMs = 10000;
  SecretServiceKeychain keychain(options);
  const QString service = QStringLiteral("Velto5 prompt");
  ASSERT_EQ(keychain.setGenericPassword(QStringLiteral("old"), service, QStringLiteral("alice")), KeychainStatus::ok);
  ASSERT_TRUE(keyring().lockDefault());
  const velto::KeychainRead read = keychain.genericPasswordForServiceName(service, QStringLiteral("alice"));
  EXPECT_EQ(read.status, KeychainStatus::refused) << velto::keychainStatusText(read.status);
  EXPECT_TRUE(read.password.isEmpty());
  EXPECT_EQ(keychain.setGenericPassword(QStringLiteral("new"), service, QStringLiteral("alice")),
            KeychainStatus::refused);
  ASSERT_EQ(keyring().restartKeyring(), "");
  EXPECT_EQ(keychain.genericPasswordForServiceName(service, QStringLiteral("alice")).password, QStringLiteral("old"));
}

TEST_F(SecretServiceKeychainTest, IsTheDefaultWhereTheServiceAnswers) {
  std::unique_ptr<velto::Keychain> keychain = velto::Keychain::defaultKeyChain();
  EXPECT_NE(dynamic_cast<SecretServiceKeychain*>(keychain.get()), nullptr);
}

TEST_F(SecretServiceKeychainTest, NoServiceOnTheBusIsUnavailable) {
  keyring().stopKeyring();
  EXPECT_FALSE(SecretServiceKeychain::isAvailable(2000));
  SecretServiceKeychain keychain(noPrompt());
  EXPECT_EQ(keychain.genericPasswordForServiceName(QStringLiteral("Velto5"), QStringLiteral("alice")).status,
            KeychainStatus::unavailable);
  EXPECT_EQ(keychain.setGenericPassword(QStringLiteral("pw"), QStringLiteral("Velto5"), QStringLiteral("alice")),
            KeychainStatus::unavailable);
  ASSERT_EQ(keyring().restartKeyring(), "");
}

}  // namespace
