/*
 * Gathers the status events a file-transfer manager reports so that a test can wait for them or
 * read them back, and makes folders and file contents for transfers to work on. The callback from
 * sink() appends under mMutex and wakes the waiters, which then scan the whole record again.
 * Nothing is removed from the record, so a status that came before the wait began counts too.
 */
#include "FtEvents.h"

#include <openssl/evp.h>
#include <stdlib.h>

#include <fstream>

namespace testing_ft {

korvane::FileTransferManager::EventSink FtEvents::sink() {
  // The callback holds this, so the recorder must outlive whatever calls it.
  return [this](korvane::KORV_FILETRANSFER_STATUS s, const std::string& f, const std::string& j,
                const std::string& d, const std::string& i, bool fromContact, int64_t size) {
    FtEvent e{s, f, j, d, i, fromContact, size};
    std::function<void(const FtEvent&)> hook;
    {
      std::lock_guard<std::mutex> lock(mMutex);
      mEvents.push_back(e);
      // Copied under the lock and called after it, so a hook may itself use waitFor() or all(),
      // which take the same non-recursive mutex.
      hook = mHook;
      mCv.notify_all();
    }
    if (hook) hook(e);
  };
}

bool FtEvents::waitFor(korvane::KORV_FILETRANSFER_STATUS status, const std::string& id, int timeoutMs) {
  std::unique_lock<std::mutex> lock(mMutex);
  return mCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (auto& e : mEvents)
      if (e.status == status && e.id == id) return true;
    return false;
  });
}

bool FtEvents::waitForAny(std::initializer_list<korvane::KORV_FILETRANSFER_STATUS> statuses, const std::string& id,
                          int timeoutMs) {
  std::unique_lock<std::mutex> lock(mMutex);
  return mCv.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
    for (auto& e : mEvents)
      for (auto status : statuses)
        if (e.status == status && e.id == id) return true;
    return false;
  });
}

std::vector<FtEvent> FtEvents::all() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mEvents;
}

std::vector<FtEvent> FtEvents::of(korvane::KORV_FILETRANSFER_STATUS status, const std::string& id) const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<FtEvent> out;
  for (auto& e : mEvents)
    if (e.status == status && e.id == id) out.push_back(e);
  return out;
}

void FtEvents::setHook(std::function<void(const FtEvent&)> hook) {
  std::lock_guard<std::mutex> lock(mMutex);
  mHook = std::move(hook);
}

TempDir::TempDir() {
  std::string templ = (std::filesystem::temp_directory_path() / "velto-ft-XXXXXX").string();
  mPath = mkdtemp(templ.data());
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(mPath, ec);
}

std::string sha256OfFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Cannot be mistaken for a digest, which is 64 hex digits.
  if (!in) return "missing";
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<char> buf(1 << 16);
  // The last read comes up short and ends the loop, yet gcount() still gives its bytes: a file of
  // 70000 bytes is hashed as 65536 and then 4464.
  while (in) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    if (in.gcount() > 0) EVP_DigestUpdate(ctx, buf.data(), static_cast<size_t>(in.gcount()));
  }
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  EVP_DigestFinal_ex(ctx, md, &len);
  EVP_MD_CTX_free(ctx);
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned i = 0; i < len; ++i) {
    out.push_back(hex[md[i] >> 4]);
    out.push_back(hex[md[i] & 15]);
  }
  return out;
}

void writePattern(const std::filesystem::path& path, size_t size, unsigned seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<char> buf(1 << 16);
  uint32_t x = seed * 2654435761u + 1;
  size_t left = size;
  while (left > 0) {
    size_t n = std::min(left, buf.size());
    for (size_t i = 0; i < n; ++i) {
      x = x * 1664525u + 1013904223u;
      // The top byte is taken because the low bits of such a generator repeat after short periods.
      buf[i] = static_cast<char>(x >> 24);
    }
    out.write(buf.data(), static_cast<std::streamsize>(n));
    left -= n;
  }
}

}  // namespace testing_ft
