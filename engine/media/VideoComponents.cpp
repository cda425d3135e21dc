#include "engine/media/VideoComponents.h"

#include <cstring>

namespace korvane {

bool CKVVideoCodec::SetConfigParameters(int count, const unsigned char* bytes) {
  if (count < 0 || count > static_cast<int>(sizeof configParameters) || (count > 0 && !bytes)) return false;
  if (count > 0) std::memmove(configParameters, bytes, static_cast<std::size_t>(count));
  configParameterSize = count;
  return true;
}

}  // namespace korvane
