#include "mediakit/video/AvCodecLibrary.h"

#define VELTO_SUBSYSTEM "MEDIAKIT"

#include <dlfcn.h>

#include "base/Log.h"

namespace mediakit {

void AvCodecLibrary::Closer::operator()(void* handle) const { dlclose(handle); }

AvCodecLibrary::AvCodecLibrary(const std::string& codecLibrary, const std::string& utilLibrary) {
  bool good = open(mCodec, codecLibrary) && open(mUtil, utilLibrary);
  // Each function from the library that defines it, so that a failure names
  // the library that lacks it.
#define MEDIAKIT_AV_RESOLVE(handle, library, name)                                                      \
  if (good) {                                                                                           \
    void* address = nullptr;                                                                            \
    good = resolve(handle.get(), library, #name, address);                                              \
    mFunctions.name = reinterpret_cast<decltype(mFunctions.name)>(address);                             \
  }
#define MEDIAKIT_AV_RESOLVE_CODEC(name) MEDIAKIT_AV_RESOLVE(mCodec, codecLibrary, name)
#define MEDIAKIT_AV_RESOLVE_UTIL(name) MEDIAKIT_AV_RESOLVE(mUtil, utilLibrary, name)
  MEDIAKIT_AVCODEC_FUNCTIONS(MEDIAKIT_AV_RESOLVE_CODEC)
  MEDIAKIT_AVUTIL_FUNCTIONS(MEDIAKIT_AV_RESOLVE_UTIL)
#undef MEDIAKIT_AV_RESOLVE_UTIL
#undef MEDIAKIT_AV_RESOLVE_CODEC
#undef MEDIAKIT_AV_RESOLVE
  if (!good) {
    mFunctions = {};
    ErrLog(<< "video codecs unavailable: " << mError);
    return;
  }
  // The libraries print statistics and notes on stderr; errors are all we want there.
  mFunctions.av_log_set_level(AV_LOG_ERROR);
}

bool AvCodecLibrary::open(Handle& handle, const std::string& name) {
  dlerror();
  // Never unmapped, even when the last handle closes: libavcodec and the
  // libraries it loads (libx264) keep global state that unloading would strand.
  handle.reset(dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE));
  if (handle) return true;
  const char* why = dlerror();
  mError = "cannot open " + name + ": " + (why ? why : "unknown error");
  return false;
}

bool AvCodecLibrary::resolve(void* handle, const std::string& library, const char* symbol, void*& out) {
  dlerror();
  out = dlsym(handle, symbol);
  if (out) return true;
  const char* why = dlerror();
  mError = "no " + std::string(symbol) + " in " + library + ": " + (why ? why : "null address");
  return false;
}

std::string AvCodecLibrary::codecLibraryName() { return "libavcodec.so." + std::to_string(LIBAVCODEC_VERSION_MAJOR); }
std::string AvCodecLibrary::utilLibraryName() { return "libavutil.so." + std::to_string(LIBAVUTIL_VERSION_MAJOR); }

const AvCodecLibrary& AvCodecLibrary::instance() {
  // Never destroyed: a coder on another thread may still be freed through its
  // table while statics are destroyed at exit.
  static const AvCodecLibrary* const library = new AvCodecLibrary(codecLibraryName(), utilLibraryName());
  return *library;
}

}  // namespace mediakit
