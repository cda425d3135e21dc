// The profile editor against prosody (the profile is the account's vCard):
// an edit comes back in a fresh download, a refused upload keeps the local
// profile, a picture goes as a plain 64 by 64 PNG, and a login that does not
// allow editing gets the reduced, read-only form.
#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextCursor>

#include "app/account/EditProfileWindowController.h"
#include "app/core/bridge/RequestRunner.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/services/Settings.h"
#include "app/desktop/SpellCheckedField.h"
#include "app/desktop/SpellChecking.h"
#include "tests/app/account_e2e/AccountTestbed.h"
#include "tests/support/SpellingMarks.h"

namespace velto::accounttest {
namespace {

const QString kProfileGroup = QStringLiteral("account-profile");

// The helpers run the event loop themselves while they wait. Those with ASSERT lines leave only
// the helper on a failure, so tests call them inside ASSERT_NO_FATAL_FAILURE to stop as well.
class EditProfileTestbed : public AccountTestbed {
 protected:
  // The own profile downloaded again from the service into an emptied session copy.
  void downloadAgain() {
    // Emptied first, so that a profile with content can only have come from the download; with the
    // old values left in place the wait below would end at once.
    session->updateProfile(QVariantMap());
    // The request's lambda captures the id by value and so has its own copy, however late it runs.
    const QString jid = session->jabberId().value_or(QString());
    shell->controller().runner().runSession(
        RequestRunner::Lane::ProfileDownloads, nullptr,
        [jid](EngineFacade& f) { return RequestResult::from(f.downloadProfile(jid)); }, [](const RequestResult&) {});
    // The result callback ignores the answer, so a failed download shows only as this wait running
    // out, with the servers' logs in the message.
    ASSERT_TRUE(processEventsUntil([&] { return !session->profile().isEmpty(); }, kDeadline)) << servers->logs();
  }
  // ASSERT macros return without a value and can't be used in a function that returns one. The
  // checks here only record a failure, and a null window still reaches the caller.
  EditProfileWindowController* open() {
    EditProfileWindowController* window = shell->openEditProfileWindow();
    EXPECT_NE(window, nullptr);
    if (window) {
      EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
    }
    return window;
  }
  // Saving ends for an accepted and for a refused upload alike, so a caller has to look at the
  // sheet and the window's visibility to learn which it was.
  void save(EditProfileWindowController& window) {
    window.saveButton()->click();
    ASSERT_TRUE(processEventsUntil([&] { return !window.isSaving(); }, kDeadline)) << servers->logs();
  }
};

TEST_F(EditProfileTestbed, AnEditComesBackAndARefusedOneKeepsTheLocalProfile) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  EditProfileWindowController* window = open();
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->isReduced());
  EXPECT_TRUE(window->sipNumberField()->isReadOnly());
  window->firstNameField()->setText("Alice");
  window->lastNameField()->setText("Example");
  window->cityField()->setText("Springfield");
  window->countryBox()->setEditText("Canada");
  window->mobilePhoneField()->setText("15557770007");
  window->genderBox()->setCurrentIndex(3);
  window->descriptionField()->setPlainText("Plays chess.");
  window->searchableBox()->setChecked(true);

  // A malformed address stops the save at a sheet.
  window->emailField()->setText("alice@velto");
  // Clicked directly, not through save(): the sheet is expected as soon as the click returns, with
  // no upload to wait for.
  window->saveButton()->click();
  ASSERT_TRUE(window->sheet());
  EXPECT_EQ(window->sheet()->text(), "Invalid email address");
  EXPECT_EQ(window->sheet()->informativeText(), "The email address you have entered is formatted incorrectly.");
  screenshots::save(window->sheet(), kProfileGroup, QStringLiteral("email-sheet"));
  window->sheet()->button(QMessageBox::Ok)->click();
  EXPECT_TRUE(window->isVisible());

  // Return in the description adds a line; the keypad's Enter saves (here
  // refused: the address is too short).
  ASSERT_TRUE(processEventsUntil([&] { return !window->sheet(); }, kDeadline));
  // Four characters, one under the minimum of 5. The address also ends in a dot, but the message
  // expected below is the one about length.
  window->emailField()->setText("a@b.");
  window->descriptionField()->setFocus();
  // setPlainText leaves the cursor at the start, where Return would give "\nPlays chess." and not
  // the "Plays chess.\n" expected here.
  window->descriptionField()->moveCursor(QTextCursor::End);
  QTest::keyClick(window->descriptionField(), Qt::Key_Return);
  EXPECT_EQ(window->descriptionField()->toPlainText(), "Plays chess.\n");
  // The short address would have raised a sheet, so its absence shows that Return started no save.
  EXPECT_FALSE(window->sheet());
  QTest::keyClick(window->descriptionField(), Qt::Key_Enter, Qt::KeypadModifier);
  ASSERT_TRUE(window->sheet());
  EXPECT_EQ(window->sheet()->informativeText(),
            "The email address you have entered is out of range.  It must be between 5 and 100 characters.");
  window->sheet()->button(QMessageBox::Ok)->click();
  // Takes out the line added by Return, so the save below sends the single line.
  window->descriptionField()->setPlainText("Plays chess.");

  window->emailField()->setText("alice@velto.test");
  screenshots::save(window, kProfileGroup, QStringLiteral("edited"));
  ASSERT_NO_FATAL_FAILURE(save(*window));
  // The message after << is evaluated only when the check fails, that is when there is a sheet to
  // read from.
  EXPECT_FALSE(window->sheet()) << window->sheet()->informativeText().toStdString();
  EXPECT_FALSE(window->isVisible());
  // This shows the session's copy only; whether the service took the edit is settled by the
  // download that follows.
  EXPECT_EQ(session->profile().value("first_name"), "Alice");

  // The service's copy: a fresh download brings the edit back.
  ASSERT_NO_FATAL_FAILURE(downloadAgain());
  ASSERT_TRUE(processEventsUntil([&] { return session->profile().value("first_name") == "Alice"; }, kDeadline))
      << QVariant(session->profile()).toString().toStdString();
  EXPECT_EQ(session->profile().value("last_name"), "Example");
  window = open();
  EXPECT_EQ(window->cityField()->text(), "Springfield");
  EXPECT_EQ(window->countryBox()->currentText(), "Canada");
  EXPECT_EQ(window->mobilePhoneField()->text(), "15557770007");
  EXPECT_EQ(window->emailField()->text(), "alice@velto.test");
  screenshots::save(window, kProfileGroup, QStringLiteral("downloaded-again"));

  // Without the chat server the upload fails: the reason shows, the window
  // stays with the edit, the local profile stays as the service has it.
  servers->stopProsody();
  // The save has to start after the session has noticed the lost connection; otherwise it would
  // race with the disconnect and could end either way.
  ASSERT_TRUE(processEventsUntil([&] { return !session->xmppClientRegistered(); }, kDeadline));
  window->firstNameField()->setText("Changed");
  ASSERT_NO_FATAL_FAILURE(save(*window));
  ASSERT_TRUE(window->sheet());
  EXPECT_EQ(window->sheet()->text(), "Profile Not Saved");
  EXPECT_FALSE(window->sheet()->informativeText().isEmpty());
  EXPECT_TRUE(window->isVisible());
  EXPECT_EQ(window->firstNameField()->text(), "Changed");
  // The field holds "Changed" while the session still holds "Alice": the local profile takes an
  // edit only when the upload succeeds.
  EXPECT_EQ(session->profile().value("first_name"), "Alice");
  screenshots::save(window, kProfileGroup, QStringLiteral("refused"));
  screenshots::save(window->sheet(), kProfileGroup, QStringLiteral("refused-sheet"));
}

TEST_F(EditProfileTestbed, APictureIsSentAsAPlainPngAndABrokenFileIsRefusedAtThePicture) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  EditProfileWindowController* window = open();
  ASSERT_TRUE(window);
  // A well-formed address keeps the save below from stopping at the address check.
  window->emailField()->setText("alice@velto.test");
  // A 64 by 64 picture carrying text metadata.
  QImage source(64, 64, QImage::Format_RGB32);
  source.fill(QColor(30, 140, 60));
  source.setText("Comment", "taken at home, secret-metadata");
  source.setText("Author", "secret-author");
  const QString path = QString::fromStdString(dir.path()) + "/with-metadata.png";
  ASSERT_TRUE(source.save(path, "PNG"));
  {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Shows that the text lies in the file as readable bytes. Were it compressed or left out, the
    // later search for "secret" would pass without proving anything.
    ASSERT_TRUE(file.readAll().contains("secret-metadata"));
  }
  const QString broken = QString::fromStdString(dir.path()) + "/broken.png";
  {
    // The inner block destroys the QFile, which writes out and closes the file before the window
    // reads it.
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // A correct PNG signature with no image data after it: a check of the extension or the first
    // bytes would accept this file, so the refusal has to come from decoding.
    file.write("\x89PNG\r\n\x1a\n this is no picture");
  }
  // The broken file goes first, so that the good one also shows the error text being cleared
  // again.
  EXPECT_FALSE(window->selectAvatarAtPath(broken));
  EXPECT_FALSE(window->pictureError()->text().isEmpty());
  EXPECT_TRUE(window->pendingPicture().isEmpty());
  screenshots::save(window, kProfileGroup, QStringLiteral("picture-refused"));

  ASSERT_TRUE(window->selectAvatarAtPath(path));
  EXPECT_TRUE(window->pictureError()->text().isEmpty());
  // Kept from before the save, to be compared byte for byte with what the service returns.
  const QByteArray sent = window->pendingPicture();
  // Both metadata values contain this word, so one search covers the comment and the author.
  EXPECT_FALSE(sent.contains("secret"));
  screenshots::save(window, kProfileGroup, QStringLiteral("picture-chosen"));
  ASSERT_NO_FATAL_FAILURE(save(*window));
  ASSERT_FALSE(window->sheet());
  ASSERT_NO_FATAL_FAILURE(downloadAgain());
  ASSERT_TRUE(processEventsUntil([&] { return !session->profile().value("avatar_binvalue").toByteArray().isEmpty(); },
                                 kDeadline));
  const QByteArray stored = session->profile().value("avatar_binvalue").toByteArray();
  EXPECT_EQ(stored, sent);
  EXPECT_EQ(session->profile().value("avatar_type"), "image/png");
  QBuffer buffer;
  // The buffer is not opened here; QImageReader opens a closed device for reading by itself.
  buffer.setData(stored);
  QImageReader reader(&buffer, "png");
  const QImage back = reader.read();
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back.size(), QSize(64, 64));
  // Looks at the decoded text entries too, since compressed ones would escape the byte search
  // above.
  EXPECT_TRUE(back.textKeys().isEmpty()) << back.textKeys().join(',').toStdString();
  EXPECT_EQ(back.pixelColor(10, 10).rgb(), QColor(30, 140, 60).rgb());
}

TEST_F(EditProfileTestbed, ALoginWithoutProfileEditingGetsTheReducedReadOnlyForm) {
  // Has to be added before logIn(), because the session takes the permission from the login's
  // settings.
  initPairs.emplace_back("fetch::ui::element::enableProfileEdit", "0");
  ASSERT_NO_FATAL_FAILURE(logIn());
  ASSERT_FALSE(session->enableProfileEdit());
  EditProfileWindowController* window = open();
  ASSERT_TRUE(window);
  EXPECT_TRUE(window->isReduced());
  // These four fields stay visible in the reduced form; the accessible name in the message tells
  // which one failed.
  for (QLineEdit* field : {window->sipNumberField(), window->homePhoneField(), window->mobilePhoneField(),
                           window->emailField()}) {
    EXPECT_TRUE(field->isVisible()) << field->accessibleName().toStdString();
    EXPECT_TRUE(field->isReadOnly()) << field->accessibleName().toStdString();
  }
  EXPECT_FALSE(window->searchableBox()->isEnabled());
  EXPECT_FALSE(window->firstNameField()->isVisible());
  EXPECT_FALSE(window->saveButton()->isVisible());
  EXPECT_EQ(window->cancelButton()->text(), "Close");
  screenshots::save(window, kProfileGroup, QStringLiteral("reduced"));
  // The save button is hidden in this form, so apply() is called directly. It closes the window
  // and leaves no save running.
  window->apply();
  EXPECT_FALSE(window->isVisible());
  EXPECT_FALSE(window->isSaving());
}

// The session's own spell checking reaches the description, which follows
// the default on the notification.
TEST_F(EditProfileTestbed, TheDescriptionFollowsTheSpellingDefault) {
  ASSERT_NO_FATAL_FAILURE(logIn());
  EditProfileWindowController* window = open();
  ASSERT_TRUE(window);
  QPlainTextEdit* description = window->descriptionField();
  ASSERT_NE(SpellCheckedField::of(description), nullptr);
  description->setPlainText("Plays chesss on Sundays.");
  settings->setBool("checkSpellingAsYouType", true);
  // The setting is written first and announced second. No events are processed before the next
  // check, so the marks must be in place when post() returns.
  shell->spelling().post();
  EXPECT_EQ(spellingmarks::markedWords(*description->document()), QStringList{"chesss"});
  settings->setBool("checkSpellingAsYouType", false);
  shell->spelling().post();
  // The text has not changed since the marks were made, so turning the default off must remove
  // existing marks, not just stop new ones.
  EXPECT_TRUE(spellingmarks::markedWords(*description->document()).isEmpty());
}

}  // namespace
}  // namespace velto::accounttest
