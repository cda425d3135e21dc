// The Secret Service keychain against gnome-keyring on a session bus of the
// test's own (its login keyring unlocked with a password given on its input).
#include "app/core/services/SecretServiceKeychain.h"

#pragma push_macro("signals")
#undef signals
#include <libsecret/secret.h>
#pragma pop_macro("signals")

#include <chrono>
#include <fstream>
#include <memory>
#include <thread>

#include "tests/app/core/KeychainCases.h"
#include "tests/app/keychain/PrivateKeyring.h"

namespace {

using namespace std::chrono_literals;
using velto::KeychainStatus;
using velto::SecretServiceKeychain;

using keyringtest::PrivateKeyring;

// Locks the default keyring, as the desktop does when the screen locks.
bool lockDefaultKeyring() {
  GError* error = nullptr;
  // Opens a service object of the helper's own, separate from the one the keychain under test
  // uses, so the lock reaches the keychain through the daemon's state alone.
  SecretService* service = SECRET_SERVICE(
      secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION, nullptr, &error));
  if (!service) return false;
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &error);
  bool locked = false;
  // The look-up can give null without an error when no collection has the default alias; locked
  // then stays false and the caller's assertion stops the test.
  if (collection) {
    GList* objects = g_list_append(nullptr, collection);
    // The call returns how many objects it locked. The list holds one collection, so 1 means it is
    // locked, while 0 means it is not.
    locked = secret_service_lock_sync(service, objects, nullptr, nullptr, &error) == 1;
    // Frees the list node alone; the reference to the collection is dropped separately on the next
    // line.
    g_list_free(objects);
    g_object_unref(collection);
  }
  if (error) g_error_free(error);
  g_object_unref(service);
  return locked;
}

class SecretServiceKeychainTest : public ::testing::Test {
 protected:
  // The keyring sits behind a plain static pointer, so its destructor, which stops both daemons,
  // runs only through this call.
  static void TearDownTestSuite() { PrivateKeyring::destroy(); }
  void SetUp() override {
    // The first test pays for starting the daemons; later calls return an empty string at once. A
    // fatal failure here keeps the test body from running.
    const std::string why = keyring().start();
    ASSERT_EQ(why, "");
  }
  static PrivateKeyring& keyring() { return PrivateKeyring::instance(); }
};

// With the prompt off, a locked item is reported as locked; the test that leaves the prompt on
// expects refused for the same read.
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
  // Stored while the keyring is still unlocked, so that the later read has an item to find behind
  // the lock.
  ASSERT_EQ(keychain.setGenericPassword(QStringLiteral("old"), service, QStringLiteral("alice")), KeychainStatus::ok);
  ASSERT_TRUE(lockDefaultKeyring());

  EXPECT_EQ(keychain.genericPasswordForServiceName(service, QStringLiteral("alice")).status, KeychainStatus::locked);
  EXPECT_EQ(keychain.setGenericPassword(QStringLiteral("new"), service, QStringLiteral("alice")),
            KeychainStatus::locked);
  EXPECT_EQ(keychain.removeGenericPasswordForServiceName(service, QStringLiteral("alice")), KeychainStatus::locked);
  // Same locked keyring, but no item was stored for this account: alice gives locked, nobody gives
  // notFound.
  EXPECT_EQ(keychain.genericPasswordForServiceName(service, QStringLiteral("nobody")).status,
            KeychainStatus::notFound);

  // The restart unlocks the login keyring over the same data folder. Had the refused store gone
  // through, the read below would give "new".
  ASSERT_EQ(keyring().restartKeyring(), "");
  const velto::KeychainRead read = keychain.genericPasswordForServiceName(service, QStringLiteral("alice"));
  EXPECT_EQ(read.status, KeychainStatus::ok);
  EXPECT_EQ(read.password, QStringLiteral("old"));
}

// With the unlock prompt on and no prompter on the bus, the keychain reports a
// refusal, never "no item".
TEST_F(SecretServiceKeychainTest, AnUnansweredUnlockIsARefusal) {
  // unlockPrompt keeps its default here, which the test relies on being on.
  SecretServiceKeychain::Options options;
  options.timeoutMs = 10000;
  SecretServiceKeychain keychain(options);
  const QString service = QStringLiteral("Velto5 prompt");
  ASSERT_EQ(keychain.setGenericPassword(QStringLiteral("old"), service, QStringLiteral("alice")), KeychainStatus::ok);
  ASSERT_TRUE(lockDefaultKeyring());
  const velto::KeychainRead read = keychain.genericPasswordForServiceName(service, QStringLiteral("alice"));
  EXPECT_EQ(read.status, KeychainStatus::refused) << velto::keychainStatusText(read.status);
  EXPECT_TRUE(read.password.isEmpty());
  EXPECT_EQ(keychain.setGenericPassword(QStringLiteral("new"), service, QStringLiteral("alice")),
            KeychainStatus::refused);
  // Also leaves the keyring unlocked for whichever test runs next, since they share it.
  ASSERT_EQ(keyring().restartKeyring(), "");
  EXPECT_EQ(keychain.genericPasswordForServiceName(service, QStringLiteral("alice")).password, QStringLiteral("old"));
}

TEST_F(SecretServiceKeychainTest, IsTheDefaultWhereTheServiceAnswers) {
  std::unique_ptr<velto::Keychain> keychain = velto::Keychain::defaultKeyChain();
  // The cast gives null if the default is another kind of keychain.
  EXPECT_NE(dynamic_cast<SecretServiceKeychain*>(keychain.get()), nullptr);
}

TEST_F(SecretServiceKeychainTest, NoServiceOnTheBusIsUnavailable) {
  // The bus stays up and activates nothing, so the calls below reach a live bus where no one
  // answers for the service.
  keyring().stopKeyring();
  EXPECT_FALSE(SecretServiceKeychain::isAvailable(2000));
  SecretServiceKeychain keychain(noPrompt());
  EXPECT_EQ(keychain.genericPasswordForServiceName(QStringLiteral("Velto5"), QStringLiteral("alice")).status,
            KeychainStatus::unavailable);
  EXPECT_EQ(keychain.setGenericPassword(QStringLiteral("pw"), QStringLiteral("Velto5"), QStringLiteral("alice")),
            KeychainStatus::unavailable);
  // Needed for later tests: stopKeyring() leaves mStarted true, so their start() would report
  // success without bringing the daemon back.
  ASSERT_EQ(keyring().restartKeyring(), "");
}

}  // namespace
