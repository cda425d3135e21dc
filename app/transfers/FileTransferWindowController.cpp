/*
 * Builds the window that lists file transfers and carries out the user's actions on the selected
 * row. Transfer signals, a one-second timer and the window's own calls lead to update(), which
 * refreshes the model, the count and the buttons and decides whether the timer goes on. The row
 * actions start from selected(), then call FileTransfers or one of the hooks, which the
 * constructor fills with desktop defaults where the caller left them empty. A failed hook is
 * reported in the status label until the next update() writes the count again.
 */
#include "app/transfers/FileTransferWindowController.h"

#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/services/CLogger.h"
#include "app/core/services/SettingKeys.h"
#include "app/transfers/FileTransferTableModel.h"
#include "app/transfers/FileTransferTexts.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

// One key for both the restore in the constructor and the save on closing, so the two can't drift
// apart.
constexpr const char* kTransfersFrameKey = keys::kFileTransfersWindowFrame;

// The progress column: a bar (busy while indeterminate), nothing once ended.
class TransferProgressDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // The empty index makes the base class paint the cell's background and selection without the
    // column's text, which would otherwise show under the bar.
    QStyledItemDelegate::paint(painter, option, QModelIndex());
    if (index.data(Qt::DisplayRole).toString().isEmpty()) return;
    QStyleOptionProgressBar bar;
    bar.rect = option.rect.adjusted(4, 4, -4, -4);
    const int percent = index.data(FileTransferTableModel::PercentRole).toInt();
    bar.minimum = 0;
    // A negative percent means indeterminate: minimum and maximum both 0 is Qt's sign for a busy
    // bar. A percent of 45 gives the range 0 to 100 with progress 45.
    bar.maximum = percent < 0 ? 0 : 100;
    bar.progress = percent < 0 ? 0 : percent;
    bar.textVisible = false;
    bar.state = option.state | QStyle::State_Horizontal;
    const QWidget* w = option.widget;
    (w ? w->style() : QApplication::style())->drawControl(QStyle::CE_ProgressBar, &bar, painter, w);
  }
};

}  // namespace

FileTransferWindowController::FileTransferWindowController(FileTransfers& transfers,
                                                           Settings* settings, Hooks hooks,
                                                           QWidget* parent)
    : QWidget(parent, Qt::Window), mTransfers(&transfers), mSettings(settings), mHooks(std::move(hooks)) {
  // Empty hooks get their defaults here, so the actions below call them without a null check.
  if (!mHooks.reveal) mHooks.reveal = &FileTransferWindowController::revealWithFileManager;
  if (!mHooks.open) mHooks.open = [](const QString& path) { return QDesktopServices::openUrl(QUrl::fromLocalFile(path)); };
  if (!mHooks.confirmOpen)
    mHooks.confirmOpen = [](QWidget* parent, const QString& name) {
      QMessageBox box(QMessageBox::Warning, tr("Open File"),
                      tr("\u201C%1\u201D is a program or a launcher. Opening it may run it. Open it anyway?").arg(name),
                      QMessageBox::Open | QMessageBox::Cancel, parent);
      // The name comes from the transfer, so markup in it must show as typed and not be rendered.
      box.setTextFormat(Qt::PlainText);
      // Enter on the dialog must not launch a program, so Cancel is the default button.
      box.setDefaultButton(QMessageBox::Cancel);
      return box.exec() == QMessageBox::Open;
    };
  setWindowTitle(tr("File Transfers"));
  setObjectName(QStringLiteral("FileTransfersWindow"));
  setAccessibleName(tr("File Transfers"));

  mModel = new FileTransferTableModel(transfers, this);
  mTable = new QTableView(this);
  // The view gets its selection model from setModel(), so the selectionChanged connection further
  // down has to come after this line.
  mTable->setModel(mModel);
  mTable->setAccessibleName(tr("Transfers"));
  mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  mTable->setSelectionMode(QAbstractItemView::SingleSelection);
  mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mTable->setTextElideMode(Qt::ElideRight);
  mTable->setWordWrap(false);
  mTable->verticalHeader()->hide();
  mTable->verticalHeader()->setDefaultSectionSize(40);
  mTable->setIconSize(QSize(32, 32));
  mTable->setItemDelegateForColumn(FileTransferTableModel::ProgressColumn, new TransferProgressDelegate(mTable));
  mTable->horizontalHeader()->setSectionResizeMode(FileTransferTableModel::TitleColumn, QHeaderView::Stretch);
  mTable->horizontalHeader()->resizeSection(FileTransferTableModel::ProgressColumn, 100);
  mTable->horizontalHeader()->resizeSection(FileTransferTableModel::SizeColumn, 170);
  mTable->horizontalHeader()->resizeSection(FileTransferTableModel::StateColumn, 80);

  mStatus = new QLabel(this);
  mStatus->setTextFormat(Qt::PlainText);
  mStatus->setAccessibleName(tr("Transfer count"));
  mCancel = new QPushButton(tr("Cancel Transfer"), this);
  mReveal = new QPushButton(tr("Show in Folder"), this);
  mOpen = new QPushButton(tr("Open"), this);
  mClear = new QPushButton(tr("Clear"), this);
  for (QPushButton* b : {mCancel, mReveal, mOpen, mClear}) {
    b->setAccessibleName(b->text());
    b->setAutoDefault(false);
  }
  connect(mCancel, &QPushButton::clicked, this, &FileTransferWindowController::cancelSelection);
  connect(mReveal, &QPushButton::clicked, this, &FileTransferWindowController::revealSelection);
  connect(mOpen, &QPushButton::clicked, this, &FileTransferWindowController::openSelection);
  connect(mClear, &QPushButton::clicked, this, &FileTransferWindowController::clearTransfers);
  // A double click skips the Open button and its enabled state, so openSelection() checks the row
  // itself.
  connect(mTable, &QTableView::doubleClicked, this, [this](const QModelIndex&) { openSelection(); });
  connect(mTable->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &FileTransferWindowController::updateButtons);

  auto* footer = new QHBoxLayout;
  footer->addWidget(mStatus, 1);
  footer->addWidget(mCancel);
  footer->addWidget(mReveal);
  footer->addWidget(mOpen);
  footer->addWidget(mClear);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(mTable, 1);
  layout->addLayout(footer);

  // Both signals lead to a full refresh; whatever they carry about the transfer is dropped.
  connect(&transfers, &FileTransfers::transferAdded, this, &FileTransferWindowController::update);
  connect(&transfers, &FileTransfers::transferChanged, this, &FileTransferWindowController::update);
  // Only the interval is set here. update() starts and stops the timer.
  mTimer.setInterval(1000);
  connect(&mTimer, &QTimer::timeout, this, &FileTransferWindowController::update);

  // The default size is set first: it stands when no frame is stored or restoreGeometry() turns
  // the stored one down, and the fallback position below is worked out from it.
  resize(760, 280);
  bool restored = false;
  if (mSettings) {
    const QByteArray frame = mSettings->frame(kTransfersFrameKey);
    restored = !frame.isEmpty() && restoreGeometry(frame);
  }
  if (!restored) {
    // Bottom right of the screen, 10 pixels in.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      const QRect area = screen->availableGeometry();
      // On a free area of 1920x1080 at the origin, right() is 1919 and bottom() 1079, so a 760x280
      // window goes to 1149, 789.
      move(area.right() - width() - 10, area.bottom() - height() - 10);
    }
  }
  update();
}

FileTransferWindowController::~FileTransferWindowController() { mTimer.stop(); }

// Asks over D-Bus and waits for the answer, so the calling thread stands still for up to 5
// seconds. An error reply, a timeout included, is logged and returned as false, which
// revealSelection() turns into a status message.
bool FileTransferWindowController::revealWithFileManager(const QString& path) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  if (reply.type() == QDBusMessage::ErrorMessage) {
    CLogger::Log(QStringLiteral("reveal: no file manager (%1)").arg(reply.errorName()));
    return false;
  }
  return true;
}

// Refreshes before showing, so the first paint already has the current rows.
void FileTransferWindowController::showWindow() {
  update();
  show();
  raise();
  activateWindow();
}

void FileTransferWindowController::selectRow(int row) { mTable->selectRow(row); }

// Null when no row is selected. The pointer leads to the model's transfer, so callers copy what
// they need before doing anything that can refresh the rows.
const FileTransferObject* FileTransferWindowController::selected() const {
  const QModelIndexList rows = mTable->selectionModel() ? mTable->selectionModel()->selectedRows() : QModelIndexList();
  return rows.isEmpty() ? nullptr : mModel->transferAt(rows.first().row());
}

void FileTransferWindowController::revealSelection() {
  const FileTransferObject* t = selected();
  if (!t || t->filePath.isEmpty()) return;
  const QString path = t->filePath;
  // The file may have been moved or deleted since the transfer ended, so it is looked up at each
  // click.
  if (!QFileInfo::exists(path)) {
    mStatus->setText(tr("\u201C%1\u201D is no longer there.").arg(t->fileName));
    return;
  }
  if (!mHooks.reveal(path)) mStatus->setText(tr("No file manager could show \u201C%1\u201D.").arg(t->fileName));
}

void FileTransferWindowController::openSelection() {
  const FileTransferObject* t = selected();
  if (!t) return;
  // Copied because the question below runs its own event loop: the timer or a transfer signal can
  // call update() meanwhile, so the row pointer isn't used after it.
  const QString path = t->filePath, name = t->fileName;
  switch (FileTransferTexts::openDecision(*t)) {
    case FileTransferTexts::OpenDecision::Refuse:
      return;
    case FileTransferTexts::OpenDecision::AskFirst:
      if (!mHooks.confirmOpen(this, name)) return;
      // A yes goes on exactly as for a file that needs no question.
      [[fallthrough]];
    case FileTransferTexts::OpenDecision::Open:
      if (!mHooks.open(path)) mStatus->setText(tr("\u201C%1\u201D could not be opened.").arg(name));
      return;
  }
}

// An offer still waiting for an answer is rejected, a running transfer is cancelled, and other
// states are just logged. The request results are ignored; the row changes when FileTransfers
// signals it.
void FileTransferWindowController::cancelSelection() {
  const FileTransferObject* t = selected();
  if (!t || !mTransfers) return;
  // Taken before the request, which may itself change the transfers that t points into.
  const QString tid = t->transferId;
  if (t->state == FileTransferObject::WaitingForAnswer) {
    mTransfers->rejectFileTransfer(tid, this, [](const RequestResult&) {});
  } else if (t->state == FileTransferObject::Running && t->type != FileTransferObject::Finished) {
    mTransfers->cancelFileTransfer(tid, this, [](const RequestResult&) {});
  } else {
    CLogger::Log(QStringLiteral("invalid file transfer state on cancel: %1").arg(int(t->state)));
  }
}

void FileTransferWindowController::clearTransfers() {
  if (mTransfers) mTransfers->clearTransfers();
  // Called directly, so the window is right whether or not clearing sends a signal.
  update();
}

// Hides QWidget::update(): on this class the name means a refresh of the data, while a call
// through a QWidget pointer still only asks for a repaint. The model is refreshed first, because
// the count and the buttons read from it.
void FileTransferWindowController::update() {
  mModel->refresh();
  const int rows = mModel->rowCount();
  mStatus->setText(tr("%1 Transfers").arg(rows));
  mClear->setEnabled(rows > 0);
  updateButtons();
  // A running transfer's rate and time left move each second; no other row
  // changes but by an event, so the timer runs only while one runs.
  const bool running =
      mTransfers && std::any_of(mTransfers->transfers().begin(), mTransfers->transfers().end(),
                                [](const FileTransferObject& t) { return t.state == FileTransferObject::Running; });
  if (!running) {
    mTimer.stop();
  } else if (!mTimer.isActive()) {
    // Started only when idle, since start() on a running QTimer begins its interval anew and
    // frequent transferChanged signals would keep pushing the tick away.
    mTimer.start();
  }
}

QString FileTransferWindowController::statusText() const { return mStatus->text(); }

// Runs on selection changes and from update(), because the selected row's state can change while
// the selection stays. With no row selected the three row buttons are off; Clear depends on the
// row count and is set in update().
void FileTransferWindowController::updateButtons() {
  const FileTransferObject* t = selected();
  mCancel->setEnabled(t && t->type != FileTransferObject::Finished);
  mReveal->setEnabled(t && !t->filePath.isEmpty() && t->revealShown);
  mOpen->setEnabled(t && FileTransferTexts::openDecision(*t) != FileTransferTexts::OpenDecision::Refuse);
}

void FileTransferWindowController::saveGeometryNow() {
  if (mSettings) mSettings->setFrame(kTransfersFrameKey, saveGeometry());
}

void FileTransferWindowController::closeEvent(QCloseEvent* event) {
  // Saved while the window still stands at its place on the screen, before the base class handles
  // the close.
  saveGeometryNow();
  QWidget::closeEvent(event);
}

}  // namespace velto
