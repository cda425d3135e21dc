#include "engine/xmpp/FileTransfer.h"

#include <sys/stat.h>
#include <unistd.h>

namespace korvane {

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
  if (mSize.load() == 0) mSize.store(getFileSize(path));
}

int FileTransfer::addTargetResource(const std::string& resource) {
  if (resource.empty()) return 1;
  std::lock_guard<std::mutex> lock(mMutex);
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

int FileTransfer::addStreamHost(std::unique_ptr<StreamHost> host) {
  if (!host) return 1;
  std::lock_guard<std::mutex> lock(mMutex);
  if (mHosts.count(host->jid)) return 1;
  std::string key = host->jid;
  mHosts.emplace(std::move(key), std::move(host));
  return 0;
}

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
  for (auto& [jid, host] : mHosts)
    if (host->socket >= 0 && !host->used) close(host->socket);
  mHosts.clear();
}

FileTransfer::~FileTransfer() { cleanupStreamHosts(); }

uint64_t FileTransfer::getFileSize(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

std::string FileTransfer::removePath(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string FileTransfer::safeFileName(const std::string& offered) {
  // Both separators count: a name made on another system may use '\'.
  auto cut = offered.find_last_of("/\\");
  std::string base = cut == std::string::npos ? offered : offered.substr(cut + 1);
  std::string out;
  for (unsigned char c : base)
    if (c >= 0x20 && c != 0x7F) out.push_back(static_cast<char>(c));
  while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(out.begin());
  if (out.empty()) out = "file";
  if (out.size() > kMaxFileNameBytes) {
    // The stem is cut, never the extension the file is opened by; a "dot"
    // too far back is no extension.
    const auto dot = out.rfind('.');
    const std::string extension =
        dot != std::string::npos && dot > 0 && out.size() - dot <= kMaxExtensionBytes ? out.substr(dot) : "";
    size_t keep = kMaxFileNameBytes - extension.size();
    // Not inside a UTF-8 sequence.
    while (keep > 0 && (static_cast<unsigned char>(out[keep]) & 0xC0) == 0x80) --keep;
    out = out.substr(0, keep) + extension;
  }
  return out;
}

}  // namespace korvane
