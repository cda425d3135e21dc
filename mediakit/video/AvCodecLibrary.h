#pragma once

#include <memory>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

namespace mediakit {

// The functions of libavcodec and libavutil that the video codecs call.
#define MEDIAKIT_AVCODEC_FUNCTIONS(X)                                                                   \
  X(avcodec_find_encoder)                                                                               \
  X(avcodec_find_encoder_by_name)                                                                       \
  X(avcodec_find_decoder)                                                                               \
  X(avcodec_alloc_context3)                                                                             \
  X(avcodec_open2)                                                                                      \
  X(avcodec_send_frame)                                                                                 \
  X(avcodec_receive_packet)                                                                             \
  X(avcodec_send_packet)                                                                                \
  X(avcodec_receive_frame)                                                                              \
  X(avcodec_free_context)                                                                               \
  X(av_packet_alloc)                                                                                    \
  X(av_packet_unref)                                                                                    \
  X(av_packet_free)
#define MEDIAKIT_AVUTIL_FUNCTIONS(X)                                                                    \
  X(av_frame_alloc)                                                                                     \
  X(av_frame_unref)                                                                                     \
  X(av_frame_free)                                                                                      \
  X(av_frame_get_buffer)                                                                                \
  X(av_frame_make_writable)                                                                             \
  X(av_opt_set)                                                                                         \
  X(av_opt_set_int)                                                                                     \
  X(av_log_set_level)

// libavcodec and libavutil opened with dlopen rather than linked: with what they
// bring in they cost every process about 10 MB resident, and only video calls
// use them. Made by instance() at the first coder's creation; thread-safe once
// made (it never changes after its constructor).
class AvCodecLibrary {
 public:
  struct Functions {
#define MEDIAKIT_AV_POINTER(name) decltype(&::name) name = nullptr;
    MEDIAKIT_AVCODEC_FUNCTIONS(MEDIAKIT_AV_POINTER)
    MEDIAKIT_AVUTIL_FUNCTIONS(MEDIAKIT_AV_POINTER)
#undef MEDIAKIT_AV_POINTER
  };

  // Opens both libraries and resolves every function; on any failure ok() is
  // false, error() names the library and what dlerror() said, and the failure
  // is logged.
  AvCodecLibrary(const std::string& codecLibrary, const std::string& utilLibrary);
  AvCodecLibrary(const AvCodecLibrary&) = delete;
  AvCodecLibrary& operator=(const AvCodecLibrary&) = delete;

  bool ok() const { return mError.empty(); }
  const std::string& error() const { return mError; }
  // Only when ok(). The library must outlive every coder made through it.
  const Functions& functions() const { return mFunctions; }

  // The libraries of the headers built against (libavcodec.so.59 ...), opened
  // on the first call from whichever thread (a function-local static), kept for
  // the process's life.
  static const AvCodecLibrary& instance();
  static std::string codecLibraryName();
  static std::string utilLibraryName();

 private:
  struct Closer {
    void operator()(void* handle) const;
  };
  using Handle = std::unique_ptr<void, Closer>;

  bool open(Handle& handle, const std::string& name);
  bool resolve(void* handle, const std::string& library, const char* symbol, void*& out);

  Handle mCodec;
  Handle mUtil;
  Functions mFunctions;
  std::string mError;
};

}  // namespace mediakit
