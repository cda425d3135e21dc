/*
 * Builds the history window and keeps its three panes in step: the selected chats decide which
 * days are listed, and the selected days decide which one is rendered. Every rebuild runs
 * downstream, from rebuildChats to rebuildDays to showSelectedDay to showDay, so starting at one
 * level refreshes the levels below it. Rebuilds block the lists' own signals and carry the
 * selection over by folder name or file path, since row numbers do not survive a refill. The
 * store's writes enter through a restarting timer that picks the cheapest sufficient level.
 * mActive records which list Delete and the context menu refer to.
 */
#include "app/chat/HistoryWindowController.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QListWidget>
#include <QLocale>
#include <QLoggingCategory>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QMessageBox>
#include <QSplitter>
#include <QToolBar>
#include <QTextDocumentFragment>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include "app/chat/ChatHistoryContactCell.h"
#include "app/chat/HistoryWindowSplitView.h"
#include "app/chat/HistoryWindowVerticalSplitView.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/chat/ToolbarIntervalView.h"
#include "app/chat/TranscriptView.h"
#include "app/core/session/ContactDirectory.h"
#include "app/core/services/ContactNames.h"
#include "app/core/services/PeerText.h"
#include "app/core/chat/HistoryStore.h"
#include "app/core/rules/ProfileObject.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/core/chat/TranscriptRenderer.h"
#include "app/core/services/Settings.h"
#include "app/widgets/PlainText.h"

namespace velto {

namespace {

Q_LOGGING_CATEGORY(lcHistoryWindow, "velto.chat.history")

constexpr const char* kHistoryFrameKey = keys::kHistoryWindowFrame;
constexpr const char* kHistorySplitKey = keys::kHistoryWindowSplits;
// Set on column 0 of each day row. The path identifies a day when a selection is restored, shown,
// deleted or looked up in mDayList.
constexpr int kHistoryPathRole = Qt::UserRole + 1;
constexpr int kHistoryChatRow = Qt::UserRole + 2;  // index into the chat list; -1 for "All"
// Writes come in bursts (a chat, a paste): one refresh once they pause.
constexpr int kHistoryRefreshMs = 250;

// The chat list's pictures, painted: a cog for "All", two heads for a
// group chat, one head for a person without a picture.
QIcon historyListIcon(int kind) {
  // 32 device pixels at a ratio of 2 give a 16 by 16 drawing area, so all coordinates below are in
  // that smaller space with (8, 8) as the centre.
  QPixmap pixmap(32, 32);
  pixmap.setDevicePixelRatio(2.0);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ink(96, 110, 130);
  p.setPen(Qt::NoPen);
  p.setBrush(ink);
  if (kind == 0) {
    // Eight teeth, 45 degrees apart. Each spans radius 4 to 7.5 from the centre, so its inner end
    // lies under the disc of radius 5.2 drawn next and no gap shows.
    for (int i = 0; i < 8; ++i) {
      p.save();
      p.translate(8, 8);
      p.rotate(i * 45.0);
      p.drawRect(QRectF(-1.2, -7.5, 2.4, 3.5));
      p.restore();
    }
    p.drawEllipse(QPointF(8, 8), 5.2, 5.2);
    p.setBrush(Qt::white);
    p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
  } else {
    // Draws a head and shoulders centred on x. Qt counts chord angles in sixteenths of a degree,
    // so 180 * 16 is the upper half of the ellipse. At scale 1 the head covers y 3.2 to 8.8 and
    // the shoulders y 9 to 14.
    const auto head = [&p](qreal x, qreal scale) {
      p.drawEllipse(QPointF(x, 5.0 * scale + 1), 2.8 * scale, 2.8 * scale);
      p.drawChord(QRectF(x - 5.0 * scale, 9.0 * scale, 10.0 * scale, 10.0 * scale), 0, 180 * 16);
    };
    // The lighter figure is painted first so that the darker one overlaps it and appears in front.
    if (kind == 1) {
      p.setBrush(ink.lighter(130));
      head(10.5, 0.8);
      p.setBrush(ink);
      head(6.0, 0.85);
    } else {
      head(8.0, 1.0);
    }
  }
  return QIcon(pixmap);
}

}  // namespace

// mParts is declared before mIndex and therefore initialised first. The index must read the store
// and contacts from mParts, because the parts argument has been moved from by then.
HistoryWindowController::HistoryWindowController(Parts parts, QWidget* parent)
    : QMainWindow(parent),
      mParts(std::move(parts)),
      mIndex(mParts.store->accountFolder(), [this](const QString& id) { return mParts.contacts->displayName(id); }) {
  Q_ASSERT(mParts.settings && mParts.transcripts && mParts.store && mParts.contacts && mParts.opener);
  setObjectName(QStringLiteral("HistoryWindow"));
  setWindowTitle(tr("Chat History"));
  setAccessibleName(tr("Chat History"));
  mEmoticons = EmoticonList::load(mParts.transcripts->resourcesFolder() + QStringLiteral("/Emoticons/EmoticonList.json"));
  const QString styles = mParts.transcripts->resourcesFolder() + QStringLiteral("/Message Styles");
  std::optional<MessageStyle> style =
      MessageStyle::load(styles, mParts.settings->stringValue(keys::kChatMessageStyle, QStringLiteral("Bezier")),
                         mParts.settings->stringValue(keys::kChatMessageVariant));
  // A missing style is logged and replaced by a default one, so mRenderer always exists for the
  // page loads that dereference it.
  if (!style) {
    qCWarning(lcHistoryWindow) << "No message style in" << styles;
    style = MessageStyle();
  }
  // Style, variant and the emoticon switch are read once here. The renderer has to exist before
  // rebuildChats below, which ends by loading a page with it.
  mRenderer = std::make_unique<TranscriptRenderer>(std::move(*style), mEmoticons.table(),
                                                   mParts.settings->boolValue(keys::kShowEmoticons, true));

  mChats = new QListWidget;
  mChats->setObjectName(QStringLiteral("historyChats"));
  mChats->setAccessibleName(tr("Contacts"));
  mChats->setSelectionMode(QAbstractItemView::ExtendedSelection);
  mChats->setMinimumWidth(90);
  mChats->setIconSize(QSize(16, 16));
  mChats->setItemDelegate(new ChatHistoryContactCell(mChats));
  mChats->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mChats->setMaximumWidth(300);
  mChats->setStyleSheet(QStringLiteral("QListWidget { background: rgb(231, 237, 246); }"));
  mDays = new QTreeWidget;
  mDays->setObjectName(QStringLiteral("historyDays"));
  mDays->setAccessibleName(tr("Chats"));
  mDays->setColumnCount(2);
  mDays->setHeaderLabels({tr("Name"), tr("Date")});
  mDays->setRootIsDecorated(false);
  mDays->setSelectionMode(QAbstractItemView::ExtendedSelection);
  mDays->setSortingEnabled(true);
  // Oldest first by default, so with several days selected showSelectedDay picks the newest until
  // the user sorts differently.
  mDays->sortByColumn(1, Qt::AscendingOrder);
  mDays->header()->setStretchLastSection(true);
  mDays->setColumnWidth(0, 240);
  mDays->setMinimumHeight(112);
  mView = new TranscriptView(*mParts.transcripts);
  mView->setObjectName(QStringLiteral("historyDayView"));
  mView->setAccessibleName(tr("Chat"));
  mView->setMinimumHeight(112);
  // The lambda hands the link to the opener, so this window does no navigation of its own.
  connect(mView, &TranscriptView::linkActivated, this, [this](const QUrl& url) { mParts.opener->open(url); });

  mInner = new HistoryWindowSplitView;
  mInner->addWidget(mDays);
  mInner->addWidget(mView);
  mInner->setStretchFactor(1, 1);
  mOuter = new HistoryWindowVerticalSplitView;
  // The chat list with its grip below it, at the right.
  auto* left = new QWidget;
  left->setObjectName(QStringLiteral("historyChatsPane"));
  left->setMinimumWidth(HistoryWindowVerticalSplitView::kMinimumLeft);
  left->setMaximumWidth(HistoryWindowVerticalSplitView::kMaximumLeft);
  auto* leftColumn = new QVBoxLayout(left);
  leftColumn->setContentsMargins(0, 0, 0, 0);
  leftColumn->setSpacing(0);
  leftColumn->addWidget(mChats, 1);
  auto* gripBar = new QHBoxLayout;
  gripBar->setContentsMargins(0, 1, 0, 1);
  gripBar->addStretch();
  mGrip = new SplitViewResizeImage(mOuter, left);
  gripBar->addWidget(mGrip);
  leftColumn->addLayout(gripBar);
  mOuter->addWidget(left);
  mOuter->addWidget(mInner);
  // Widening the window widens the right pane only.
  mOuter->setStretchFactor(0, 0);
  mOuter->setStretchFactor(1, 1);
  // The two widths add up to the 640 of the initial window size set further down.
  mOuter->setSizes({160, 480});
  setCentralWidget(mOuter);

  // The order matters: the context menu reuses mDelete, which the toolbar creates, and
  // updateActions touches the actions of both.
  buildToolbar();
  buildContextMenu();
  mChats->installEventFilter(this);
  mDays->installEventFilter(this);

  // The day selection is cleared first. Otherwise rebuildDays would carry over the paths selected
  // under the previous chats whenever they are also in the new list.
  connect(mChats, &QListWidget::itemSelectionChanged, this, [this] {
    mDays->clearSelection();
    rebuildDays();
    updateActions();
  });
  connect(mDays, &QTreeWidget::itemSelectionChanged, this, [this] {
    showSelectedDay();
    updateActions();
  });
  // A single-shot timer that storeWritten restarts on each write, so it fires 250 ms after the
  // last one. Writes at 0, 100 and 200 ms cause one refresh at about 450 ms.
  mRefresh.setSingleShot(true);
  mRefresh.setInterval(kHistoryRefreshMs);
  connect(&mRefresh, &QTimer::timeout, this, &HistoryWindowController::refreshAfterWrites);
  connect(mParts.store, &HistoryStore::appended, this, &HistoryWindowController::storeWritten);

  // Fills all three panes directly; the lists' signals are blocked meanwhile, which is why
  // updateActions is called separately at the end.
  rebuildChats();
  resize(640, 480);
  // Saved geometry overrides the default size above. An empty value, as before the first save,
  // leaves the defaults in place.
  const QByteArray frame = mParts.settings->frame(kHistoryFrameKey);
  if (!frame.isEmpty()) restoreGeometry(frame);
  const QByteArray splits = mParts.settings->frame(kHistorySplitKey);
  if (!splits.isEmpty()) mOuter->restoreState(splits);
  updateActions();
}

// Defined here rather than in the header because the unique_ptr needs the complete
// TranscriptRenderer type to destroy it, and the header only declares that class.
HistoryWindowController::~HistoryWindowController() = default;

// Works in device pixels and sets the ratio last: at 2.0 the picture is scaled to 32 by 32 pixels
// and then draws as 16 by 16. A ratio of zero or less counts as 1.
QImage HistoryWindowController::contactPicture(const std::optional<QVariantMap>& profile, qreal devicePixelRatio) {
  const qreal ratio = devicePixelRatio > 0 ? devicePixelRatio : 1.0;
  const int pixels = qRound(16 * ratio);
  QImage picture;
  if (profile) picture = ProfileObject::decodeAvatar(profile->value(QStringLiteral("avatar_binvalue")).toByteArray());
  // Covers both a missing profile and avatar data that did not decode.
  if (picture.isNull()) {
    const bool female = profile && profile->value(QStringLiteral("gender")).toInt() == 2;
    picture = Avatars::drawDefaultAvatar(female, pixels);
  }
  // Ignoring the aspect ratio forces a square, so a picture that is not square is stretched rather
  // than cropped.
  picture = picture.scaled(pixels, pixels, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  picture.setDevicePixelRatio(ratio);
  return picture;
}

void HistoryWindowController::buildToolbar() {
  auto* toolbar = addToolBar(tr("History"));
  toolbar->setObjectName(QStringLiteral("HistoryWindowToolbar2"));
  toolbar->setMovable(false);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  mIntervalView = new ToolbarIntervalView(toolbar);
  mInterval = mIntervalView->popUpButton();
  // The position in this array is the interval index given to setInterval and intervalFilter.
  // Separators take up an index too: "Today" is 2, the second separator is 8 and the three day
  // choices are 9 to 11. Inserting or moving an entry changes those meanings.
  const char* titles[] = {"All Dates", nullptr,       "Today",        "Since Yesterday",
                          "Last 7 Days", "Last 14 Days", "Last 30 Days", "Last 60 Days",
                          nullptr,     "On Day",      "Before Day",   "After Day"};
  for (const char* title : titles) {
    if (title) mInterval->addItem(tr(title));
    else mInterval->insertSeparator(mInterval->count());
  }
  mDayEdit = mIntervalView->datePicker();
  mDayEdit->setDate(today());
  QAction* item = toolbar->addWidget(mIntervalView);
  item->setText(tr("Date"));
  mIntervalView->setToolbarItem(item);
  // The pop-up follows the toolbar's size.
  mIntervalView->setControlSize(ToolbarIntervalView::controlSizeForIcons(toolbar->iconSize()));
  connect(toolbar, &QToolBar::iconSizeChanged, mIntervalView, [view = mIntervalView](const QSize& size) {
    view->setControlSize(ToolbarIntervalView::controlSizeForIcons(size));
  });
  // Connected only after the box is filled and the date set. Adding the first item already changes
  // the current index, and an earlier connection would rebuild the days in the middle of
  // construction.
  const auto changed = [this] { setInterval(mInterval->currentIndex(), mDayEdit->date()); };
  connect(mInterval, &QComboBox::currentIndexChanged, this, changed);
  connect(mDayEdit, &QDateEdit::dateChanged, this, changed);

  // The expanding spacer pushes Print and Delete to the far end of the toolbar.
  auto* spacer = new QWidget(toolbar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(spacer);
  mPrint = toolbar->addAction(tr("Print"));
  mPrint->setObjectName(QStringLiteral("HistoryPrint"));
  mPrint->setToolTip(tr("Print the selected history"));
  mPrint->setShortcut(QKeySequence::Print);
  connect(mPrint, &QAction::triggered, this, [this] {
    // A cancelled dialog returns an empty path, and then nothing is printed.
    const QString path = QFileDialog::getSaveFileName(this, tr("Print"), QString(), tr("PDF files (*.pdf)"));
    if (!path.isEmpty()) printToPdf(path);
  });
  mDelete = toolbar->addAction(tr("Delete"));
  mDelete->setObjectName(QStringLiteral("HistoryDelete"));
  mDelete->setToolTip(tr("Delete the selected history"));
  mDelete->setShortcuts({QKeySequence::Delete, QKeySequence(Qt::Key_Backspace)});
  mDelete->setShortcutContext(Qt::WindowShortcut);
  // mActive is read when the action fires, so the same button, shortcut and menu entry serve
  // whichever list is active at that moment.
  connect(mDelete, &QAction::triggered, this, [this] { deleteSelected(mActive); });
}

// One menu serves both lists. Its handlers ask selectedUserId when triggered instead of storing an
// id, so they follow mActive and the selection of that moment.
void HistoryWindowController::buildContextMenu() {
  mContextMenu = new QMenu(this);
  mContextMenu->setObjectName(QStringLiteral("historyContextMenu"));
  mProfileAction = mContextMenu->addAction(tr("View Profile"), this, [this] {
    const QString id = selectedUserId();
    if (!id.isEmpty()) emit viewProfileRequested(id);
  });
  mChatAction = mContextMenu->addAction(tr("Send Instant Message"), this, [this] {
    const QString id = selectedUserId();
    if (!id.isEmpty()) emit chatRequested(id);
  });
  mAddSeparator = mContextMenu->addSeparator();
  mAddAction = mContextMenu->addAction(tr("Add to Contact List"), this, [this] {
    const QString id = selectedUserId();
    // Contact status is checked again here, since it may have changed after updateActions decided
    // to show the entry.
    if (!id.isEmpty() && !mParts.contacts->isContact(id)) emit addContactRequested(id);
  });
  mContextMenu->addSeparator();
  mContextMenu->addAction(mDelete);
  connect(mContextMenu, &QMenu::aboutToShow, this, &HistoryWindowController::updateActions);
  for (QAbstractItemView* list : {static_cast<QAbstractItemView*>(mChats), static_cast<QAbstractItemView*>(mDays)}) {
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(list, &QWidget::customContextMenuRequested, this, [this, list](const QPoint& pos) {
      const QModelIndex at = list->indexAt(pos);
      if (!at.isValid()) return;
      // A right click selects its row first.
      if (!list->selectionModel()->isSelected(at)) list->setCurrentIndex(at);
      list->setFocus();
      // Set directly as well as through the focus event, because a list that already has the focus
      // gets no FocusIn. updateActions and the menu handlers depend on it.
      mActive = list == mChats ? ListKind::Chats : ListKind::Days;
      updateActions();
      mContextMenu->popup(list->viewport()->mapToGlobal(pos));
    });
  }
}

QDate HistoryWindowController::today() const { return mParts.today ? mParts.today() : QDate::currentDate(); }

void HistoryWindowController::showWindow() {
  show();
  raise();
  activateWindow();
}

// Clearing and selecting go through the normal selection signal, so the days and the view follow
// without further calls.
void HistoryWindowController::showWindowForJabberId(const QString& userId) {
  mChats->clearSelection();
  for (int i = 0; i < mChatList.size(); ++i) {
    if (mChatList[i].userId.compare(userId, Qt::CaseInsensitive) == 0) {
      // Row 0 is the "All" row, so chat i sits in row i + 1. A match implies a non-empty chat
      // list, and then that row exists.
      mChats->item(i + 1)->setSelected(true);
      // Moves only the current item, for keyboard navigation and scrolling, and leaves the
      // selection just made untouched.
      mChats->setCurrentRow(i + 1, QItemSelectionModel::Current);
      break;
    }
  }
  showWindow();
}

// Reloads the chats from the index and restores the selection by folder. The folders must be
// collected before mChatList is replaced, because the rows' stored indexes point into the old
// list.
void HistoryWindowController::rebuildChats() {
  QSet<QString> selected;
  bool allSelected = false;
  for (QListWidgetItem* item : mChats->selectedItems()) {
    const int row = item->data(kHistoryChatRow).toInt();
    if (row < 0) allSelected = true;
    else if (row < mChatList.size()) selected.insert(mChatList[row].folder);
  }
  // Without the blocker, clearing and reselecting would each trigger the selection handler, which
  // drops the day selection. The call to rebuildDays at the end does the needed part once.
  const QSignalBlocker block(mChats);
  mChats->clear();
  mChatList = mIndex.chats();
  // No history: not even the "All" row.
  if (!mChatList.isEmpty()) {
    auto* all = new QListWidgetItem(tr("All (%1) Contacts").arg(mChatList.size()), mChats);
    all->setData(kHistoryChatRow, -1);
    all->setData(ChatHistoryContactCell::kKindRole, int(ChatHistoryContactCell::Kind::All));
    all->setIcon(historyListIcon(0));
    all->setSelected(allSelected);
    for (int i = 0; i < mChatList.size(); ++i) {
      const ChatHistoryIndex::Chat& chat = mChatList[i];
      // Item texts are plain text, one line by the peer-text rule.
      auto* item = new QListWidgetItem(
          PeerText::oneLine(chat.roomId.isEmpty() ? chat.sortKey : chat.roomId.section(u'@', 0, 0)), mChats);
      item->setData(kHistoryChatRow, i);
      item->setData(ChatHistoryContactCell::kKindRole,
                    int(chat.roomId.isEmpty() ? ChatHistoryContactCell::Kind::Person : ChatHistoryContactCell::Kind::GroupChat));
      QImage picture;
      if (chat.roomId.isEmpty()) {
        // Only ids with an "@" are looked up. Others have no profile and get the default picture
        // and their sort key as name.
        const std::optional<QVariantMap> profile =
            chat.userId.contains(u'@') ? mParts.contacts->displayProfile(chat.userId) : std::optional<QVariantMap>();
        picture = contactPicture(profile);
        // The full name replaces the sort key as text only. The row keeps its place in mChatList
        // order, which the stored index and showWindowForJabberId rely on.
        if (const QString full = ContactNames::fullNameForProfile(profile).value_or(QString()); !full.isEmpty())
          item->setText(PeerText::oneLine(full));
      }
      item->setIcon(!picture.isNull() ? QIcon(QPixmap::fromImage(picture)) : historyListIcon(chat.roomId.isEmpty() ? 2 : 1));
      item->setToolTip(widgets::plainToolTip(PeerText::oneLine(chat.roomId.isEmpty() ? chat.userId : chat.roomId)));
      item->setSelected(selected.contains(chat.folder));
    }
  }
  rebuildDays();
}

// Walks the rows instead of using selectedItems, so the result is in list order. If "All" is
// selected, its -1 returns the whole list whatever else is selected. An empty selection gives an
// empty list.
QList<ChatHistoryIndex::Chat> HistoryWindowController::selectedChats() const {
  QList<ChatHistoryIndex::Chat> out;
  for (int r = 0; r < mChats->count(); ++r) {
    QListWidgetItem* item = mChats->item(r);
    if (!item->isSelected()) continue;
    const int row = item->data(kHistoryChatRow).toInt();
    if (row < 0) return mChatList;
    if (row < mChatList.size()) out << mChatList[row];
  }
  return out;
}

QString HistoryWindowController::dayName(const ChatHistoryObject& day) const {
  if (!day.roomId.isEmpty()) return PeerText::oneLine(day.roomId.section(u'@', 0, 0));
  const QString name = mParts.contacts->displayName(day.userId);
  return PeerText::oneLine(name.isEmpty() ? day.userId : name);
}

// Refills the day list for the selected chats and the current interval. Days still present stay
// selected; those filtered out or deleted drop out of the selection.
void HistoryWindowController::rebuildDays() {
  QSet<QString> selected;
  for (QTreeWidgetItem* item : mDays->selectedItems()) selected.insert(item->data(0, kHistoryPathRole).toString());
  {
    const QSignalBlocker block(mDays);
    mDays->clear();
    mDayList = mIndex.days(selectedChats(), mFilter);
    // With sorting on, rows would be moved while they are being filled. Switching it back on sorts
    // once by the column and direction the header currently has.
    mDays->setSortingEnabled(false);
    for (const ChatHistoryObject& day : mDayList) {
      auto* item = new QTreeWidgetItem(mDays);
      item->setText(0, dayName(day));
      item->setData(1, Qt::DisplayRole, day.date);
      item->setData(0, kHistoryPathRole, day.path);
      item->setSelected(selected.contains(day.path));
    }
    mDays->setSortingEnabled(true);
  }
  // Called outside the blocked scope and in every case, so a rebuild also reads the shown day's
  // file again.
  showSelectedDay();
}

void HistoryWindowController::showSelectedDay() {
  const QList<QTreeWidgetItem*> selected = mDays->selectedItems();
  if (selected.isEmpty()) {
    // An empty page is loaded only if a day was showing or the view is not ready yet, so repeated
    // empty selections do not reload a blank page.
    if (!mShownPath.isEmpty() || !mView->isReady()) {
      mShownPath.clear();
      mSkipped = 0;
      mView->loadPage(*mRenderer);
    }
    return;
  }
  // The last selected day in the list's order.
  QTreeWidgetItem* last = selected.first();
  for (QTreeWidgetItem* item : selected) {
    if (mDays->indexOfTopLevelItem(item) > mDays->indexOfTopLevelItem(last)) last = item;
  }
  showDay(last->data(0, kHistoryPathRole).toString());
}

// Starts from a fresh page each time and replays the whole file, so calling it again for the same
// path is how new lines reach the view. dayShown is emitted on failure too.
void HistoryWindowController::showDay(const QString& path) {
  mShownPath = path;
  mSkipped = 0;
  mView->loadPage(*mRenderer);
  QStringList lines;
  QString error;
  // The date comes from the file name and is needed to parse the lines. If the name yields none,
  // readDay is not called, error stays empty and the general message is shown.
  const std::optional<QDate> day = ChatHistoryIndex::dayOfFileName(QFileInfo(path).fileName());
  if (!day || !ChatHistoryIndex::readDay(path, &lines, &error)) {
    mView->appendFragment(mRenderer->adminFragment(error.isEmpty() ? tr("The chat could not be read.") : error, {}),
                          false);
    emit dayShown(path);
    return;
  }
  TranscriptGrouping grouping;
  for (const QString& line : lines) {
    const std::optional<HistoryStore::Entry> entry = HistoryStore::parseLine(line, *day);
    TranscriptRenderer::Message m;
    if (!entry) {
      // Not a line the store wrote: its words as plain text, nothing of its markup.
      ++mSkipped;
      m.text = QTextDocumentFragment::fromHtml(line).toPlainText().trimmed();
      if (m.text.isEmpty()) continue;
      m.consecutive = false;
      // The grouping is told about this line as well, before the next entry asks it whether it
      // continues a run.
      grouping.admin();
      mView->appendFragment(mRenderer->messageFragment(m), false);
      continue;
    }
    m.text = entry->text;
    m.name = entry->name;
    m.own = !entry->received;
    m.time = TabbedChatWindowController::timeText(entry->when);
    m.consecutive = grouping.take(m.own, false, entry->name);
    mView->appendFragment(mRenderer->messageFragment(m), m.consecutive);
  }
  if (mSkipped > 0) qCInfo(lcHistoryWindow) << "Showed" << mSkipped << "unreadable lines of a day file as text";
  emit dayShown(path);
}

// Serves both the toolbar's signals and direct callers. Controls that differ from the arguments
// are updated with their signals blocked, or each change would call back into this method and
// rebuild the days again.
void HistoryWindowController::setInterval(int index, const QDate& chosen) {
  if (mInterval->currentIndex() != index) {
    const QSignalBlocker block(mInterval);
    mInterval->setCurrentIndex(index);
  }
  // An invalid date, which is the default argument, keeps the day already in the editor.
  const QDate day = chosen.isValid() ? chosen : mDayEdit->date();
  if (mDayEdit->date() != day) {
    const QSignalBlocker block(mDayEdit);
    mDayEdit->setDate(day);
  }
  // Only indexes 9 to 11 use a chosen day, so the editor is hidden for the rest.
  mDayEdit->setVisible(index > 8);
  // Today's date is evaluated here, when the interval is set, and not again by later rebuilds.
  mFilter = ChatHistoryIndex::intervalFilter(index, today(), day);
  rebuildDays();
}

// Gives an id only for exactly one selected row in the active list. The "All" row, a multiple
// selection and ids without "@" all give an empty string, which callers treat as nothing to act
// on.
QString HistoryWindowController::selectedUserId() const {
  QString id;
  if (mActive == ListKind::Chats) {
    const QList<QListWidgetItem*> selected = mChats->selectedItems();
    if (selected.size() == 1) {
      const int row = selected.first()->data(kHistoryChatRow).toInt();
      if (row >= 0 && row < mChatList.size()) id = mChatList[row].userId;
    }
  } else {
    const QList<QTreeWidgetItem*> selected = mDays->selectedItems();
    if (selected.size() == 1) {
      const QString path = selected.first()->data(0, kHistoryPathRole).toString();
      for (const ChatHistoryObject& day : mDayList) {
        if (day.path == path) id = day.userId;
      }
    }
  }
  return id.contains(u'@') ? id : QString();
}

// Must run after each change of selection or of mActive. Delete follows the active list, while
// Print looks only at the days, since the view shows one day at a time.
void HistoryWindowController::updateActions() {
  const bool anySelected =
      mActive == ListKind::Chats ? !mChats->selectedItems().isEmpty() : !mDays->selectedItems().isEmpty();
  mDelete->setEnabled(anySelected);
  mPrint->setEnabled(mDays->selectedItems().size() == 1);
  const QString id = selectedUserId();
  mProfileAction->setEnabled(!id.isEmpty());
  mChatAction->setEnabled(!id.isEmpty());
  const bool addable = !id.isEmpty() && !mParts.contacts->isContact(id);
  // The entry and its separator are hidden together so that no stray line is left in the menu.
  mAddAction->setVisible(addable);
  mAddSeparator->setVisible(addable);
}

void HistoryWindowController::deleteSelected(ListKind list) {
  mActive = list;
  int count = 0;
  if (list == ListKind::Chats) {
    // The "All" row deletes nothing.
    bool all = false;
    for (QListWidgetItem* item : mChats->selectedItems()) all = all || item->data(kHistoryChatRow).toInt() < 0;
    // Counts days, not chats, and without the interval filter, because removing a chat is not
    // limited to the days listed. One chat with a single day is deleted at once; one with 12 days
    // asks about 12.
    if (!all) count = mIndex.dayCount(selectedChats());
  } else {
    count = static_cast<int>(mDays->selectedItems().size());
  }
  if (count == 0) return;
  if (count < 2) {
    removeSelection(list);
    return;
  }
  // Closes an earlier sheet so that only one is open. mSheet is a QPointer and becomes null when
  // the closed box deletes itself.
  if (mSheet) mSheet->close();
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Delete Chats?"), QString(), QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("historyDeleteSheet"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  widgets::setPlainText(box, tr("Are you sure you want to delete %1 chats?").arg(count));
  QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::AcceptRole);
  box->addButton(tr("Cancel"), QMessageBox::RejectRole);
  box->setDefaultButton(remove);
  box->setWindowModality(Qt::WindowModal);
  // open returns at once, so the deletion happens here. The selection is read again at that point;
  // a refresh in the meantime keeps it by folder and path.
  connect(box, &QMessageBox::finished, this, [this, box, remove, list] {
    if (box->clickedButton() == static_cast<QAbstractButton*>(remove)) removeSelection(list);
  });
  mSheet = box;
  box->open();
}

// Acts on the selection as it is now, which is why "All" is excluded here again and not only in
// deleteSelected. Everything is then rebuilt from the index, so the lists show what it reports
// after the removal.
void HistoryWindowController::removeSelection(ListKind list) {
  if (list == ListKind::Chats) {
    bool all = false;
    for (QListWidgetItem* item : mChats->selectedItems()) all = all || item->data(kHistoryChatRow).toInt() < 0;
    if (!all) mIndex.removeChats(selectedChats());
  } else {
    QStringList paths;
    for (QTreeWidgetItem* item : mDays->selectedItems()) paths << item->data(0, kHistoryPathRole).toString();
    mIndex.removeDays(paths);
  }
  rebuildChats();
  updateActions();
}

void HistoryWindowController::storeWritten(const QString& chatFolder, const QString& dayFile, bool newFile) {
  Q_UNUSED(dayFile);
  // Only the last part of the folder path is kept, to match the folder names in mChatList. The set
  // merges repeated writes to one chat.
  mPendingFolders.insert(QFileInfo(chatFolder).fileName());
  mPendingNewFile = mPendingNewFile || newFile;
  mRefresh.start();
}

// Does the least work that covers the collected writes: a folder not in the list rebuilds the
// chats and all below, a new file in a known chat rebuilds the days, and otherwise only the shown
// day is read again, whichever known chat was written to.
void HistoryWindowController::refreshAfterWrites() {
  bool known = true;
  for (const QString& folder : std::as_const(mPendingFolders)) {
    known = known && std::any_of(mChatList.begin(), mChatList.end(),
                                 [&](const ChatHistoryIndex::Chat& c) { return c.folder == folder; });
  }
  // The pending state is copied and cleared before the rebuild, so the next burst starts from
  // nothing.
  const bool newFile = mPendingNewFile;
  mPendingFolders.clear();
  mPendingNewFile = false;
  if (!known) rebuildChats();
  else if (newFile) rebuildDays();
  else if (!mShownPath.isEmpty()) showDay(mShownPath);
  emit refreshed();
}

// Returns true once printing has started, not when the file is written; the outcome arrives
// through pdfPrinted. It prints the page in the view, so without a shown day it returns false.
bool HistoryWindowController::printToPdf(const QString& path) {
  if (mShownPath.isEmpty() || path.isEmpty()) return false;
  QWebEnginePage* page = mView->page();
  // The connection removes itself after one result, so later prints do not report through this one
  // again.
  connect(page, &QWebEnginePage::pdfPrintingFinished, this,
          [this](const QString& file, bool ok) {
            if (!ok) {
              auto* box = new QMessageBox(QMessageBox::Warning, tr("Print"),
                                          tr("The history could not be written to %1.").arg(file), QMessageBox::Ok,
                                          this);
              box->setObjectName(QStringLiteral("HistoryPrintFailed"));
              box->setAttribute(Qt::WA_DeleteOnClose);
              box->setWindowModality(Qt::WindowModal);
              box->open();
            }
            emit pdfPrinted(file, ok);
          },
          Qt::SingleShotConnection);
  page->printToPdf(path, QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(24, 24, 24, 24),
                                     QPageLayout::Point));
  return true;
}

// Watches both lists only to note which had the focus last. Focus moving to the transcript or
// toolbar leaves mActive alone, so Delete still knows its list. The event is always passed on.
bool HistoryWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::FocusIn) {
    if (watched == mChats) mActive = ListKind::Chats;
    else if (watched == mDays) mActive = ListKind::Days;
    updateActions();
  }
  return QMainWindow::eventFilter(watched, event);
}

void HistoryWindowController::saveFrame() {
  mParts.settings->setFrame(kHistoryFrameKey, saveGeometry());
  // Only the split between the chats and the right-hand pane is stored, matching the single
  // restoreState in the constructor.
  mParts.settings->setFrame(kHistorySplitKey, mOuter->saveState());
}

void HistoryWindowController::closeEvent(QCloseEvent* event) {
  saveFrame();
  QMainWindow::closeEvent(event);
}

}  // namespace velto
