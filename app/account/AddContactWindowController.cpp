/*
 * Collects a new contact in a form with three panes and sends it through ContactRequests as a
 * chain of steps that continue in callbacks. add() builds an AddContactPlan from input() and
 * checks for duplicates, asks for a contact id when the plan has none, then addWithId() uploads
 * the profile, sendAdd() adds the contact and addDone() ends the run. mAdding is set over the
 * whole chain and locks the form. The presets must call setKind() before they fill fields, because
 * it clears the pane it shows.
 */
#include "app/account/AddContactWindowController.h"

#include <QLoggingCategory>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <optional>

#include "app/account/Sheets.h"
#include "app/account/WindowFrames.h"
#include "app/core/services/CJabberID.h"
#include "app/core/session/ContactEntry.h"
#include "app/core/services/ContactNames.h"
#include "app/core/session/ContactRequests.h"
#include "app/core/bridge/EngineRefusals.h"
#include "app/core/session/SessionState.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/widgets/Formatters.h"

namespace velto {

Q_LOGGING_CATEGORY(lcAddContact, "velto.account.addcontact")

namespace {

const char* kAddContactFrame = keys::kAddContactWindowFrame;
// The values are the positions in mPanes, so they must follow the order of the addWidget() calls
// in the constructor.
enum AddContactPaneIndex { kAddNamePane = 0, kAddAccountPane = 1, kAddPstnPane = 2 };

// One entry of the kind box. A null title stands for the process name; label and example are read
// only for kinds on the account pane, so the kinds with a pane of their own leave them null.
struct AddContactKindRow {
  ContactKind kind;
  const char* title;
  const char* label;
  const char* example;
};
const AddContactKindRow kAddContactKinds[] = {
    {ContactKind::VeltoName, nullptr, nullptr, nullptr},
    {ContactKind::Aim, "AIM", "AIM ID:", "Example: john_doe"},
    {ContactKind::GoogleTalk, "Google Talk", "GoogleTalk ID:", "Example: john.doe@gmail.com"},
    {ContactKind::Jabber, "Jabber", "Jabber ID:", "Example: john.doe@jabber.org"},
    {ContactKind::MySpace, "MySpace", "MySpace ID:", "Example: john.doe@myspace.com"},
    {ContactKind::Msn, "MSN", "MSN ID:", "Example: john.doe@hotmail.com"},
    {ContactKind::Sip, "SIP Number/URI", "SIP Number/URI:", "Examples: 1-747-555-1234, john.doe@proxy.velto.test"},
    {ContactKind::Pstn, "Telephone", nullptr, nullptr},
    {ContactKind::Yahoo, "Yahoo!", "Yahoo ID:", "Example: john.doe@yahoo.com"},
};

// Kinds without a pane of their own share the account pane, so a new kind of that sort needs a
// table row with a label and an example, but no case here.
int addContactPaneOf(ContactKind kind) {
  switch (kind) {
    case ContactKind::VeltoName: return kAddNamePane;
    case ContactKind::Pstn: return kAddPstnPane;
    default: return kAddAccountPane;
  }
}

const AddContactKindRow& addContactKindRowOf(ContactKind kind) {
  for (const AddContactKindRow& row : kAddContactKinds) {
    if (row.kind == kind) return row;
  }
  return kAddContactKinds[0];
}

}  // namespace

AddContactWindowController::AddContactWindowController(const SessionState& session, ContactRequests& requests, Settings& settings,
                                   QString processName, QWidget* parent)
    : QWidget(parent, Qt::Window),
      mSession(session),
      mRequests(requests),
      mSettings(settings),
      mProcessName(std::move(processName)) {
  setWindowTitle(tr("Add Contact"));
  setObjectName(QStringLiteral("AddContactWindow"));
  auto* layout = new QVBoxLayout(this);
  auto* kindForm = new QFormLayout;
  mKind = new QComboBox(this);
  mKind->setAccessibleName(tr("Contact type"));
  for (const AddContactKindRow& row : kAddContactKinds) {
    // The identifier is stored as the item's data and kind() reads it back, so the choice depends
    // neither on the row's position nor on its translated title.
    mKind->addItem(row.title ? tr(row.title) : mProcessName, AddContactPlan::identifier(row.kind));
  }
  kindForm->addRow(tr("Contact Type:"), mKind);
  layout->addLayout(kindForm);

  // Makes a line edit and wires it to the Add button. Without the second argument the field takes
  // plain text of up to 100 characters; with it the field gets a JabberIdFormatter that is handed
  // the flag.
  const auto field = [this](const QString& accessible, std::optional<bool> idFullAddress = std::nullopt) {
    auto* f = new QLineEdit(this);
    f->setAccessibleName(accessible);
    // An id field judges a paste whole; a length cap would cut it first.
    if (idFullAddress)
      f->setValidator(new widgets::JabberIdFormatter(*idFullAddress, f));
    else
      f->setMaxLength(100);
    // mAdd is created further down. The handlers use it only when a signal arrives, so no field
    // may be given text before the button exists.
    connect(f, &QLineEdit::textChanged, this, &AddContactWindowController::setupAddButton);
    connect(f, &QLineEdit::returnPressed, this, [this] {
      if (mAdd->isEnabled()) add();
    });
    return f;
  };
  mPanes = new QStackedWidget(this);
  auto* namePane = new QWidget(mPanes);
  auto* nameForm = new QFormLayout(namePane);
  // A member of the own network is named without a domain; other networks' ids may hold one.
  mName = field(tr("Member name"), false);
  mNameLabel = new QLabel(tr("%1 ID:").arg(mProcessName), namePane);
  nameForm->addRow(mNameLabel, mName);
  mPanes->addWidget(namePane);

  auto* accountPane = new QWidget(mPanes);
  auto* accountForm = new QFormLayout(accountPane);
  mAccount = field(tr("Account ID"), true);
  mAccountLabel = new QLabel(accountPane);
  // Room for the longest of the kinds' labels, whichever shows first.
  mAccountLabel->setMinimumWidth(mAccountLabel->fontMetrics().horizontalAdvance(tr("SIP Number/URI:")) + 6);
  mAccountExample = new QLabel(accountPane);
  mAccountExample->setTextFormat(Qt::PlainText);
  mAccountFirst = field(tr("First name"));
  mAccountLast = field(tr("Last name"));
  mAccountPhone = field(tr("Phone number"));
  mAccountMobile = field(tr("Mobile number"));
  accountForm->addRow(mAccountLabel, mAccount);
  accountForm->addRow(QString(), mAccountExample);
  accountForm->addRow(tr("First Name:"), mAccountFirst);
  accountForm->addRow(tr("Last Name:"), mAccountLast);
  accountForm->addRow(tr("Phone:"), mAccountPhone);
  accountForm->addRow(tr("Mobile:"), mAccountMobile);
  mPanes->addWidget(accountPane);

  auto* pstnPane = new QWidget(mPanes);
  auto* pstnForm = new QFormLayout(pstnPane);
  mPstnFirst = field(tr("First name"));
  mPstnLast = field(tr("Last name"));
  mPstnPhone = field(tr("Phone number"));
  mPstnMobile = field(tr("Mobile number"));
  pstnForm->addRow(tr("First Name:"), mPstnFirst);
  pstnForm->addRow(tr("Last Name:"), mPstnLast);
  pstnForm->addRow(tr("Phone:"), mPstnPhone);
  pstnForm->addRow(tr("Mobile:"), mPstnMobile);
  mPanes->addWidget(pstnPane);
  layout->addWidget(mPanes);

  auto* groupForm = new QFormLayout;
  mGroup = new QComboBox(this);
  // A name typed here makes a new group.
  mGroup->setEditable(true);
  mGroup->setAccessibleName(tr("Group"));
  groupForm->addRow(tr("Group:"), mGroup);
  layout->addLayout(groupForm);

  auto* bottom = new QHBoxLayout;
  mProgress = new QProgressBar(this);
  mProgress->setRange(0, 0);
  mProgress->setMaximumWidth(60);
  mProgress->setTextVisible(false);
  mProgress->hide();
  mStatus = new QLabel(this);
  mStatus->setTextFormat(Qt::PlainText);
  mStatus->setAccessibleName(tr("Status"));
  mCancel = new QPushButton(tr("Cancel"), this);
  mCancel->setAutoDefault(false);
  mAdd = new QPushButton(tr("Add"), this);
  // Return reaches a default button only inside a QDialog. This is a plain QWidget, so the fields'
  // returnPressed handlers do that work.
  mAdd->setDefault(true);
  bottom->addWidget(mProgress);
  bottom->addWidget(mStatus, 1);
  bottom->addWidget(mCancel);
  bottom->addWidget(mAdd);
  layout->addLayout(bottom);
  connect(mAdd, &QPushButton::clicked, this, &AddContactWindowController::add);
  connect(mCancel, &QPushButton::clicked, this, &QWidget::close);
  // Connected after the box was filled: the first addItem() already changes the current index, at
  // a time when the panes do not exist. The two calls below do the first setup instead.
  connect(mKind, &QComboBox::currentIndexChanged, this, [this] {
    setupForContactType();
    setupAddButton();
  });
  setupForContactType();
  setupAddButton();
  resize(420, 300);
  restoreWindowFrame(*this, mSettings, kAddContactFrame);
}

AddContactWindowController::~AddContactWindowController() = default;

void AddContactWindowController::hideEvent(QHideEvent* event) {
  saveWindowFrame(*this, mSettings, kAddContactFrame);
  QWidget::hideEvent(event);
}

ContactKind AddContactWindowController::kind() const {
  return AddContactPlan::kindOf(mKind->currentData().toString()).value_or(ContactKind::VeltoName);
}

void AddContactWindowController::setKind(ContactKind kind) {
  const int index = mKind->findData(AddContactPlan::identifier(kind));
  // The box emits no signal when the index stays the same, so the pane is set up by hand;
  // otherwise text from the last use would remain.
  if (index == mKind->currentIndex()) {
    setupForContactType();
  } else {
    mKind->setCurrentIndex(index);  // its signal sets the pane up
  }
  setupAddButton();
}

// Shows the pane of the chosen kind, empties it and puts the focus in its main field. The other
// panes keep their text, which input() does not read, since it looks at the pane of the current
// kind alone.
void AddContactWindowController::setupForContactType() {
  const ContactKind k = kind();
  const int pane = addContactPaneOf(k);
  mPanes->setCurrentIndex(pane);
  if (pane == kAddNamePane) {
    mName->clear();
    mName->setFocus();
  } else if (pane == kAddAccountPane) {
    for (QLineEdit* f : {mAccount, mAccountFirst, mAccountLast, mAccountPhone, mAccountMobile}) f->clear();
    const AddContactKindRow& row = addContactKindRowOf(k);
    mAccountLabel->setText(tr(row.label));
    mAccountExample->setText(tr(row.example));
    mAccount->setFocus();
  } else {
    for (QLineEdit* f : {mPstnFirst, mPstnLast, mPstnPhone, mPstnMobile}) f->clear();
    mPstnPhone->setFocus();
  }
}

AddContactInput AddContactWindowController::input() const {
  AddContactInput in;
  in.kind = kind();
  switch (addContactPaneOf(in.kind)) {
    case kAddNamePane: in.id = mName->text(); break;
    case kAddAccountPane:
      in.id = mAccount->text();
      in.firstName = mAccountFirst->text();
      in.lastName = mAccountLast->text();
      in.phone = mAccountPhone->text();
      in.mobile = mAccountMobile->text();
      break;
    default:
      in.firstName = mPstnFirst->text();
      in.lastName = mPstnLast->text();
      in.phone = mPstnPhone->text();
      in.mobile = mPstnMobile->text();
      break;
  }
  return in;
}

// The mAdding test keeps the button off during a run even when a preset changes the fields.
void AddContactWindowController::setupAddButton() { mAdd->setEnabled(!mAdding && AddContactPlan::canAdd(input())); }

void AddContactWindowController::setupGroupButton() {
  // Read before clear(), which empties the editable box's text too.
  const QString current = mGroup->currentText();
  mGroup->clear();
  QStringList groups = mSession.contactGroupNames();
  // The names "" and "Friends" become "Contacts" and "Friends"; a saved last group of "Friends"
  // then selects index 1. A name that is not in the list gives -1, and the first entry stays
  // current.
  groups.removeAll(QString());
  if (!groups.contains(QStringLiteral("Contacts"))) groups.prepend(QStringLiteral("Contacts"));
  for (const QString& g : groups) mGroup->addItem(g == QStringLiteral("Contacts") ? tr("Contacts") : g, g);
  const QString last = mSettings.stringValue(QString::fromStdString(lastGroupKey()));
  const int index = mGroup->findData(last.isEmpty() ? current : last);
  if (index >= 0) mGroup->setCurrentIndex(index);
}

// The last group is remembered per SIP user name; without one the key is the bare prefix.
std::string AddContactWindowController::lastGroupKey() const {
  return keys::kLastGroupPrefix + mSession.sipUserName().value_or(QString()).toStdString();
}

void AddContactWindowController::showWindow() {
  // While the window is on screen it is only raised, so that a half-typed entry is not wiped.
  if (!isVisible()) {
    setKind(ContactKind::VeltoName);
    setupGroupButton();
    setupAddButton();
  }
  show();
  raise();
  activateWindow();
}

void AddContactWindowController::showWindowForJabberId(const QString& jabberId) {
  if (!isVisible()) {
    const std::optional<ParsedUserId> parts = ContactNames::parseUserId(jabberId);
    const QString domain = parts ? parts->domain : QString();
    if (parts && domain.compare(mSession.xmppDomain().value_or(QString()), Qt::CaseInsensitive) == 0) {
      setKind(ContactKind::VeltoName);
      mName->setText(parts->user);
    } else if (parts && domain.compare(AddContactDomains().googleMailDomain, Qt::CaseInsensitive) == 0) {
      setKind(ContactKind::GoogleTalk);
      mAccount->setText(parts->user);
    } else {
      setKind(ContactKind::Jabber);
      // Any other domain stays part of the id. Text that does not parse goes into the field as it
      // came.
      mAccount->setText(parts ? parts->user + QLatin1Char('@') + parts->domain : jabberId);
    }
    setupGroupButton();
    setupAddButton();
  }
  show();
  raise();
  activateWindow();
}

void AddContactWindowController::showWindowForEntry(const QString& veltoName, const QString& number, const QString& fullName) {
  if (!isVisible()) {
    if (!veltoName.isEmpty()) {
      setKind(ContactKind::VeltoName);
      mName->setText(veltoName);
    } else if (!number.isEmpty()) {
      // "Anna van Berg" gives the first name "Anna" and the last name "van Berg".
      const qsizetype blank = fullName.indexOf(QLatin1Char(' '));
      const QString first = blank < 0 ? QString() : fullName.left(blank);
      const QString last = blank < 0 ? QString() : fullName.mid(blank + 1);
      if (number.startsWith(QStringLiteral("1-747-")) || number.contains(QLatin1Char('@'))) {
        setKind(ContactKind::Sip);
        mAccount->setText(number);
        mAccountFirst->setText(first);
        mAccountLast->setText(last);
      } else {
        setKind(ContactKind::Pstn);
        mPstnPhone->setText(number);
        mPstnFirst->setText(first);
        mPstnLast->setText(last);
      }
    } else {
      setKind(ContactKind::VeltoName);
    }
    setupGroupButton();
    setupAddButton();
  }
  show();
  raise();
  activateWindow();
}

// Locks or unlocks the form. Cancel is not in the list, so the window can be closed during a run.
// mAdding has to be set before setupAddButton() reads it.
void AddContactWindowController::setAdding(bool adding) {
  mAdding = adding;
  for (QWidget* w : std::initializer_list<QWidget*>{mKind, mGroup, mPanes}) w->setEnabled(!adding);
  mProgress->setVisible(adding);
  mStatus->setText(adding ? tr("Adding contact…") : QString());
  setupAddButton();
}

QMessageBox* AddContactWindowController::showSheet(const QString& title, const QString& message) {
  if (mSheet) mSheet->close();
  mSheet = openSheet(this, title, message);
  return mSheet;
}

void AddContactWindowController::add() {
  // This is public and is reached from the button and from Return, so it guards itself against a
  // second run.
  if (mAdding) return;
  const AddContactInput in = input();
  AddContactDomains domains;
  domains.chatDomain = mSession.xmppDomain().value_or(QString());
  const AddContactPlan plan = AddContactPlan::make(in, mSession.veltoUserName().value_or(QString()), domains);
  // Each check returns before anything is stored, sent or locked, so after a refusal the entry can
  // be corrected and added again.
  if (plan.refused()) {
    showSheet(plan.errorTitle, plan.errorMessage);
    return;
  }
  if (in.kind == ContactKind::Sip && mSession.findContactByNameOrNumber(plan.sipText)) {
    showSheet(tr("Add Contact Failed"), tr("The SIP Number/URI you entered already exists in your Phonebook."));
    return;
  }
  if (plan.contactId && mSession.findContactByJabberId(*plan.contactId)) {
    showSheet(tr("Duplicate User"), tr("%1 is already in your contact list.").arg(in.id.trimmed()));
    return;
  }
  mSettings.setString(QString::fromStdString(lastGroupKey()), mGroup->currentText());
  mProfileError.clear();
  setAdding(true);
  if (plan.contactId) {
    addWithId(*plan.contactId, plan, in);
    return;
  }
  // The plan has no id here: one is asked for, and the run goes on in the callback. plan and in
  // are captured by copy because they are locals that may be gone by then.
  mRequests.uniqueNonJabberId(this, [this, plan, in](const QString& id) {
    // The server keeps ids in lower case: the profile and the roster entry must name the same one.
    const CJabberID parsed = CJabberID::Make(id);
    if (!parsed.IsValid() || !parsed.GetResource().isEmpty()) return addDone(false, tr("no contact id"));
    addWithId(parsed.GetFullName(), plan, in);
  });
}

void AddContactWindowController::addWithId(const QString& jabberId, const AddContactPlan& plan, const AddContactInput& in) {
  // Without a profile the upload is skipped and mProfileError stays empty, so addDone() closes the
  // window on success.
  if (!plan.hasProfile) return sendAdd(jabberId);
  mRequests.updateProfile(plan.profileRecord(jabberId, in), this, [this, jabberId](bool success, const QString& error) {
    // The contact is added either way; a failed upload is told afterwards.
    if (!success) {
      qCWarning(lcAddContact).noquote() << "profile not stored:" << error;
      mProfileError = enginerefusal::reasonFor(enginerefusal::Service::WebService, error);
    }
    sendAdd(jabberId);
  });
}

void AddContactWindowController::sendAdd(const QString& jabberId) {
  QString group = mGroup->currentText().trimmed();
  // The translated name and an empty box both mean the default group, which goes to the server
  // under its untranslated name.
  if (group.isEmpty() || group == tr("Contacts")) group = QStringLiteral("Contacts");
  mRequests.addContact(jabberId, std::nullopt, {group}, false, this,
                       [this](bool success, const QString& error) { addDone(success, error); });
}

void AddContactWindowController::addDone(bool success, const QString& error) {
  // Unlocked first, so that after a failure the entry is still there and can be sent again.
  setAdding(false);
  if (!success) {
    qCWarning(lcAddContact).noquote() << "add contact refused:" << error;
    showSheet(tr("Add Contact Failed"), tr("Add contact failed, error %1.").arg(enginerefusal::reasonFor(enginerefusal::Service::ChatServer, error)));
    return;
  }
  // The contact itself arrives with the server's roster push.
  if (mProfileError.isEmpty()) {
    close();
    return;
  }
  QMessageBox* box = showSheet(tr("Contact Added"), tr("The contact was added, but its names and numbers could not "
                                                       "be stored: %1")
                                                        .arg(mProfileError));
  // The window closes only when the message is dismissed, so that the user gets to read it.
  connect(box, &QMessageBox::finished, this, &QWidget::close);
}

}  // namespace velto
