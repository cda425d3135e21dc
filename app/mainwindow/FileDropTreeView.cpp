#include "app/mainwindow/FileDropTreeView.h"

#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QMimeData>

#include "app/core/rules/ContactDrop.h"

namespace velto {

namespace {

// True when `event` is a drop of files from outside, now asking for a copy.
bool asCopy(QDropEvent* event) {
  const QMimeData* data = event->mimeData();
  if (!data || !data->hasUrls() || data->hasFormat(QString::fromLatin1(contactdrop::kContactMimeType))) return false;
  if (!(event->possibleActions() & Qt::CopyAction)) return false;
  event->setDropAction(Qt::CopyAction);
  return true;
}

}  // namespace

void FileDropTreeView::dragEnterEvent(QDragEnterEvent* event) {
  const bool copy = asCopy(event);
  QTreeView::dragEnterEvent(event);
  // The view accepts with the proposed action; a file stays a copy.
  if (copy && event->isAccepted()) event->setDropAction(Qt::CopyAction);
}

void FileDropTreeView::dragMoveEvent(QDragMoveEvent* event) {
  const bool copy = asCopy(event);
  QTreeView::dragMoveEvent(event);
  if (copy && event->isAccepted()) event->setDropAction(Qt::CopyAction);
}

void FileDropTreeView::dropEvent(QDropEvent* event) {
  const bool copy = asCopy(event);
  QTreeView::dropEvent(event);
  if (copy && event->isAccepted()) event->setDropAction(Qt::CopyAction);
}

}  // namespace velto
