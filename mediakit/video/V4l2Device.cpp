/*
 * Finds V4L2 capture nodes in a folder and turns each into a device that delivers YUV420 pictures.
 * Listing opens a node briefly with plain system calls, reads its name and formats and closes it
 * again; the device keeps the path and those results. Its start opens the path anew through
 * libv4l2 and settles the picture size, then capture reads one picture per call until stop closes
 * the descriptor.
 */
#include <fcntl.h>
#include <libv4l2.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "mediakit/video/CaptureDevice.h"

namespace mediakit {
namespace {

// A camera as listed: name and formats. Opening it for pictures goes through
// libv4l2's conversion to YUV420.
class V4l2Device : public CaptureDevice {
 public:
  V4l2Device(std::string path, std::string name, std::vector<CaptureCapability> caps)
      : mPath(std::move(path)), mName(std::move(name)), mCaps(std::move(caps)) {}
  ~V4l2Device() override { stop(); }
  const std::string& name() const override { return mName; }
  std::vector<CaptureCapability> capabilities() const override { return mCaps; }

  bool start(int width, int height, int) override {
    // Closes the descriptor of an earlier start, which would leak otherwise.
    stop();
    mFd = v4l2_open(mPath.c_str(), O_RDWR | O_NONBLOCK);
    if (mFd < 0) return false;
    v4l2_format fmt{};
    fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    fmt.fmt.pix.width = static_cast<uint32_t>(width);
    fmt.fmt.pix.height = static_cast<uint32_t>(height);
    fmt.fmt.pix.pixelformat = V4L2_PIX_FMT_YUV420;
    fmt.fmt.pix.field = V4L2_FIELD_ANY;
    // The call can succeed with a format other than the one asked for, so the answer in fmt is
    // checked as well.
    if (v4l2_ioctl(mFd, VIDIOC_S_FMT, &fmt) < 0 || fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUV420) {
      stop();
      return false;
    }
    mWidth = static_cast<int>(fmt.fmt.pix.width) & ~1;
    mHeight = static_cast<int>(fmt.fmt.pix.height) & ~1;
    return true;
  }

  bool capture(VideoFrame& out) override {
    if (mFd < 0) return false;
    if (out.width != mWidth || out.height != mHeight) out = VideoFrame(mWidth, mHeight);
    // The descriptor is non-blocking: with no picture ready the read fails at once, and that, like
    // a short read, gives false.
    const auto n = v4l2_read(mFd, out.data.data(), out.data.size());
    return n == static_cast<ssize_t>(out.data.size());
  }

  void stop() override {
    if (mFd >= 0) v4l2_close(mFd);
    mFd = -1;
  }

 private:
  std::string mPath;
  std::string mName;
  std::vector<CaptureCapability> mCaps;
  int mFd = -1;
  int mWidth = 0;
  int mHeight = 0;
};

// Listing uses the driver's own calls: libv4l2 would complain on stderr about
// every node that is no camera.
int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ::ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r;
}

std::vector<CaptureCapability> listFormats(int fd) {
  std::vector<CaptureCapability> caps;
  v4l2_fmtdesc desc{};
  desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // Enumeration ends when the driver refuses an index; the cap of 64 bounds a driver that never
  // does.
  for (desc.index = 0; xioctl(fd, VIDIOC_ENUM_FMT, &desc) == 0 && desc.index < 64; ++desc.index) {
    v4l2_frmsizeenum size{};
    size.pixel_format = desc.pixelformat;
    for (size.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0 && size.index < 64; ++size.index) {
      // Stepwise and continuous sizes describe a range, not a list, so such a format adds no
      // entry.
      if (size.type != V4L2_FRMSIZE_TYPE_DISCRETE) break;
      v4l2_frmivalenum interval{};
      interval.pixel_format = desc.pixelformat;
      interval.width = size.discrete.width;
      interval.height = size.discrete.height;
      int fps = 0;
      for (interval.index = 0; xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) == 0 && interval.index < 64;
           ++interval.index) {
        if (interval.type == V4L2_FRMIVAL_TYPE_DISCRETE && interval.discrete.numerator > 0) {
          // An interval is seconds per frame, so the rate is its inverse in whole numbers: 1/30
          // gives 30, 1001/30000 gives 29. The fastest one wins; 0 stays when no discrete interval
          // is reported.
          fps = std::max(fps, static_cast<int>(interval.discrete.denominator / interval.discrete.numerator));
        }
      }
      caps.push_back({static_cast<int>(size.discrete.width), static_cast<int>(size.discrete.height), fps,
                      static_cast<int>(desc.pixelformat)});
    }
  }
  return caps;
}

}  // namespace

std::vector<std::unique_ptr<CaptureDevice>> V4l2DeviceSource::enumerate() {
  std::vector<std::unique_ptr<CaptureDevice>> out;
  std::error_code ec;
  std::vector<std::string> paths;
  // With ec passed, a folder that cannot be opened gives an empty walk instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(mFolder, ec)) {
    const auto name = entry.path().filename().string();
    if (name.rfind("video", 0) == 0) paths.push_back(entry.path().string());
  }
  // Directory order is arbitrary, so sorting keeps the list repeatable. It goes by text: video10
  // comes before video2.
  std::sort(paths.begin(), paths.end());
  for (const auto& path : paths) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
    const int fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    v4l2_capability cap{};
    if (xioctl(fd, VIDIOC_QUERYCAP, &cap) == 0) {
      // capabilities covers the whole physical device, device_caps this node alone; without the
      // choice a camera's metadata node would be listed too.
      const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
      if (caps & V4L2_CAP_VIDEO_CAPTURE) {
        const std::string name(reinterpret_cast<const char*>(cap.card),
                               strnlen(reinterpret_cast<const char*>(cap.card), sizeof cap.card));
        out.push_back(std::make_unique<V4l2Device>(path, name.empty() ? path : name, listFormats(fd)));
      }
    }
    ::close(fd);
  }
  return out;
}

}  // namespace mediakit
