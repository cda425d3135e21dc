/*
 * Shows the account's alerts in a table above a text pane and lets the user read and delete them.
 * The table runs on an AlertsModel over the session; selecting a row shows its message, marks it
 * read and passes that on through mRequests, and deleting goes through a confirmation to
 * removeAlert(). The selection is remembered in mSavedMd5 by the alert's md5 rather than by row,
 * so listChanged() can find it again after the list changed. mReloading mutes selectionChanged()
 * while the code itself moves the selection.
 */
#include "app/account/AlertsWindowController.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSplitter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "app/account/WindowFrames.h"
#include "app/core/rules/AlertsModel.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/widgets/Artwork.h"
#include "app/widgets/Fonts.h"
#include "app/widgets/Palette.h"
#include "app/widgets/URLTextView.h"
#include "app/widgets/VeltoTableView.h"

namespace velto {

namespace {

const char* kAlertsFrame = keys::kAlertsWindowFrame;
// The artwork size and the drawing target share this side, which keeps the flags unscaled; the
// flag column is 16 + 12 = 28 wide.
constexpr int kAlertFlagSide = 16;

// A pennant on a pole, in the flag's colour.
void paintAlertFlag(QPainter& p, const QRectF& r, const QColor& colour) {
  p.save();
  p.setRenderHint(QPainter::Antialiasing);
  const qreal w = r.width();
  const qreal h = r.height();
  // Positions are fractions of the rectangle, so the drawing follows its size. With a side of 16
  // the pole stands 3.52 from the left and its pen is max(1, 16 * 0.09) = 1.44 wide.
  const QPointF top(r.left() + w * 0.22, r.top() + h * 0.08);
  p.setPen(QPen(QColor(70, 70, 70), qMax<qreal>(1.0, w * 0.09), Qt::SolidLine, Qt::RoundCap));
  p.drawLine(top, QPointF(top.x(), r.bottom() - h * 0.06));
  QPainterPath cloth;
  cloth.moveTo(top.x(), top.y() + h * 0.02);
  cloth.cubicTo(r.left() + w * 0.5, r.top(), r.left() + w * 0.62, r.top() + h * 0.22, r.right() - w * 0.06,
                r.top() + h * 0.12);
  cloth.lineTo(r.right() - w * 0.06, r.top() + h * 0.52);
  cloth.cubicTo(r.left() + w * 0.62, r.top() + h * 0.62, r.left() + w * 0.5, r.top() + h * 0.42, top.x(),
                r.top() + h * 0.56);
  cloth.closeSubpath();
  QLinearGradient fill(r.topLeft(), r.bottomLeft());
  fill.setColorAt(0, colour.lighter(135));
  fill.setColorAt(1, colour.darker(115));
  p.setPen(QPen(colour.darker(150), qMax<qreal>(0.5, w * 0.04)));
  p.setBrush(fill);
  p.drawPath(cloth);
  p.restore();
}

// Column 0: the flag image the model names, centred, not scaled.
class AlertFlagDelegate : public QStyledItemDelegate {
 public:
  using QStyledItemDelegate::QStyledItemDelegate;
  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    QStyleOptionViewItem plain = option;
    initStyleOption(&plain, index);
    plain.text.clear();
    // The cell itself is painted first, without text, so that a selected row is highlighted behind
    // the flag as well.
    QStyledItemDelegate::paint(painter, plain, QModelIndex());
    const QString name = index.data(AlertsModel::FlagImageRole).toString();
    // QRect::center() gives a whole pixel, and the added half moves to that pixel's middle. In a
    // cell 27 wide starting at 0 the centre is 13, so the flag starts at 13 - 8 + 0.5 = 5.5 and
    // leaves 5.5 on the right too.
    const QRectF target(option.rect.center().x() - kAlertFlagSide / 2.0 + 0.5,
                        option.rect.center().y() - kAlertFlagSide / 2.0 + 0.5, kAlertFlagSide, kAlertFlagSide);
    Artwork::shared().draw(*painter, name, target);
  }
  QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override {
    return QSize(kAlertFlagSide + 10, kAlertFlagSide + 6);
  }
};

}  // namespace

// The delegate draws by the name it reads from FlagImageRole, so the names here must match the
// model's. The constructor calls this before it builds the table.
void AlertsWindowController::registerArtwork() {
  Artwork& art = Artwork::shared();
  const QSizeF size(kAlertFlagSide, kAlertFlagSide);
  art.add(QStringLiteral("alert-flag-red.png"), size,
          [](QPainter& p, const QRectF& r) { paintAlertFlag(p, r, QColor(214, 40, 40)); });
  art.add(QStringLiteral("alert-flag-blue.png"), size,
          [](QPainter& p, const QRectF& r) { paintAlertFlag(p, r, QColor(40, 110, 220)); });
  art.add(QStringLiteral("alert-flag-grey.png"), size,
          [](QPainter& p, const QRectF& r) { paintAlertFlag(p, r, QColor(150, 150, 150)); });
}

AlertsWindowController::AlertsWindowController(LoginSession& session, SessionRequests& requests, SafeOpener& opener, Settings& settings,
                           QWidget* parent)
    : QWidget(parent, Qt::Window), mSession(session), mRequests(requests), mOpener(opener), mSettings(settings) {
  registerArtwork();
  setWindowTitle(tr("Account Alerts"));
  setObjectName(QStringLiteral("AlertsWindow"));
  setAccessibleName(tr("Account Alerts"));
  auto* layout = new QVBoxLayout(this);
  auto* splitter = new QSplitter(Qt::Vertical, this);

  mModel = new AlertsModel(mSession, this);
  mTable = new VeltoTableView(splitter);
  mTable->setModel(mModel);
  mTable->setAccessibleName(tr("Alerts"));
  // setItemDelegateForColumn() does not take ownership; the table deletes the delegate as its
  // parent.
  mTable->setItemDelegateForColumn(AlertsModel::FlagColumn, new AlertFlagDelegate(mTable));
  mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  mTable->setSelectionMode(QAbstractItemView::SingleSelection);
  mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mTable->horizontalHeader()->hide();
  mTable->horizontalHeader()->setSectionResizeMode(AlertsModel::FlagColumn, QHeaderView::Fixed);
  mTable->horizontalHeader()->resizeSection(AlertsModel::FlagColumn, kAlertFlagSide + 12);
  mTable->horizontalHeader()->setStretchLastSection(true);
  mTable->verticalHeader()->hide();
  mTable->setShowGrid(false);
  // The delete handler, the context menu and the button all lead to deleteSelected(), so that each
  // of them asks first.
  mTable->setDeleteHandler([this](VeltoTableView&) { deleteSelected(); });
  mTable->setContextMenuProvider([this](int, int) {
    auto menu = std::make_unique<QMenu>();
    QAction* remove = menu->addAction(tr("Delete"));
    remove->setEnabled(mTable->selectionModel()->hasSelection());
    connect(remove, &QAction::triggered, this, &AlertsWindowController::deleteSelected);
    return menu;
  });

  mText = new URLTextView(splitter);
  mText->setAccessibleName(tr("Alert text"));
  mText->setFont(widgets::fonts::smallSystemFont());
  mText->setPlaceholderText(tr("Select an alert to read it."));
  splitter->addWidget(mTable);
  splitter->addWidget(mText);
  splitter->setStretchFactor(0, 1);
  splitter->setStretchFactor(1, 1);
  layout->addWidget(splitter, 1);

  auto* bottom = new QHBoxLayout;
  mDelete = new QPushButton(tr("Delete"), this);
  mDelete->setAccessibleName(tr("Delete alert"));
  mDelete->setEnabled(false);
  bottom->addStretch(1);
  bottom->addWidget(mDelete);
  layout->addLayout(bottom);
  connect(mDelete, &QPushButton::clicked, this, &AlertsWindowController::deleteSelected);
  connect(mText, &URLTextView::openLink, this, [this](const QUrl& url) { mOpener.open(url); });
  // Connected after setModel(), since the view gets a new selection model there.
  connect(mTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, &AlertsWindowController::selectionChanged);
  connect(&mSession, &LoginSession::alertsChanged, this, &AlertsWindowController::listChanged);
  resize(420, 400);
  restoreWindowFrame(*this, mSettings, kAlertsFrame);
}

AlertsWindowController::~AlertsWindowController() = default;

void AlertsWindowController::showWindow() {
  show();
  raise();
  activateWindow();
}

void AlertsWindowController::hideEvent(QHideEvent* event) {
  saveWindowFrame(*this, mSettings, kAlertsFrame);
  QWidget::hideEvent(event);
}

void AlertsWindowController::selectionChanged() {
  if (mReloading) return;
  const QModelIndexList rows = mTable->selectionModel()->selectedRows();
  if (rows.isEmpty()) {
    mSavedMd5.clear();
    mText->clear();
    mDelete->setEnabled(false);
    return;
  }
  const int row = rows.first().row();
  const QString md5 = rows.first().data(AlertsModel::Md5Role).toString();
  const QString message = rows.first().data(AlertsModel::MessageRole).toString();
  // Set before markRead() below: when that call leads to listChanged(), the alert is found again
  // by this value.
  mSavedMd5 = md5;
  mDelete->setEnabled(true);
  mText->setLinkedText(message, widgets::palette::linkColor());
  // Stores the list: listChanged puts the selection back on this alert.
  if (mModel->markRead(row) && !md5.isEmpty()) mRequests.markAlertAsRead(md5);
}

void AlertsWindowController::listChanged() {
  // Restoring the earlier value instead of false matters when this runs inside removeAlert(): the
  // flag is true there and must still be true for the second clearSelection().
  const bool outer = mReloading;
  mReloading = true;
  const int row = mSavedMd5.isEmpty() ? -1 : mModel->rowOfMd5(mSavedMd5);
  if (row >= 0) {
    mTable->selectRow(row);
  } else {
    mTable->clearSelection();
  }
  mReloading = outer;
  // selectionChanged() was muted, so when the alert is gone the text and the button are reset
  // here. When it is still listed, its text is left alone.
  if (row < 0) {
    mSavedMd5.clear();
    mText->clear();
    mDelete->setEnabled(false);
  }
}

void AlertsWindowController::deleteSelected() {
  if (mConfirm) return;
  const QModelIndexList rows = mTable->selectionModel()->selectedRows();
  if (rows.isEmpty()) return;
  // The list may change while the question is open, so the alert is held by md5 and its row is
  // looked up again in removeAlert().
  const QString md5 = rows.first().data(AlertsModel::Md5Role).toString();
  const QString subject = mModel->index(rows.first().row(), AlertsModel::SubjectColumn).data().toString();
  auto* box = new QMessageBox(QMessageBox::Question, tr("Delete Alert"), QString(), QMessageBox::NoButton, this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  // Set before the text, so that markup in a subject is shown as characters.
  box->setTextFormat(Qt::PlainText);
  box->setText(tr("Delete the alert “%1”?").arg(subject.left(80)));
  QPushButton* remove = box->addButton(tr("Delete"), QMessageBox::AcceptRole);
  box->addButton(QMessageBox::Cancel);
  box->setDefaultButton(remove);
  connect(remove, &QPushButton::clicked, this, [this, md5] { removeAlert(md5); });
  mConfirm = box;
  box->open();
}

void AlertsWindowController::removeAlert(const QString& md5) {
  const int row = mModel->rowOfMd5(md5);
  // The alert can have left the list while the question was open.
  if (row < 0) return;
  // An alert with an empty md5 is taken out of the model only, with no request sent.
  if (!md5.isEmpty()) mRequests.deleteAlert(md5);
  // Cleared before the model changes, so that a listChanged() in between has nothing to select
  // again.
  mSavedMd5.clear();
  // The view moves its current row on when a row goes: no alert is selected
  // (nor read) by a deletion.
  mReloading = true;
  mTable->clearSelection();
  mModel->removeAlert(row);
  mTable->clearSelection();
  mReloading = false;
  // selectionChanged() was muted above, so the text and the button are reset by hand.
  mText->clear();
  mDelete->setEnabled(false);
}

}  // namespace velto
