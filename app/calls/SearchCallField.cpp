/*
 * Offers matching contacts under a line edit and asks for a call when one is chosen. Each edit by
 * the user rebuilds a source model from entries(), a filter narrows it to the typed text, and a
 * completer shows the filter's rows as a popup. Choosing a row reads the dial string stored with
 * it, fills the field and, if no call is in progress, emits callRequested().
 */
#include "app/calls/SearchCallField.h"

#include <QAbstractItemView>
#include <QCompleter>
#include <QLineEdit>
#include <QSortFilterProxyModel>
#include <QSet>
#include <QStandardItemModel>

#include "app/core/services/ContactNames.h"
#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ContactEntry.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/session/ProgramState.h"
#include "app/core/session/SessionState.h"

namespace velto {

namespace {

// Name and id are stored apart from the row text, so the filter matches each by itself and
// choose() can read the dial string from the row.
enum SearchRoles { kSearchNameRole = Qt::UserRole + 1, kSearchIdRole, kSearchDialRole };

// Rows whose name or shown id contains the text, any case.
class SearchCallFilter : public QSortFilterProxyModel {
 public:
  using QSortFilterProxyModel::QSortFilterProxyModel;
  void setNeedle(const QString& text) {
    mNeedle = text;
    invalidateFilter();
  }

 protected:
  bool filterAcceptsRow(int row, const QModelIndex& parent) const override {
    // Needed because every string contains the empty one: without it, an empty field would match
    // all contacts.
    if (mNeedle.isEmpty()) return false;
    const QModelIndex index = sourceModel()->index(row, 0, parent);
    return index.data(kSearchNameRole).toString().contains(mNeedle, Qt::CaseInsensitive) ||
           index.data(kSearchIdRole).toString().contains(mNeedle, Qt::CaseInsensitive);
  }

 private:
  QString mNeedle;
};

}  // namespace

SearchCallField::SearchCallField(QLineEdit* field, Parts parts, QObject* parent)
    : QObject(parent), mField(field), mParts(std::move(parts)) {
  mSource = new QStandardItemModel(this);
  auto* filter = new SearchCallFilter(this);
  filter->setSourceModel(mSource);
  mFilter = filter;
  mCompleter = new QCompleter(mFilter, this);
  // The filter has already chosen the rows, so the completer must show them all rather than match
  // prefixes again.
  mCompleter->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
  mCompleter->setMaxVisibleItems(kMaxRows);
  // Attached with setWidget(), not as the field's own completer, so the popup opens only when
  // textEdited() calls complete().
  mCompleter->setWidget(field);
  mCompleter->popup()->setObjectName(QStringLiteral("VXSearchWindow"));
  mCompleter->popup()->setAccessibleName(tr("Matching Contacts"));
  // textEdited is emitted for the user's edits only, so the setText() in choose() does not open
  // the list again.
  connect(field, &QLineEdit::textEdited, this, &SearchCallField::textEdited);
  connect(mCompleter, qOverload<const QModelIndex&>(&QCompleter::activated), this,
          [this](const QModelIndex& index) { choose(index.row()); });
}

SearchCallField::~SearchCallField() = default;

QString SearchCallField::rowText(const Entry& e) {
  // The two-argument arg() replaces both places in one pass, so a "%2" inside a name stays as
  // text.
  if (!e.name.isEmpty() && !e.shownId.isEmpty()) return QStringLiteral("%1 (%2)").arg(e.name, e.shownId);
  return e.name.isEmpty() ? e.shownId : e.name;
}

QList<SearchCallField::Entry> SearchCallField::entries() const {
  QList<Entry> out;
  const QAbstractItemModel& display = mParts.displayed;
  const ContactContext context = mParts.contacts.context();
  const QString ownDomain = mParts.session.xmppDomain().value_or(QString());
  QSet<QString> seen;
  auto add = [&](const QModelIndex& index) {
    const QString id = index.data(ContactListModel::ChatIdRole).toString();
    const ContactEntry* contact = id.isEmpty() ? nullptr : mParts.contacts.findContact(id);
    // Rows without an id or a known contact are dropped, and a contact listed in several groups
    // keeps its first place.
    if (!contact || seen.contains(contact->jabberId)) return;
    seen.insert(contact->jabberId);
    Entry e;
    e.name = ContactNames::displayNameForContact(contact, context).value_or(QString());
    if (!mParts.contacts.isNonJabberId(contact->jabberId)) {
      const int at = contact->jabberId.indexOf(QLatin1Char('@'));
      // On the own domain, compared without case, only the part before "@" is shown; on another
      // domain, or without a user part, the id stays whole.
      e.shownId = at > 0 && contact->jabberId.mid(at + 1).compare(ownDomain, Qt::CaseInsensitive) == 0
                      ? contact->jabberId.left(at)
                      : contact->jabberId;
    }
    // Falls back to the chat id when the contact has no dial string.
    e.dialString = ContactNames::dialStringForContact(contact, context).value_or(contact->jabberId);
    out.append(e);
  };
  for (int r = 0; r < display.rowCount(); ++r) {
    const QModelIndex row = display.index(r, 0);
    // An empty group also gets here, but add() drops it unless its id leads to a contact.
    if (display.rowCount(row) == 0) add(row);
    for (int c = 0; c < display.rowCount(row); ++c) add(display.index(c, 0, row));
  }
  return out;
}

void SearchCallField::textEdited(const QString& text) {
  // The constructor stores a SearchCallFilter in mFilter, so the cast holds; the header knows only
  // the base class.
  auto* filter = static_cast<SearchCallFilter*>(mFilter);
  if (text.isEmpty()) {
    filter->setNeedle(QString());
    mCompleter->popup()->hide();
    return;
  }
  mSource->clear();
  for (const Entry& e : entries()) {
    auto* item = new QStandardItem(rowText(e));
    item->setEditable(false);
    item->setData(e.name, kSearchNameRole);
    item->setData(e.shownId, kSearchIdRole);
    item->setData(e.dialString, kSearchDialRole);
    mSource->appendRow(item);
  }
  filter->setNeedle(text);
  // Hides a popup left from the previous text, which would otherwise stay open with nothing to
  // offer.
  if (mFilter->rowCount() == 0) {
    mCompleter->popup()->hide();
    return;
  }
  // An empty prefix keeps the completer from narrowing the rows by itself.
  mCompleter->setCompletionPrefix(QString());
  mCompleter->complete();
}

void SearchCallField::choose(int row) {
  // The row refers to the current matches, and the field may have been deleted meanwhile, which
  // the guarded pointer reports as null.
  if (row < 0 || row >= mFilter->rowCount() || !mField) return;
  // Copied before the popup closes and the field changes, so later steps do not depend on the
  // model.
  const QString dial = mFilter->index(row, 0).data(kSearchDialRole).toString();
  mCompleter->popup()->hide();
  if (dial.isEmpty()) return;
  mField->setText(dial);
  // A running or ringing call is never answered or ended from here.
  if (!mParts.program.callInProgress()) emit callRequested(dial);
}

}  // namespace velto
