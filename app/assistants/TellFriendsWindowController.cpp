#include "app/assistants/TellFriendsWindowController.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/assistants/AddressBookFiles.h"
#include "app/assistants/InviteAddresses.h"
#include "app/assistants/TextEntrySheet.h"
#include "app/core/services/ContactNames.h"
#include "app/core/session/LoginSession.h"
#include "app/core/lifecycle/SessionRequests.h"
#include "app/core/services/SettingKeys.h"
#include "app/desktop/SpellCheckedField.h"
#include "app/widgets/PlainText.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

constexpr const char* kTellFriendsFrameKey = keys::kTellFriendsWindowFrame;
constexpr int kTellFriendsMaxWidth = 480;
constexpr int kTellFriendsImportMaxWidth = 560;
constexpr int kTellFriendsAddressRole = Qt::UserRole + 1;

QString tellFriendsDefaultBody() {
  return TellFriendsWindowController::tr(
      "Hey, check out this free new software that lets you talk for free. I am using it now.");
}

}  // namespace

TellFriendsWindowController::TellFriendsWindowController(Parts parts, QWidget* parent)
    : QDialog(parent), mParts(std::move(parts)) {
  setModal(false);
  setObjectName(QStringLiteral("TellFriendsWindow"));
  setWindowTitle(tr("Invite Friends"));
  setMaximumWidth(kTellFriendsMaxWidth);
  auto* layout = new QVBoxLayout(this);
  mTitle = new QLabel(this);
  mTitle->setTextFormat(Qt::PlainText);
  mTitle->setWordWrap(true);
  mTitle->setText(tr("Tell your friends, family and peers about %1 and you can talk for free.  Add email addresses to "
                     "the list below and an invitational email will be sent on your behalf.")
                      .arg(mParts.processName));
  layout->addWidget(mTitle);
  mList = new QListWidget(this);
  mList->setAccessibleName(tr("Email addresses"));
  QFont small = mList->font();
  small.setPointSizeF(small.pointSizeF() * 0.85);
  mList->setFont(small);
  layout->addWidget(mList, 1);
  mCount = new QLabel(this);
  mCount->setTextFormat(Qt::PlainText);
  layout->addWidget(mCount);
  auto* edit = new QHBoxLayout;
  mAdd = new QPushButton(tr("Add…"), this);
  mRemove = new QPushButton(tr("Remove"), this);
  mImport = new QPushButton(tr("Address Book…"), this);
  mCustomize = new QPushButton(tr("Customize…"), this);
  for (QPushButton* b : {mAdd, mRemove, mImport, mCustomize}) {
    b->setAutoDefault(false);
    edit->addWidget(b);
  }
  edit->addStretch(1);
  layout->addLayout(edit);
  auto* bottom = new QHBoxLayout;
  mProgress = new QProgressBar(this);
  mProgress->setRange(0, 0);
  mProgress->setMaximumWidth(120);
  mProgress->setAccessibleName(tr("Sending invitations"));
  mProgress->hide();
  bottom->addWidget(mProgress);
  bottom->addStretch(1);
  mCancel = new QPushButton(tr("Cancel"), this);
  mSend = new QPushButton(tr("Send"), this);
  mCancel->setAutoDefault(false);
  mSend->setDefault(true);
  bottom->addWidget(mCancel);
  bottom->addWidget(mSend);
  layout->addLayout(bottom);

  connect(mAdd, &QPushButton::clicked, this, &TellFriendsWindowController::add);
  connect(mRemove, &QPushButton::clicked, this, &TellFriendsWindowController::remove);
  connect(mImport, &QPushButton::clicked, this, &TellFriendsWindowController::import);
  connect(mCustomize, &QPushButton::clicked, this, &TellFriendsWindowController::customize);
  connect(mSend, &QPushButton::clicked, this, &TellFriendsWindowController::send);
  connect(mCancel, &QPushButton::clicked, this, &QDialog::close);
  connect(mList, &QListWidget::itemSelectionChanged, this,
          [this] { mRemove->setEnabled(!mSending && !mList->selectedItems().isEmpty()); });

  mAddressSheet = new TextEntrySheet(this, tr("Add Email Address"), tr("Email address:"), [](const QString& text) {
    return invite::isEmailAddress(text) ? QString() : tr("“%1” is not an email address.").arg(text);
  });
  connect(mAddressSheet, &TextEntrySheet::textAccepted, this, [this](const QString& a) { addAddresses({a}); });
  buildCustomizeSheet();
  buildImportSheet();
  resize(kTellFriendsMaxWidth, 400);
}

TellFriendsWindowController::~TellFriendsWindowController() = default;

void TellFriendsWindowController::buildCustomizeSheet() {
  mCustomizeSheet = new QDialog(this);
  mCustomizeSheet->setWindowTitle(tr("Customize Invitation"));
  mCustomizeSheet->setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(mCustomizeSheet);
  auto* fromLabel = new QLabel(tr("From:"), mCustomizeSheet);
  mCustomizeFrom = new QLineEdit(mCustomizeSheet);
  mCustomizeFrom->setAccessibleName(tr("From"));
  fromLabel->setBuddy(mCustomizeFrom);
  auto* bodyLabel = new QLabel(tr("Message:"), mCustomizeSheet);
  mCustomizeBody = new QPlainTextEdit(mCustomizeSheet);
  mCustomizeBody->setAccessibleName(tr("Message"));
  mCustomizeBody->setTabChangesFocus(true);
  SpellCheckedField::attach(mCustomizeBody, mParts.spelling);
  bodyLabel->setBuddy(mCustomizeBody);
  mCustomizeError = new QLabel(mCustomizeSheet);
  mCustomizeError->setTextFormat(Qt::PlainText);
  mCustomizeError->hide();
  for (QWidget* w : {static_cast<QWidget*>(fromLabel), static_cast<QWidget*>(mCustomizeFrom),
                     static_cast<QWidget*>(bodyLabel), static_cast<QWidget*>(mCustomizeBody),
                     static_cast<QWidget*>(mCustomizeError)})
    layout->addWidget(w);
  auto* buttons = new QDialogButtonBox(mCustomizeSheet);
  mCustomizeOk = buttons->addButton(QDialogButtonBox::Ok);
  QPushButton* cancel = buttons->addButton(QDialogButtonBox::Cancel);
  mCustomizeOk->setDefault(true);
  layout->addWidget(buttons);
  connect(mCustomizeOk, &QPushButton::clicked, this, &TellFriendsWindowController::customizeOk);
  connect(cancel, &QPushButton::clicked, mCustomizeSheet, &QDialog::reject);
}

void TellFriendsWindowController::buildImportSheet() {
  mImportSheet = new QDialog(this);
  mImportSheet->setWindowTitle(tr("Address Book"));
  mImportSheet->setWindowModality(Qt::WindowModal);
  mImportSheet->setMaximumWidth(kTellFriendsImportMaxWidth);
  auto* layout = new QVBoxLayout(mImportSheet);
  mImportStatus = new QLabel(mImportSheet);
  mImportStatus->setTextFormat(Qt::PlainText);
  mImportStatus->setWordWrap(true);
  layout->addWidget(mImportStatus);
  mImportList = new QListWidget(mImportSheet);
  mImportList->setAccessibleName(tr("Email addresses in the address book"));
  layout->addWidget(mImportList, 1);
  auto* row = new QHBoxLayout;
  auto* files = new QPushButton(tr("Choose Files…"), mImportSheet);
  files->setAutoDefault(false);
  row->addWidget(files);
  row->addStretch(1);
  auto* cancel = new QPushButton(tr("Cancel"), mImportSheet);
  mImportOk = new QPushButton(tr("Add"), mImportSheet);
  cancel->setAutoDefault(false);
  mImportOk->setDefault(true);
  row->addWidget(cancel);
  row->addWidget(mImportOk);
  layout->addLayout(row);
  connect(files, &QPushButton::clicked, this, [this] {
    if (!mParts.addressBook) return;
    const QStringList paths = mParts.pickFiles ? mParts.pickFiles(this) : AddressBookFiles::pickFiles(this);
    if (paths.isEmpty()) return;
    const QStringList problems = mParts.addressBook->addFiles(paths);
    fillImportList();
    if (!problems.isEmpty()) mImportStatus->setText(problems.join('\n'));
  });
  connect(mImportOk, &QPushButton::clicked, this, &TellFriendsWindowController::importOk);
  connect(cancel, &QPushButton::clicked, mImportSheet, &QDialog::reject);
  mImportSheet->resize(kTellFriendsImportMaxWidth, 360);
}

void TellFriendsWindowController::showWindow() {
  if (!isVisible()) {
    mAddresses.clear();
    mList->clear();
    mCount->clear();
    const QVariantMap profile = mParts.session ? mParts.session->profile() : QVariantMap();
    mFullName = ContactNames::fullNameForProfile(profile).value_or(QString());
    mMessageBody = tellFriendsDefaultBody();
    setEditing(true);
    mRemove->setEnabled(false);
    mSend->setEnabled(false);
    const QByteArray frame = mParts.settings ? mParts.settings->frame(kTellFriendsFrameKey) : QByteArray();
    if (frame.isEmpty() || !restoreGeometry(frame)) {
      if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
    }
  }
  show();
  raise();
  activateWindow();
}

void TellFriendsWindowController::refreshList() {
  mList->clear();
  mList->addItems(mAddresses);
  mList->clearSelection();
  mCount->setText(tr("%1 email addresses selected").arg(mAddresses.size()));
  mSend->setEnabled(!mSending && !mAddresses.isEmpty());
  mRemove->setEnabled(false);
}

void TellFriendsWindowController::addAddresses(const QStringList& addresses) {
  QStringList valid;
  for (const QString& a : addresses)
    if (invite::isEmailAddress(a)) valid << a.trimmed();
  mAddresses = invite::merged(mAddresses, valid);
  refreshList();
}

void TellFriendsWindowController::add() { mAddressSheet->ask(); }

void TellFriendsWindowController::remove() {
  const QList<QListWidgetItem*> selected = mList->selectedItems();
  if (selected.isEmpty()) return;
  mAddresses.removeOne(selected.first()->text());
  refreshList();
}

void TellFriendsWindowController::fillImportList() {
  mImportList->clear();
  const QVariantList people = mParts.addressBook ? mParts.addressBook->people() : QVariantList();
  int addresses = 0;
  for (const QVariant& item : people) {
    const QVariantMap person = item.toMap();
    QString name = (person.value("firstName").toString() + QLatin1Char(' ') + person.value("lastName").toString()).trimmed();
    if (name.isEmpty()) name = person.value("organization").toString();
    for (const QVariant& email : person.value("emailAddresses").toList()) {
      const QString address = email.toString().trimmed();
      if (address.isEmpty()) continue;
      auto* row = new QListWidgetItem(name.isEmpty() ? address : tr("%1 <%2>").arg(name, address), mImportList);
      row->setData(kTellFriendsAddressRole, address);
      row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemIsSelectable);
      row->setCheckState(Qt::Unchecked);
      ++addresses;
    }
  }
  mImportStatus->setText(addresses == 0 ? tr("No email addresses: choose the address book files (vCard) to pick from.")
                                        : tr("Tick the addresses to invite."));
}

void TellFriendsWindowController::import() {
  fillImportList();
  mImportSheet->open();
}

void TellFriendsWindowController::importOk() {
  QStringList picked;
  QStringList refused;
  for (int i = 0; i < mImportList->count(); ++i) {
    const QListWidgetItem* row = mImportList->item(i);
    if (row->checkState() != Qt::Checked) continue;
    const QString address = row->data(kTellFriendsAddressRole).toString();
    (invite::isEmailAddress(address) ? picked : refused) << address;
  }
  if (!refused.isEmpty()) {
    // The card's address is unusable: say which, keep the sheet open.
    QApplication::beep();
    mImportStatus->setText(tr("Not email addresses: %1").arg(refused.join(QStringLiteral(", "))));
    return;
  }
  if (!picked.isEmpty()) addAddresses(picked);
  mImportSheet->accept();
}

void TellFriendsWindowController::customize() {
  mCustomizeFrom->setText(mFullName);
  mCustomizeBody->setPlainText(mMessageBody);
  mCustomizeError->hide();
  mCustomizeSheet->open();
}

void TellFriendsWindowController::customizeOk() {
  const QString from = mCustomizeFrom->text().trimmed();
  const QString body = mCustomizeBody->toPlainText();
  if (from.isEmpty() || body.trimmed().isEmpty()) {
    QApplication::beep();
    mCustomizeError->setText(tr("The invitation needs your name and a message."));
    mCustomizeError->show();
    return;
  }
  mFullName = from;
  mMessageBody = body;
  mCustomizeSheet->accept();
}

void TellFriendsWindowController::setEditing(bool on) {
  for (QPushButton* b : {mAdd, mImport, mCustomize}) b->setEnabled(on);
  mRemove->setEnabled(on && !mList->selectedItems().isEmpty());
  mSend->setEnabled(on && !mAddresses.isEmpty());
}

void TellFriendsWindowController::send() {
  if (mSending || mAddresses.isEmpty() || !mParts.requests || !mParts.session) return;
  mSending = true;
  setEditing(false);
  mProgress->show();
  const QVariantMap& profile = mParts.session->profile();
  const QString from = ContactNames::emailAddressForProfile(profile).value_or(QString());
  const QStringList addresses = mAddresses;
  mParts.requests->tellFriends(addresses, from, tr("Check out Velto5!"), mMessageBody,
                               mParts.session->veltoUserName().value_or(QString()), mFullName, this,
                               [this, addresses](const SessionRequests::WebAnswer& answer) {
                                 sendAnswered(answer.responseError, answer.responseMessage);
                                 if (answer.responseError == 0) emit invitationsSent(addresses);
                               });
}

void TellFriendsWindowController::sendAnswered(int responseError, const QString& message) {
  mSending = false;
  mProgress->hide();
  if (responseError == 0) {
    close();
    return;
  }
  setEditing(true);
  if (mFailure) mFailure->close();
  mFailure = new QMessageBox(QMessageBox::Warning, tr("Invite Friend Failed"), QString(), QMessageBox::Ok, this);
  // The service's words as they stand: never a format, never markup.
  widgets::setPlainText(mFailure.data(), message.isEmpty() ? tr("The service did not answer.") : message);
  mFailure->setAttribute(Qt::WA_DeleteOnClose);
  mFailure->setWindowModality(Qt::WindowModal);
  mFailure->open();
}

void TellFriendsWindowController::closeEvent(QCloseEvent* event) {
  if (mParts.settings) mParts.settings->setFrame(kTellFriendsFrameKey, saveGeometry());
  QDialog::closeEvent(event);
}

}  // namespace velto
