/*
 * Builds a group chat room's tab and keeps what it shows in step with the room. User actions leave
 * as signals: submitted text, the invite button and contacts dropped on the participants list. In
 * the other direction, the owner pushes in a new subject, calls participantsChanged() after the
 * room's people change, and appends lines to the transcript itself. The day line, grouping and
 * shown entries held here belong to that transcript, so whoever reloads its page has to reset them
 * too.
 */
#include "app/groupchat/MucChatView.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QVBoxLayout>

#include "app/chat/ChatInputField.h"
#include "app/chat/EmoticonButton.h"
#include "app/chat/EmoticonList.h"
#include "app/chat/TranscriptView.h"
#include "app/core/rules/ContactDrop.h"
#include "app/core/services/PeerText.h"
#include "app/widgets/PlainText.h"
#include "app/widgets/WindowFurniture.h"

namespace velto {

MucChatView::MucChatView(std::shared_ptr<GroupChatRoom> room, MucParticipantsModel::NameFor nameFor,
                         TranscriptProfile& profile, const EmoticonList& emoticons, QWidget* parent)
    : QWidget(parent), mRoom(std::move(room)), mEmoticons(emoticons) {
  // The room must not be null: the assertion checks this in debug builds only, and the model is
  // built from the dereferenced pointer right after it.
  Q_ASSERT(mRoom);
  setObjectName(QStringLiteral("mucChatView"));
  mModel = new MucParticipantsModel(*mRoom, std::move(nameFor), this);
  // The subject is the room's text: shown as text, never as markup.
  mSubject = new QLabel(this);
  mSubject->setObjectName(QStringLiteral("mucSubjectLine"));
  mSubject->setTextFormat(Qt::PlainText);
  mSubject->setAccessibleName(tr("Subject"));
  mSubject->setContentsMargins(8, 3, 8, 3);
  // An ignored width keeps a long subject from widening the window. The layout decides the width
  // and elideSubject() fits the text to it.
  mSubject->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  mSubject->hide();
  mSplitter = new QSplitter(Qt::Horizontal, this);
  mSplitter->setHandleWidth(1);
  mSplitter->setChildrenCollapsible(false);
  mTranscript = new TranscriptView(profile, mSplitter);
  mTranscript->setObjectName(QStringLiteral("mucTranscript"));
  mTranscript->setAccessibleName(tr("Transcript"));
  mTranscript->setMinimumSize(160, 120);
  mList = new QListView(mSplitter);
  mList->setModel(mModel);
  // The list does not own its delegate, so the cell is given the list as its parent.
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
  // A contact is dropped on the room as a whole. The position among the rows means nothing, so no
  // insertion mark is drawn.
  mList->setDropIndicatorShown(false);
  // A scroll area receives its drag and drop events on the viewport, which is why the filter sits
  // there and not on the list.
  mList->viewport()->installEventFilter(this);
  mSplitter->addWidget(mTranscript);
  mSplitter->addWidget(mList);
  // Extra width goes to the transcript; the list keeps its own width within its limits unless the
  // user drags the handle.
  mSplitter->setStretchFactor(0, 1);
  mSplitter->setStretchFactor(1, 0);
  mSplitter->setSizes({400, 120});
  mInput = new ChatInputField(this);
  // The controller empties the field once the text is taken: a send it
  // refuses (logged out) keeps what was typed.
  connect(mInput, &ChatInputField::submitted, this, &MucChatView::sendRequested);
  mEmoticonButton = emoticonbutton::make(this);
  connect(mEmoticonButton, &QToolButton::clicked, this, [this] { openEmoticonPicker(); });
  mInvite = new QToolButton(this);
  mInvite->setText(QStringLiteral("+"));
  mInvite->setToolTip(tr("Invite someone to this group chat"));
  mInvite->setAccessibleName(tr("Invite"));
  mInvite->setAutoRaise(true);
  connect(mInvite, &QToolButton::clicked, this, &MucChatView::inviteRequested);
  // The field and the buttons sit on the window's footer strip.
  auto* footer = new UnifiedWindowFooterView(this);
  footer->setObjectName(QStringLiteral("mucFooter"));
  auto* row = new QHBoxLayout(footer);
  row->setContentsMargins(10, 4, 6, 8);
  row->setSpacing(4);
  for (QWidget* w : {static_cast<QWidget*>(mInput), static_cast<QWidget*>(mEmoticonButton), static_cast<QWidget*>(mInvite)})
    w->setParent(footer);
  row->addWidget(mInput, 1);
  row->addWidget(mEmoticonButton, 0, Qt::AlignBottom);
  row->addWidget(mInvite, 0, Qt::AlignBottom);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  layout->addWidget(mSubject);
  layout->addWidget(mSplitter, 1);
  layout->addWidget(footer);
  setAccessibleName(mRoom->roomId());
}

// Keeps the subject as it came, because each elision starts again from the full text. The tool tip
// carries the part the line cuts off.
void MucChatView::setSubject(const QString& subject) {
  mSubjectText = subject;
  mSubject->setToolTip(widgets::plainToolTip(PeerText::body(subject)));
  mSubject->setVisible(!subject.isEmpty());
  elideSubject();
}

void MucChatView::elideSubject() {
  // One line by the peer-text rule (every kind of line break a space, no
  // direction controls or invisible characters); the rest is elided.
  const QString line = PeerText::oneLine(mSubjectText);
  // The margins can be wider than a label that has no real size yet, so a negative width is raised
  // to 0.
  const int room = std::max(0, mSubject->contentsRect().width());
  mSubject->setText(mSubject->fontMetrics().elidedText(line, Qt::ElideRight, room));
}

// The elided text fits one width only, so it is made anew at each resize.
void MucChatView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  elideSubject();
}

EmoticonWindowController* MucChatView::openEmoticonPicker() {
  return emoticonbutton::openPicker(mEmoticons, mEmoticonButton, mInput);
}

void MucChatView::insertEmoticon(const QString& code) { emoticonbutton::insertAtCursor(mInput, code); }

// Tests and records in one call, so it must be asked once per line. With lines on 4 May, 4 May and
// 5 May it answers true, false, true; after resetDayLine() the next day is true again.
bool MucChatView::takeDayLine(const QDate& day) {
  if (mLastDay && *mLastDay == day) return false;
  mLastDay = day;
  return true;
}

void MucChatView::recordShown(ChatObject::ShownEntry entry) {
  mShown.push_back(std::move(entry));
  while (mShown.size() > ChatObject::kMaxShownEntries) mShown.pop_front();
}

// Several selected rows give the same empty answer as none, so actions on one person do not pick
// one at random.
QString MucChatView::selectedParticipant() const {
  const QModelIndexList rows = mList->selectionModel()->selectedRows();
  if (rows.size() != 1) return {};
  return rows.first().data(MucParticipantsModel::UserIdRole).toString();
}

int MucChatView::selectedRows() const { return int(mList->selectionModel()->selectedRows().size()); }

// The id is read before the reload, since row numbers may differ afterwards. The person is then
// looked up by id and selected again; someone who has gone is simply not found. A selection of
// several rows is not restored here.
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
      // Enter and move events both derive from QDropEvent, so one cast serves the two. A drag
      // without the contact format falls through to the default handling.
      auto* drag = static_cast<QDropEvent*>(event);
      if (drag->mimeData()->hasFormat(QLatin1String(contactdrop::kContactMimeType))) {
        drag->acceptProposedAction();
        return true;
      }
    } else if (event->type() == QEvent::Drop) {
      auto* drop = static_cast<QDropEvent*>(event);
      const std::optional<QString> id = contactdrop::decodeContact(drop->mimeData()->data(QLatin1String(contactdrop::kContactMimeType)));
      // A drop that does not decode to an id emits nothing, but it is still consumed so that the
      // list never handles it itself.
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
