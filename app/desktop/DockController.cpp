#include "app/desktop/DockController.h"

#include <algorithm>

#include <QFont>
#include <QPainter>
#include <QPainterPath>

namespace velto {

namespace {
constexpr int kSide = 128;
}

DockController::DockController(QImage appIcon, QObject* parent) : QObject(parent), mAppIcon(std::move(appIcon)) {}

void DockController::beginMessageNotification(const QString& chat, const QString& name) {
  const bool listed = std::any_of(mChats.begin(), mChats.end(), [&](const Chat& c) { return c.key == chat; });
  if (!listed) {
    while (mChats.size() >= kListed) mChats.removeLast();
    mChats.prepend({chat, name});
    emit tooltipChanged(tooltip());
  }
  emit alertChanged(true);
  emit attentionRequested();
}

void DockController::endMessageNotification(const QString& chat) {
  const auto before = mChats.size();
  mChats.removeIf([&](const Chat& c) { return c.key == chat; });
  if (mChats.size() == before) return;
  emit tooltipChanged(tooltip());
  if (mChats.isEmpty()) emit alertChanged(false);
}

void DockController::resetMessageNotification() {
  const bool had = !mChats.isEmpty();
  mChats.clear();
  if (had) emit tooltipChanged(tooltip());
  emit alertChanged(false);
}

void DockController::setDockCount(int count) {
  count = std::max(count, 0);
  if (count == mDockCount) return;
  mDockCount = count;
  emit windowIconChanged(iconForCount(count));
}

QStringList DockController::names() const {
  QStringList out;
  for (const Chat& c : mChats) out << c.name;
  return out;
}

QImage DockController::iconForCount(int count) const {
  QImage image(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  if (!mAppIcon.isNull()) painter.drawImage(QRect(0, 0, kSide, kSide), mAppIcon);
  if (count < 1) return image;
  // A red badge in the upper right corner, the count in white on it.
  const QRectF badge(kSide - 56, 2, 54, 54);
  painter.setPen(QPen(Qt::white, 4));
  painter.setBrush(QColor(0xd0, 0x1e, 0x1e));
  painter.drawEllipse(badge);
  QFont font;
  font.setBold(true);
  font.setPixelSize(count > 99 ? 20 : 28);
  painter.setFont(font);
  painter.setPen(Qt::white);
  painter.drawText(badge, Qt::AlignCenter, count > 999 ? QStringLiteral("999+") : QString::number(count));
  return image;
}

QString DockController::tooltip() const {
  QString text = QStringLiteral("Velto5");
  for (const Chat& c : mChats) text += u'\n' + c.name;
  return text;
}

}  // namespace velto
