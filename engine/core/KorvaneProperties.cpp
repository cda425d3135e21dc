/*
 * Passes property reads and writes on to whichever two functions were last installed, and fails
 * with an error text while there are none.
 */
#include "engine/core/KorvaneProperties.h"

#include <atomic>

namespace korvane {

namespace {

constinit std::atomic<KorvaneProperties::Reader> gReader{nullptr};
constinit std::atomic<KorvaneProperties::Writer> gWriter{nullptr};
constexpr const char* kNoStore = "no property store";

}  // namespace

bool KorvaneProperties::getPropertyValue(const char* key, char* value, unsigned size, char* err) {
  // The pointer is loaded once, so the test and the call use the same function even if install
  // runs in between.
  if (Reader reader = gReader.load()) return reader(key, value, size, err);
  if (value && size > 0) value[0] = '\0';
  writeErrorText(err, kNoStore);
  return true;
}

bool KorvaneProperties::setPropertyValue(const char* key, const char* value, char* err) {
  if (Writer writer = gWriter.load()) return writer(key, value, err);
  writeErrorText(err, kNoStore);
  return true;
}

bool KorvaneProperties::install(Reader reader, Writer writer) {
  gReader.store(reader);
  gWriter.store(writer);
  return true;
}

}  // namespace korvane
