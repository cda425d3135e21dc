/*
 * Shows one of the session's five call lists, picked by a row of filter buttons, or a text in its
 * place when that list is empty. The chosen filter is kept in the session and not here:
 * filterCalls() writes it, and filter() and updateEmptyState() read it back. Selecting a single
 * row passes its address on to the main window as the dial string.
 */
#include "app/mainwindow/CallsView.h"

#include <QButtonGroup>
#include <QCoreApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QStackedLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/core/calls/CallListModel.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/SettingKeys.h"
#include "app/mainwindow/CallListCell.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/core/services/Settings.h"

namespace velto {

CallsView::CallsView(MainWindowController& window, QWidget* parent) : QWidget(parent), mWindow(window) {
  setObjectName(QStringLiteral("callsView"));
  setAccessibleName(tr("Calls"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);

  auto* row = new QHBoxLayout();
  row->setContentsMargins(8, 0, 8, 0);
  row->setSpacing(0);
  row->addStretch();
  mFilters = new QButtonGroup(this);
  // Indexed by filter, as are the texts in updateEmptyState(), so both arrays must keep the order
  // of the enumerators.
  const char* titles[] = {"All", "Dialed", "Received", "Missed", "SMS"};
  for (int f = All; f <= Sms; ++f) {
    auto* button = new QToolButton(this);
    button->setText(tr(titles[f]));
    button->setAccessibleName(tr(titles[f]));
    button->setCheckable(true);
    button->setObjectName(QStringLiteral("callsFilter%1").arg(f));
    mFilters->addButton(button, f);
    row->addWidget(button);
  }
  row->addStretch();
  layout->addLayout(row);
  // The signal comes from clicks and not from setChecked(), so filterCalls() can check the button
  // without being called again.
  connect(mFilters, &QButtonGroup::idClicked, this, [this](int f) { filterCalls(f); });

  mStack = new QStackedLayout();
  mList = new QListView(this);
  mList->setObjectName(QStringLiteral("callsTableView"));
  mList->setAccessibleName(tr("Calls"));
  mList->setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Holds because CallListCell gives each row the same height.
  mList->setUniformItemSizes(true);
  mList->setItemDelegate(new CallListCell(mList));
  mEmpty = new QLabel(this);
  mEmpty->setObjectName(QStringLiteral("callsEmptyLabel"));
  mEmpty->setAlignment(Qt::AlignCenter);
  mEmpty->setTextFormat(Qt::PlainText);
  mEmpty->setEnabled(false);
  mStack->addWidget(mList);
  mStack->addWidget(mEmpty);
  layout->addLayout(mStack, 1);

  LoginSession& s = mWindow.session();
  // All five models are watched, not just the visible one. A change in a hidden list does no harm,
  // as updateEmptyState() looks at the current filter's model.
  for (CallListModel* model : {&s.callListModel(), &s.dialedCallListModel(), &s.receivedCallListModel(),
                               &s.missedCallListModel(), &s.smsListModel()}) {
    connect(model, &QAbstractItemModel::modelReset, this, [this] { updateEmptyState(); });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { updateEmptyState(); });
    connect(model, &QAbstractItemModel::rowsRemoved, this, [this] { updateEmptyState(); });
  }
  // A selection outside the range falls back to All, because filterCalls() ignores such a value
  // and the list would be left without a model.
  filterCalls(s.callListSelection() >= All && s.callListSelection() <= Sms ? s.callListSelection() : All);
}

CallListModel& CallsView::modelFor(int filter) const {
  LoginSession& s = mWindow.session();
  switch (filter) {
    case Dialed:
      return s.dialedCallListModel();
    case Received:
      return s.receivedCallListModel();
    case Missed:
      return s.missedCallListModel();
    case Sms:
      return s.smsListModel();
    default:
      return s.callListModel();
  }
}

int CallsView::filter() const { return mWindow.session().callListSelection(); }

void CallsView::filterCalls(int filter) {
  if (filter < All || filter > Sms) return;
  // Stored before updateEmptyState() runs below, which would otherwise judge the previous filter's
  // list.
  mWindow.session().setCallListSelection(filter);
  if (QAbstractButton* button = mFilters->button(filter)) button->setChecked(true);
  CallListModel& model = modelFor(filter);
  if (mList->model() != &model) {
    mList->setModel(&model);
    // setModel() gives the list a new selection model, so the connection has to be made again.
    // Doing this just on a change keeps a second click on the same filter from connecting twice.
    connect(mList->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { selectionChanged(); });
  }
  mList->clearSelection();
  updateEmptyState();
}

void CallsView::selectionChanged() {
  emit selectionChangedSignal();
  const QModelIndexList rows = mList->selectionModel()->selectedRows();
  // Several rows or none leave the dial string as it was.
  if (rows.size() != 1) return;
  const QVariantMap record = rows.first().data(CallListModel::RecordRole).toMap();
  QString dial;
  // The first key with a value wins: an empty remote_call_address and a filled remote_velto dial
  // the latter, and the formatted number is the last resort.
  for (const char* key : {"remote_call_address", "remote_velto", "remote_number_formatted"}) {
    dial = record.value(QString::fromLatin1(key)).toString();
    if (!dial.isEmpty()) break;
  }
  if (dial.isEmpty()) return;
  const QString chatId = record.value(QStringLiteral("jabber_id")).toString();
  // An empty id is passed as nullopt, so the window can tell a bare number from a known chat id.
  mWindow.setDialString(dial, chatId.isEmpty() ? std::nullopt : std::optional<QString>(chatId));
}

void CallsView::updateEmptyState() {
  const bool empty = modelFor(filter()).rowCount() == 0;
  const char* texts[] = {"No calls yet.", "No dialed calls.", "No received calls.", "No missed calls.", "No SMS messages."};
  mEmpty->setText(tr(texts[filter() >= All && filter() <= Sms ? filter() : All]));
  mEmpty->setAccessibleName(mEmpty->text());
  mStack->setCurrentWidget(empty ? static_cast<QWidget*>(mEmpty) : mList);
}

void CallsView::markSeen() {
  LoginSession& s = mWindow.session();
  const QDateTime latest = s.mostRecentCallListDate();
  // Without a user there is no key to store under, and without a valid date nothing to store, so
  // the old value stays.
  if (!s.sipUserName() || !latest.isValid()) return;
  const QString key = QString::fromLatin1(keys::kLastSeenCallDatePattern).arg(*s.sipUserName());
  // The suffix is fixed, so the time must be converted to UTC first: 14:30:05 at two hours ahead
  // is stored as 12:30:05 +0000.
  const QString text = latest.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" +0000");
  mWindow.settings().setString(key, text);
}

}  // namespace velto
