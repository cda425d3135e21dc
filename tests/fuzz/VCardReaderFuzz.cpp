// The address-book reader over any bytes a user's vCard file may hold: folded
// and quoted-printable lines, parameters, photos. Nothing may crash, and what
// comes out stays within the reader's bounds.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <QByteArray>

#include "app/core/rules/VCardReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const velto::VCardReader::Result result = velto::VCardReader::read(text);
  for (const velto::VCardPerson& person : result.people) {
    if (person.photo.size() > velto::VCardReader::kMaxPhotoBytes) {
      std::fprintf(stderr, "a photo over the limit was kept\n");
      std::abort();
    }
  }
  // Every card needs at least its BEGIN and END lines.
  if (result.people.size() + result.errors.size() > static_cast<qsizetype>(size) / 2 + 1) {
    std::fprintf(stderr, "more cards than the text can hold\n");
    std::abort();
  }
  return 0;
}
