#include "app/chat/HistoryWindowController.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QToolBar>
#include <QTreeWidget>
#include <QBuffer>
#include <QSplitterHandle>

#include <gtest/gtest.h>

#include "app/chat/ChatHistoryContactCell.h"
#include "app/chat/HistoryWindowSplitView.h"
#include "app/chat/HistoryWindowVerticalSplitView.h"
#include "app/chat/ToolbarIntervalView.h"
#include "app/chat/TranscriptView.h"
#include "app/core/lifecycle/VeltoCore.h"
#include "app/core/chat/HistoryStore.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/app/core/PrivateDataHome.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/support/WindowTests.h"

using namespace velto;

namespace {

const QDate kHistoryToday(2026, 3, 14);

void writeDayFile(const QString& path, const QByteArray& bytes) {
  QDir().mkpath(QFileInfo(path).path());
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(bytes);
}

QByteArray readDayFile(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Markup that went around the store: script, handlers, hostile links and a
// broken line; one line of it the store could have written.
const char kHandWrittenDay[] =
    "<div><span class=\"time\">01:00:00 PM </span><span class=\"name_in\">carol: </span><span class=\"message\">"
    "<script>document.title='pwned'</script><a href=\"javascript:document.title='pwned'\">click</a> "
    "<img src=x onerror=\"document.title='pwned'\"> https://example.org/ok</span></div>\n"
    "garbage without markup\n"
    "<div><span class=\"time\">01:01:00 PM </span><span class=\"name_out\">alice: </span><span class=\"message\">"
    "see www.example.org</span></div>\n";

// Every element and link of the shown day.
const char kHistoryDomScan[] = R"JS((function () {
  const out = { scripts: 0, handlers: 0, hrefs: [], messages: 0, text: "" };
  const contents = document.getElementById("contents");
  out.scripts = contents.querySelectorAll("script").length;
  for (const e of contents.querySelectorAll("*")) {
    for (const a of e.attributes) {
      if (a.name.toLowerCase().startsWith("on")) out.handlers++;
      if (a.name === "href") out.hrefs.push(a.value);
    }
  }
  out.messages = contents.querySelectorAll(".message, .body").length;
  out.text = contents.innerText;
  out.title = document.title;
  return JSON.stringify(out);
})())JS";

class HistoryWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    profile = std::make_unique<TranscriptProfile>(qEnvironmentVariable("VELTO_RESOURCES"));
    const auto put = [this](const QString& user, const QString& room, const QDate& day, const QString& text) {
      ASSERT_TRUE(store.append(user, room, text, room.isEmpty() ? user : QStringLiteral("bob@chat.example.net"),
                               QDateTime(day, QTime(9, 30, 0))));
    };
    put("bob@chat.example.net", {}, kHistoryToday, "<b>not bold</b> https://example.org/a");
    put("bob@chat.example.net", {}, kHistoryToday.addDays(-3), "three days ago");
    put({}, "chess@conference.chat.example.net", kHistoryToday, "e4");
    carolDay = store.dayFilePath("carol@chat.example.net", {}, kHistoryToday.addDays(-1));
    writeDayFile(carolDay, kHandWrittenDay);
    // A day that is a link to a file outside the history.
    outside = home.path() + "/elsewhere/2026-03-10";
    writeDayFile(outside, "keep me");
    QFile::link(outside, store.chatFolder("bob@chat.example.net") + "/2026-03-10");
    // Bob is a contact whose profile has his name only; carol is none.
    contacts.addContact("bob@chat.example.net", "Bob Stone");
  }
  void TearDown() override {
    window.reset();
    profile.reset();
  }
  HistoryWindowController& open() {
    HistoryWindowController::Parts parts;
    parts.settings = &settings;
    parts.transcripts = profile.get();
    parts.store = &store;
    parts.contacts = &contacts;
    parts.opener = &opener;
    parts.today = [] { return kHistoryToday; };
    window = std::make_unique<HistoryWindowController>(std::move(parts));
    window->resize(760, 520);
    window->showWindow();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    return *window;
  }
  int chatRow(const QString& text) const {
    for (int r = 0; r < window->chatsList()->count(); ++r)
      if (window->chatsList()->item(r)->text() == text) return r;
    return -1;
  }
  void selectChat(const QString& text) {
    const int row = chatRow(text);
    ASSERT_GE(row, 0) << text.toStdString();
    window->chatsList()->clearSelection();
    window->chatsList()->item(row)->setSelected(true);
  }
  // Shows the day in the list's row and waits for the view to hold it.
  QJsonObject showDayRow(int row) {
    QSignalSpy shown(window.get(), &HistoryWindowController::dayShown);
    window->daysList()->clearSelection();
    window->daysList()->topLevelItem(row)->setSelected(true);
    EXPECT_GE(shown.size(), 1);
    return scan();
  }
  QJsonObject scan() {
    EXPECT_TRUE(chattests::waitReady(*window->dayView()));
    // A bound only: a 5 MB day's scan takes long on a slow machine.
    return QJsonDocument::fromJson(chattests::ask(*window->dayView(), kHistoryDomScan, 180000).toString().toUtf8())
        .object();
  }

  PrivateDataHome home;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  HistoryStore store{QStringLiteral("alice"), QStringLiteral("chat.example.net")};
  std::unique_ptr<TranscriptProfile> profile;
  std::unique_ptr<HistoryWindowController> window;
  QString carolDay;
  QString outside;
  FakeContactDirectory contacts;
  FakeSafeOpener opener;
};

// The colour in the middle of a list row's picture, as drawn at 2x.
QColor iconColourAt(const QListWidgetItem* item, QPoint at) {
  return item->icon().pixmap(QSize(16, 16), 2.0).toImage().pixelColor(at);
}

// The painted defaults' colour at the same place.
QColor defaultColourAt(bool female, QPoint at) { return Avatars::drawDefaultAvatar(female, 32).pixelColor(at); }

bool closeColours(const QColor& a, const QColor& b) {
  return std::abs(a.red() - b.red()) <= 6 && std::abs(a.green() - b.green()) <= 6 && std::abs(a.blue() - b.blue()) <= 6;
}

TEST_F(HistoryWindowTest, ADayIsRenderedFromTextWithOnlyAllowedLinks) {
  HistoryWindowController& w = open();
  ASSERT_EQ(w.chatsList()->count(), 4);
  EXPECT_EQ(w.chatsList()->item(0)->text(), "All (3) Contacts");
  // Every row has its picture: the cog, a head, the group chat's heads.
  for (int r = 0; r < w.chatsList()->count(); ++r) EXPECT_FALSE(w.chatsList()->item(r)->icon().isNull()) << r;
  EXPECT_GE(chatRow("Bob Stone"), 0);
  EXPECT_GE(chatRow("chess"), 0);
  EXPECT_GE(chatRow("carol"), 0);
  EXPECT_EQ(w.daysList()->topLevelItemCount(), 0);

  selectChat("carol");
  ASSERT_EQ(w.daysList()->topLevelItemCount(), 1);
  const QJsonObject dom = showDayRow(0);
  EXPECT_EQ(dom["scripts"].toInt(), 0);
  EXPECT_EQ(dom["handlers"].toInt(), 0);
  EXPECT_NE(dom["title"].toString(), "pwned");
  // The two lines the store could not have written show as their words.
  EXPECT_EQ(dom["messages"].toInt(), 3);
  for (const QJsonValue& href : dom["hrefs"].toArray()) {
    const QString link = href.toString();
    EXPECT_TRUE(link.startsWith("https://") || link.startsWith("http://")) << link.toStdString();
  }
  EXPECT_EQ(dom["hrefs"].toArray().size(), 2);
  EXPECT_TRUE(dom["text"].toString().contains("garbage without markup"));
  // The stored markup shows as the words it stood for.
  EXPECT_TRUE(dom["text"].toString().contains("https://example.org/ok"));
  EXPECT_EQ(w.skippedLines(), 2);
  EXPECT_FALSE(chattests::shot(&w, "history", "hand-written-day").isEmpty());

  // A clicked link goes to the opener; the view keeps the day.
  chattests::ask(*w.dayView(), "document.querySelector('#contents a').click(); true");
  QTRY_COMPARE_WITH_TIMEOUT(opener.opened().size(), 1, 60000);
  EXPECT_TRUE(opener.opened()[0].scheme().startsWith("http")) << opener.opened()[0].toString().toStdString();
  EXPECT_EQ(scan()["messages"].toInt(), 3);

  // Ctrl+P's work: the shown day as a PDF file.
  QTemporaryDir dir;
  const QString pdf = dir.path() + "/day.pdf";
  QSignalSpy printed(&w, &HistoryWindowController::pdfPrinted);
  EXPECT_TRUE(w.printAction()->isEnabled());
  EXPECT_EQ(w.printAction()->shortcut(), QKeySequence(QKeySequence::Print));
  ASSERT_TRUE(w.printToPdf(pdf));
  ASSERT_TRUE(printed.wait(120000));
  EXPECT_TRUE(printed[0][1].toBool());
  EXPECT_TRUE(readDayFile(pdf).startsWith("%PDF"));
  // A file that cannot be written is told, not passed over.
  ASSERT_TRUE(w.printToPdf(dir.path() + "/no-such-folder/day.pdf"));
  ASSERT_TRUE(printed.wait(120000));
  EXPECT_FALSE(printed[1][1].toBool());
  auto* failed = w.findChild<QMessageBox*>(QStringLiteral("HistoryPrintFailed"));
  ASSERT_NE(failed, nullptr);
  EXPECT_TRUE(failed->text().contains("no-such-folder")) << failed->text().toStdString();
  failed->close();

  // "All" lists every chat's days; the linked day is not among them.
  selectChat("All (3) Contacts");
  EXPECT_EQ(w.daysList()->topLevelItemCount(), 4);
  const QJsonObject bob = showDayRow(0);
  EXPECT_FALSE(chattests::shot(&w, "history", "all-chats").isEmpty());
  EXPECT_EQ(bob["scripts"].toInt(), 0);
}

TEST_F(HistoryWindowTest, TheContextMenuFollowsTheSelectedId) {
  HistoryWindowController& w = open();
  QSignalSpy profiles(&w, &HistoryWindowController::viewProfileRequested);
  QSignalSpy adds(&w, &HistoryWindowController::addContactRequested);
  const auto item = [&w](const QString& title) -> QAction* {
    for (QAction* a : w.contextMenu()->actions())
      if (a->text() == title) return a;
    return nullptr;
  };
  // Opened for a peer: his chat chosen (ignoring case), his days listed.
  w.showWindowForJabberId("BOB@chat.example.net");
  w.chatsList()->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(w.selectedUserId(), "bob@chat.example.net");
  EXPECT_EQ(w.daysList()->topLevelItemCount(), 2);
  emit w.contextMenu()->aboutToShow();
  EXPECT_TRUE(item("View Profile")->isEnabled());
  // bob is a contact: no "Add to Contact List".
  EXPECT_FALSE(item("Add to Contact List")->isVisible());
  item("View Profile")->trigger();
  ASSERT_EQ(profiles.size(), 1);
  EXPECT_EQ(profiles[0][0].toString(), "bob@chat.example.net");
  // carol is not.
  w.showWindowForJabberId("carol@chat.example.net");
  emit w.contextMenu()->aboutToShow();
  EXPECT_TRUE(item("Add to Contact List")->isVisible());
  item("Add to Contact List")->trigger();
  ASSERT_EQ(adds.size(), 1);
  // A group chat has no user id; an unknown id chooses nothing.
  selectChat("chess");
  emit w.contextMenu()->aboutToShow();
  EXPECT_FALSE(item("View Profile")->isEnabled());
  w.showWindowForJabberId("nobody@chat.example.net");
  EXPECT_TRUE(w.chatsList()->selectedItems().isEmpty());
}

TEST_F(HistoryWindowTest, TheIntervalNarrowsTheDaysFromTheFakeToday) {
  HistoryWindowController& w = open();
  selectChat("All (3) Contacts");
  ASSERT_EQ(w.daysList()->topLevelItemCount(), 4);
  w.intervalBox()->setCurrentIndex(2);  // today
  EXPECT_EQ(w.daysList()->topLevelItemCount(), 2);
  EXPECT_FALSE(w.dayEdit()->isVisible());
  w.intervalBox()->setCurrentIndex(3);  // yesterday on
  EXPECT_EQ(w.daysList()->topLevelItemCount(), 3);
  w.setInterval(9, kHistoryToday.addDays(-3));  // that day only
  ASSERT_EQ(w.daysList()->topLevelItemCount(), 1);
  EXPECT_TRUE(w.dayEdit()->isVisible());
  EXPECT_EQ(w.daysList()->topLevelItem(0)->text(0), "Bob Stone");
  EXPECT_FALSE(chattests::shot(&w, "history", "interval-on-day").isEmpty());
  w.intervalBox()->setCurrentIndex(0);
  EXPECT_EQ(w.daysList()->topLevelItemCount(), 4);
}

TEST_F(HistoryWindowTest, DeletingTwoDaysAsksAndALinkedDaysTargetStays) {
  HistoryWindowController& w = open();
  const QString bobToday = store.dayFilePath("bob@chat.example.net", {}, kHistoryToday);
  const QString bobOld = store.dayFilePath("bob@chat.example.net", {}, kHistoryToday.addDays(-3));
  // One day goes at once.
  selectChat("chess");
  ASSERT_EQ(w.daysList()->topLevelItemCount(), 1);
  w.daysList()->topLevelItem(0)->setSelected(true);
  // The Delete key in the list that has the focus.
  w.daysList()->setFocus();
  QApplication::processEvents();
  EXPECT_EQ(w.activeList(), HistoryWindowController::ListKind::Days);
  QTest::keyClick(w.daysList(), Qt::Key_Delete);
  EXPECT_FALSE(w.deleteSheet());
  EXPECT_FALSE(QFileInfo::exists(store.dayFilePath({}, "chess@conference.chat.example.net", kHistoryToday)));
  EXPECT_EQ(chatRow("chess"), -1);

  // "All" deletes nothing.
  selectChat("All (2) Contacts");
  w.deleteSelected(HistoryWindowController::ListKind::Chats);
  EXPECT_FALSE(w.deleteSheet());
  EXPECT_TRUE(QFileInfo::exists(bobToday));

  // bob's two days: a question first; Cancel keeps them, Delete removes them.
  selectChat("Bob Stone");
  w.deleteSelected(HistoryWindowController::ListKind::Chats);
  ASSERT_TRUE(w.deleteSheet());
  EXPECT_EQ(w.deleteSheet()->text(), "Are you sure you want to delete 2 chats?");
  EXPECT_FALSE(chattests::shot(&w, "history", "delete-question").isEmpty());
  w.deleteSheet()->button(QMessageBox::Cancel) ? w.deleteSheet()->button(QMessageBox::Cancel)->click()
                                               : w.deleteSheet()->buttons().last()->click();
  QApplication::processEvents();
  EXPECT_TRUE(QFileInfo::exists(bobToday));
  w.deleteSelected(HistoryWindowController::ListKind::Chats);
  ASSERT_TRUE(w.deleteSheet());
  for (QAbstractButton* b : w.deleteSheet()->buttons())
    if (b->text() == "Delete") b->click();
  QApplication::processEvents();
  EXPECT_FALSE(QFileInfo::exists(bobToday));
  EXPECT_FALSE(QFileInfo::exists(bobOld));
  EXPECT_EQ(readDayFile(outside), "keep me");
  EXPECT_TRUE(QFileInfo(store.chatFolder("bob@chat.example.net") + "/2026-03-10").isSymLink());
  EXPECT_EQ(chatRow("Bob Stone"), -1);
  EXPECT_FALSE(chattests::shot(&w, "history", "after-delete").isEmpty());
}

TEST_F(HistoryWindowTest, WritesOfTheStoreRefreshTheListsAndTheShownDay) {
  HistoryWindowController& w = open();
  selectChat("Bob Stone");
  ASSERT_EQ(w.daysList()->topLevelItemCount(), 2);
  int todayRow = -1;
  for (int r = 0; r < 2; ++r)
    if (w.daysList()->topLevelItem(r)->data(1, Qt::DisplayRole).toDate() == kHistoryToday) todayRow = r;
  ASSERT_GE(todayRow, 0);
  EXPECT_EQ(showDayRow(todayRow)["messages"].toInt(), 1);

  // A line added to the shown day shows once the writes pause.
  QSignalSpy refreshed(&w, &HistoryWindowController::refreshed);
  ASSERT_TRUE(store.append("bob@chat.example.net", {}, "one more", {}, QDateTime(kHistoryToday, QTime(10, 0, 0))));
  ASSERT_TRUE(store.append("bob@chat.example.net", {}, "and another", {}, QDateTime(kHistoryToday, QTime(10, 0, 1))));
  ASSERT_TRUE(refreshed.wait(60000));
  EXPECT_EQ(refreshed.size(), 1);
  EXPECT_EQ(scan()["messages"].toInt(), 3);

  // A new chat shows in the list, the selection kept.
  ASSERT_TRUE(store.append("dave@chat.example.net", {}, "hi", "dave@chat.example.net",
                           QDateTime(kHistoryToday, QTime(11, 0, 0))));
  ASSERT_TRUE(refreshed.wait(60000));
  EXPECT_GE(chatRow("dave"), 0);
  EXPECT_TRUE(w.chatsList()->item(chatRow("Bob Stone"))->isSelected());
  EXPECT_EQ(w.chatsList()->item(0)->text(), "All (4) Contacts");
}

TEST_F(HistoryWindowTest, AFiveMegabyteDayLoads) {
  // About 5 MB of lines as the store writes them.
  QByteArray big;
  int lines = 0;
  while (big.size() < 5 * 1024 * 1024) {
    big += store.line(QStringLiteral("line %1 with some words to make it longer than a short note, "
                                     "and a link www.example.org/%1 in it")
                          .arg(lines),
                      lines % 2 ? QString() : QStringLiteral("erin@chat.example.net"),
                      QDateTime(kHistoryToday, QTime(8, 0, 0)))
               .toUtf8();
    ++lines;
  }
  writeDayFile(store.dayFilePath("erin@chat.example.net", {}, kHistoryToday), big);
  HistoryWindowController& w = open();
  selectChat("erin");
  ASSERT_EQ(w.daysList()->topLevelItemCount(), 1);
  const QJsonObject dom = showDayRow(0);
  EXPECT_EQ(dom["messages"].toInt(), lines);
  EXPECT_EQ(w.skippedLines(), 0);
  EXPECT_FALSE(chattests::shot(&w, "history", "large-day").isEmpty());
}

TEST_F(HistoryWindowTest, TheIntervalViewFollowsTheToolbarsSize) {
  HistoryWindowController& w = open();
  ToolbarIntervalView* view = w.intervalView();
  ASSERT_TRUE(view);
  auto* toolbar = w.findChild<QToolBar*>("HistoryWindowToolbar2");
  ASSERT_TRUE(toolbar);
  EXPECT_EQ(toolbar->widgetForAction(view->toolbarItem()), view);
  EXPECT_EQ(view->popUpButton(), w.intervalBox());
  EXPECT_EQ(view->datePicker(), w.dayEdit());

  // The pop-up keeps its width; its top and height follow the size.
  toolbar->setIconSize(QSize(32, 32));
  ASSERT_EQ(view->controlSize(), ToolbarIntervalView::ControlSize::Regular);
  QApplication::processEvents();
  const QRect regular = view->popUpButton()->geometry();
  EXPECT_EQ(regular.y(), 0);
  EXPECT_EQ(regular.height(), 26);
  EXPECT_FALSE(chattests::shot(&w, "history", "interval-regular").isEmpty());
  toolbar->setIconSize(QSize(16, 16));
  ASSERT_EQ(view->controlSize(), ToolbarIntervalView::ControlSize::Small);
  QApplication::processEvents();
  const QRect small = view->popUpButton()->geometry();
  EXPECT_EQ(small.y(), 2);
  EXPECT_EQ(small.height(), 22);
  EXPECT_EQ(small.x(), regular.x());
  EXPECT_EQ(small.width(), regular.width());
  EXPECT_LT(view->popUpButton()->font().pointSizeF(), QApplication::font().pointSizeF());

  // A custom interval: "Before Day" shows the picker; a day picked there narrows the list.
  selectChat("All (3) Contacts");
  ASSERT_EQ(w.daysList()->topLevelItemCount(), 4);
  w.intervalBox()->setCurrentIndex(w.intervalBox()->findText("Before Day"));
  EXPECT_TRUE(view->datePicker()->isVisible());
  view->datePicker()->setDate(kHistoryToday.addDays(-2));
  // The days before: three days ago (bob's) and the linked day is not listed.
  ASSERT_EQ(w.daysList()->topLevelItemCount(), 1);
  EXPECT_EQ(w.daysList()->topLevelItem(0)->text(0), "Bob Stone");
  EXPECT_FALSE(chattests::shot(&w, "history", "interval-before-day-small").isEmpty());
  w.intervalBox()->setCurrentIndex(w.intervalBox()->findText("After Day"));
  EXPECT_EQ(w.daysList()->topLevelItemCount(), 3);
  w.intervalBox()->setCurrentIndex(0);
  EXPECT_FALSE(view->datePicker()->isVisible());
}

TEST_F(HistoryWindowTest, TheDayDividerIsPaintedWithItsDimpleAndKeepsBothPanes) {
  HistoryWindowController& w = open();
  HistoryWindowSplitView* split = w.daySplit();
  ASSERT_TRUE(split);
  QSplitterHandle* handle = split->handle(1);
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->height(), HistoryWindowSplitView::kDividerThickness);
  const QImage drawn = handle->grab().toImage();
  ASSERT_FALSE(drawn.isNull());
  const qreal dpr = drawn.devicePixelRatio();
  const auto at = [&](int x, int y) { return drawn.pixelColor(int(x * dpr), int(y * dpr)); };
  const int middleX = handle->width() / 2;
  // The dimple is darker than the bar beside it; the bar darkens downwards.
  EXPECT_LT(at(middleX, 5).lightness(), at(4, 5).lightness() - 40);
  EXPECT_GT(at(4, 2).lightness(), at(4, 8).lightness());
  // A zoomed picture of the divider for a person.
  const QString dir = screenshots::folder("history");
  ASSERT_TRUE(QDir().mkpath(dir));
  EXPECT_TRUE(drawn.copy(QRect(int((middleX - 40) * dpr), 0, int(80 * dpr), drawn.height()))
                  .scaled(int(80 * 8), 8 * HistoryWindowSplitView::kDividerThickness)
                  .save(dir + "/day-divider-zoomed.png"));

  // However small the window, the day list and the day keep 112 points.
  w.resize(560, 300);
  QApplication::processEvents();
  EXPECT_GE(w.daysList()->height(), HistoryWindowSplitView::kMinimumPane);
  EXPECT_GE(w.dayView()->height(), HistoryWindowSplitView::kMinimumPane);
  split->setSizes({1, split->height()});  // the divider put at the top
  EXPECT_GE(w.daysList()->height(), HistoryWindowSplitView::kMinimumPane);
  split->setSizes({split->height(), 1});  // and at the bottom
  EXPECT_GE(w.dayView()->height(), HistoryWindowSplitView::kMinimumPane);
  EXPECT_FALSE(chattests::shot(&w, "history", "day-divider").isEmpty());
}

TEST_F(HistoryWindowTest, PicturesAreTheProfilesOrTheDefaultForItsGender) {
  // Carol is a woman without a picture, Bob's profile has his name only,
  // Dave has no profile at all, the user's own entry shows her own picture
  // and name.
  ASSERT_TRUE(store.append("alice@chat.example.net", {}, "note to self", "alice@chat.example.net",
                           QDateTime(kHistoryToday, QTime(8, 0, 0))));
  ASSERT_TRUE(store.append("dave@chat.example.net", {}, "hello", "dave@chat.example.net",
                           QDateTime(kHistoryToday, QTime(8, 30, 0))));
  QImage red(32, 32, QImage::Format_ARGB32);
  red.fill(QColor(220, 30, 30));
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
  ASSERT_TRUE(red.save(&buffer, "PNG"));
  contacts.profiles["carol@chat.example.net"] = {{"gender", 2}, {"first_name", "Carol"}, {"last_name", "Reyes"}};
  contacts.profiles["alice@chat.example.net"] = {
      {"gender", 2}, {"full_name", "Alice Liddell"}, {"avatar_binvalue", png}};
  HistoryWindowController& w = open();

  const QPoint corner(5, 5);  // inside the painted picture's background
  const int carol = chatRow("Carol Reyes");
  ASSERT_GE(carol, 0);
  EXPECT_TRUE(closeColours(iconColourAt(w.chatsList()->item(carol), corner), defaultColourAt(true, corner)));
  // A profile without picture or gender, and none at all: the man's picture.
  for (const char* name : {"Bob Stone", "dave"}) {
    const int row = chatRow(name);
    ASSERT_GE(row, 0) << name;
    EXPECT_TRUE(closeColours(iconColourAt(w.chatsList()->item(row), corner), defaultColourAt(false, corner))) << name;
  }
  EXPECT_FALSE(closeColours(defaultColourAt(true, corner), defaultColourAt(false, corner)));
  const int own = chatRow("Alice Liddell");
  ASSERT_GE(own, 0);
  EXPECT_TRUE(closeColours(iconColourAt(w.chatsList()->item(own), QPoint(16, 16)), QColor(220, 30, 30)));
  // A picture that does not decode falls back to the default as well.
  const QImage broken = HistoryWindowController::contactPicture(QVariantMap{{"avatar_binvalue", QByteArray("not a png")}});
  EXPECT_TRUE(closeColours(broken.pixelColor(corner), defaultColourAt(false, corner)));
  EXPECT_EQ(broken.size(), QSize(32, 32));
  w.chatsList()->setCurrentRow(carol);
  EXPECT_FALSE(chattests::shot(&w, "history", "default-avatars").isEmpty());
}

// The grip under the chat list drags the split, between 90 and 300 points.
TEST_F(HistoryWindowTest, TheGripDragsTheChatListBetweenItsLimits) {
  HistoryWindowController& w = open();
  HistoryWindowVerticalSplitView* split = w.chatsSplit();
  SplitViewResizeImage* grip = w.splitGrip();
  ASSERT_TRUE(split && grip);
  EXPECT_EQ(grip->cursor().shape(), Qt::SplitHCursor);
  EXPECT_TRUE(grip->isVisible());
  const int start = split->leftWidth();
  const auto send = [grip](QEvent::Type type, QPoint at, Qt::MouseButtons buttons) {
    const QPointF local(at);
    QMouseEvent event(type, local, grip->mapToGlobal(local), Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(grip, &event);
  };
  // The split follows the mouse as the grip's right edge did when pressed.
  const QPoint press(grip->width() / 2, grip->height() / 2);
  send(QEvent::MouseButtonPress, press, Qt::LeftButton);
  ASSERT_TRUE(split->inResizeMode());
  send(QEvent::MouseMove, press + QPoint(40, 0), Qt::LeftButton);
  EXPECT_EQ(split->leftWidth(), start + 40);
  // Past the limits it stops at them.
  send(QEvent::MouseMove, press + QPoint(-start, 0), Qt::LeftButton);
  EXPECT_EQ(split->leftWidth(), HistoryWindowVerticalSplitView::kMinimumLeft);
  send(QEvent::MouseMove, press + QPoint(600, 0), Qt::LeftButton);
  EXPECT_EQ(split->leftWidth(), HistoryWindowVerticalSplitView::kMaximumLeft);
  send(QEvent::MouseButtonRelease, press + QPoint(600, 0), Qt::NoButton);
  EXPECT_FALSE(split->inResizeMode());
  // A move without the press drags nothing.
  send(QEvent::MouseMove, press + QPoint(-100, 0), Qt::NoButton);
  EXPECT_EQ(split->leftWidth(), HistoryWindowVerticalSplitView::kMaximumLeft);
  QApplication::processEvents();
  EXPECT_FALSE(chattests::shot(&w, "history", "chat-list-widest").isEmpty());

  // A wider window widens the right pane only.
  split->setLeftWidth(150);
  const int rightBefore = split->sizes().value(1);
  w.resize(w.width() + 120, w.height());
  QApplication::processEvents();
  EXPECT_EQ(split->leftWidth(), 150);
  EXPECT_EQ(split->sizes().value(1), rightBefore + 120);
}

// The chat list's rows: the picture where the cell puts it, the name in the
// small font cut at the tail, the selected row's name in its own colour.
TEST_F(HistoryWindowTest, TheChatListRowsPaintThePictureAndTheNameCutAtTheTail) {
  QImage red(32, 32, QImage::Format_ARGB32);
  red.fill(QColor(220, 30, 30));
  QByteArray png;
  QBuffer buffer(&png);
  ASSERT_TRUE(buffer.open(QIODevice::WriteOnly));
  ASSERT_TRUE(red.save(&buffer, "PNG"));
  contacts.profiles["carol@chat.example.net"] = {{"full_name", "Carol Reyes-Montgomery de la Fuente y Villalobos"},
                                                 {"avatar_binvalue", png}};
  HistoryWindowController& w = open();
  QListWidget* list = w.chatsList();
  const int carol = chatRow("Carol Reyes-Montgomery de la Fuente y Villalobos");
  ASSERT_GE(carol, 0);
  EXPECT_GE(list->sizeHintForRow(carol), 20);
  const auto rowImage = [list](int row) {
    const QRect at = list->visualItemRect(list->item(row));
    QImage image = list->viewport()->grab(at).toImage();
    image.setDevicePixelRatio(1.0);
    return image.scaled(at.size());
  };
  const QImage shown = rowImage(carol);
  const QRect picture = ChatHistoryContactCell::pictureRect(ChatHistoryContactCell::Kind::Person, QRect(QPoint(0, 0), shown.size()));
  EXPECT_TRUE(closeColours(shown.pixelColor(picture.center()), QColor(220, 30, 30)));
  // Nothing of the name runs past the row's right edge less one point.
  const QColor back = shown.pixelColor(shown.width() - 1, 1);
  for (int y = 0; y < shown.height(); ++y) EXPECT_TRUE(closeColours(shown.pixelColor(shown.width() - 1, y), back)) << y;

  // Selected: the name is drawn in the highlighted text colour.
  list->clearSelection();
  list->item(carol)->setSelected(true);
  QApplication::processEvents();
  const QImage selected = rowImage(carol);
  const QColor highlightedText = list->palette().color(QPalette::Normal, QPalette::HighlightedText);
  bool found = false;
  const QRect text = ChatHistoryContactCell::textRect(QRect(QPoint(0, 0), selected.size()), 1);
  for (int x = text.x(); x < selected.width() && !found; ++x)
    for (int y = 0; y < selected.height() && !found; ++y) found = closeColours(selected.pixelColor(x, y), highlightedText);
  EXPECT_TRUE(found);
  // The group chat's picture is the smaller one.
  const QRect group = ChatHistoryContactCell::pictureRect(ChatHistoryContactCell::Kind::GroupChat, QRect(0, 0, 200, 20));
  EXPECT_EQ(group, QRect(6, 4, 12, 12));
  w.chatsSplit()->setLeftWidth(HistoryWindowVerticalSplitView::kMinimumLeft + 30);
  QApplication::processEvents();
  EXPECT_FALSE(chattests::shot(&w, "history", "chat-list-long-name").isEmpty());
}

// A name a peer chose, with a direction override, a zero-width space, a line
// separator and markup: one line of text in the chat list and the days.
TEST_F(HistoryWindowTest, AHostileNameIsOneLineOfTextInTheChatListAndTheDays) {
  contacts.addContact("carol@chat.example.net", QStringLiteral("\u202ECarol\u200B <b>x</b>\u2028/../y"));
  const QString shown = QStringLiteral("Carol <b>x</b> /../y");
  HistoryWindowController& w = open();
  const int carol = chatRow(shown);
  ASSERT_GE(carol, 0);
  selectChat(shown);
  ASSERT_EQ(w.daysList()->topLevelItemCount(), 1);
  EXPECT_EQ(w.daysList()->topLevelItem(0)->text(0), shown);
  EXPECT_FALSE(chattests::shot(&w, "history", "chat-list-hostile-name").isEmpty());
}

}  // namespace
