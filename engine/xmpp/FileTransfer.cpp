/*
 * Keeps the state of a file transfer: the target and its resources, the file's path, name and
 * size, and the stream hosts the data may go through. A resource has to be added before it can be
 * accepted, and an accepted one completes the target JID. The methods that touch resources or
 * hosts lock mMutex, which is not recursive, so they must not call one another while holding it.
 * The static helpers work on their arguments alone, and safeFileName turns a name offered by the
 * other side into one for local use.
 */
#include "engine/xmpp/FileTransfer.h"

#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

// A target that already has a resource is returned unchanged. Otherwise the first accepted
// resource is appended: target "room" with "home" accepted gives "room/home". With none accepted
// the bare target comes back.
std::string FileTransfer::getTargetJID() const {
  std::lock_guard<std::mutex> lock(mMutex);
  if (mTarget.find('/') != std::string::npos) return mTarget;
  for (const auto& [resource, accepted] : mResources)
    if (accepted) return mTarget + "/" + resource;
  return mTarget;
}

void FileTransfer::setFilePath(const std::string& path) {
  set(mFilePath, path);
  set(mFileName, removePath(path));
  // A size that is already set wins over the one on disk. If the file can't be read the size stays
  // 0, so a later call tries again.
  if (mSize.load() == 0) mSize.store(getFileSize(path));
}

int FileTransfer::addTargetResource(const std::string& resource) {
  if (resource.empty()) return 1;
  std::lock_guard<std::mutex> lock(mMutex);
  // emplace leaves an existing entry alone, so adding a resource again keeps its accepted flag and
  // still returns 0.
  mResources.emplace(resource, false);
  return 0;
}

int FileTransfer::acceptedTargetResource(const std::string& resource) {
  std::lock_guard<std::mutex> lock(mMutex);
  auto it = mResources.find(resource);
  if (it == mResources.end()) return 1;
  it->second = true;
  return 0;
}

std::string FileTransfer::getAcceptedTargetResource() const {
  std::lock_guard<std::mutex> lock(mMutex);
  for (const auto& [resource, accepted] : mResources)
    if (accepted) return resource;
  return {};
}

bool FileTransfer::hasTargetResource(const std::string& resource) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mResources.count(resource) > 0;
}

// Takes ownership either way: a host whose jid is already present is refused with 1 and destroyed
// on return.
int FileTransfer::addStreamHost(std::unique_ptr<StreamHost> host) {
  if (!host) return 1;
  std::lock_guard<std::mutex> lock(mMutex);
  if (mHosts.count(host->jid)) return 1;
  std::string key = host->jid;
  mHosts.emplace(std::move(key), std::move(host));
  return 0;
}

// The pointers still belong to mHosts and dangle once cleanupStreamHosts has run; the lock covers
// just the copying.
std::vector<StreamHost*> FileTransfer::getStreamHosts() const {
  std::lock_guard<std::mutex> lock(mMutex);
  std::vector<StreamHost*> out;
  for (const auto& [jid, host] : mHosts) out.push_back(host.get());
  return out;
}

bool FileTransfer::hasStreamHosts() const {
  std::lock_guard<std::mutex> lock(mMutex);
  return !mHosts.empty();
}

StreamHost* FileTransfer::getStreamHostUsed() const {
  std::lock_guard<std::mutex> lock(mMutex);
  for (const auto& [jid, host] : mHosts)
    if (host->used) return host.get();
  return nullptr;
}

void FileTransfer::cleanupStreamHosts() {
  std::lock_guard<std::mutex> lock(mMutex);
  // The used host's socket is not closed here, because the transfer may still run over it. Its
  // number goes away with the entry, so whoever needs it must have taken it before.
  for (auto& [jid, host] : mHosts)
    if (host->socket >= 0 && !host->used) close(host->socket);
  mHosts.clear();
}

FileTransfer::~FileTransfer() { cleanupStreamHosts(); }

// 0 stands for an empty file as well as for a missing path or anything but a regular file.
uint64_t FileTransfer::getFileSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::string FileTransfer::removePath(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// Characters a saved name must not hold although they draw nothing: the
// direction controls (which make "invoice\u202Egnp.exe" read as a picture),
// the marks, zero-width characters, soft hyphen, joiners, selectors, tags.
bool isInvisibleInName(char32_t c) {
  return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
         (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2060 && c <= 0x206F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF ||
         c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8) || (c >= 0x1BCA0 && c <= 0x1BCA3) ||
         (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// The code point at `s[i]` and its length in bytes; 0 for a malformed, overlong
// or surrogate sequence.
char32_t decodeUtf8(const std::string& s, size_t i, size_t& length) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char lead = b(0);
  // Stays 1 on every failure, so the caller skips one bad byte and tries again at the next.
  length = 1;
  if (lead < 0x80) return lead;
  size_t n;
  char32_t c;
  // Leads 0xC0 and 0xC1 could start only overlong forms, and those above 0xF4 only values past
  // 0x10FFFF.
  if (lead >= 0xC2 && lead <= 0xDF) n = 2, c = lead & 0x1F;
  else if (lead >= 0xE0 && lead <= 0xEF) n = 3, c = lead & 0x0F;
  else if (lead >= 0xF0 && lead <= 0xF4) n = 4, c = lead & 0x07;
  else return 0;
  // A sequence cut off by the end of the string is rejected before its missing bytes are read.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    c = (c << 6) | (b(k) & 0x3F);
  }
  // The smallest value that needs n bytes. E0 80 AF decodes to 0x2F, below 0x800, so an overlong
  // '/' is refused; E2 82 AC gives 0x20AC and passes.
  const char32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  length = n;
  return c;
}

}  // namespace

std::string FileTransfer::safeFileName(const std::string& offered) {
  // Both separators count: a name made on another system may use '\'.
  auto cut = offered.find_last_of("/\\");
  std::string base = cut == std::string::npos ? offered : offered.substr(cut + 1);
  std::string out;
  for (size_t i = 0; i < base.size();) {
    size_t length = 1;
    const char32_t c = decodeUtf8(base, i, length);
    // decodeUtf8 also returns 0 for a real NUL byte. That one fails this test and is dropped by
    // the last branch, like other control characters.
    if (c == 0 && base[i] != '\0') {
      out.push_back('_');  // a byte that is no character: marked, not passed on
    } else if (c == 0x85 || c == 0x2028 || c == 0x2029) {
      out.push_back(' ');
    } else if (c >= 0x20 && c != 0x7F && !(c >= 0x80 && c <= 0x9F) && !isInvisibleInName(c)) {
      out.append(base, i, length);
    }
    i += length;
  }
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(out.begin());
  // Reached by names such as ".." or "dir/", of which nothing is left.
  if (out.empty()) out = "file";
  if (out.size() > kMaxFileNameBytes) {
    // The stem is cut, never the extension the file is opened by; a "dot"
    // too far back is no extension.
    const auto dot = out.rfind('.');
    // The length counted here includes the dot.
    const std::string extension =
        dot != std::string::npos && dot > 0 && out.size() - dot <= kMaxExtensionBytes ? out.substr(dot) : "";
    // out[keep] is the first byte cut off. If a three-byte character fills bytes 10 to 12 and keep
    // is 12, the loop steps back to 10 and the whole character goes.
    size_t keep = kMaxFileNameBytes - extension.size();
    // Not inside a UTF-8 sequence.
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    out = out.substr(0, keep) + extension;
  }
  return out;
}

}  // namespace korvane
