/*
 * Drives a real contact edit window over fake contacts and fake requests, and checks what it
 * shows, what it sends on save and what revert brings back. EditFixture fills the fakes first and
 * then builds and shows the window, so a test starts from a loaded form. From there a test edits
 * fields, clicks save, reads the recorded update from the fake requests and plays the server's
 * answer by hand. Events are processed after an answer or a sheet action, before the outcome is
 * checked. The tests skip themselves where no windows can be shown.
 */
#include <QApplication>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include "app/core/session/ProfileCache.h"
#include "app/core/services/Settings.h"
#include "app/desktop/SpellCheckedField.h"
#include "app/desktop/SpellChecker.h"
#include "app/desktop/SpellChecking.h"
#include "app/mainwindow/EditContactWindowController.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/app/support/FakeContactRequests.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/support/SpellingMarks.h"

namespace velto {
namespace {

const QString kEditGroup = QStringLiteral("edit-contact");

// The member order matters: settings refers to prefs, session to settings, and the window is
// handed plain pointers to session, settings, contacts and requests. Members are destroyed in
// reverse order, so the window goes before the things it points to.
struct EditFixture {
  PrivateDataHome home;
  platform::FakePreferences prefs;
  Settings settings{prefs};
  LoginSession session{settings};
  // The profile as downloaded, and so the state that revert returns to. The phone entry of type 0
  // is the one the home field shows.
  QVariantMap own{{"jabber_id", "bob@velto.test"},
                  {"first_name", "Bob"},
                  {"last_name", "Bauer"},
                  {"telephoneList", QVariantList{QVariantMap{{"type", 0}, {"number", "+4930111"}}}}};
  FakeContactDirectory contacts;
  FakeContactRequests requests;
  std::unique_ptr<EditContactWindowController> window;

  // `notes`: the shadow profile the cache holds (already merged over `own`).
  explicit EditFixture(std::optional<QVariantMap> notes = std::nullopt, SpellChecking* spelling = nullptr) {
    session.setXmppDomain(QStringLiteral("velto.test"));
    session.loadUserData();
    session.updateContacts({testing::contact("bob@velto.test", "Friends")});
    EditContactWindowController::Parts parts;
    parts.session = &session;
    parts.settings = &settings;
    contacts.downloaded[QStringLiteral("bob@velto.test")] = own;
    // Without notes no shadow entry is made, and the form shows the downloaded profile alone.
    if (notes) contacts.shadows[QStringLiteral("bob@velto.test")] = *notes;
    parts.contacts = &contacts;
    parts.requests = &requests;
    parts.spelling = spelling;
    window = std::make_unique<EditContactWindowController>(std::move(parts), "bob@velto.test");
    window->show();
    // An EXPECT because gtest's ASSERT macros can't be used in a constructor; a window that fails
    // to appear is reported, but the test body still runs.
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
};

TEST(EditContactWindowTest, ARefusedSaveKeepsTheWindowAndItsEdits) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  EditFixture f;
  EXPECT_EQ(f.window->windowTitle(), "Contact - bob");
  EXPECT_EQ(f.window->groupPopup()->currentText(), "Friends");
  EXPECT_FALSE(f.window->revertButton()->isEnabled());
  f.window->firstNameField()->setText("Robert");
  f.window->homeField()->clear();
  EXPECT_TRUE(f.window->revertButton()->isEnabled());
  f.window->saveButton()->click();
  // Stops the test here if nothing was sent, since saves[0] is read next.
  ASSERT_EQ(f.requests.saves.size(), 1u);
  const QVariantMap update = f.requests.saves[0].update;
  // The full name is put together from the edited first name and the untouched last name: "Robert"
  // and "Bauer".
  EXPECT_EQ(update.value("full_name").toString(), "Robert Bauer");
  // Clearing the number must leave an entry in the list, because first() may not be called on an
  // empty one.
  EXPECT_EQ(update.value("telephoneList").toList().first().toMap().value("number").toString(), "");
  EXPECT_EQ(f.requests.saves[0].group, "Friends");
  EXPECT_FALSE(f.window->saveButton()->isEnabled());  // waiting for both answers
  // Refuses the save at index 0; the error text has to reappear in the window's message.
  f.requests.answerSave(0, false, "not-authorized");
  QApplication::processEvents();
  EXPECT_TRUE(f.window->isVisible());
  EXPECT_EQ(f.window->errorLabel()->text(), "Your changes were not saved: not-authorized");
  EXPECT_EQ(f.window->firstNameField()->text(), "Robert");
  EXPECT_EQ(f.window->homeField()->text(), "");
  EXPECT_FALSE(screenshots::save(f.window.get(), kEditGroup, "refused-save").isEmpty());
  // click() does nothing on a disabled button, so a second recorded save also shows that the
  // refusal enabled the button again.
  f.window->saveButton()->click();
  ASSERT_EQ(f.requests.saves.size(), 2u);
  f.requests.answerSave(1, true, QString());
  QApplication::processEvents();
  EXPECT_FALSE(f.window->isVisible());
}

TEST(EditContactWindowTest, TheDescriptionIsSpellCheckedWhileTheDefaultIsOn) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  // These settings are separate from the fixture's own and belong to the spelling object. Both are
  // declared before the fixture, so they outlive the window that uses them.
  platform::FakePreferences defaults;
  Settings settings(defaults);
  settings.registerDefaults();
  SpellChecking spelling(settings, [] { return std::make_unique<SpellChecker>(QStringList{"en_US"}); });
  EditFixture f(std::nullopt, &spelling);
  QPlainTextEdit* description = f.window->descriptionField();
  description->setPlainText("Met at the confrence in Berlin");
  EXPECT_EQ(spellingmarks::markedWords(*description->document()), QStringList{"confrence"});
  // The setting is written before post(), so that the new value is in place when the change is
  // announced.
  settings.setBool("checkSpellingAsYouType", false);
  spelling.post();
  EXPECT_TRUE(spellingmarks::markedWords(*description->document()).isEmpty());
  // Without spelling the field has no checker at all.
  EditFixture plain;
  EXPECT_EQ(SpellCheckedField::of(plain.window->descriptionField()), nullptr);
}

// The cache's notes are the merge already: a home number they cleared stays
// cleared (merging again with the profile brought it back).
TEST(EditContactWindowTest, TheCachedNotesAreShownAsTheCacheHoldsThem) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  const QVariantMap own{{"jabber_id", "bob@velto.test"},
                        {"first_name", "Bob"},
                        {"last_name", "Bauer"},
                        {"telephoneList", QVariantList{QVariantMap{{"type", 0}, {"number", "+4930111"}}}}};
  const QVariantMap notes{{"jabber_id", "bob@velto.test"},
                          {"first_name", "Robert"},
                          {"last_name", "Bauer"},
                          {"telephoneList", QVariantList{QVariantMap{{"type", 0}, {"number", ""}}}}};
  // The merge is done here because the fixture puts its notes into the cache unchanged.
  EditFixture f(ProfileCache::mergeProfile(own, notes));
  EXPECT_EQ(f.window->firstNameField()->text(), "Robert");
  EXPECT_EQ(f.window->lastNameField()->text(), "Bauer");
  EXPECT_EQ(f.window->homeField()->text(), "");
  // Nothing has been edited yet, but the notes already differ from the downloaded profile, and
  // that is enough to allow a revert.
  EXPECT_TRUE(f.window->revertButton()->isEnabled());
  f.window->revert();
  EXPECT_EQ(f.window->homeField()->text(), "+4930111");
}

TEST(EditContactWindowTest, PicturesBecomeSmallPngsAndOtherFilesAreRefused) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  EditFixture f;
  QTemporaryDir dir;
  QImage wide(128, 64, QImage::Format_ARGB32);
  wide.fill(Qt::blue);
  ASSERT_TRUE(wide.save(dir.path() + "/wide.png"));
  ASSERT_TRUE(f.window->choosePicture(dir.path() + "/wide.png"));
  EXPECT_EQ(f.window->fields().pictureType, "image/png");
  // The picture is scaled with its proportions kept: 128 x 64 is halved to 64 x 32, so the longer
  // side becomes 64.
  EXPECT_EQ(QImage::fromData(f.window->fields().picture, "PNG").size(), QSize(64, 32));
  EXPECT_TRUE(f.window->revertButton()->isEnabled());
  // The name ends in .png but the content is plain text, so a check of the suffix alone would let
  // it through.
  QFile text(dir.path() + "/notes.png");
  ASSERT_TRUE(text.open(QIODevice::WriteOnly));
  text.write("not a picture");
  // Closing flushes the text to disk before the window reads the file.
  text.close();
  const QByteArray before = f.window->fields().picture;
  EXPECT_FALSE(f.window->choosePicture(dir.path() + "/notes.png"));
  EXPECT_EQ(f.window->fields().picture, before);
  EXPECT_FALSE(screenshots::save(f.window.get(), kEditGroup, "picture-chosen").isEmpty());
  f.window->revertButton()->click();
  // The downloaded profile has no picture, so reverting leaves none.
  EXPECT_TRUE(f.window->fields().picture.isEmpty());
  EXPECT_FALSE(f.window->revertButton()->isEnabled());
}

// The country box offers the names sorted without case and takes any text;
// the choice goes out as the address.
TEST(EditContactWindowTest, CountryNamesOfferedSortedAndSent) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  EditFixture f;
  QComboBox* country = f.window->countryBox();
  ASSERT_GT(country->count(), 10);
  EXPECT_EQ(country->currentText(), "");
  for (int i = 1; i < country->count(); ++i) {
    // Strictly less, so two names that differ only in case would fail as well as a wrong order.
    EXPECT_LT(country->itemText(i - 1).compare(country->itemText(i), Qt::CaseInsensitive), 0) << i;
  }
  const int uk = country->findText("United Kingdom");
  ASSERT_GE(uk, 0);
  country->setCurrentIndex(uk);
  EXPECT_TRUE(f.window->revertButton()->isEnabled());
  country->showPopup();
  EXPECT_FALSE(screenshots::save(f.window.get(), kEditGroup, "country-list").isEmpty());
  country->hidePopup();
  f.window->saveButton()->click();
  ASSERT_EQ(f.requests.saves.size(), 1u);
  // value(0) gives an empty variant when the list is empty, so a missing address fails the
  // comparison instead of crashing.
  EXPECT_EQ(f.requests.saves[0].update.value("addressList").toList().value(0).toMap().value("country").toString(), "United Kingdom");
  // Typed text that is no name in the list stays as typed.
  f.requests.answerSave(0, false, "later");
  QApplication::processEvents();
  country->setEditText("Atlantis <b>");
  f.window->saveButton()->click();
  ASSERT_EQ(f.requests.saves.size(), 2u);
  EXPECT_EQ(f.requests.saves[1].update.value("addressList").toList().value(0).toMap().value("country").toString(), "Atlantis <b>");
}

// "New Group…" opens the sheet: an empty name keeps it open, a name adds the
// group and selects it for the save; Cancel goes back to the group before.
TEST(EditContactWindowTest, TheNewGroupSheetAddsAndSelectsTheGroup) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  EditFixture f;
  QComboBox* group = f.window->groupPopup();
  EXPECT_EQ(group->currentText(), "Friends");
  const int newGroup = group->count() - 1;
  EXPECT_EQ(group->itemText(newGroup), "New Group\u2026");
  // setCurrentIndex() doesn't emit activated, which Qt sends only for a user's choice, so it is
  // emitted by hand. The index is worked out on every call because the list grows when a group is
  // added.
  const auto chooseNewGroup = [&] {
    group->setCurrentIndex(group->count() - 1);
    emit group->activated(group->count() - 1);
    QApplication::processEvents();
  };

  chooseNewGroup();
  ASSERT_NE(f.window->addGroupSheet(), nullptr);
  EXPECT_TRUE(f.window->addGroupSheet()->isVisible());
  EXPECT_EQ(f.window->addGroupSheet()->windowModality(), Qt::WindowModal);
  f.window->addGroupField()->setText("Chess");
  f.window->declineAddGroup();
  QApplication::processEvents();
  EXPECT_EQ(group->currentText(), "Friends");
  EXPECT_EQ(group->findText("Chess"), -1);

  chooseNewGroup();
  ASSERT_NE(f.window->addGroupSheet(), nullptr);
  // The "Chess" typed before the cancel must not come back when the sheet is opened again.
  EXPECT_EQ(f.window->addGroupField()->text(), "");
  f.window->acceptAddGroup();  // empty: a beep, the sheet stays
  QApplication::processEvents();
  ASSERT_NE(f.window->addGroupSheet(), nullptr);
  EXPECT_TRUE(f.window->addGroupSheet()->isVisible());
  // Qt reads "&" as a shortcut mark in many labels; the name must reach the popup, the model and
  // the save with it intact.
  QTest::keyClicks(f.window->addGroupField(), "Chess & Go");
  EXPECT_FALSE(screenshots::save(f.window->addGroupSheet(), kEditGroup, "new-group-sheet").isEmpty());
  f.window->acceptAddGroup();
  QApplication::processEvents();
  EXPECT_EQ(f.window->addGroupSheet(), nullptr);
  EXPECT_EQ(group->currentText(), "Chess & Go");
  EXPECT_TRUE(f.session.contactModel().groupNames().contains("Chess & Go"));
  // The new group goes in ahead of this entry, which has to stay last for chooseNewGroup to find
  // it.
  EXPECT_EQ(group->itemText(group->count() - 1), "New Group\u2026");
  f.window->saveButton()->click();
  ASSERT_EQ(f.requests.saves.size(), 1u);
  EXPECT_EQ(f.requests.saves[0].group, "Chess & Go");
  EXPECT_FALSE(screenshots::save(f.window.get(), kEditGroup, "new-group-chosen").isEmpty());
}

}  // namespace
}  // namespace velto
