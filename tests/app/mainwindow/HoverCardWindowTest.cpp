#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>
#include <QTreeView>

#include <gtest/gtest.h>

#include "app/mainwindow/ContactListController.h"
#include "app/mainwindow/ContactListTooltipController.h"
#include "app/widgets/ImageViews.h"
#include "tests/app/mainwindow/MainWindowFixture.h"

namespace velto {
namespace {

using testing::contact;
using testing::MainWindowFixture;

const QString kHoverGroup = QStringLiteral("mainwindow-hover");

// The real pointer goes there too, so the server's own crossing and motion
// events agree with the one the test sends.
void moveTo(QTreeView& tree, const QPoint& at) {
  QTest::mouseMove(tree.viewport(), at);
  QMouseEvent move(QEvent::MouseMove, QPointF(at), tree.viewport()->mapToGlobal(QPointF(at)), Qt::NoButton,
                   Qt::NoButton, Qt::NoModifier);
  QApplication::sendEvent(tree.viewport(), &move);
}

// Other window tests share the display, move its pointer and take the
// activation: the server's motion events and the crossings Qt makes of them
// are kept away from the list, so only the events this test sends reach the
// tracker.
class OnlySentPointerEvents : public QObject {
 public:
  bool leaveAllowed = false;

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    switch (event->type()) {
      case QEvent::Enter:
        return true;
      case QEvent::Leave:
        return !leaveAllowed;
      case QEvent::MouseMove:
        return event->spontaneous();
      default:
        return false;
    }
  }
};

TEST(HoverCardWindowTest, OpensAfterTheRestFollowsThePointerAndNeverTakesFocus) {
  VELTO_REQUIRE_WINDOWS();
  MainWindowFixture f;
  f.session.updateContacts({contact("bob@chat.example.net", "Friends"), contact("carol@chat.example.net", "Friends")});
  f.session.contactModel().updateContact("bob@chat.example.net", [](ContactEntry& e) {
    e.state = ContactPresence::Available;
    e.statusSort = ContactPresence::Available;
    e.statusNote = "at <b>lunch</b>";
    e.statusOnlineTime = QDateTime::currentDateTimeUtc();
  });
  f.session.setSipClientRegistered(true);
  MainWindowController& w = f.shown();
  w.setupWindowControls();
  w.setCurrentView(MainWindowController::Contacts);
  w.activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
  w.dialField()->setFocus();
  ASSERT_TRUE(QTest::qWaitFor([&] { return w.dialField()->hasFocus(); }));
  ContactListController& view = *w.contactsView();
  QTreeView& tree = *view.tree();
  ContactListTrackingController& tracker = *view.hoverTracker();
  OnlySentPointerEvents onlySent;  // installed last, so it sees the events first
  tree.viewport()->installEventFilter(&onlySent);
  const QRect bob = tree.visualRect(view.indexOfContact("bob@chat.example.net"));
  const QRect carol = tree.visualRect(view.indexOfContact("carol@chat.example.net"));
  const QRect group = tree.visualRect(view.indexOfGroup("Friends"));

  moveTo(tree, bob.center());
  EXPECT_FALSE(tracker.cardShown());  // not before the rest
  EXPECT_TRUE(tracker.restTimerActive());
  ASSERT_TRUE(QTest::qWaitFor([&] { return tracker.cardShown(); }, 5000));
  EXPECT_EQ(tracker.card()->shownChatId(), "bob@chat.example.net");
  EXPECT_EQ(tracker.card()->shownLines().note, "at <b>lunch</b>");
  EXPECT_EQ(tracker.card()->shownLines().status, "Status: Available");
  screenshots::save(tracker.card(), kHoverGroup, "bob");
  // The picture is a framed image view, 48 x 48 at the card's left (bob has
  // none of his own: the default face).
  const FramedImageView* avatar = tracker.card()->avatarView();
  ASSERT_TRUE(avatar);
  EXPECT_EQ(avatar, tracker.card()->findChild<FramedImageView*>(QStringLiteral("hoverCardAvatar")));
  EXPECT_EQ(avatar->geometry().size(), QSize(48, 48));
  EXPECT_EQ(avatar->geometry().left(), 6);
  EXPECT_FALSE(avatar->image().isNull());
  EXPECT_EQ(avatar->imageRect(), QRect(4, 4, 40, 40));
  // The card beside the pointer, and the focus where it was.
  const QPoint global = tree.viewport()->mapToGlobal(bob.center());
  EXPECT_EQ(tracker.card()->geometry().topLeft(), global + QPoint(10, 2));
  EXPECT_EQ(w.focusWidget(), w.dialField());
  EXPECT_FALSE(tracker.card()->isActiveWindow());

  // Up: it follows to carol at once, hides on the group row, comes back at once.
  moveTo(tree, carol.center());
  EXPECT_TRUE(tracker.cardShown());
  EXPECT_EQ(tracker.card()->shownChatId(), "carol@chat.example.net");
  EXPECT_EQ(tracker.card()->shownLines().status, "Status: ");
  moveTo(tree, group.center());
  EXPECT_FALSE(tracker.cardShown());
  moveTo(tree, bob.center() + QPoint(5, 0));
  EXPECT_TRUE(tracker.cardShown());
  EXPECT_EQ(tracker.card()->geometry().topLeft(), global + QPoint(15, 2));

  // Leaving the tree hides it; the next time needs the rest again.
  QEvent leave(QEvent::Leave);
  onlySent.leaveAllowed = true;
  QApplication::sendEvent(tree.viewport(), &leave);
  onlySent.leaveAllowed = false;
  EXPECT_FALSE(tracker.cardShown());
  moveTo(tree, carol.center());
  EXPECT_FALSE(tracker.cardShown());
  EXPECT_EQ(w.focusWidget(), w.dialField());

  // The selected row shows no card.
  view.selectContact("carol@chat.example.net");
  tracker.hide();
  moveTo(tree, tree.visualRect(view.indexOfContact("carol@chat.example.net")).center());
  EXPECT_TRUE(tracker.restTimerActive());
  // The rest passes (the timer fired) without a card.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !tracker.restTimerActive(); }, 5000));
  QApplication::processEvents();
  EXPECT_FALSE(tracker.cardShown());
}

}  // namespace
}  // namespace velto
