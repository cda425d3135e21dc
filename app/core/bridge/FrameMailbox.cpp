/*
 * Keeps one waiting frame per stream under a single mutex; put overwrites it and take empties it.
 */
#include "app/core/bridge/FrameMailbox.h"

namespace velto {

bool FrameMailbox::put(Stream stream, QByteArray bytes, int width, int height) {
  std::lock_guard<std::mutex> lock(mMutex);
  Box& box = mBoxes[int(stream)];
  const bool wasEmpty = !box.frame.has_value();
  if (!wasEmpty) ++box.replaced;
  // The sequence also counts frames that get replaced, so a gap between two taken frames shows how
  // many were lost.
  box.frame = VideoFrame{std::move(bytes), stream == Stream::Local, ++box.sequence, width, height};
  return wasEmpty;
}

std::optional<VideoFrame> FrameMailbox::take(Stream stream) {
  std::lock_guard<std::mutex> lock(mMutex);
  std::optional<VideoFrame> frame;
  frame.swap(mBoxes[int(stream)].frame);
  return frame;
}

quint64 FrameMailbox::replaced(Stream stream) const {
  std::lock_guard<std::mutex> lock(mMutex);
  return mBoxes[int(stream)].replaced;
}

}  // namespace velto
