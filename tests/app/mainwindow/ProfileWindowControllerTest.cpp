/*
 * Opens real profile windows over peer records and checks what their labels, links and buttons
 * show and do. A test puts a record into the fake directory under the peer's id, calls show() and
 * reads the window back; a record that comes later has to be announced with profileReceived().
 * Windows are shared through a registry keyed by id, so a repeated show() yields the existing one.
 * What clicks ask for ends up in the fake opener and in the list of called numbers.
 */
#include <QApplication>
#include <QPointer>
#include <QTest>
#include <QTextBlock>
#include <QTextDocument>

#include <gtest/gtest.h>

#include "app/core/services/SafeOpener.h"
#include "app/core/services/Settings.h"
#include "app/mainwindow/ProfileWindowController.h"
#include "app/mainwindow/WindowRegistry.h"
#include "app/widgets/URLTextView.h"
#include "app/widgets/VeltoLinkButton.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/support/FakeContactDirectory.h"

namespace velto {
namespace {

const QString kProfileGroup = QStringLiteral("profile-window");
const QString kBobProfileId = QStringLiteral("bob@chat.example.net");

// Profile windows over profiles the test hands out, a fake opener and the
// numbers they ask to call.
struct ProfileFixture {
  // Members are constructed in this order, and settings is built from prefs and session from
  // settings, so these lines cannot be rearranged freely.
  PrivateDataHome home;
  platform::FakePreferences prefs;
  Settings settings{prefs};
  LoginSession session{settings};
  FakeSafeOpener opener;
  FakeContactDirectory directory;
  QStringList called;
  // Declared last and so destroyed first, while the session, opener and directory lent to the
  // windows still exist.
  WindowRegistry registry;

  ProfileFixture() { session.setXmppDomain(QStringLiteral("chat.example.net")); }

  // An id that already has a window gets that window back, and nothing is created. Otherwise a new
  // window is built, registered and shown, and the call returns once it has been waited for on
  // screen.
  ProfileWindowController* show(const QString& id) {
    if (registry.bringToFront(id)) return registry.findAs<ProfileWindowController>(id);
    ProfileWindowController::Parts parts;
    parts.session = &session;
    parts.settings = &settings;
    parts.opener = &opener;
    parts.contacts = &directory;
    auto* w = new ProfileWindowController(std::move(parts), id);
    // The window is also the connection's context object, so the connection ends with the window.
    // The lambda writes into the fixture, which therefore has to outlive it.
    QObject::connect(w, &ProfileWindowController::callRequested, w, [this](const QString& number) { called << number; });
    registry.add(id, w);
    w->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(w));
    return w;
  }
  // Counts text fragments formatted as anchors, not links as such: a link whose text changes
  // format midway would count twice. The hrefs are appended to the caller's list, which should
  // start out empty.
  static int anchors(QTextDocument* doc, QStringList* hrefs) {
    int count = 0;
    // Stepping past the last block gives an invalid one, which ends the loop.
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next()) {
      for (auto it = b.begin(); !it.atEnd(); ++it) {
        if (it.fragment().charFormat().isAnchor()) {
          ++count;
          hrefs->append(it.fragment().charFormat().anchorHref());
        }
      }
    }
    return count;
  }
};

TEST(ProfileWindowTest, OtherSchemesAreNoLinksAndMarkupIsText) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ProfileFixture f;
  f.directory.profiles[kBobProfileId] = QVariantMap{
      {"jabber_id", kBobProfileId},
      {"full_name", "<b>Bob</b> Builder"},
      {"url", "javascript:alert(1)"},
      {"description", "I <i>build</i> things: ftp://files.example/x and https://bob.example/work"},
      {"addressList", QVariantList{QVariantMap{{"locality", "Austin"}, {"country", "US"}}}},
      {"gender", 1}};
  ProfileWindowController* w = f.show(kBobProfileId);
  // The tags show literally. U+2068 and U+2069 open and close a directional isolate, so the
  // direction of the peer's text cannot spill over into the parentheses or the rest of the line.
  EXPECT_EQ(w->nameLabel()->text(), "\u2068<b>Bob</b> Builder\u2069 (\u2068bob\u2069)");
  EXPECT_EQ(w->nameLabel()->textFormat(), Qt::PlainText);
  EXPECT_EQ(w->windowTitle(), "Profile - \u2068<b>Bob</b> Builder\u2069");
  EXPECT_EQ(w->locationLabel()->text(), "Austin, US");
  // A javascript: address yields no homepage URL and no button, yet its text stays readable in a
  // plain label.
  EXPECT_TRUE(w->homepage().isEmpty());
  EXPECT_TRUE(w->homepageButton()->isHidden());
  EXPECT_EQ(w->homepageText()->text(), "javascript:alert(1)");
  EXPECT_EQ(w->homepageText()->textFormat(), Qt::PlainText);
  // A click on that label must open nothing. The opener's list is checked for this further down.
  QTest::mouseClick(w->homepageText(), Qt::LeftButton);
  QTextDocument* doc = w->descriptionView()->document();
  EXPECT_TRUE(doc->toPlainText().contains("I <i>build</i> things"));
  QStringList hrefs;
  // The description names two addresses, but just the https one becomes an anchor; the ftp one
  // stays text. Hence one anchor, with one href.
  EXPECT_EQ(f.anchors(doc, &hrefs), 1);
  EXPECT_EQ(hrefs, QStringList{"https://bob.example/work"});
  EXPECT_TRUE(f.opener.opened().isEmpty());
  // The record has no telephoneList, so slot 1 keeps its label with n/a and hides its button.
  EXPECT_EQ(w->numberLabel(1)->text(), "Home phone: n/a");
  EXPECT_TRUE(w->numberButton(1)->isHidden());
  EXPECT_EQ(w->sexLabel()->text(), "Sex: Male");
  EXPECT_TRUE(w->progressLabel()->isHidden());
  EXPECT_FALSE(screenshots::save(w, kProfileGroup, "bob-other-scheme").isEmpty());
}

// Every line of the card is the peer's own text: direction controls,
// invisible characters and line breaks cannot reorder the card or add lines.
TEST(ProfileWindowTest, APeersProfileCannotReorderOrBreakTheCard) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ProfileFixture f;
  // The hostile characters are written as escapes because they would be invisible in the source or
  // would reorder it in an editor.
  f.directory.profiles[kBobProfileId] = QVariantMap{
      {"jabber_id", kBobProfileId},
      {"full_name", QString::fromUcs4(U"\u202Eexe.gnp\u200B\nBob\u2029")},
      {"url", QString::fromUcs4(U"javascript:\u202Ealert(1)\n")},
      {"description", QString::fromUcs4(U"line one\u202E\nline two")},
      {"language", QString::fromUcs4(U"en\u2028\u202Bde")},
      {"birthday", QString::fromUcs4(U"1990\u200B-01\u2029")},
      {"addressList", QVariantList{QVariantMap{{"locality", QString::fromUcs4(U"Aus\u202Etin\n")}, {"country", "US"}}}},
      {"telephoneList", QVariantList{QVariantMap{{"type", 0}, {"number", QString::fromUcs4(U"+49\u202E30111")}}}}};
  ProfileWindowController* w = f.show(kBobProfileId);
  // Traced through: U+202E and U+200B are dropped, the line feed becomes a space and the trailing
  // U+2029 disappears, leaving "exe.gnp Bob". The isolates around it are the window's own.
  EXPECT_EQ(w->nameLabel()->text(), QString::fromUcs4(U"\u2068exe.gnp Bob\u2069 (\u2068bob\u2069)"));
  EXPECT_EQ(w->windowTitle(), QString::fromUcs4(U"Profile - \u2068exe.gnp Bob\u2069"));
  EXPECT_EQ(w->locationLabel()->text(), "Austin, US");
  EXPECT_EQ(w->homepageText()->text(), "javascript:alert(1)");
  // The line separator U+2028 turns into a space and the embedding control U+202B goes, which
  // keeps the language on one line.
  EXPECT_EQ(w->languageLabel()->text(), "Language: en de");
  EXPECT_EQ(w->birthdayLabel()->text(), "Birthday: 1990-01");
  // The description is the one field that may span lines: its line feed survives while the
  // override before it is removed.
  EXPECT_EQ(w->descriptionView()->document()->toPlainText(), "line one\nline two");
  // The button shows the cleaned number, with the override between +49 and 30111 gone.
  EXPECT_EQ(w->numberButton(1)->text(), "+4930111");
  EXPECT_FALSE(screenshots::save(w, kProfileGroup, "hostile-profile").isEmpty());
}

TEST(ProfileWindowTest, BareHomepageGetsHttpAndNumbersCall) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ProfileFixture f;
  f.directory.profiles[kBobProfileId] = QVariantMap{
      {"jabber_id", kBobProfileId},
      {"first_name", "Bob"},
      {"last_name", "Builder"},
      {"url", "bob.example/me"},
      {"telephoneList", QVariantList{QVariantMap{{"type", 8}, {"number", "200"}},
                                     QVariantMap{{"type", 0}, {"number", "+4930111"}}}},
      {"addressList", QVariantList{QVariantMap{{"locality", "Austin"}, {"region", "TX"}, {"country", "US"}}}}};
  ProfileWindowController* w = f.show(kBobProfileId);
  // With a region the country follows after two spaces, as in "Austin, TX  US". Without one it
  // follows the locality after a comma, as in "Austin, US".
  EXPECT_EQ(w->locationLabel()->text(), "Austin, TX  US");
  EXPECT_EQ(w->homepage(), QUrl("http://bob.example/me"));
  w->homepageButton()->click();
  ASSERT_EQ(f.opener.opened().size(), 1);
  EXPECT_EQ(f.opener.opened().first(), QUrl("http://bob.example/me"));
  EXPECT_EQ(w->numberLabel(0)->text(), "Velto5 ID: ");
  // Slot 0 shows "bob", the local part of the chat id, and not the 200 from the type 8 entry.
  EXPECT_EQ(w->numberButton(0)->text(), "bob");
  // Slot 1 holds the type 0 number. Its click comes back through callRequested, which the fixture
  // records.
  w->numberButton(1)->click();
  EXPECT_EQ(f.called, (QStringList{"+4930111"}));
  EXPECT_FALSE(screenshots::save(w, kProfileGroup, "bob-homepage-numbers").isEmpty());
}

TEST(ProfileWindowTest, OneWindowPerIdInAnyCaseCascadedAndDeleted) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ProfileFixture f;
  QPointer<ProfileWindowController> bob = f.show(kBobProfileId);
  EXPECT_TRUE(bob->progressLabel()->isVisible());  // not cached yet
  EXPECT_EQ(bob->progressLabel()->text(), "Fetching profile\u2026");
  EXPECT_FALSE(screenshots::save(bob, kProfileGroup, "fetching").isEmpty());
  // The registry finds bob's window although the id differs in case, so no second window is made.
  EXPECT_EQ(f.show(QStringLiteral("BOB@Chat.Example.NET")), bob.data());
  EXPECT_EQ(f.registry.windows().size(), 1);
  QPointer<ProfileWindowController> carol = f.show(QStringLiteral("carol@chat.example.net"));
  EXPECT_NE(carol.data(), bob.data());
  EXPECT_NE(carol->pos(), bob->pos());
  // The profile arrives while the window is open.
  f.directory.profiles[kBobProfileId] = QVariantMap{{"jabber_id", kBobProfileId}, {"full_name", "Bob"}};
  // The signal-like call carries just an id, here in another case, so the record must already be
  // in the directory for the window to read.
  bob->profileReceived(QStringLiteral("Bob@chat.example.net"));
  EXPECT_TRUE(bob->progressLabel()->isHidden());
  bob->close();
  QApplication::processEvents();
  // Qt holds deferred deletes back until control returns to the event loop, which a test body does
  // not do. Sending them by hand makes the deletion visible to the next check.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(bob.isNull());
  // Closing bob's window also took it out of the registry; carol's is the one left.
  EXPECT_EQ(f.registry.windows().size(), 1);
  f.registry.closeAll();
  // No events are processed in between, so closeAll() has to have deleted the window by the time
  // it returns.
  EXPECT_TRUE(carol.isNull());
}

}  // namespace
}  // namespace velto
