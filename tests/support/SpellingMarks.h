#pragma once

#include <QStringList>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>

namespace spellingmarks {

// The words of a document that carry the misspelt mark (the wavy
// underline), in order.
inline QStringList markedWords(const QTextDocument& document) {
  QStringList out;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (const QTextLayout::FormatRange& range : block.layout()->formats()) {
      if (range.format.underlineStyle() == QTextCharFormat::WaveUnderline) {
        out << block.text().mid(range.start, range.length);
      }
    }
  }
  return out;
}

}  // namespace spellingmarks
