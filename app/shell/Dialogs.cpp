/*
 * Turns a text and an ordered list of titled, roled buttons into a message box on screen. The show
 * functions only choose the words and the list; makeBox builds the box, numbers the buttons,
 * connects the answer and shows it without waiting. A button's code comes from its place in that
 * list, so reordering a list changes what callers receive. Both texts are set before makePlain
 * runs, since it works on what the box holds at that moment.
 */
#include "app/shell/Dialogs.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace velto {

namespace {

struct Button {
  QString title;
  QMessageBox::ButtonRole role;
};

// The fallback keeps window titles, and the main text of showMessage, from ever being empty.
QString processName() {
  const QString name = QGuiApplication::applicationDisplayName();
  return name.isEmpty() ? QStringLiteral("Velto5") : name;
}

// QMessageBox guesses rich text from the text itself; the informative label
// has no format setting of its own. Should a Qt name that label otherwise,
// the informative text joins the main text, which is plain.
void makePlain(QMessageBox& box) {
  box.setTextFormat(Qt::PlainText);
  const QString informative = box.informativeText();
  // Going on with an empty text would only add two line breaks to the main text.
  if (informative.isEmpty()) return;
  if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    label->setTextFormat(Qt::PlainText);
    return;
  }
  // Cleared before the join, or the text would show twice, once still in its own label. "A" with
  // informative "B" ends as "A", an empty line, "B".
  box.setInformativeText(QString());
  box.setText(box.text() + QStringLiteral("\n\n") + informative);
}

QMessageBox* makeBox(QWidget* parent, const QString& text, const QString& informative,
                     const std::vector<Button>& buttons, Dialogs::Answer answer, const QString& checkBox = {}) {
  auto* box = new QMessageBox(parent);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(processName());
  box->setIcon(QMessageBox::NoIcon);
  box->setText(text);
  if (!informative.isEmpty()) box->setInformativeText(informative);
  makePlain(*box);
  if (!checkBox.isEmpty()) box->setCheckBox(new QCheckBox(checkBox, box));
  QAbstractButton* escape = nullptr;
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    QPushButton* button = box->addButton(buttons[i].title, buttons[i].role);
    // The code travels with the button, because the platform's style may lay the buttons out in
    // another order than the list. For "Cancel", "Accept" the codes are 1000 and 1001 wherever
    // they appear.
    button->setProperty("veltoCode", Dialogs::kFirstButton + int(i));
    button->setAccessibleName(buttons[i].title);
    // Return presses the first button of the list, so its order also decides what a hasty key
    // press does.
    if (i == 0) box->setDefaultButton(button);
    if (buttons[i].role == QMessageBox::RejectRole) escape = button;
  }
  // Escape and the window's close button answer as the cancelling button, or
  // the only one.
  if (!escape && !box->buttons().isEmpty()) escape = box->buttons().constLast();
  box->setEscapeButton(escape);
  // The box is the connection's context, so the captured answer goes with it. The answer may be
  // empty, as showFileTransferError passes it, and calling an empty std::function throws.
  QObject::connect(box, &QMessageBox::buttonClicked, box, [answer](QAbstractButton* button) {
    if (answer) answer(button->property("veltoCode").toInt());
  });
  if (parent) {
    box->open();  // modal to the parent window only
  } else {
    // Set before show(), since Qt doesn't apply a change of modality to a window already visible.
    box->setWindowModality(Qt::ApplicationModal);
    box->show();
  }
  return box;
}

}  // namespace

// Codes count only the buttons really added: with an empty `cancel` and a given `other`, `other`
// is the second button and answers 1001, not 1002. An empty `ok` becomes "OK", so the box has at
// least one button.
QMessageBox* Dialogs::showGenericAlert(QWidget* parent, const QString& message, const QString& ok,
                                       const QString& cancel, const QString& other, Answer answer) {
  std::vector<Button> buttons{{ok.isEmpty() ? QStringLiteral("OK") : ok, QMessageBox::AcceptRole}};
  if (!cancel.isEmpty()) buttons.push_back({cancel, QMessageBox::RejectRole});
  if (!other.isEmpty()) buttons.push_back({other, QMessageBox::ActionRole});
  return makeBox(parent, message, {}, buttons, std::move(answer));
}

// With 3 chats the main text is "Close 3 Chats". Cancel has the reject role, so Escape answers
// 1001 and leaves the chats alone.
QMessageBox* Dialogs::showConfirmCloseChatWindow(QWidget* parent, int chats, Answer answer) {
  const QString count = QString::number(chats);
  return makeBox(parent, QStringLiteral("Close %1 Chats").arg(count),
                 QStringLiteral("This window has %1 chats open. Do you want to close it and all of its chats?").arg(count),
                 {{QStringLiteral("Close"), QMessageBox::DestructiveRole}, {QStringLiteral("Cancel"), QMessageBox::RejectRole}},
                 std::move(answer));
}

QMessageBox* Dialogs::showFileTransferError(QWidget* parent, const QString& text) {
  return makeBox(parent, QStringLiteral("File Transfer Error"), text, {{QStringLiteral("OK"), QMessageBox::AcceptRole}},
                 {});
}

QMessageBox* Dialogs::showAlert(QWidget* parent, const QString& title, const QString& text, Answer answer) {
  return makeBox(parent, title, text, {{QStringLiteral("OK"), QMessageBox::AcceptRole}}, std::move(answer));
}

QMessageBox* Dialogs::showMessage(QWidget* parent, const QString& text) {
  return makeBox(parent, processName(), text, {{QStringLiteral("OK"), QMessageBox::AcceptRole}}, {});
}

// Cancel comes first here, so it is the default and Return does not accept an invitation.
// Acceptance is therefore 1001, while in the close question 1000 is the button that goes ahead.
QMessageBox* Dialogs::showChatInvitationWithMessage(QWidget* parent, const QString& text, Answer answer) {
  return makeBox(parent, QStringLiteral("Accept Chat Invitation?"), text,
                 {{QStringLiteral("Cancel"), QMessageBox::RejectRole}, {QStringLiteral("Accept"), QMessageBox::AcceptRole}},
                 std::move(answer));
}

// The answer carries the button's code alone; the tick can be read from the box's checkBox() while
// the box still exists.
QMessageBox* Dialogs::showChatInvitationConfirmationWithMessage(QWidget* parent, const QString& text, Answer answer) {
  return makeBox(parent, QStringLiteral("Chat Invitation Confirmation"), text,
                 {{QStringLiteral("OK"), QMessageBox::AcceptRole}}, std::move(answer),
                 QStringLiteral("Do not show this message again"));
}

}  // namespace velto
