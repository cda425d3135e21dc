/*
 * Builds the two closing questions through one shared function and returns the boxes unshown;
 * opening them and acting on the answer is the caller's part. The accepting button carries a fixed
 * object name, and acceptButton finds it by that name in either box.
 */
#include "app/chat/ChatCloseConfirm.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace velto {

namespace {

QMessageBox* chatCloseBox(QWidget* window, const QString& name, const QString& text, const QString& informative,
                          const QString& accept, const QString& reject) {
  auto* box = new QMessageBox(window);
  box->setObjectName(name);
  // The box deletes itself once closed, so a pointer to it must not be used after that.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setWindowTitle(text);
  box->setIcon(QMessageBox::Warning);
  box->setTextFormat(Qt::PlainText);
  box->setText(text);
  box->setInformativeText(informative);
  // Qt keeps the informative text in a label of its own, which is looked up only after
  // setInformativeText has filled it; without a match the step is skipped.
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
  }
  box->setAccessibleName(text);
  QPushButton* yes = box->addButton(accept, QMessageBox::AcceptRole);
  yes->setObjectName(QStringLiteral("acceptButton"));
  QPushButton* no = box->addButton(reject, QMessageBox::RejectRole);
  box->setDefaultButton(yes);
  // Escape and the box's close control count as this button.
  box->setEscapeButton(no);
  return box;
}

}  // namespace

QMessageBox* ChatCloseConfirm::askUnread(QWidget* window) {
  return chatCloseBox(window, QStringLiteral("chatCloseUnread"), QObject::tr("Close Window?"),
                      QObject::tr("You have unread chat messages. Are you sure you want to close this window?"),
                      QObject::tr("Yes"), QObject::tr("No"));
}

QMessageBox* ChatCloseConfirm::askManyChats(QWidget* window, int chats) {
  QMessageBox* box = chatCloseBox(
      window, QStringLiteral("chatCloseMany"), QObject::tr("Close %1 Chats").arg(chats),
      QObject::tr("This window has %1 chats open. Do you want to close it and all of its chats?").arg(chats),
      QObject::tr("Close"), QObject::tr("Cancel"));
  box->setCheckBox(new QCheckBox(QObject::tr("Do not ask again"), box));
  return box;
}

QAbstractButton* ChatCloseConfirm::acceptButton(QMessageBox* box) {
  return box ? box->findChild<QPushButton*>(QStringLiteral("acceptButton")) : nullptr;
}

}  // namespace velto
