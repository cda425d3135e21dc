/*
 * Keeps open windows by id through guarded pointers, so a deleted one is skipped at once and its
 * entry dropped on its destroyed signal. add() does not look for an id already held, so callers
 * try bringToFront() or find() first. Lookups go in the order of adding and give the first match.
 */
#include "app/mainwindow/WindowRegistry.h"

#include "app/widgets/WindowCascade.h"

namespace velto {

WindowRegistry::WindowRegistry(QObject* parent) : QObject(parent) {}

WindowRegistry::~WindowRegistry() { closeAll(); }

QWidget* WindowRegistry::find(const QString& id) const {
  for (const auto& [key, window] : mWindows) {
    if (window && key.compare(id, Qt::CaseInsensitive) == 0) return window;
  }
  return nullptr;
}

void WindowRegistry::add(const QString& id, QWidget* window) {
  if (!window) return;
  window->setAttribute(Qt::WA_DeleteOnClose);
  // Collected before the append, so the window is not cascaded off itself.
  QList<const QWidget*> others;
  for (QWidget* w : windows()) others.append(w);
  cascadeWindow(*window, others);
  mWindows.append({id, window});
  connect(window, &QObject::destroyed, this, [this] {
    mWindows.removeIf([](const std::pair<QString, QPointer<QWidget>>& e) { return e.second.isNull(); });
  });
}

bool WindowRegistry::bringToFront(const QString& id) const {
  QWidget* w = find(id);
  if (!w) return false;
  w->show();
  w->raise();
  w->activateWindow();
  return true;
}

QList<QWidget*> WindowRegistry::windows() const {
  QList<QWidget*> out;
  for (const auto& e : mWindows) {
    if (e.second) out.append(e.second);
  }
  return out;
}

void WindowRegistry::closeAll() {
  const QList<QWidget*> open = windows();
  // Emptied first, so the destroyed handlers find nothing to remove while the windows go.
  mWindows.clear();
  for (QWidget* w : open) delete w;
}

}  // namespace velto
