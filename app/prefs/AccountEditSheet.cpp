/*
 * Builds the account form and checks it before it may close as accepted. OK runs accept(), which
 * either shows a message and keeps the sheet open or goes on through QDialog::accept() to done().
 * The accepted signal is emitted inside done(), and the password fields are emptied right after
 * it, so a listener must read them during the signal, over a direct connection. The sheet can be
 * opened many times; clearFields() brings it back to its blank state in between.
 */
#include "app/prefs/AccountEditSheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/widgets/Formatters.h"

namespace velto {
namespace {

// The validator is a child of the field and goes with it. With `secret` the text is masked as it
// is typed; maxLength is handed to the formatter, such as 30 for a name.
QLineEdit* accountSheetField(QWidget* parent, const QString& accessible, quint32 maxLength, bool secret = false) {
  auto* field = new QLineEdit(parent);
  field->setAccessibleName(accessible);
  field->setValidator(new widgets::StringLengthFormatter(maxLength, field));
  field->setMinimumWidth(220);
  if (secret) field->setEchoMode(QLineEdit::Password);
  return field;
}

}  // namespace

AccountEditSheet::AccountEditSheet(QWidget* parent) : QDialog(parent) {
  setWindowTitle(tr("Account"));
  setAccessibleName(tr("Account"));
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  mDescription = accountSheetField(this, tr("Description"), 256);
  mName = accountSheetField(this, tr("Name"), 30);
  mPassword = accountSheetField(this, tr("Password"), 32, true);
  form->addRow(tr("Description:"), mDescription);
  form->addRow(tr("Name:"), mName);
  form->addRow(tr("Password:"), mPassword);
  mSecondary = new QCheckBox(tr("Use a secondary SIP account"), this);
  mSecondary->setAccessibleName(mSecondary->text());
  form->addRow(QString(), mSecondary);
  mSecondaryServer = accountSheetField(this, tr("Secondary server"), 256);
  mSecondaryName = accountSheetField(this, tr("Secondary name"), 30);
  mSecondaryPassword = accountSheetField(this, tr("Secondary password"), 32, true);
  form->addRow(tr("Server:"), mSecondaryServer);
  form->addRow(tr("Secondary name:"), mSecondaryName);
  form->addRow(tr("Secondary password:"), mSecondaryPassword);
  layout->addLayout(form);

  mMessage = new QLabel(this);
  mMessage->setTextFormat(Qt::PlainText);
  mMessage->setStyleSheet(QStringLiteral("color: #b00020;"));
  mMessage->setAccessibleName(tr("Message"));
  mMessage->setWordWrap(true);
  // Room for two lines is kept even while the label is empty, so a message does not move the
  // buttons: with a line spacing of 17 the height is 17 * 2 + 4 = 38.
  mMessage->setFixedHeight(mMessage->fontMetrics().lineSpacing() * 2 + 4);
  layout->addWidget(mMessage);

  auto* bottom = new QHBoxLayout;
  mProgress = new QProgressBar(this);
  // An equal minimum and maximum of 0 makes the bar a busy indicator without a percentage.
  mProgress->setRange(0, 0);
  mProgress->setMaximumWidth(60);
  mProgress->setTextVisible(false);
  mProgress->setAccessibleName(tr("Working"));
  QSizePolicy keep = mProgress->sizePolicy();
  // The hidden bar keeps its place, so setBusy() does not shift the buttons beside it.
  keep.setRetainSizeWhenHidden(true);
  mProgress->setSizePolicy(keep);
  mProgress->hide();
  bottom->addWidget(mProgress);
  mButtons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  mButtons->button(QDialogButtonBox::Ok)->setText(tr("OK"));
  mButtons->button(QDialogButtonBox::Ok)->setAccessibleName(tr("OK"));
  mButtons->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
  mButtons->button(QDialogButtonBox::Cancel)->setAccessibleName(tr("Cancel"));
  bottom->addWidget(mButtons);
  layout->addLayout(bottom);
  connect(mButtons, &QDialogButtonBox::accepted, this, &AccountEditSheet::accept);
  // A refusal's message goes once the field it named is typed into.
  for (QLineEdit* field : {mDescription, mName}) {
    // textEdited comes only from the user's typing, so filling the fields by setText() leaves the
    // message alone.
    connect(field, &QLineEdit::textEdited, mMessage, [this] { mMessage->clear(); });
  }
  connect(mButtons, &QDialogButtonBox::rejected, this, &AccountEditSheet::reject);

  auto follow = [this](bool on) {
    mSecondaryServer->setEnabled(on);
    mSecondaryName->setEnabled(on);
    mSecondaryPassword->setEnabled(on);
  };
  connect(mSecondary, &QCheckBox::toggled, this, follow);
  // The box starts unticked and toggled is emitted on changes only, so the three fields are
  // disabled by hand once.
  follow(false);
}

void AccountEditSheet::clearFields() {
  // setText, not clear(): a field emptied here is not one the user edited.
  for (QLineEdit* field : {mDescription, mName, mPassword, mSecondaryServer, mSecondaryName, mSecondaryPassword}) {
    field->setText(QString());
  }
  mSecondary->setChecked(false);
  mMessage->clear();
}

void AccountEditSheet::wipePasswords() {
  mPassword->setText(QString());
  mSecondaryPassword->setText(QString());
}

void AccountEditSheet::setBusy(bool busy) { mProgress->setVisible(busy); }

// Only the first problem is reported, description before name, and the focus goes to that field.
// Text of spaces alone counts as empty. The passwords and the secondary account are not checked,
// so they may be blank.
void AccountEditSheet::accept() {
  if (mDescription->text().trimmed().isEmpty()) {
    mMessage->setText(tr("Please enter a description for the account."));
    mDescription->setFocus();
    QApplication::beep();
    return;
  }
  if (mName->text().trimmed().isEmpty()) {
    mMessage->setText(tr("Please enter the account's name."));
    mName->setFocus();
    QApplication::beep();
    return;
  }
  mMessage->clear();
  QDialog::accept();
}

// Accept and reject both end here, so the passwords are emptied after Cancel and Escape as well.
// The base call must stay first: emptied before it, the fields would give blank passwords to the
// accepted listeners.
void AccountEditSheet::done(int result) {
  QDialog::done(result);
  // The listeners of accepted() have taken the passwords by now.
  wipePasswords();
}

}  // namespace velto
