/*
 * Measures idle time as the age of the last input event that a filter on the application object
 * saw. Each listed event restarts one timer and is passed on unconsumed. Counting starts at
 * construction, so a new clock reads near zero before any input.
 */
#include "app/video/InputIdleClock.h"

#include <QCoreApplication>
#include <QEvent>

ApplicationIdleClock::ApplicationIdleClock(QObject* parent) : QObject(parent) {
  mSinceInput.start();
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

ApplicationIdleClock::~ApplicationIdleClock() {
  // At shutdown the application object may be gone already, and instance() then gives null.
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

double ApplicationIdleClock::secondsSinceLastInput() const { return double(mSinceInput.elapsed()) / 1000.0; }

bool ApplicationIdleClock::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TabletMove:
      mSinceInput.restart();
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}
