/*
 * Runs the vCard import window against fake contact requests that hold every addition until the
 * test answers it. The fixture writes a file of five people, the window loads it into a list with
 * check boxes, and the import button adds the checked people one after another. Because each
 * answer is released by hand, a test can stop between two people, cancel or fail an addition, and
 * look at the state in between. The results are read from the additions and profiles the fake
 * recorded and from the rows still checked.
 */
#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QTest>

#include <gtest/gtest.h>

#include <set>

#include "app/core/services/Settings.h"
#include "app/mainwindow/ImportWindowController.h"
#include "tests/app/mainwindow/MainWindowFixture.h"
#include "tests/app/support/FakeContactRequests.h"

namespace velto {
namespace {

const QString kImportGroup = QStringLiteral("import-window");

// Encodes a picture of one colour as PNG in memory, so the test file needs no image on disk.
QByteArray importPng(int w, int h) {
  QImage image(w, h, QImage::Format_ARGB32);
  image.fill(Qt::darkGreen);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

// Five people: Ann and Eve with chat addresses (Eve with a 128 x 64 picture),
// Ben without one, Cat with a malformed one, Dan with a picture over the cap.
QByteArray fivePeople() {
  QByteArray text;
  // The N field has the family name first, so "Example;Ann" is listed as "Ann Example".
  text += "BEGIN:VCARD\nVERSION:3.0\nN:Example;Ann\nX-JABBER:ann@velto.test\nTEL;TYPE=HOME:+1 555 0102\nEND:VCARD\n";
  text += "BEGIN:VCARD\nVERSION:3.0\nN:Builder;Ben\nTEL;TYPE=WORK:+44 20 0000\nEND:VCARD\n";
  text += "BEGIN:VCARD\nVERSION:4.0\nN:Cat;Cora\nIMPP:xmpp:cora@@bad domain\nEND:VCARD\n";
  // Twice the cap in raw bytes, before base64 makes it longer, so the photo is too large however
  // the size is measured.
  text += "BEGIN:VCARD\nVERSION:3.0\nN:Dorn;Dan\nPHOTO;ENCODING=b;TYPE=PNG:" +
          QByteArray(VCardReader::kMaxPhotoBytes * 2, 'A').toBase64() + "\nEND:VCARD\n";
  text += "BEGIN:VCARD\nVERSION:3.0\nN:Evans;Eve\nX-JABBER:eve@velto.test\nPHOTO;ENCODING=b;TYPE=PNG:" +
          importPng(128, 64).toBase64() + "\nEND:VCARD\n";
  return text;
}

// The member order matters: the settings refer to the preferences and the session to the settings.
// The window comes last and so is destroyed first, while the objects it was given pointers to
// still exist.
struct ImportFixture {
  PrivateDataHome home;
  platform::FakePreferences prefs;
  Settings settings{prefs};
  LoginSession session{settings};
  QTemporaryDir dir;
  FakeContactRequests requests;  // additions held until answerAdd
  // Index of the next addition to answer. It runs on across imports, as the list of additions
  // does.
  size_t answered = 0;
  std::unique_ptr<ImportWindowController> window;

  ImportFixture() {
    session.setSipUserName(QStringLiteral("alice"));
    session.setXmppDomain(QStringLiteral("velto.test"));
    session.loadUserData();
    ImportWindowController::Parts parts;
    parts.session = &session;
    parts.settings = &settings;
    requests.holdAnswers = true;
    parts.requests = &requests;
    window = std::make_unique<ImportWindowController>(std::move(parts));
  }
  // Writes the file anew at each call. The QFile closes when the function returns, so the content
  // is on disk before the caller loads it.
  QString path() {
    const QString file = dir.path() + "/five.vcf";
    QFile f(file);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(fivePeople());
    return file;
  }
  // The next addition answered; a phone-book id for the person after it comes from the event loop.
  void answerAdd(bool ok, const QString& error = {}) {
    QApplication::processEvents();
    // Fails when the window has not asked for another addition; the ASSERT leaves only this
    // helper, not the test.
    ASSERT_LT(answered, requests.additions.size());
    requests.answer(answered++, ok, error);
    QApplication::processEvents();
  }
  // Each addition as "id|group".
  QStringList added() const {
    QStringList out;
    for (const FakeContactRequests::Addition& a : requests.additions)
      out << a.jabberId.value_or(QString()) + "|" + a.groups.join(',');
    return out;
  }
  // Names of the checked rows in list order. Only the first two words of a row are kept, because
  // an address or a remark may follow, so the people in the file need names of exactly two words.
  QStringList checked() const {
    QStringList out;
    for (int r = 0; r < window->list()->count(); ++r) {
      if (window->list()->item(r)->checkState() == Qt::Checked) out << window->list()->item(r)->text().section(' ', 0, 1);
    }
    return out;
  }
};

// Two runs over one list: the first adds Ann and Ben and is cancelled, the second has to go on
// with Dan and Eve.
TEST(ImportWindowTest, CancelledAtTheSecondAndRunAgainAddsNoOneTwice) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ImportFixture f;
  f.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
  ASSERT_TRUE(f.window->loadFile(f.path()));
  ASSERT_EQ(f.window->list()->count(), 5);
  QListWidgetItem* cat = f.window->list()->item(2);
  EXPECT_TRUE(cat->text().contains("cora@@bad domain")) << cat->text().toStdString();
  EXPECT_FALSE(cat->flags() & Qt::ItemIsEnabled);
  EXPECT_TRUE(f.window->list()->item(3)->text().contains("picture too large"));
  // Cora's row is disabled and unchecked for her malformed address, while Dan stays checked, since
  // an oversized picture costs him only the picture.
  EXPECT_EQ(f.checked(), (QStringList{"Ann Example", "Ben Builder", "Dan Dorn", "Eve Evans"}));
  EXPECT_FALSE(screenshots::save(f.window.get(), kImportGroup, "five-people").isEmpty());

  f.window->importButton()->click();
  ASSERT_NE(f.window->progress(), nullptr);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window->progress()));
  EXPECT_EQ(f.window->progress()->labelText(), "Ann Example");
  EXPECT_FALSE(screenshots::save(f.window->progress(), kImportGroup, "progress-ann").isEmpty());
  f.answerAdd(true);
  // Ann's answer started Ben's addition. He has no chat address, so he goes in under a phone-book
  // id.
  ASSERT_EQ(f.added().size(), 2);
  EXPECT_EQ(f.added()[1], "pb-1@phonebook.velto.test|Contacts");
  // Cancelled while Ben is being added: he is finished, then it stops.
  f.window->progress()->cancel();
  f.answerAdd(true);
  EXPECT_FALSE(f.window->importing());
  EXPECT_TRUE(f.window->isVisible());
  EXPECT_EQ(f.added().size(), 2);
  // A person is unchecked once added, which is what keeps the next run from adding Ann and Ben
  // again.
  EXPECT_EQ(f.checked(), (QStringList{"Dan Dorn", "Eve Evans"}));
  EXPECT_FALSE(screenshots::save(f.window.get(), kImportGroup, "after-cancel").isEmpty());

  f.window->importButton()->click();
  f.answerAdd(true);
  f.answerAdd(true);
  EXPECT_FALSE(f.window->isVisible());  // all done: the window closes
  std::set<QString> ids;
  for (const QString& a : f.added()) ids.insert(a.section('|', 0, 0));
  // Four different ids in four additions: no one was sent twice over the two runs.
  EXPECT_EQ(ids.size(), 4u);
  EXPECT_EQ(f.added().size(), 4);
  EXPECT_EQ(f.added().last(), "eve@velto.test|Contacts");
  ASSERT_EQ(f.requests.profiles.size(), 4);
  EXPECT_FALSE(f.requests.profiles[2].contains("avatar_binvalue"));  // Dan's picture was over the cap
  // Profiles follow the order of the additions, so index 3 is Eve. Her 128 x 64 picture arrives
  // halved to 64 x 32, with its proportions kept.
  const QImage eve = QImage::fromData(f.requests.profiles[3].value("avatar_binvalue").toByteArray(), "PNG");
  EXPECT_EQ(eve.size(), QSize(64, 32));
}

TEST(ImportWindowTest, AFailedAddStopsWithAnAlertAndKeepsThePersonChecked) {
  if (!windowtests::haveWindows()) GTEST_SKIP();
  ImportFixture f;
  f.window->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(f.window.get()));
  ASSERT_TRUE(f.window->loadFile(f.path()));
  f.window->importButton()->click();
  f.answerAdd(false, "not-allowed");
  ASSERT_NE(f.window->alert(), nullptr);
  auto* box = qobject_cast<QMessageBox*>(f.window->alert());
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Failed to add Ann Example to your contact list.  Error: the chat server refused it");
  // The name in the message comes from the imported file, so markup in it has to show as typed.
  EXPECT_EQ(box->textFormat(), Qt::PlainText);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(box));
  EXPECT_FALSE(screenshots::save(box, kImportGroup, "failed-alert").isEmpty());
  EXPECT_EQ(f.checked().first(), "Ann Example");
  // Ben's addition was never sent: the failure ends the run instead of passing on to the next
  // person.
  EXPECT_EQ(f.added().size(), 1);
}

}  // namespace
}  // namespace velto
