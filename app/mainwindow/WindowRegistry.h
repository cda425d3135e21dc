#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <utility>

namespace velto {

// The open windows of one kind, one per id (ids compared without case): a
// second request for an id brings its window to the front, a new window is
// moved off the others (cascaded). Each window is deleted when closed
// (WA_DeleteOnClose) and leaves the list; the registry deletes those still
// open when it goes (at the session's end, with the main window that owns
// it). Main thread.
class WindowRegistry : public QObject {
  Q_OBJECT

 public:
  explicit WindowRegistry(QObject* parent = nullptr);
  ~WindowRegistry() override;

  QWidget* find(const QString& id) const;
  template <class W>
  W* findAs(const QString& id) const {
    return qobject_cast<W*>(find(id));
  }
  // Takes `window`: cascaded, deleted on close or with the registry.
  void add(const QString& id, QWidget* window);
  // Shows and raises the window of `id`; false when there is none.
  bool bringToFront(const QString& id) const;
  QList<QWidget*> windows() const;
  void closeAll();

 private:
  QList<std::pair<QString, QPointer<QWidget>>> mWindows;
};

}  // namespace velto
