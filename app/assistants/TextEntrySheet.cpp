#include "app/assistants/TextEntrySheet.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace velto {

TextEntrySheet::TextEntrySheet(QWidget* parent, const QString& title, const QString& prompt, Check check)
    : QDialog(parent), mCheck(std::move(check)) {
  setWindowTitle(title);
  setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(this);
  auto* label = new QLabel(prompt, this);
  label->setTextFormat(Qt::PlainText);
  layout->addWidget(label);
  mField = new QLineEdit(this);
  mField->setAccessibleName(prompt);
  mField->setMinimumWidth(280);
  label->setBuddy(mField);
  layout->addWidget(mField);
  mError = new QLabel(this);
  mError->setTextFormat(Qt::PlainText);
  mError->setWordWrap(true);
  mError->setStyleSheet(QStringLiteral("color: #a00000"));
  mError->hide();
  layout->addWidget(mError);
  auto* buttons = new QDialogButtonBox(this);
  mOk = buttons->addButton(QDialogButtonBox::Ok);
  mCancel = buttons->addButton(QDialogButtonBox::Cancel);
  mOk->setDefault(true);
  layout->addWidget(buttons);
  connect(mOk, &QPushButton::clicked, this, &TextEntrySheet::tryAccept);
  connect(mCancel, &QPushButton::clicked, this, &QDialog::reject);
}

void TextEntrySheet::ask() {
  mField->clear();
  mError->clear();
  mError->hide();
  open();
  mField->setFocus();
}

void TextEntrySheet::tryAccept() {
  const QString text = mField->text().trimmed();
  const QString error = mCheck ? mCheck(text) : QString();
  if (!error.isEmpty()) {
    QApplication::beep();
    mError->setText(error);
    mError->show();
    mField->setFocus();
    return;
  }
  accept();
  emit textAccepted(text);
}

}  // namespace velto
