/*
 * Builds the form for the second SIP account and keeps its OK button in step with the input. Each
 * text change runs validateAcceptButton, whether typed or set from code. The sheet stores nothing
 * itself: the entered values stay in its three fields, also after closing, for its user to read or
 * restore.
 */
#include "app/account/SecondaryAccountSheet.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

SecondaryAccountSheet::SecondaryAccountSheet(QWidget* parent) : QDialog(parent) {
  setWindowModality(Qt::WindowModal);
  setWindowTitle(tr("Secondary Account"));
  auto* layout = new QVBoxLayout(this);
  auto* intro = new QLabel(tr("Use a second SIP account beside your Velto5 account."), this);
  intro->setTextFormat(Qt::PlainText);
  intro->setWordWrap(true);
  layout->addWidget(intro);
  auto* form = new QFormLayout;
  mServer = new QLineEdit(this);
  mServer->setAccessibleName(tr("SIP server"));
  mName = new QLineEdit(this);
  mName->setAccessibleName(tr("Secondary account name"));
  mPassword = new QLineEdit(this);
  mPassword->setEchoMode(QLineEdit::Password);
  mPassword->setAccessibleName(tr("Secondary account password"));
  form->addRow(tr("Server:"), mServer);
  form->addRow(tr("Name:"), mName);
  form->addRow(tr("Password:"), mPassword);
  layout->addLayout(form);
  auto* buttons = new QDialogButtonBox(this);
  mAccept = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
  mCancel = buttons->addButton(tr("Cancel"), QDialogButtonBox::RejectRole);
  mAccept->setDefault(true);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  for (QLineEdit* field : {mServer, mName, mPassword})
    connect(field, &QLineEdit::textChanged, this, &SecondaryAccountSheet::validateAcceptButton);
  // No textChanged has fired yet, so this call gives OK its first state, disabled while the fields
  // are empty.
  validateAcceptButton();
}

void SecondaryAccountSheet::validateAcceptButton() {
  // The server needs at least four characters: "sip" is refused, "sip1" passes. Nothing is
  // trimmed, so spaces count as input.
  mAccept->setEnabled(mServer->text().size() > 3 && !mName->text().isEmpty() && !mPassword->text().isEmpty());
}

}  // namespace velto
