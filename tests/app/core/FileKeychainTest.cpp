#include "app/core/services/FileKeychain.h"

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "platform/DamagedFiles.h"
#include "tests/app/core/KeychainCases.h"
#include "tests/platform/TempFolder.h"

namespace {

using velto::FileKeychain;
using velto::KeychainStatus;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(FileKeychain, SetReplaceReadRemove) {
  TempFolder folder;
  FileKeychain keychain(folder / "velto5");
  keychaincases::setReplaceReadRemove(keychain);
}

TEST(FileKeychain, InternetItemsMatchEveryAttribute) {
  TempFolder folder;
  FileKeychain keychain(folder / "velto5");
  keychaincases::internetItemsMatchEveryAttribute(keychain);
}

// No file the store writes holds a password or an account in clear, in any
// encoding, and both files are the user's alone.
TEST(FileKeychain, NeverHoldsASecretInClear) {
  TempFolder folder;
  FileKeychain keychain(folder / "velto5");
  const QString password = QStringLiteral("hunter2-Pässwörd");
  ASSERT_EQ(keychain.setGenericPassword(password, QStringLiteral("Velto5"), QStringLiteral("alice-account")),
            KeychainStatus::ok);
  ASSERT_EQ(keychain.setGenericPassword(password + QStringLiteral("-2"), QStringLiteral("Velto5"),
                                        QStringLiteral("alice-account")),
            KeychainStatus::ok);

  const QByteArray utf16(reinterpret_cast<const char*>(password.utf16()), password.size() * 2);
  const std::vector<std::string> needles = {password.toStdString(), utf16.toStdString(), "hunter2", "alice-account"};
  int files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder.path())) {
    if (!entry.is_regular_file()) continue;
    ++files;
    const std::string bytes = readAll(entry.path());
    for (const std::string& needle : needles) {
      EXPECT_EQ(bytes.find(needle), std::string::npos) << entry.path() << " holds " << needle;
    }
    EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
  }
  EXPECT_EQ(files, 2) << "the key and the sealed file, no temporary left";
  EXPECT_EQ(modeOf(folder / "velto5"), 0700u);
  EXPECT_EQ(keychain.genericPasswordForServiceName(QStringLiteral("Velto5"), QStringLiteral("alice-account")).password,
            password + QStringLiteral("-2"));
}

// A write that cannot complete leaves the old password in place and says so.
TEST(FileKeychain, AFailedWriteKeepsTheOldPassword) {
  TempFolder folder;
  FileKeychain keychain(folder / "velto5");
  ASSERT_EQ(keychain.setGenericPassword(QStringLiteral("old"), QStringLiteral("Velto5"), QStringLiteral("alice")),
            KeychainStatus::ok);
  // The temporary file's place is taken: the new file cannot be written.
  ASSERT_EQ(::mkdir((keychain.sealedPath() + ".tmp").c_str(), 0700), 0);
  EXPECT_EQ(keychain.setGenericPassword(QStringLiteral("new"), QStringLiteral("Velto5"), QStringLiteral("alice")),
            KeychainStatus::failed);
  EXPECT_EQ(keychain.setGenericPassword(QString(), QStringLiteral("Velto5"), QStringLiteral("alice")),
            KeychainStatus::failed);
  const velto::KeychainRead read = keychain.genericPasswordForServiceName(QStringLiteral("Velto5"), QStringLiteral("alice"));
  EXPECT_EQ(read.status, KeychainStatus::ok);
  EXPECT_EQ(read.password, QStringLiteral("old"));
}

// A damaged file is moved aside, its bytes as they were and its key linked
// beside it, and reported: the store then starts empty and works again. Its
// passwords are lost (read as none), never overwritten.
TEST(FileKeychain, ADamagedStoreIsKeptAsideReportedAndStartsEmpty) {
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
  };
  const Case cases[] = {
      {"a flipped bit", [](std::string& s) { s[s.size() / 2] ^= 0x01; }},
      {"cut short", [](std::string& s) { s.resize(s.size() / 2); }},
      {"emptied", [](std::string& s) { s.clear(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    FileKeychain keychain(folder / "velto5");
    ASSERT_EQ(keychain.setGenericPassword(QStringLiteral("pw"), QStringLiteral("Velto5"), QStringLiteral("alice")),
              KeychainStatus::ok);
    const std::string key = readAll(keychain.keyPath());
    std::string sealed = readAll(keychain.sealedPath());
    c.damage(sealed);
    { std::ofstream(keychain.sealedPath(), std::ios::binary | std::ios::trunc) << sealed; }
    platform::takeDamagedFiles();

    EXPECT_EQ(keychain.genericPasswordForServiceName(QStringLiteral("Velto5"), QStringLiteral("alice")).status,
              KeychainStatus::notFound);
    const std::vector<platform::DamagedFile> reports = platform::takeDamagedFiles();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].path, keychain.sealedPath());
    EXPECT_EQ(readAll(reports[0].keptAs), sealed);
    EXPECT_EQ(readAll(reports[0].keptAs + ".key"), key) << "the key that went with it";
    EXPECT_EQ(modeOf(reports[0].keptAs + ".key"), 0600u);

    EXPECT_EQ(keychain.setGenericPassword(QStringLiteral("new"), QStringLiteral("Velto5"), QStringLiteral("bob")),
              KeychainStatus::ok);
    EXPECT_EQ(keychain.genericPasswordForServiceName(QStringLiteral("Velto5"), QStringLiteral("bob")).password,
              QStringLiteral("new"));
    EXPECT_EQ(readAll(reports[0].keptAs), sealed) << "the kept file is never written";
    EXPECT_TRUE(platform::takeDamagedFiles().empty());
  }
}

// A sealed file without its key is an error (not "no password"): no new key
// is made for it and it is left alone.
TEST(FileKeychain, AStoreWithoutItsKeyIsRefusedAndLeftAlone) {
  TempFolder folder;
  FileKeychain keychain(folder / "velto5");
  ASSERT_EQ(keychain.setGenericPassword(QStringLiteral("pw"), QStringLiteral("Velto5"), QStringLiteral("alice")),
            KeychainStatus::ok);
  const std::string sealed = readAll(keychain.sealedPath());
  std::filesystem::remove(keychain.keyPath());
  EXPECT_EQ(keychain.setGenericPassword(QStringLiteral("new"), QStringLiteral("Velto5"), QStringLiteral("bob")),
            KeychainStatus::failed);
  EXPECT_FALSE(std::filesystem::exists(keychain.keyPath())) << "no new key for an old file";
  EXPECT_EQ(readAll(keychain.sealedPath()), sealed);
}

}  // namespace

#include "app/core/services/FakeKeychain.h"

namespace {

// The fake that other tests use behaves as the real ones do.
TEST(FakeKeychain, BehavesAsTheRealOnes) {
  velto::FakeKeychain keychain;
  keychaincases::setReplaceReadRemove(keychain);
  keychaincases::internetItemsMatchEveryAttribute(keychain);
  ASSERT_EQ(keychain.setGenericPassword(QStringLiteral("old"), QStringLiteral("Velto5"), QStringLiteral("a")),
            KeychainStatus::ok);
  keychain.setForcedStatus(KeychainStatus::locked);
  EXPECT_EQ(keychain.setGenericPassword(QStringLiteral("new"), QStringLiteral("Velto5"), QStringLiteral("a")),
            KeychainStatus::locked);
  EXPECT_EQ(keychain.genericPasswordForServiceName(QStringLiteral("Velto5"), QStringLiteral("a")).status,
            KeychainStatus::locked);
  keychain.setForcedStatus(KeychainStatus::ok);
  EXPECT_EQ(keychain.genericPasswordForServiceName(QStringLiteral("Velto5"), QStringLiteral("a")).password,
            QStringLiteral("old"));
}

}  // namespace

namespace {

// Without a session bus the passwords go to the file store in the data folder.
TEST(Keychain, DefaultIsTheFileStoreWithoutASessionBus) {
  TempFolder folder;
  ScopedEnv bus("DBUS_SESSION_BUS_ADDRESS", nullptr);
  ScopedEnv data("XDG_DATA_HOME", folder.path().c_str());
  std::unique_ptr<velto::Keychain> keychain = velto::Keychain::defaultKeyChain();
  auto* store = dynamic_cast<FileKeychain*>(keychain.get());
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->sealedPath(), folder / "velto5/keychain.sealed");
  EXPECT_EQ(keychain->setGenericPassword(QStringLiteral("pw"), QStringLiteral("Velto5"), QStringLiteral("a")),
            KeychainStatus::ok);
  EXPECT_TRUE(std::filesystem::exists(store->sealedPath()));
}

}  // namespace
