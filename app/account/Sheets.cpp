/*
 * Builds a warning box whose title and message cannot be read as markup, and shows it without
 * blocking the caller.
 */
#include "app/account/Sheets.h"

#include <QLabel>

namespace velto {

QMessageBox* openSheet(QWidget* window, const QString& title, const QString& message) {
  auto* box = new QMessageBox(QMessageBox::Warning, title, QString(), QMessageBox::Ok, window);
  // The box deletes itself when closed, so the returned pointer must not be used after that.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setTextFormat(Qt::PlainText);
  box->setText(title);
  box->setInformativeText(message);
  // setTextFormat covers the main text only; the informative label guesses.
  if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
    label->setTextFormat(Qt::PlainText);
  box->setAccessibleName(title);
  // Returns at once; the user's answer comes later through the box's signals.
  box->open();
  return box;
}

}  // namespace velto
