#pragma once

#include <QEventLoop>
#include <QScreen>
#include <QTest>
#include <QSignalSpy>
#include <QTimer>
#include <QVariant>

#include "app/chat/TranscriptView.h"
#include "app/core/chat/TranscriptRenderer.h"
#include "tests/app/chat/TranscriptQuery.h"
#include "tests/support/Screenshots.h"

namespace chattests {

inline QString stylesFolder() { return qEnvironmentVariable("VELTO_RESOURCES") + QStringLiteral("/Message Styles"); }

inline bool waitReady(velto::TranscriptView& view) {
  if (view.isReady()) return true;
  QSignalSpy spy(&view, &velto::TranscriptView::pageReady);
  return spy.wait(90000);
}

// The window's picture as the X server shows it (a WebEngine view draws
// through its own surface, which a widget grab may miss).
inline QString shot(QWidget* window, const QString& group, const QString& name) {
  const QString dir = screenshots::folder(group);
  if (!window || !QDir().mkpath(dir)) return {};
  const QString path = dir + "/" + name + ".png";
  // A picture for a person, not a check: give the compositor a moment.
  QTest::qWait(400);
  QScreen* screen = window->screen();
  if (!screen) return {};
  const QPixmap picture = screen->grabWindow(window->winId());
  return picture.save(path, "PNG") ? path : QString();
}

}  // namespace chattests
