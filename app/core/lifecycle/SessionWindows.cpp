#include "app/core/lifecycle/SessionWindows.h"

#include <utility>

namespace velto {

void SessionWindows::registerWindow(QObject* window) {
  if (!window) return;
  for (const QPointer<QObject>& known : mWindows) {
    if (known == window) return;
  }
  mWindows.append(window);
}

int SessionWindows::count() const {
  int alive = 0;
  for (const QPointer<QObject>& window : mWindows) alive += window ? 1 : 0;
  return alive;
}

void SessionWindows::deleteAll() {
  // A window's destructor may delete another one: take the list first.
  const QList<QPointer<QObject>> windows = std::exchange(mWindows, {});
  for (const QPointer<QObject>& window : windows) delete window.data();
}

}  // namespace velto
