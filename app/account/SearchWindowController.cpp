/*
 * Shows a searchable member table and turns the selected rows into profile, add and call signals.
 * Return in the field runs searchMembers, which empties the model, marks the search as running and
 * fills the model again from the answer's callback. The table sees the model through a sorting
 * proxy, and selectedRows fetches each row's whole map through that proxy. Selection changes,
 * search steps and call-state changes all end in validateToolbarItems, which sets the three
 * actions. The slots check their own conditions again, since a double click reaches call without
 * passing the toolbar.
 */
#include "app/account/SearchWindowController.h"

#include <QAction>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>

#include "app/account/WindowFrames.h"
#include "app/core/services/ContactNames.h"
#include "app/core/session/SessionState.h"
#include "app/core/rules/MemberSearchModel.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/widgets/Artwork.h"

namespace velto {

namespace {

const char* kSearchFrame = keys::kSearchWindowFrame;

// A head and shoulders.
void paintSearchPerson(QPainter& p, const QRectF& r, const QColor& colour) {
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  const qreal w = r.width();
  const qreal h = r.height();
  p.drawEllipse(QRectF(r.left() + w * 0.32, r.top() + h * 0.08, w * 0.36, h * 0.36));
  QPainterPath body;
  body.moveTo(r.left() + w * 0.12, r.bottom() - h * 0.04);
  body.cubicTo(r.left() + w * 0.12, r.top() + h * 0.5, r.right() - w * 0.12, r.top() + h * 0.5, r.right() - w * 0.12,
               r.bottom() - h * 0.04);
  body.closeSubpath();
  p.drawPath(body);
}

void registerSearchArtwork() {
  Artwork& art = Artwork::shared();
  // The call icon is added last, so finding it means an earlier window has already registered all
  // three in the shared artwork.
  if (art.contains(QStringLiteral("toolbar_call_mac"))) return;
  const QSizeF size(24, 24);
  art.add(QStringLiteral("toolbar_profile_mac"), size, [](QPainter& p, const QRectF& r) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    paintSearchPerson(p, r, QColor(70, 100, 150));
    p.restore();
  });
  art.add(QStringLiteral("toolbar_adduser_mac"), size, [](QPainter& p, const QRectF& r) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // The person takes the left 80 percent to make room for the plus sign. At width 24 the plus is
    // centred at 19.2, 7.2 with arms of 3.6.
    paintSearchPerson(p, QRectF(r.left(), r.top(), r.width() * 0.8, r.height()), QColor(70, 100, 150));
    p.setPen(QPen(QColor(40, 150, 60), r.width() * 0.12, Qt::SolidLine, Qt::RoundCap));
    const QPointF c(r.right() - r.width() * 0.2, r.top() + r.height() * 0.3);
    const qreal arm = r.width() * 0.15;
    p.drawLine(QPointF(c.x() - arm, c.y()), QPointF(c.x() + arm, c.y()));
    p.drawLine(QPointF(c.x(), c.y() - arm), QPointF(c.x(), c.y() + arm));
    p.restore();
  });
  art.add(QStringLiteral("toolbar_call_mac"), size, [](QPainter& p, const QRectF& r) {
    p.save();
    p.setRenderHint(QPainter::Antialiasing);
    // A handset: two ear pieces joined by a curved grip.
    p.translate(r.center());
    // The origin is now the icon's centre, so the handset is laid out level around zero and the
    // negative angle tilts it counter-clockwise.
    p.rotate(-35);
    const qreal w = r.width();
    QPainterPath handset;
    handset.addRoundedRect(QRectF(-w * 0.42, -w * 0.1, w * 0.84, w * 0.2), w * 0.1, w * 0.1);
    handset.addRoundedRect(QRectF(-w * 0.46, -w * 0.02, w * 0.26, w * 0.26), w * 0.06, w * 0.06);
    handset.addRoundedRect(QRectF(w * 0.2, -w * 0.02, w * 0.26, w * 0.26), w * 0.06, w * 0.06);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(40, 150, 60));
    // The ear pieces overlap the grip. Under the path's default odd-even fill the overlaps would
    // show as holes, so the three shapes are merged into one outline first.
    p.drawPath(handset.simplified());
    p.restore();
  });
}

}  // namespace

SearchWindowController::SearchWindowController(const SessionState& session, SessionRequests& requests, Settings& settings, QWidget* parent)
    : QMainWindow(parent), mSession(session), mRequests(requests), mSettings(settings) {
  setWindowTitle(tr("Member Search"));
  setObjectName(QStringLiteral("SearchWindow"));
  mModel = new MemberSearchModel(this);
  mProxy = new MemberSearchSortProxy(this);
  mProxy->setSourceModel(mModel);
  mTable = new QTableView(this);
  mTable->setModel(mProxy);
  mTable->setAccessibleName(tr("Members found"));
  mTable->setSortingEnabled(true);
  mTable->sortByColumn(MemberSearchModel::AccountColumn, Qt::AscendingOrder);
  mTable->setSelectionBehavior(QAbstractItemView::SelectRows);
  mTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
  mTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mTable->verticalHeader()->hide();
  mTable->horizontalHeader()->setStretchLastSection(true);
  mTable->setAlternatingRowColors(true);
  setCentralWidget(mTable);
  connect(mTable, &QTableView::doubleClicked, this, &SearchWindowController::call);
  // The selection model exists only once setModel has run. Another setModel call would install a
  // new one and leave this connection behind on the old.
  connect(mTable->selectionModel(), &QItemSelectionModel::selectionChanged, this, &SearchWindowController::validateToolbarItems);

  auto* toolbar = addToolBar(tr("Search"));
  toolbar->setObjectName(QStringLiteral("SearchWindowToolbar"));
  toolbar->setMovable(false);
  registerSearchArtwork();
  toolbar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon);
  toolbar->setIconSize(QSize(24, 24));
  mProfile = toolbar->addAction(tr("Profile"), this, &SearchWindowController::showProfile);
  mProfile->setIcon(Artwork::shared().icon(QStringLiteral("toolbar_profile_mac")));
  mProfile->setToolTip(tr("Show a profile window for the member"));
  mAdd = toolbar->addAction(tr("Add"), this, &SearchWindowController::add);
  mAdd->setToolTip(tr("Add the member to your contact list"));
  mAdd->setIcon(Artwork::shared().icon(QStringLiteral("toolbar_adduser_mac")));
  toolbar->addSeparator();
  mCall = toolbar->addAction(tr("Call"), this, &SearchWindowController::call);
  mCall->setToolTip(tr("Call the member"));
  mCall->setIcon(Artwork::shared().icon(QStringLiteral("toolbar_call_mac")));
  auto* spacer = new QWidget(toolbar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(spacer);
  mProgress = new QProgressBar(toolbar);
  // An equal minimum and maximum make the bar a busy indicator without a percentage.
  mProgress->setRange(0, 0);
  mProgress->setMaximumWidth(40);
  mProgress->setTextVisible(false);
  mProgress->setAccessibleName(tr("Progress"));
  // Shown only while a search runs.
  mProgressItem = toolbar->addWidget(mProgress);
  // A widget in a toolbar is shown and hidden through the action that addWidget returned, not
  // through the widget itself; hence the separate mProgressItem.
  mProgressItem->setVisible(false);
  mSearchField = new QLineEdit(toolbar);
  mSearchField->setPlaceholderText(tr("Search"));
  mSearchField->setAccessibleName(tr("Search members"));
  mSearchField->setClearButtonEnabled(true);
  mSearchField->setMaxLength(100);
  mSearchField->setFixedWidth(180);
  toolbar->addWidget(mSearchField);
  connect(mSearchField, &QLineEdit::returnPressed, this, [this] { searchMembers(mSearchField->text()); });

  mStatus = new QLabel(this);
  mStatus->setTextFormat(Qt::PlainText);
  mStatus->setAccessibleName(tr("Status"));
  statusBar()->addWidget(mStatus, 1);
  // Has to come after the three actions are created, as it dereferences them. With nothing
  // selected yet, it disables them all.
  validateToolbarItems();
  resize(560, 360);
  // Comes after resize, so a remembered frame wins over the default size.
  restoreWindowFrame(*this, mSettings, kSearchFrame);
}

SearchWindowController::~SearchWindowController() = default;

void SearchWindowController::showWindow() {
  show();
  raise();
  activateWindow();
}

// Saves on hiding rather than on destruction, so closing the window is enough to keep its place.
void SearchWindowController::hideEvent(QHideEvent* event) {
  saveWindowFrame(*this, mSettings, kSearchFrame);
  QMainWindow::hideEvent(event);
}

void SearchWindowController::searchMembers(const QString& text) {
  const QString wanted = text.trimmed();
  if (wanted.isEmpty()) return;
  // Brings the field in line when the search was started from code. The field cuts its text at 100
  // characters, while the request carries the whole trimmed text.
  if (mSearchField->text() != text) mSearchField->setText(text);
  mModel->clear();
  mSearching = true;
  mProgressItem->setVisible(true);
  mStatus->setText(tr("Searching…"));
  // Called directly because a model reset drops the selection without emitting selectionChanged;
  // the actions would otherwise stay enabled for rows that are gone.
  validateToolbarItems();
  mRequests.downloadWhitePagesWithSearch(wanted, false, this, [this](const SessionRequests::WebAnswer& answer) {
    mSearching = false;
    mProgressItem->setVisible(false);
    if (answer.responseError != 0) {
      // The service's reason, not "0 matches found".
      mStatus->setText(answer.responseMessage.isEmpty() ? tr("The search failed.")
                                                        : tr("The search failed: %1").arg(answer.responseMessage));
      validateToolbarItems();
      return;
    }
    mModel->setEntries(answer.payload.toList());
    // Counts the rows the model holds, not the entries in the payload.
    mStatus->setText(tr("%1 matches found").arg(mModel->rowCount()));
    validateToolbarItems();
  });
}

QList<QVariantMap> SearchWindowController::selectedRows() const {
  QList<QVariantMap> rows;
  // These are proxy indexes, so the data is right under any sorting. Their order is the selection
  // model's and need not match the order on screen.
  for (const QModelIndex& index : mTable->selectionModel()->selectedRows())
    rows.append(index.data(MemberSearchModel::RowRole).toMap());
  return rows;
}

// A member "anna" of domain "Chat.Example" gives "anna" when the own domain is "chat.example",
// even if the row has numbers. For a foreign or unparsable id the first filled number wins: an
// empty "sip", "home" 200 and "mobile" 300 give 200.
QString SearchWindowController::dialStringForRow(const QVariantMap& row, const QString& ownChatDomain) {
  const std::optional<ParsedUserId> parts = ContactNames::parseUserId(row.value(QStringLiteral("jabber_id")).toString());
  if (parts && !parts->user.isEmpty() && parts->domain.compare(ownChatDomain, Qt::CaseInsensitive) == 0)
    return parts->user;
  for (const char* key : {"sip", "home", "mobile"}) {
    const QString number = row.value(QLatin1String(key)).toString();
    if (!number.isEmpty()) return number;
  }
  return {};
}

void SearchWindowController::showProfile() {
  const QList<QVariantMap> rows = selectedRows();
  if (rows.isEmpty()) return;
  // With several rows selected the last of the list is used, the same one validateToolbarItems
  // tests for the Profile action.
  const QString jid = rows.last().value(QStringLiteral("jabber_id")).toString();
  if (!jid.isEmpty()) emit profileRequested(jid);
}

void SearchWindowController::add() {
  const QList<QVariantMap> rows = selectedRows();
  if (rows.size() != 1) return;
  emit addContactRequested(rows.first().value(QStringLiteral("jabber_id")).toString());
}

void SearchWindowController::call() {
  const QList<QVariantMap> rows = selectedRows();
  // Repeats the toolbar's conditions, because a double click arrives here even while the Call
  // action is disabled.
  if (rows.size() != 1 || mSession.isCallActive()) return;
  const QString number = dialStringForRow(rows.first(), mSession.xmppDomain().value_or(QString()));
  if (!number.isEmpty()) emit callRequested(number);
}

void SearchWindowController::validateToolbarItems() {
  const QList<QVariantMap> rows = selectedRows();
  mProfile->setEnabled(!rows.isEmpty() && !rows.last().value(QStringLiteral("jabber_id")).toString().isEmpty());
  mAdd->setEnabled(rows.size() == 1);
  // The size test comes first because first() must not be called on an empty list; the && in the
  // Call rule below guards it in the same way.
  const bool hasNumber = rows.size() == 1 && (!rows.first().value(QStringLiteral("sip")).toString().isEmpty() ||
                                               !rows.first().value(QStringLiteral("home")).toString().isEmpty() ||
                                               !rows.first().value(QStringLiteral("mobile")).toString().isEmpty());
  // A filled number already guarantees a dial string. The second test adds members of the own chat
  // domain who have no number but can be dialled by name.
  mCall->setEnabled(rows.size() == 1 && !mSession.isCallActive() &&
                    (hasNumber || !dialStringForRow(rows.first(), mSession.xmppDomain().value_or(QString())).isEmpty()));
}

}  // namespace velto
