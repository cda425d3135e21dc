// Peer text through the display rule: whatever the bytes, one-line text holds
// no line break, no direction control and nothing invisible, stays within its
// bound, and an isolate is exactly one opening and one closing mark around it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include <QString>

#include "app/core/services/PeerText.h"

namespace {

void require(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  const QString line = velto::PeerText::oneLine(text, 64);
  require(line.size() <= 64);  // the ellipsis within the bound
  for (qsizetype i = 0; i < line.size(); ++i) {
    // Whole code points only: the cut never splits a pair.
    if (line.at(i).isHighSurrogate()) require(i + 1 < line.size() && line.at(i + 1).isLowSurrogate());
    if (line.at(i).isLowSurrogate()) require(i > 0 && line.at(i - 1).isHighSurrogate());
  }
  for (char32_t c : line.toUcs4()) {
    require(!velto::PeerText::isLineBreak(c));
    require(!velto::PeerText::isDirectionControl(c));
    // Invisible only where the rule keeps it: a joiner or variation selector of an emoji.
    require(!velto::PeerText::isInvisible(c) || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F));
  }
  const QString isolated = velto::PeerText::isolated(text, 64);
  if (!isolated.isEmpty()) {
    require(isolated.front() == QChar(0x2068) && isolated.back() == QChar(0x2069));
    require(isolated.mid(1, isolated.size() - 2) == line);
  }
  for (char32_t c : velto::PeerText::body(text).toUcs4()) require(!velto::PeerText::isDirectionControl(c));
  (void)velto::PeerText::lookalikeKey(text);
  return 0;
}
