#pragma once

#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>

#include "app/core/chat/TranscriptRenderer.h"

namespace velto {

// One emoticon of the list: its name, text codes, picture token, and whether
// the picker leaves it out.
struct EmoticonObject {
  QString name;
  QStringList codes;
  QString token;
  bool popupIgnore = false;
};

// The emoticon list resource (Emoticons/EmoticonList.json): each entry's
// name, text codes and picture token. The pictures are painted by code, one
// face per token, at any size. A broken file gives an empty list; a broken
// entry (no name, no code, a token outside [A-Za-z0-9_-]) is left out and
// logged; the rest stays.
class EmoticonList {
 public:
  static constexpr int kPictureSize = 19;

  static EmoticonList load(const QString& path);
  static EmoticonList fromJson(const QByteArray& json);

  const QList<EmoticonObject>& entries() const { return mEntries; }
  // The entries the picker shows, in list order.
  QList<EmoticonObject> pickerEntries() const;
  // The renderer's table: every code of every entry.
  EmoticonTable table() const;

  // The face of a token, painted; a null image for an unknown token.
  static QImage picture(const QString& token, int size = kPictureSize, qreal scale = 1.0);
  static QByteArray picturePng(const QString& token);

 private:
  QList<EmoticonObject> mEntries;
};

}  // namespace velto
