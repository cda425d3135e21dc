/*
 * Keeps passwords on disk as one CBOR map, sealed with AES-256-GCM under a random key held in a
 * file of its own. Each operation takes the mutex, loads the key, locks the key file against other
 * processes and opens the whole map; a change then seals the map again and replaces the file. A
 * missing file is an empty store, while one that cannot be read now makes the operation fail, so
 * that it is not overwritten. A file that can be read but not opened is set aside, and the store
 * starts again empty.
 */
#include "app/core/services/FileKeychain.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <QCborValue>

#include <memory>

#include "app/core/services/CLogger.h"
#include "platform/DamagedFiles.h"
#include "platform/Folders.h"

namespace velto {

namespace {

constexpr char kMagic[] = "VKC1";  // file format 1: magic, nonce, ciphertext, tag
// Leaves out the zero that ends the string literal; the file holds the four letters alone.
constexpr int kMagicSize = 4;
// AES-256 takes a 32-byte key; 12 bytes is the usual GCM nonce and 16 the full tag. The file
// layout is built on the last two, so changing either makes existing files unreadable.
constexpr int kKeySize = 32;
constexpr int kNonceSize = 12;
constexpr int kTagSize = 16;
// A keychain of passwords is small; a larger file is not ours.
constexpr qint64 kMaxSealedSize = 4 * 1024 * 1024;

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// Holds a descriptor; closes it when it goes.
class Fd {
 public:
  // Takes over the descriptor. The -1 of a failed open is accepted, so callers test get()
  // afterwards.
  explicit Fd(int fd) : mFd(fd) {}
  ~Fd() {
    if (mFd >= 0) ::close(mFd);
  }
  // A copy would close the same descriptor twice, perhaps after the number had been given to
  // another file.
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return mFd; }

 private:
  int mFd;
};

// Returns the complete content or nothing, never a part. A file of exactly limit bytes is
// accepted, and an empty one gives an empty array.
std::optional<QByteArray> readWhole(const std::string& path, qint64 limit) {
  Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (fd.get() < 0) return std::nullopt;
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read even if the path
  // is replaced meanwhile.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > limit) return std::nullopt;
  QByteArray data(static_cast<qsizetype>(st.st_size), '\0');
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::read(fd.get(), data.data() + done, static_cast<size_t>(data.size() - done));
    // A signal interrupted the read before any data came; try again.
    if (n < 0 && errno == EINTR) continue;
    // An end of file here means the file shrank after its size was taken, which counts as a
    // failure.
    if (n <= 0) return std::nullopt;
    done += n;
  }
  return data;
}

// write may take fewer bytes than offered, so it goes on from where the last call stopped.
bool writeWhole(int fd, const QByteArray& data) {
  qsizetype done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.constData() + done, static_cast<size_t>(data.size() - done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += n;
  }
  return true;
}

// Writes data to path through a temporary file renamed into place, mode 0600.
bool writeAtomically(const std::string& path, const QByteArray& data) {
  // The temporary lies in the same folder because rename cannot cross file systems. A leftover
  // from an interrupted run is removed first, or O_EXCL would refuse to create it. The name is
  // fixed, so two writers must not run at once; the callers' locks see to that.
  const std::string temporary = path + ".tmp";
  ::unlink(temporary.c_str());
  Fd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (fd.get() < 0) return false;
  // The data is flushed before the rename, so that the final name does not come to stand for
  // content not yet on disk. Until the rename succeeds, the old file stays in place.
  if (!writeWhole(fd.get(), data) || ::fsync(fd.get()) != 0 || ::rename(temporary.c_str(), path.c_str()) != 0) {
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

std::optional<QByteArray> seal(const QByteArray& key, const QByteArray& plain) {
  // GCM ciphertext is as long as its plain text, so the file is 4 + 12 + 16 = 32 bytes longer: 100
  // bytes of CBOR make 132.
  QByteArray out(kMagicSize + kNonceSize + plain.size() + kTagSize, '\0');
  std::memcpy(out.data(), kMagic, kMagicSize);
  auto* nonce = reinterpret_cast<unsigned char*>(out.data() + kMagicSize);
  // A new nonce for each sealing: using one twice under the same key breaks the protection of GCM.
  if (RAND_bytes(nonce, kNonceSize) != 1) return std::nullopt;
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0;
  auto* cipher = reinterpret_cast<unsigned char*>(out.data() + kMagicSize + kNonceSize);
  // The order is fixed: cipher, nonce length, then key and nonce, then the magic, then the text.
  // The magic goes in without an output buffer, as data that is authenticated but not encrypted.
  // The tag can be fetched just after the final call and lands right behind the ciphertext.
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                         nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(kMagic), kMagicSize) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher, &n, reinterpret_cast<const unsigned char*>(plain.constData()),
                        static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + n, &n) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + plain.size()) != 1) {
    return std::nullopt;
  }
  return out;
}

std::optional<QByteArray> unseal(const QByteArray& key, const QByteArray& sealed) {
  // 32 bytes is the least a sealed file can have; it then holds an empty text. The check also
  // keeps cipherSize from going negative.
  if (sealed.size() < kMagicSize + kNonceSize + kTagSize || !sealed.startsWith(kMagic)) return std::nullopt;
  const qsizetype cipherSize = sealed.size() - kMagicSize - kNonceSize - kTagSize;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.constData() + kMagicSize);
  const auto* cipher = nonce + kNonceSize;
  // A copy of its own, because OpenSSL takes the tag through a pointer that is not const.
  QByteArray tag = sealed.right(kTagSize);
  QByteArray plain(cipherSize, '\0');
  CipherContext ctx(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
  int n = 0;
  // The final call compares the tag, so a wrong key or a changed byte in magic, nonce, ciphertext
  // or tag ends in nothing. The decrypted bytes must not be used before it has succeeded.
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.constData()),
                         nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &n, reinterpret_cast<const unsigned char*>(kMagic), kMagicSize) != 1 ||
      EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()), &n, cipher,
                        static_cast<int>(cipherSize)) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plain.data()) + n, &n) != 1) {
    return std::nullopt;
  }
  return plain;
}

// Holds an exclusive advisory lock on the key file while a change runs.
class FileLock {
 public:
  // Waits until another holder lets go; the lock ends when mFd closes. The key file is locked
  // because the sealed file is replaced by rename, and a lock on it would stay with the old file.
  explicit FileLock(const std::string& path) : mFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)) {
    if (mFd.get() >= 0) ::flock(mFd.get(), LOCK_EX);
  }

 private:
  Fd mFd;
};

}  // namespace

FileKeychain::FileKeychain(std::string folder) : mFolder(std::move(folder)) {}

// An attribute "a" with the value "ann" becomes "a=3:ann;". These texts are the keys inside the
// stored map, so a change of format would leave saved passwords unfindable.
QString FileKeychain::itemKey(const KeychainItem& item) {
  QString key;
  for (const auto& [name, value] : item.attributes()) {
    // Lengths first, so no attribute text can pass for another.
    key += name + QLatin1Char('=') + QString::number(value.size()) + QLatin1Char(':') + value + QLatin1Char(';');
  }
  return key;
}

// create matters just when no key could be read. Reading and erasing pass false, as a new key
// would be of no use to them.
std::optional<QByteArray> FileKeychain::loadKey(bool create) const {
  if (std::optional<QByteArray> key = readWhole(keyPath(), kKeySize)) {
    // A key file that is too short is refused, not replaced.
    if (key->size() != kKeySize) return std::nullopt;
    ::chmod(keyPath().c_str(), 0600);
    return key;
  }
  // A sealed file without its key stays as it is: a new key would not open it.
  if (!create || ::access(sealedPath().c_str(), F_OK) == 0) return std::nullopt;
  if (!platform::ensureFolder(mFolder, 0700)) return std::nullopt;
  QByteArray key(kKeySize, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(key.data()), kKeySize) != 1) return std::nullopt;
  Fd fd(::open(keyPath().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  // The key is flushed before it is returned, so that nothing is sealed under a key that a crash
  // could still lose.
  if (fd.get() < 0 || !writeWhole(fd.get(), key) || ::fsync(fd.get()) != 0) {
    ::unlink(keyPath().c_str());
    return std::nullopt;
  }
  return key;
}

// An empty map means the caller may start afresh; nothing means the file must be left alone, so
// the caller has to stop without saving.
std::optional<QCborMap> FileKeychain::loadItems(const QByteArray& key) const {
  // Just "no such file" counts as an empty store. After any other error the stat below decides.
  if (::access(sealedPath().c_str(), F_OK) != 0 && errno == ENOENT) return QCborMap();
  struct stat st {};
  if (::stat(sealedPath().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  // A file over the limit is not read: the empty bytes standing in for it fail the size check in
  // unseal, which leads to the damaged-file path below.
  const std::optional<QByteArray> sealed =
      st.st_size > kMaxSealedSize ? std::optional<QByteArray>(QByteArray()) : readWhole(sealedPath(), kMaxSealedSize);
  if (!sealed) return std::nullopt;  // unreadable now: left as it is
  if (const std::optional<QByteArray> plain = unseal(key, *sealed)) {
    QCborParserError error;
    const QCborValue value = QCborValue::fromCbor(*plain, &error);
    // A file that opens but does not hold a CBOR map is treated as damaged too.
    if (error.error == QCborError::NoError && value.isMap()) return value.toMap();
  }
  // It does not open with its key: set aside with a copy of the key (the pair
  // may still open elsewhere), never overwritten; the store starts empty.
  const platform::DamagedFile report = platform::reportDamagedFile(
      sealedPath(), st.st_size > kMaxSealedSize ? "the file is larger than a keychain can be"
                                                : "the file does not open with its key");
  // Without a kept name the file cannot be taken as set aside, and an empty map would let the
  // caller write over it.
  if (report.keptAs.empty()) return std::nullopt;
  const std::string keyCopy = report.keptAs + ".key";
  // A hard link gives the same key file a second name without writing the key out again. If it
  // fails, that is logged and the store still goes on.
  if (::link(keyPath().c_str(), keyCopy.c_str()) != 0) {
    CLogger::Log(QStringLiteral("Keychain: could not keep a copy of the key beside %1")
                     .arg(QString::fromStdString(report.keptAs)));
  }
  CLogger::Log(QStringLiteral("Keychain: the file store was damaged (%1); its saved passwords are lost, the damaged "
                              "file is kept as %2")
                   .arg(QString::fromStdString(report.reason), QString::fromStdString(report.keptAs)));
  return QCborMap();
}

// Writes the whole map each time. Call it with the key file locked and with a map loaded under
// that same lock, or changes by another process are lost.
bool FileKeychain::saveItems(const QByteArray& key, const QCborMap& items) const {
  const std::optional<QByteArray> sealed = seal(key, items.toCborValue().toCbor());
  return sealed && writeAtomically(sealedPath(), *sealed);
}

KeychainStatus FileKeychain::store(const KeychainItem& item, const QString& password) {
  std::lock_guard<std::mutex> lock(mMutex);
  const std::optional<QByteArray> key = loadKey(true);
  if (!key) {
    CLogger::Log(QStringLiteral("Keychain: the key of the file store cannot be read or made"));
    return KeychainStatus::failed;
  }
  // Comes after loadKey because the lock opens the key file without creating it. It must also come
  // before loadItems, so that no other process can change the map between reading and saving.
  FileLock fileLock(keyPath());
  std::optional<QCborMap> items = loadItems(*key);
  if (!items) {
    CLogger::Log(QStringLiteral("Keychain: the file store does not open with its key; it is left untouched"));
    return KeychainStatus::failed;
  }
  // Replaces the password if the item is already there.
  items->insert(itemKey(item), password);
  if (!saveItems(*key, *items)) {
    CLogger::Log(QStringLiteral("Keychain: the file store could not be written; the old passwords are kept"));
    return KeychainStatus::failed;
  }
  return KeychainStatus::ok;
}

KeychainRead FileKeychain::find(const KeychainItem& item) {
  std::lock_guard<std::mutex> lock(mMutex);
  // With neither file there, nothing has been stored yet, which is not an error. A sealed file
  // without its key passes this test and ends as failed.
  if (::access(keyPath().c_str(), F_OK) != 0 && ::access(sealedPath().c_str(), F_OK) != 0) {
    return {KeychainStatus::notFound, {}};
  }
  const std::optional<QByteArray> key = loadKey(false);
  if (!key) return {KeychainStatus::failed, {}};
  // Reading needs the lock too, since loadItems may set a damaged file aside.
  FileLock fileLock(keyPath());
  const std::optional<QCborMap> items = loadItems(*key);
  if (!items) return {KeychainStatus::failed, {}};
  const QCborValue value = items->value(itemKey(item));
  // A missing item reads as an undefined value, which is not a string.
  if (!value.isString()) return {KeychainStatus::notFound, {}};
  return {KeychainStatus::ok, value.toString()};
}

KeychainStatus FileKeychain::erase(const KeychainItem& item) {
  std::lock_guard<std::mutex> lock(mMutex);
  if (::access(keyPath().c_str(), F_OK) != 0 && ::access(sealedPath().c_str(), F_OK) != 0) {
    return KeychainStatus::notFound;
  }
  const std::optional<QByteArray> key = loadKey(false);
  if (!key) return KeychainStatus::failed;
  FileLock fileLock(keyPath());
  std::optional<QCborMap> items = loadItems(*key);
  if (!items) return KeychainStatus::failed;
  const QString name = itemKey(item);
  // Leaves the file unwritten when there is nothing to remove.
  if (!items->contains(name)) return KeychainStatus::notFound;
  items->remove(name);
  // Erasing the last item leaves a sealed empty map and the key in place.
  return saveItems(*key, *items) ? KeychainStatus::ok : KeychainStatus::failed;
}

}  // namespace velto
