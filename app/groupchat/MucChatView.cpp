#include "app/groupchat/MucChatView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QScrollBar>
#include <QTextCursor>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/core/ContactDrop.h"

namespace velto {

MucChatView::MucChatView(const QString& roomId, MucParticipantsModel::NameFor nameFor, QWidget* parent)
    : QWidget(parent), mRoom(roomId) {
  mModel = new MucParticipantsModel(mRoom, std::move(nameFor), this);
  mSplitter = new QSplitter(Qt::Horizontal, this);
  mSplitter->setHandleWidth(1);
  mSplitter->setChildrenCollapsible(false);
  mTranscript = new QTextBrowser(mSplitter);
  mTranscript->setOpenLinks(false);
  mTranscript->setOpenExternalLinks(false);
  mTranscript->setAccessibleName(tr("Transcript"));
  mList = new QListView(mSplitter);
  mList->setModel(mModel);
  mList->setItemDelegate(new MucContactCell(mList));
  mList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  mList->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mList->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mList->setTextElideMode(Qt::ElideRight);
  mList->setMinimumWidth(kListMinWidth);
  mList->setMaximumWidth(kListMaxWidth);
  mList->setAccessibleName(tr("Participants"));
  mList->setContextMenuPolicy(Qt::CustomContextMenu);
  mList->setAcceptDrops(true);
  mList->viewport()->setAcceptDrops(true);
  mList->setDropIndicatorShown(false);
  mList->viewport()->installEventFilter(this);
  mSplitter->addWidget(mTranscript);
  mSplitter->addWidget(mList);
  mSplitter->setStretchFactor(0, 1);
  mSplitter->setStretchFactor(1, 0);
  mSplitter->setSizes({400, 120});
  mInput = new QLineEdit(this);
  mInput->setAccessibleName(tr("Message"));
  connect(mInput, &QLineEdit::returnPressed, this, [this] {
    const QString text = mInput->text();
    if (text.trimmed().isEmpty()) return;
    mInput->clear();
    emit sendRequested(text);
  });
  mInvite = new QToolButton(this);
  mInvite->setText(QStringLiteral("+"));
  mInvite->setToolTip(tr("Invite someone to this group chat"));
  mInvite->setAccessibleName(tr("Invite"));
  connect(mInvite, &QToolButton::clicked, this, &MucChatView::inviteRequested);
  auto* field = new QHBoxLayout;
  field->setContentsMargins(0, 0, 0, 0);
  field->addWidget(mInput, 1);
  field->addWidget(mInvite);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(mSplitter, 1);
  layout->addLayout(field);
  setAccessibleName(mRoom.roomId());
}

void MucChatView::appendMessage(const QString& when, const QString& name, const QString& text) {
  QTextCursor cursor(mTranscript->document());
  cursor.movePosition(QTextCursor::End);
  if (!mTranscript->document()->isEmpty()) cursor.insertBlock();
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  cursor.insertText(when + QLatin1Char(' '), QTextCharFormat());
  cursor.insertText(name + QStringLiteral(": "), bold);
  cursor.insertText(text, QTextCharFormat());
  mTranscript->verticalScrollBar()->setValue(mTranscript->verticalScrollBar()->maximum());
}

void MucChatView::appendNotice(const QString& text) {
  QTextCursor cursor(mTranscript->document());
  cursor.movePosition(QTextCursor::End);
  if (!mTranscript->document()->isEmpty()) cursor.insertBlock();
  QTextCharFormat italic;
  italic.setFontItalic(true);
  italic.setForeground(QColor(100, 100, 100));
  cursor.insertText(text, italic);
}

QString MucChatView::selectedParticipant() const {
  const QModelIndexList rows = mList->selectionModel()->selectedRows();
  if (rows.size() != 1) return {};
  return rows.first().data(MucParticipantsModel::UserIdRole).toString();
}

int MucChatView::selectedRows() const { return int(mList->selectionModel()->selectedRows().size()); }

void MucChatView::participantsChanged() {
  const QString keep = selectedParticipant();
  mModel->reload();
  if (keep.isEmpty()) return;
  for (int row = 0; row < mModel->rowCount(); ++row) {
    const QModelIndex i = mModel->index(row);
    if (i.data(MucParticipantsModel::UserIdRole).toString() == keep) mList->setCurrentIndex(i);
  }
}

bool MucChatView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mList->viewport()) {
    if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
      auto* drag = static_cast<QDropEvent*>(event);
      if (drag->mimeData()->hasFormat(QLatin1String(contactdrop::kContactMimeType))) {
        drag->acceptProposedAction();
        return true;
      }
    } else if (event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      const std::optional<QString> id = contactdrop::decodeContact(drop->mimeData()->data(QLatin1String(contactdrop::kContactMimeType)));
      if (id && !id->isEmpty()) {
        drop->acceptProposedAction();
        emit contactsDropped({*id});
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velto
