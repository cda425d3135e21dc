/*
 * Opens message boxes through Dialogs on a visible parent window and checks what the user sees and
 * what the caller is told. The boxes do not block, so a test can inspect one, press a button or
 * key and go on. The answer callback writes its code into a local optional that stays empty when
 * no answer comes. A table runs through texts, buttons and codes; the shorter tests cover Escape,
 * markup in peer text and a missing parent.
 */
#include <QAbstractButton>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <optional>

#include "app/shell/Dialogs.h"
#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

// Compares the whole button text and gives null when nothing matches, so check the result before
// clicking.
QAbstractButton* buttonTitled(QMessageBox* box, const QString& title) {
  for (QAbstractButton* b : box->buttons())
    if (b->text() == title) return b;
  return nullptr;
}

// QMessageBox has no accessor for this label, so it is found by the object name Qt sets
// internally. Qt creates the label only once there is informative text; without it the result is
// null.
QLabel* informativeLabel(QMessageBox* box) {
  return box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"));
}

// A shown top-level window for the boxes to be modal to. show() does not wait for the window
// system, so the tests wait for exposure before they open a box.
struct Parent {
  Parent() {
    window.resize(420, 300);
    window.setWindowTitle("Chats");
    window.show();
  }
  QWidget window;
};

TEST(Dialogs, EachKindsTextsButtonsAndCodes) {
  VELTO_REQUIRE_WINDOWS();
  Parent parent;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent.window));
  using Make = std::function<QMessageBox*(Dialogs::Answer)>;
  struct Case {
    const char* name;
    Make make;
    QString text, informative;
    // The index here is the offset of the expected code: for the list Cancel, Accept a click on
    // Accept is index 1 and must report 1001.
    QStringList buttons;  // in code order: 1000, 1001, 1002
    bool checkBox;
    bool answers = true;  // the error and the message report no button
  };
  QWidget* w = &parent.window;
  const Case cases[] = {
      {"generic-three", [w](Dialogs::Answer a) { return Dialogs::showGenericAlert(w, "Send this SMS?", "Send", "Cancel", "Edit", a); },
       "Send this SMS?", "", {"Send", "Cancel", "Edit"}, false},
      {"generic-one", [w](Dialogs::Answer a) { return Dialogs::showGenericAlert(w, "Sent.", "OK", "", "", a); }, "Sent.", "",
       {"OK"}, false},
      {"confirm-close-chats", [w](Dialogs::Answer a) { return Dialogs::showConfirmCloseChatWindow(w, 3, a); },
       "Close 3 Chats", "This window has 3 chats open. Do you want to close it and all of its chats?",
       {"Close", "Cancel"}, false},
      {"file-transfer-error", [w](Dialogs::Answer) { return Dialogs::showFileTransferError(w, "The file could not be sent."); },
       "File Transfer Error", "The file could not be sent.", {"OK"}, false, false},
      {"message", [w](Dialogs::Answer) { return Dialogs::showMessage(w, "You must be logged into XMPP to perform this action."); },
       QGuiApplication::applicationDisplayName(), "You must be logged into XMPP to perform this action.", {"OK"}, false, false},
      {"chat-invitation", [w](Dialogs::Answer a) { return Dialogs::showChatInvitationWithMessage(w, "bob invites you.", a); },
       "Accept Chat Invitation?", "bob invites you.", {"Cancel", "Accept"}, false},
      {"chat-invitation-confirmation",
       [w](Dialogs::Answer a) { return Dialogs::showChatInvitationConfirmationWithMessage(w, "bob joined.", a); },
       "Chat Invitation Confirmation", "bob joined.", {"OK"}, true},
  };
  for (const Case& c : cases) {
    // A click closes the box, so each button gets a fresh one. The generic-three row therefore
    // opens three boxes, one per pass.
    for (int pressed = 0; pressed < c.buttons.size(); ++pressed) {
      std::optional<int> code;
      // QPointer turns null when the box is destroyed, which the last check of this pass relies
      // on.
      QPointer<QMessageBox> box = c.make([&code](int value) { code = value; });
      ASSERT_TRUE(box) << c.name;
      EXPECT_TRUE(box->isVisible()) << c.name;
      EXPECT_EQ(box->windowModality(), Qt::WindowModal) << c.name;  // open(), not exec()
      EXPECT_EQ(box->text(), c.text) << c.name;
      EXPECT_EQ(box->informativeText(), c.informative) << c.name;
      EXPECT_EQ(box->buttons().size(), c.buttons.size()) << c.name;
      EXPECT_EQ(box->checkBox() != nullptr, c.checkBox) << c.name;
      if (c.checkBox) {
        EXPECT_EQ(box->checkBox()->text(), "Do not show this message again");
      }
      // One picture per kind is enough; later passes show the same box.
      if (pressed == 0) {
        EXPECT_TRUE(QTest::qWaitForWindowExposed(box));
        screenshots::save(box, "dialogs", c.name);
      }
      QAbstractButton* button = buttonTitled(box, c.buttons[pressed]);
      ASSERT_TRUE(button) << c.name << " " << c.buttons[pressed].toStdString();
      button->click();
      // A missing answer reads as 0, which can never equal a code from 1000 up, so silence fails
      // here too.
      if (c.answers)
        EXPECT_EQ(code.value_or(0), Dialogs::kFirstButton + pressed) << c.name << " " << c.buttons[pressed].toStdString();
      else
        EXPECT_FALSE(code.has_value()) << c.name;
      QTest::qWait(0);
      // Delivers pending deferred deletions now, so that the pointer check below does not depend
      // on a return to an outer event loop.
      QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      EXPECT_FALSE(box) << c.name << ": the box deletes itself when closed";
    }
  }
}

TEST(Dialogs, EscapeAnswersAsTheCancellingButton) {
  VELTO_REQUIRE_WINDOWS();
  Parent parent;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent.window));
  std::optional<int> code;
  QMessageBox* box = Dialogs::showConfirmCloseChatWindow(&parent.window, 2, [&code](int value) { code = value; });
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  // Escape has to give the same code as a click on Cancel, the second button of this box in the
  // table above.
  QTest::keyClick(box, Qt::Key_Escape);
  EXPECT_EQ(code.value_or(0), Dialogs::kSecondButton);  // the chats stay open
}

TEST(Dialogs, MarkupFromAPeerIsShownAsText) {
  VELTO_REQUIRE_WINDOWS();
  Parent parent;
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&parent.window));
  // Bold text, a link and an image: Qt's automatic format detection would take this string for
  // rich text and render it.
  const QString peer = "<b>bold</b> <a href=\"https://evil.example/\">click</a> <img src=\"x\">";
  QMessageBox* generic = Dialogs::showGenericAlert(&parent.window, peer, "OK", "", "");
  EXPECT_EQ(generic->textFormat(), Qt::PlainText);
  QMessageBox* error = Dialogs::showFileTransferError(&parent.window, peer);
  // The error box carries the peer's words in its informative text, which has a label of its own,
  // so textFormat() of the box would not prove anything about it.
  ASSERT_TRUE(informativeLabel(error));
  EXPECT_EQ(informativeLabel(error)->textFormat(), Qt::PlainText);
  EXPECT_EQ(informativeLabel(error)->text(), peer);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(error));
  screenshots::save(error, "dialogs", "file-transfer-error-markup");
  error->buttons().first()->click();
  generic->buttons().first()->click();
}

TEST(Dialogs, WithoutAParentTheBoxIsApplicationModal) {
  VELTO_REQUIRE_WINDOWS();
  QMessageBox* box = Dialogs::showMessage(nullptr, "Hello");
  // Window modality blocks only the windows a box belongs to. With a null parent there are none,
  // so the box must block the whole application.
  EXPECT_EQ(box->windowModality(), Qt::ApplicationModal);
  EXPECT_TRUE(box->isVisible());
  box->buttons().first()->click();
}

}  // namespace
}  // namespace velto
