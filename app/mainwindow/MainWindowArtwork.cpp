/*
 * Registers the main window's pictures by name in the shared Artwork, as functions that paint on
 * demand instead of image files. The helpers at the top each draw one symbol or background into a
 * given rectangle, and the registration function combines them with sizes and colours. Several
 * symbols measure in a unit of one sixteenth of the rectangle's shorter side, so the same shape
 * serves 12 and 16 pixel pictures. The painters run after registration has returned, so they hold
 * their colours and flags by value.
 */
#include "app/mainwindow/MainWindowArtwork.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "app/widgets/Artwork.h"
#include "app/widgets/Paths.h"
#include "app/widgets/PresenceArtwork.h"

namespace velto {

namespace {

// The contact list's presence pictures are drawn from the same shapes.
using presenceart::bubble;
using presenceart::dot;
using presenceart::handset;

// Paints the face behind the toolbar and row symbols: a vertical gradient from light to darker,
// with both ends darker when pressed. It leaves its own pen and brush on the painter, so whatever
// is drawn on top sets its own.
void roundButton(QPainter& p, const QRectF& r, bool pressed) {
  p.setRenderHint(QPainter::Antialiasing);
  QLinearGradient fill(r.topLeft(), r.bottomLeft());
  fill.setColorAt(0, pressed ? QColor(170, 178, 190) : QColor(252, 252, 253));
  fill.setColorAt(1, pressed ? QColor(140, 148, 160) : QColor(214, 218, 225));
  // A pen one unit wide straddles its path, so the half-unit inset keeps the border inside: in a
  // 32 by 32 picture the path runs from 0.5 to 31.5 and the stroke covers 0 to 32.
  const QRectF box = r.adjusted(0.5, 0.5, -0.5, -0.5);
  p.setPen(QPen(QColor(132, 140, 152), 1));
  p.setBrush(fill);
  p.drawRoundedRect(box, 5, 5);
}

void camera(QPainter& p, const QRectF& r, const QColor& color) {
  p.setRenderHint(QPainter::Antialiasing);
  // A 16 pixel square gives u = 1 and a 12 pixel one 0.75. The body spans 1.5 to 10.5 units
  // across, and the lens is a triangle that starts half a unit further right and widens to 15.
  const qreal u = std::min(r.width(), r.height()) / 16;
  p.setPen(Qt::NoPen);
  p.setBrush(color);
  p.drawRoundedRect(QRectF(r.left() + 1.5 * u, r.top() + 4.5 * u, 9 * u, 7 * u), 1.5 * u, 1.5 * u);
  QPolygonF lens;
  lens << QPointF(r.left() + 11 * u, r.top() + 8 * u) << QPointF(r.left() + 15 * u, r.top() + 5 * u)
       << QPointF(r.left() + 15 * u, r.top() + 11 * u);
  p.drawPolygon(lens);
}

// Draws a sheet whose top right corner is cut from (9.5, 1.5) to (12.5, 4.5) units, with two text
// lines. The white fill hides the button gradient behind it.
void page(QPainter& p, const QRectF& r, const QColor& color) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal u = std::min(r.width(), r.height()) / 16;
  QPainterPath sheet;
  sheet.moveTo(r.left() + 4 * u, r.top() + 1.5 * u);
  sheet.lineTo(r.left() + 9.5 * u, r.top() + 1.5 * u);
  sheet.lineTo(r.left() + 12.5 * u, r.top() + 4.5 * u);
  sheet.lineTo(r.left() + 12.5 * u, r.top() + 14.5 * u);
  sheet.lineTo(r.left() + 4 * u, r.top() + 14.5 * u);
  sheet.closeSubpath();
  p.setPen(QPen(color, 1.2 * u));
  p.setBrush(Qt::white);
  p.drawPath(sheet);
  p.drawLine(QPointF(r.left() + 6 * u, r.top() + 8 * u), QPointF(r.left() + 10.5 * u, r.top() + 8 * u));
  p.drawLine(QPointF(r.left() + 6 * u, r.top() + 11 * u), QPointF(r.left() + 10.5 * u, r.top() + 11 * u));
}

void handheld(QPainter& p, const QRectF& r, const QColor& color) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal u = std::min(r.width(), r.height()) / 16;
  p.setPen(QPen(color, 1.3 * u));
  p.setBrush(Qt::NoBrush);
  // The body is centred in the rectangle, 7 by 13 units and unfilled. It ends at 14.5 units, so
  // the dot at 12.5 falls inside its lower edge.
  p.drawRoundedRect(QRectF(r.center().x() - 3.5 * u, r.top() + 1.5 * u, 7 * u, 13 * u), 1.5 * u, 1.5 * u);
  p.drawPoint(QPointF(r.center().x(), r.top() + 12.5 * u));
}

// Draws roof and walls as one filled outline: the eaves reach 2 units from the sides and the walls
// stand 4 units in. The points are measured from all four edges and the centre, so unlike the
// other symbols the house stretches with a rectangle that is not square.
void house(QPainter& p, const QRectF& r, const QColor& color) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal u = std::min(r.width(), r.height()) / 16;
  QPainterPath path;
  path.moveTo(r.left() + 2 * u, r.top() + 8 * u);
  path.lineTo(r.center().x(), r.top() + 2 * u);
  path.lineTo(r.right() - 2 * u, r.top() + 8 * u);
  path.lineTo(r.right() - 4 * u, r.top() + 8 * u);
  path.lineTo(r.right() - 4 * u, r.bottom() - 2 * u);
  path.lineTo(r.left() + 4 * u, r.bottom() - 2 * u);
  path.lineTo(r.left() + 4 * u, r.top() + 8 * u);
  path.closeSubpath();
  p.fillPath(path, color);
}

// Draws an outlined screen from 2.5 to 11 units down and a separate line below it as the base.
void computer(QPainter& p, const QRectF& r, const QColor& color) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal u = std::min(r.width(), r.height()) / 16;
  p.setPen(QPen(color, 1.3 * u));
  p.setBrush(Qt::NoBrush);
  p.drawRoundedRect(QRectF(r.left() + 2 * u, r.top() + 2.5 * u, 12 * u, 8.5 * u), 1 * u, 1 * u);
  p.drawLine(QPointF(r.left() + 5 * u, r.top() + 13.5 * u), QPointF(r.left() + 11 * u, r.top() + 13.5 * u));
}

// Draws the disclosure mark, pointing down or right, in fractions of the rectangle and in a fixed
// grey. In 11 by 11 the downward one has its base at y = 3.3 from x = 1.65 to 9.35 and its tip at
// (5.5, 8.8); the other is the same shape turned to the right.
void triangle(QPainter& p, const QRectF& r, bool down) {
  p.setRenderHint(QPainter::Antialiasing);
  QPolygonF shape;
  const qreal inset = r.width() * 0.15;
  if (down) {
    shape << QPointF(r.left() + inset, r.top() + r.height() * 0.3) << QPointF(r.right() - inset, r.top() + r.height() * 0.3)
          << QPointF(r.center().x(), r.bottom() - r.height() * 0.2);
  } else {
    shape << QPointF(r.left() + r.width() * 0.3, r.top() + inset) << QPointF(r.left() + r.width() * 0.3, r.bottom() - inset)
          << QPointF(r.right() - r.width() * 0.2, r.center().y());
  }
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(90, 90, 90));
  p.drawPolygon(shape);
}

// Draws both directions, despite the name. The arrow is laid out along the x axis with its head at
// +5 units and then turned about the centre: with y growing downwards, 135 degrees points it down
// and left for incoming, -45 up and right for outgoing.
void arrowIn(QPainter& p, const QRectF& r, const QColor& color, bool incoming) {
  p.setRenderHint(QPainter::Antialiasing);
  const qreal u = std::min(r.width(), r.height()) / 16;
  // The translation and rotation must be undone, or anything painted afterwards would be moved and
  // turned too.
  p.save();
  p.translate(r.center());
  p.rotate(incoming ? 135 : -45);
  p.setPen(QPen(color, 2 * u, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.drawLine(QPointF(-5 * u, 0), QPointF(5 * u, 0));
  p.drawLine(QPointF(5 * u, 0), QPointF(1.5 * u, -3.5 * u));
  p.drawLine(QPointF(5 * u, 0), QPointF(1.5 * u, 3.5 * u));
  p.restore();
}

// The border is a darker shade of the fill, so one colour is enough to describe a badge.
void boxBadge(QPainter& p, const QRectF& r, const QColor& color) {
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(color.darker(130), 1));
  p.setBrush(color);
  p.drawRoundedRect(r.adjusted(1, 1, -1, -1), 4, 4);
}

using Paint = Artwork::PaintFunction;

// A button of the selected contact row: the rounded face with a symbol.
Paint rowButton(bool pressed, Paint symbol, qreal symbolSize = 16) {
  // The returned function outlives this call, so the symbol is moved into it and the other values
  // are copied.
  return [pressed, symbol = std::move(symbol), symbolSize](QPainter& p, const QRectF& r) {
    roundButton(p, r, pressed);
    // The symbol gets a centred square: size 16 in a 34 by 30 button lands at (9, 7), leaving the
    // rest as margin.
    const QRectF inner(r.center().x() - symbolSize / 2, r.center().y() - symbolSize / 2, symbolSize, symbolSize);
    symbol(p, inner);
  };
}

}  // namespace

// Adds the pictures once per Artwork; later calls return at the guard. Names are lookup keys, so
// changing one here loses the picture for whoever asks for it by that name.
void registerMainWindowArtwork() {
  Artwork& art = Artwork::shared();
  // This name stands for the whole set, being the first one added below.
  if (art.contains(QStringLiteral("ToolbarCallStart"))) return;
  const QColor green(46, 160, 67), red(200, 48, 48), ink(64, 72, 86), grey(150, 150, 150);
  art.add(QStringLiteral("ToolbarCallStart"), QSizeF(32, 32), [green](QPainter& p, const QRectF& r) {
    roundButton(p, r, false);
    handset(p, r.adjusted(5, 5, -5, -5), green, false);
  });
  art.add(QStringLiteral("ToolbarCallStop"), QSizeF(32, 32), [red](QPainter& p, const QRectF& r) {
    roundButton(p, r, false);
    handset(p, r.adjusted(5, 5, -5, -5), red, true);
  });

  // Presence.
  registerPresenceArtwork();
  // At this size the unit is 0.75, so the computer and handheld outlines are just under one pixel
  // wide.
  const QSizeF small(12, 12);
  art.add(QStringLiteral("presence-sip-small"), small, [ink](QPainter& p, const QRectF& r) { computer(p, r, ink); });
  art.add(QStringLiteral("presence-phone-small"), small, [ink](QPainter& p, const QRectF& r) { house(p, r, ink); });
  art.add(QStringLiteral("presence-mobile-small"), small, [ink](QPainter& p, const QRectF& r) { handheld(p, r, ink); });

  // Group rows.
  art.add(QStringLiteral("triangle_down"), QSizeF(11, 11), [](QPainter& p, const QRectF& r) { triangle(p, r, true); });
  art.add(QStringLiteral("triangle_right"), QSizeF(11, 11), [](QPainter& p, const QRectF& r) { triangle(p, r, false); });

  // The selected contact row's buttons.
  art.add(QStringLiteral("button_popup-N"), QSizeF(12, 12), [ink](QPainter& p, const QRectF& r) {
    // Uses fixed pixel offsets rather than the unit grid: in 12 by 12 the corners are (2, 4), (10,
    // 4) and (6, 9).
    p.setRenderHint(QPainter::Antialiasing);
    QPolygonF shape;
    shape << QPointF(r.left() + 2, r.top() + 4) << QPointF(r.right() - 2, r.top() + 4) << QPointF(r.center().x(), r.bottom() - 3);
    p.setPen(Qt::NoPen);
    p.setBrush(ink);
    p.drawPolygon(shape);
  });
  // Each row button is added twice, as in "button_video-N" and "button_video-P"; the suffix and
  // the face both come from `pressed`, so the two cannot disagree.
  for (bool pressed : {false, true}) {
    const QString suffix = pressed ? QStringLiteral("-P") : QStringLiteral("-N");
    // Two areas share one face: the handset at x = 6 to 24, a divider at 28.5, and a small
    // triangle from 37 to 47. The half pixel puts the one-pixel divider on a whole pixel column.
    art.add(QStringLiteral("button_callmenu") + suffix, QSizeF(56, 30), [pressed, green, ink](QPainter& p, const QRectF& r) {
      roundButton(p, r, pressed);
      handset(p, QRectF(r.left() + 6, r.center().y() - 9, 18, 18), green, false);
      p.setPen(QPen(QColor(132, 140, 152), 1));
      p.drawLine(QPointF(r.center().x() + 0.5, r.top() + 4), QPointF(r.center().x() + 0.5, r.bottom() - 4));
      QPolygonF down;
      down << QPointF(r.right() - 19, r.center().y() - 2) << QPointF(r.right() - 9, r.center().y() - 2)
           << QPointF(r.right() - 14, r.center().y() + 3);
      p.setPen(Qt::NoPen);
      p.setBrush(ink);
      p.drawPolygon(down);
    });
    art.add(QStringLiteral("button_video") + suffix, QSizeF(34, 30),
            rowButton(pressed, [ink](QPainter& p, const QRectF& r) { camera(p, r, ink); }));
    art.add(QStringLiteral("button_im") + suffix, QSizeF(34, 30),
            rowButton(pressed, [](QPainter& p, const QRectF& r) { bubble(p, r, QColor(60, 120, 200)); }));
    art.add(QStringLiteral("button_file") + suffix, QSizeF(34, 30),
            rowButton(pressed, [ink](QPainter& p, const QRectF& r) { page(p, r, ink); }));
    // The symbol square is 14 here, at (4, 4) in the 22 by 22 button, and the further inset of 2
    // leaves a 10 by 10 area for the triangle.
    art.add(QStringLiteral("button_arrow") + suffix, QSizeF(22, 22), rowButton(pressed, [ink](QPainter& p, const QRectF& r) {
              triangle(p, r.adjusted(2, 2, -2, -2), true);
              Q_UNUSED(ink);
            }, 14));
  }
  // Builds the painter for one state of the SMS button. `pressed` changes only the face, `enabled`
  // only the colours of the bubble and its text.
  auto sms = [](bool pressed, bool enabled) {
    return rowButton(pressed, [enabled](QPainter& p, const QRectF& r) {
      bubble(p, r, enabled ? QColor(46, 160, 67) : QColor(190, 190, 190));
      p.setPen(enabled ? Qt::white : QColor(230, 230, 230));
      QFont font = p.font();
      // The size is in pixels, not points, so the letters fit the 12 by 8 text area whatever the
      // screen's resolution setting.
      font.setPixelSize(5);
      font.setBold(true);
      p.setFont(font);
      p.drawText(QRectF(r.left() + 2, r.top() + 3, 12, 8), Qt::AlignCenter, QStringLiteral("SMS"));
    });
  };
  // These names spell out the state instead of using the -N and -P suffixes; the disabled picture
  // has the unpressed face.
  art.add(QStringLiteral("sms_expanded_34x30"), QSizeF(34, 30), sms(false, true));
  art.add(QStringLiteral("sms_expanded_down_34x30"), QSizeF(34, 30), sms(true, true));
  art.add(QStringLiteral("sms_expanded_disabled_34x30"), QSizeF(34, 30), sms(false, false));
  art.add(QStringLiteral("vcard_home16"), QSizeF(16, 16), [ink](QPainter& p, const QRectF& r) { house(p, r, ink); });
  art.add(QStringLiteral("vcard_mobile16"), QSizeF(16, 16), [ink](QPainter& p, const QRectF& r) { handheld(p, r, ink); });

  // Business card number kinds.
  art.add(QStringLiteral("cog"), QSizeF(16, 16), [green](QPainter& p, const QRectF& r) { dot(p, r.adjusted(2, 2, -2, -2), green); });
  art.add(QStringLiteral("computer"), QSizeF(16, 16), [ink](QPainter& p, const QRectF& r) { computer(p, r, ink); });
  art.add(QStringLiteral("phone"), QSizeF(16, 16), [ink](QPainter& p, const QRectF& r) { house(p, r, ink); });
  art.add(QStringLiteral("mobile"), QSizeF(16, 16), [ink](QPainter& p, const QRectF& r) { handheld(p, r, ink); });

  // Calls.
  art.add(QStringLiteral("call_arrow_in"), QSizeF(16, 16), [green](QPainter& p, const QRectF& r) { arrowIn(p, r, green, true); });
  // The underscore and hyphen spellings are separate keys for the same drawing, so both have to be
  // kept in step.
  art.add(QStringLiteral("call_arrow_out"), QSizeF(16, 16), [ink](QPainter& p, const QRectF& r) { arrowIn(p, r, ink, false); });
  art.add(QStringLiteral("call-arrow-in"), QSizeF(16, 16), [green](QPainter& p, const QRectF& r) { arrowIn(p, r, green, true); });
  art.add(QStringLiteral("call-arrow-out"), QSizeF(16, 16), [ink](QPainter& p, const QRectF& r) { arrowIn(p, r, ink, false); });
  // A missed call is the incoming arrow in red; only the colour tells the two apart.
  art.add(QStringLiteral("call-arrow-missed"), QSizeF(16, 16), [red](QPainter& p, const QRectF& r) { arrowIn(p, r, red, true); });
  art.add(QStringLiteral("sms_icon_16"), QSizeF(16, 16), [green](QPainter& p, const QRectF& r) { bubble(p, r, green); });
  // The dial field's recent-numbers button: a clock face with a small
  // drop-down mark.
  art.add(QStringLiteral("recents-cell-image-small"), QSizeF(20, 14), [ink](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    // The face is a square taken from the height, which leaves room for the mark: 20 by 14 gives a
    // 12 by 12 circle at (1, 1) with its centre at (7, 7). The hands point up and to the right.
    const QRectF face(r.x() + 1, r.y() + 1, r.height() - 2, r.height() - 2);
    p.setPen(QPen(ink, 1.3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(face);
    p.drawLine(face.center(), face.center() + QPointF(0, -face.height() * 0.32));
    p.drawLine(face.center(), face.center() + QPointF(face.width() * 0.25, 0));
    QPainterPath mark;
    // Here the mark starts at (15.5, 6), is 4 wide and has its tip at (17.5, 8.5), so it stays
    // inside the 20 pixel width.
    const qreal x = face.right() + 2.5, y = r.center().y() - 1;
    mark.moveTo(x, y);
    mark.lineTo(x + 4, y);
    mark.lineTo(x + 2, y + 2.5);
    mark.closeSubpath();
    p.fillPath(mark, ink);
  });

  // Home boxes: a rounded badge with its sign.
  const QSizeF box(32, 32);
  // One row per badge: key, fill and sign. An empty sign selects the handset drawing instead of
  // text, and grey variants repeat the sign of their coloured counterpart.
  const struct {
    const char* name;
    QColor color;
    const char* sign;
  } boxes[] = {
      {"callout-button", QColor(80, 150, 90), "$"},    {"callout-button-grey", grey, "$"},
      {"callin-button", QColor(70, 120, 190), "#"},    {"callin-button-grey", grey, "#"},
      {"alerts-button-red", QColor(205, 60, 50), "!"}, {"alerts-button-blue", QColor(70, 120, 190), "!"},
      {"alerts-button-grey", grey, "!"},               {"missed-button", QColor(215, 120, 40), ""},
      {"missed-button-grey", grey, ""},                {"ztl_active", QColor(60, 170, 80), "\u2713"},
      {"ztl_inactive", grey, "\u2013"},
  };
  for (const auto& b : boxes) {
    // Copied out of the row because the table is gone once this function returns, while the
    // painter is still to be used.
    const QColor color = b.color;
    const QString sign = QString::fromUtf8(b.sign);
    art.add(QString::fromLatin1(b.name), box, [color, sign](QPainter& p, const QRectF& r) {
      boxBadge(p, r, color);
      // Returns before the text is set up; the handset takes the middle 18 by 18 of a 32 by 32
      // badge.
      if (sign.isEmpty()) {
        handset(p, r.adjusted(7, 7, -7, -7), Qt::white, true);
        return;
      }
      QFont font = p.font();
      // The sign scales with the badge: a height of 32 gives 19.2, cut to 19 pixels.
      font.setPixelSize(int(r.height() * 0.6));
      font.setBold(true);
      p.setFont(font);
      p.setPen(Qt::white);
      p.drawText(r, Qt::AlignCenter, sign);
    });
  }
}

}  // namespace velto
