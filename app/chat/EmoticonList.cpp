/*
 * Reads the emoticon list from JSON and paints each emoticon's picture from its token. load()
 * hands the file's bytes to fromJson(), which keeps only entries that have a name, a usable code
 * and a token picture() can draw. From the kept entries come the picker's selection and the
 * renderer's table. picture() depends on no loaded list: it combines eyes, mouth and colour from a
 * fixed table, with the heart as a special case, and picturePng() encodes its result.
 */
#include "app/chat/EmoticonList.h"

#include <QBuffer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>

#include "app/chat/TranscriptScheme.h"

namespace velto {

EmoticonList EmoticonList::load(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    qCWarning(lcTranscript) << "No emoticon list at" << path;
    return {};
  }
  // At most 1 MiB is read. A longer file would be cut off there and then fail to parse, giving an
  // empty list.
  return fromJson(file.read(1024 * 1024));
}

// Works entry by entry, so one bad entry costs only itself. Entries are not compared with each
// other: two that share a code both stay, in file order.
EmoticonList EmoticonList::fromJson(const QByteArray& json) {
  EmoticonList list;
  QJsonParseError error;
  const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
  if (!doc.isObject()) {
    qCWarning(lcTranscript) << "Emoticon list unreadable:" << error.errorString();
    return list;
  }
  // A missing or wrongly typed "emoticons" value turns into an empty array, so the result is an
  // empty list without a warning.
  const QJsonArray items = doc.object().value(QStringLiteral("emoticons")).toArray();
  for (qsizetype i = 0; i < items.size(); ++i) {
    const QJsonObject o = items.at(i).toObject();
    EmoticonObject e;
    e.name = o.value(QStringLiteral("name")).toString();
    e.token = o.value(QStringLiteral("token")).toString();
    e.popupIgnore = o.value(QStringLiteral("popupIgnore")).toBool();
    for (const QJsonValue& code : o.value(QStringLiteral("codes")).toArray()) {
      const QString c = code.toString();
      // A code is one word: the renderer matches whole words.
      if (!c.isEmpty() && !c.contains(QLatin1Char(' '))) e.codes << c;
    }
    // Painting at size 4 is only a cheap probe: picture() returns a null image exactly when it
    // does not know the token. So a well-formed token without a face is left out too.
    if (e.name.isEmpty() || e.codes.isEmpty() || !TranscriptRenderer::isToken(e.token) ||
        picture(e.token, 4).isNull()) {
      qCWarning(lcTranscript) << "Emoticon list entry" << i << "left out";
      continue;
    }
    list.mEntries.append(e);
  }
  return list;
}

QList<EmoticonObject> EmoticonList::pickerEntries() const {
  QList<EmoticonObject> out;
  for (const EmoticonObject& e : mEntries) {
    if (!e.popupIgnore) out.append(e);
  }
  return out;
}

// Includes the entries the picker leaves out, so their codes still reach the renderer.
EmoticonTable EmoticonList::table() const {
  EmoticonTable table;
  for (const EmoticonObject& e : mEntries) table.append({e.codes, e.token, kPictureSize, kPictureSize});
  return table;
}

namespace {

enum class EmoticonMouth { Smile, Frown, Grin, Open, Flat, Tongue, Kiss, Sealed, Wavy };
enum class EmoticonEyes { Dots, Wink, Shades, Tears, Angry, Blush };

struct EmoticonFace {
  const char* token;
  EmoticonEyes eyes;
  EmoticonMouth mouth;
  QColor face;
};

// One row per face; different eyes, mouths and colours give the variety. A token used in the list
// needs a row here, apart from "heart", or fromJson() drops its entry.
const EmoticonFace kEmoticonFaces[] = {
    {"smile", EmoticonEyes::Dots, EmoticonMouth::Smile, QColor(255, 214, 64)},
    {"wink", EmoticonEyes::Wink, EmoticonMouth::Smile, QColor(255, 214, 64)},
    {"frown", EmoticonEyes::Dots, EmoticonMouth::Frown, QColor(255, 214, 64)},
    {"grin", EmoticonEyes::Dots, EmoticonMouth::Grin, QColor(255, 214, 64)},
    {"tongue", EmoticonEyes::Dots, EmoticonMouth::Tongue, QColor(255, 214, 64)},
    {"surprised", EmoticonEyes::Dots, EmoticonMouth::Open, QColor(255, 214, 64)},
    {"undecided", EmoticonEyes::Dots, EmoticonMouth::Wavy, QColor(255, 214, 64)},
    {"cool", EmoticonEyes::Shades, EmoticonMouth::Smile, QColor(255, 214, 64)},
    {"crying", EmoticonEyes::Tears, EmoticonMouth::Frown, QColor(255, 214, 64)},
    {"angry", EmoticonEyes::Angry, EmoticonMouth::Frown, QColor(240, 120, 70)},
    {"kiss", EmoticonEyes::Dots, EmoticonMouth::Kiss, QColor(255, 214, 64)},
    {"embarrassed", EmoticonEyes::Blush, EmoticonMouth::Flat, QColor(255, 214, 64)},
    {"sealed", EmoticonEyes::Dots, EmoticonMouth::Sealed, QColor(255, 214, 64)},
};

// Two mirrored curves from the bottom tip to the notch and back. In a 16 by 16 box at (1.5, 1.5)
// the tip is at (9.5, 15.9) and the notch at y 5.98. Some control points lie outside the box, but
// the curve stays inside.
void paintEmoticonHeart(QPainter& p, const QRectF& r) {
  QPainterPath heart;
  const qreal w = r.width(), h = r.height(), x = r.left(), y = r.top();
  heart.moveTo(x + w / 2, y + h * 0.9);
  heart.cubicTo(x - w * 0.1, y + h * 0.45, x + w * 0.15, y - h * 0.05, x + w / 2, y + h * 0.28);
  heart.cubicTo(x + w * 0.85, y - h * 0.05, x + w * 1.1, y + h * 0.45, x + w / 2, y + h * 0.9);
  p.setPen(QPen(QColor(150, 20, 30), w / 19.0));
  p.setBrush(QColor(220, 40, 60));
  p.drawPath(heart);
}

}  // namespace

QImage EmoticonList::picture(const QString& token, int size, qreal scale) {
  // Size 19 at scale 2 gives 38 pixels; the lower bound keeps a tiny size from making an empty,
  // and so null, image. With the device pixel ratio set, drawing below still uses coordinates from
  // 0 to 19.
  const int px = qMax(1, qRound(size * scale));
  QImage image(px, px, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(scale);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const qreal s = size;
  const QRectF r(0.5, 0.5, s - 1, s - 1);
  // The heart has no eyes or mouth, so it is painted before the face table is searched.
  if (token == QLatin1String("heart")) {
    paintEmoticonHeart(p, r.adjusted(1, 1, -1, -1));
    return image;
  }
  const EmoticonFace* face = nullptr;
  for (const EmoticonFace& f : kEmoticonFaces) {
    if (token == QLatin1String(f.token)) face = &f;
  }
  if (!face) return {};
  // All measures below are multiples of this unit, so the features keep their proportions: 1 at
  // size 19, 2 at size 38.
  const qreal u = s / 19.0;  // drawn on a 19-point grid
  p.setPen(QPen(face->face.darker(170), u));
  // The gradient's centre sits up and left of the middle, so the face looks lit from there.
  QRadialGradient shade(r.center() - QPointF(3 * u, 3 * u), s * 0.7);
  shade.setColorAt(0, face->face.lighter(125));
  shade.setColorAt(1, face->face);
  p.setBrush(shade);
  p.drawEllipse(r);
  const QColor ink(60, 40, 20);
  const QPointF le(6.5 * u, 7.5 * u), re(12.5 * u, 7.5 * u);
  // The eyes start as filled shapes without an outline. Cases that draw lines set their own pen,
  // and the pen and brush are set afresh for the mouth after the switch.
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  switch (face->eyes) {
    case EmoticonEyes::Dots:
    case EmoticonEyes::Blush:
      p.drawEllipse(le, 1.2 * u, 1.6 * u);
      p.drawEllipse(re, 1.2 * u, 1.6 * u);
      if (face->eyes == EmoticonEyes::Blush) {
        p.setBrush(QColor(240, 110, 110, 160));
        p.drawEllipse(QPointF(4.5 * u, 11 * u), 2 * u, 1.2 * u);
        p.drawEllipse(QPointF(14.5 * u, 11 * u), 2 * u, 1.2 * u);
      }
      break;
    case EmoticonEyes::Wink:
      p.drawEllipse(le, 1.2 * u, 1.6 * u);
      p.setPen(QPen(ink, 1.2 * u, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(11 * u, 7.8 * u), QPointF(14 * u, 7.8 * u));
      break;
    case EmoticonEyes::Shades:
      p.drawRoundedRect(QRectF(3.5 * u, 5.8 * u, 5.5 * u, 3.4 * u), u, u);
      p.drawRoundedRect(QRectF(10 * u, 5.8 * u, 5.5 * u, 3.4 * u), u, u);
      p.setPen(QPen(ink, u));
      p.drawLine(QPointF(9 * u, 6.6 * u), QPointF(10 * u, 6.6 * u));
      break;
    case EmoticonEyes::Tears:
      p.drawEllipse(le, 1.2 * u, 1.2 * u);
      p.drawEllipse(re, 1.2 * u, 1.2 * u);
      p.setBrush(QColor(80, 150, 230));
      p.drawEllipse(QPointF(6 * u, 11 * u), 1 * u, 1.6 * u);
      break;
    case EmoticonEyes::Angry:
      p.drawEllipse(le + QPointF(0, u), 1.2 * u, 1.2 * u);
      p.drawEllipse(re + QPointF(0, u), 1.2 * u, 1.2 * u);
      p.setPen(QPen(ink, 1.2 * u, Qt::SolidLine, Qt::RoundCap));
      p.drawLine(QPointF(4.5 * u, 5 * u), QPointF(8 * u, 6.5 * u));
      p.drawLine(QPointF(14.5 * u, 5 * u), QPointF(11 * u, 6.5 * u));
      break;
  }
  p.setPen(QPen(ink, 1.3 * u, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  const QRectF mouth(5.5 * u, 9 * u, 8 * u, 5.5 * u);
  switch (face->mouth) {
    case EmoticonMouth::Smile: p.drawArc(mouth, 200 * 16, 140 * 16); break;
    // The upper arc, from 20 to 160 degrees, of the same box moved down 4 units. At size 19 the
    // smile reaches down to y 14.5 and the frown peaks at 13.
    case EmoticonMouth::Frown: p.drawArc(mouth.translated(0, 4 * u), 20 * 16, 140 * 16); break;
    case EmoticonMouth::Grin: {
      QPainterPath grin;
      grin.moveTo(5.5 * u, 11.5 * u);
      grin.lineTo(13.5 * u, 11.5 * u);
      // Raising the top by 2.5 makes the box 8 by 8 units with its centre at y 10.5. The negative
      // sweep runs clockwise from the right through the bottom at 14.5 to the left, closing the
      // grin below its straight upper edge.
      grin.arcTo(mouth.adjusted(0, -2.5 * u, 0, 0), 0, -180);
      p.setBrush(Qt::white);
      p.drawPath(grin);
      break;
    }
    case EmoticonMouth::Open:
      p.setBrush(ink);
      p.drawEllipse(QPointF(9.5 * u, 13 * u), 1.8 * u, 2.2 * u);
      break;
    case EmoticonMouth::Flat: p.drawLine(QPointF(6.5 * u, 13 * u), QPointF(12.5 * u, 13 * u)); break;
    case EmoticonMouth::Tongue:
      p.drawLine(QPointF(6 * u, 12.5 * u), QPointF(13 * u, 12.5 * u));
      p.setPen(Qt::NoPen);
      p.setBrush(QColor(230, 90, 100));
      // The lower half of an ellipse whose flat side, at y 13, meets the mouth line drawn at 12.5.
      p.drawChord(QRectF(8 * u, 10.5 * u, 4 * u, 5 * u), 180 * 16, 180 * 16);
      break;
    case EmoticonMouth::Kiss:
      p.setPen(QPen(QColor(200, 40, 60), 1.4 * u, Qt::SolidLine, Qt::RoundCap));
      p.drawEllipse(QPointF(9.5 * u, 13 * u), 1.3 * u, 1.1 * u);
      break;
    case EmoticonMouth::Sealed:
      p.drawLine(QPointF(6 * u, 13 * u), QPointF(13 * u, 13 * u));
      // Three upright stitches across the line, at x 7.5, 9.5 and 11.5.
      for (int i = 0; i < 3; ++i) p.drawLine(QPointF((7.5 + 2 * i) * u, 12 * u), QPointF((7.5 + 2 * i) * u, 14 * u));
      break;
    case EmoticonMouth::Wavy: {
      QPainterPath wave;
      wave.moveTo(6 * u, 13 * u);
      wave.cubicTo(8 * u, 11.5 * u, 10 * u, 14.5 * u, 13 * u, 12 * u);
      p.drawPath(wave);
      break;
    }
  }
  return image;
}

QByteArray EmoticonList::picturePng(const QString& token) {
  // Twice the nominal size, so 38 by 38 pixels, which stays sharp on dense screens. An unknown
  // token gives empty bytes.
  const QImage image = picture(token, kPictureSize, 2.0);
  if (image.isNull()) return {};
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

}  // namespace velto
