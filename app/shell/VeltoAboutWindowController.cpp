/*
 * Builds a fixed-size About window once, in the constructor, and from then on only shows and hides
 * it. Two timers drive it: one moves an opacity step up or down for the fades, the other advances
 * the credits' hidden scroll bar. showWindow() resets both and starts them; close() only starts
 * the fade-out, whose last tick stops the credits and hides the window. The window's own close
 * event is turned into that same close(). The tick methods check the active flags, not the timers,
 * so they work the same when called by hand.
 */
#include "app/shell/VeltoAboutWindowController.h"

#include <QAbstractTextDocumentLayout>
#include <QCloseEvent>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QTextEdit>
#include <QVBoxLayout>
#include <QWidget>

#include "app/widgets/Artwork.h"

namespace velto {

namespace {

// The window's own background: dark under white letters, light otherwise.
class AboutBackground : public QWidget {
 public:
  explicit AboutBackground(bool dark) : mDark(dark) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0, mDark ? QColor(0x2b, 0x3a, 0x55) : QColor(0xfa, 0xfa, 0xfa));
    gradient.setColorAt(1, mDark ? QColor(0x12, 0x18, 0x26) : QColor(0xe4, 0xe8, 0xee));
    painter.fillRect(rect(), gradient);
  }

 private:
  bool mDark;
};

// Counts from the first call, so only differences between two readings mean anything. The clock is
// monotonic: a change of the system time does not disturb the scroll delay.
double steadySeconds() {
  static QElapsedTimer clock = [] {
    QElapsedTimer t;
    t.start();
    return t;
  }();
  return clock.nsecsElapsed() / 1e9;
}

}  // namespace

VeltoAboutWindowController::VeltoAboutWindowController(Options options, QObject* parent)
    : QObject(parent), mOptions(std::move(options)) {
  mFadeTimer.setInterval(kTickMs);
  mScrollTimer.setInterval(kTickMs);
  connect(&mScrollTimer, &QTimer::timeout, this, &VeltoAboutWindowController::scrollTimer);
  // One timer serves both fades; the direction is read at each tick, so turning a fade round needs
  // no reconnecting.
  connect(&mFadeTimer, &QTimer::timeout, this, [this] {
    if (mFadingIn)
      fadeInTimer();
    else
      fadeOutTimer();
  });
  build();
}

VeltoAboutWindowController::~VeltoAboutWindowController() {
  // The window is a member and is destroyed after this body. Without its filter, no event from its
  // teardown comes back to a controller that is already partly gone.
  if (mWindow) mWindow->removeEventFilter(this);
}

QString VeltoAboutWindowController::builtInCredits() {
  return QStringLiteral(
      "Velto5\n"
      "\n"
      "Calls, chat and file transfer on one line.\n"
      "\n"
      "Engine\n"
      "Korvane: SIP calls, NAT traversal, the service's web service, XMPP chat, group chat and file "
      "transfer.\n"
      "\n"
      "Voice and video\n"
      "G.711, GSM, Speex, L16, echo cancellation, gain control and noise suppression; H.263, MPEG-4 "
      "Part 2 and H.264 through libavcodec.\n"
      "\n"
      "Desktop\n"
      "Qt 6 Widgets, D-Bus notices, PulseAudio sounds, MPRIS for the music player.\n"
      "\n"
      "Crash reports\n"
      "Wrecklog and Wrecksend.\n"
      "\n"
      "With thanks\n"
      "to everyone who tested the calls at odd hours, to the people behind Qt, OpenSSL, libsrtp, "
      "Speex, FFmpeg, PulseAudio and the free desktops, and to you for using Velto5.\n");
}

// The labels and the credits view are children of mWindow, which owns them: the raw pointers kept
// here are valid as long as the window is.
void VeltoAboutWindowController::build() {
  mWindow = std::make_unique<AboutBackground>(mOptions.whiteText);
  mWindow->setWindowFlag(Qt::Window);
  mWindow->setWindowTitle(QStringLiteral("About %1").arg(mOptions.processName));
  mWindow->setAccessibleName(mWindow->windowTitle());
  mWindow->setFixedSize(340, 380);
  mWindow->installEventFilter(this);

  auto* layout = new QVBoxLayout(mWindow.get());
  layout->setContentsMargins(20, 18, 20, 16);
  auto* icon = new QLabel(mWindow.get());
  icon->setAlignment(Qt::AlignCenter);
  if (Artwork::shared().contains(QStringLiteral("Velto5")))
    icon->setPixmap(Artwork::shared().pixmap(QStringLiteral("Velto5"), mWindow->devicePixelRatioF(), QSizeF(64, 64)));
  layout->addWidget(icon);
  auto* name = new QLabel(mOptions.processName, mWindow.get());
  name->setTextFormat(Qt::PlainText);
  QFont nameFont = name->font();
  nameFont.setPointSizeF(nameFont.pointSizeF() * 1.6);
  nameFont.setBold(true);
  name->setFont(nameFont);
  layout->addWidget(name);

  mVersion = new QLabel(mWindow.get());
  mVersion->setTextFormat(Qt::PlainText);
  mVersion->setAccessibleName(QStringLiteral("Version"));
  // Both values go in with one arg() call, so a "%2" inside the first would not be replaced. "5.1"
  // and "812" give "Version: 5.1 (v812)".
  mVersion->setText(QStringLiteral("Version: %1 (v%2)").arg(mOptions.shortVersion, mOptions.buildVersion));
  layout->addWidget(mVersion);

  mCredits = new QTextEdit(mWindow.get());
  mCredits->setReadOnly(true);
  mCredits->setAccessibleName(QStringLiteral("Credits"));
  mCredits->setFrameShape(QFrame::NoFrame);
  // The bar is hidden but keeps its range and value, through which scrollTimer() moves the text.
  mCredits->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mCredits->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mCredits->setFocusPolicy(Qt::NoFocus);
  // No background of its own: the window's shows through.
  mCredits->viewport()->setAutoFillBackground(false);
  mCredits->setAutoFillBackground(false);
  mCredits->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; }"));
  layout->addWidget(mCredits, 1);

  mCopyright = new QLabel(mWindow.get());
  mCopyright->setTextFormat(Qt::PlainText);
  mCopyright->setAccessibleName(QStringLiteral("Copyright"));
  mCopyright->setWordWrap(true);
  layout->addWidget(mCopyright);

  for (QLabel* label : {name, mVersion, mCopyright}) {
    if (mOptions.centerAlignment) label->setAlignment(Qt::AlignHCenter);
  }
  if (mOptions.whiteText) {
    // The list's type is spelled out because labels and a text view have no common type to deduce.
    for (QWidget* w : std::initializer_list<QWidget*>{name, mVersion, mCopyright, mCredits}) {
      QPalette palette = w->palette();
      // Labels draw with WindowText and the text view with Text; setting both lets one loop serve
      // them all.
      palette.setColor(QPalette::WindowText, Qt::white);
      palette.setColor(QPalette::Text, Qt::white);
      w->setPalette(palette);
    }
  }
}

QWidget* VeltoAboutWindowController::window() const { return mWindow.get(); }

double VeltoAboutWindowController::now() const { return mOptions.now ? mOptions.now() : steadySeconds(); }

int VeltoAboutWindowController::scrollPosition() const { return mCredits->verticalScrollBar()->value(); }

void VeltoAboutWindowController::showWindow() {
  if (!mWindow->isVisible()) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = mWindow->frameGeometry();
      frame.moveCenter(screen->availableGeometry().center());
      mWindow->move(frame.topLeft());
    }
    // Before show(): a finished fade-out leaves the step at full, and the window would flash up
    // opaque.
    mFadeStep = 0;
    applyOpacity();
    startFade(true);

    if (!mCreditsLoaded) {
      mCredits->setPlainText(mOptions.credits.isEmpty() ? builtInCredits() : mOptions.credits);
      if (mOptions.centerAlignment) {
        // The view's own setAlignment() reaches only the current paragraph, so a cursor over the
        // whole document centres every line.
        QTextCursor cursor(mCredits->document());
        cursor.select(QTextCursor::Document);
        QTextBlockFormat format;
        format.setAlignment(Qt::AlignHCenter);
        cursor.mergeBlockFormat(format);
      }
      mCreditsLoaded = true;
    }
    if (!mOptions.copyright.isEmpty()) mCopyright->setText(mOptions.copyright);
    // Settled before the layout is measured below: a hidden line leaves its room to the credits.
    mCopyright->setVisible(!mCopyright->text().isEmpty());

    mWindow->show();
    if (mOptions.scrollingCredits) {
      // The text laid out at the view's width, less what the view shows:
      // the view's own scroll range once the layout is done.
      mWindow->layout()->activate();
      const double textHeight = mCredits->document()->documentLayout()->documentSize().height();
      const int range = mCredits->verticalScrollBar()->maximum();
      // The fallback for a range still at 0: text 600 high in a view of 200 gives 400. Text that
      // fits gives zero or less, and the credits then stand still.
      mMaxScrollHeight = range > 0 ? range : textHeight - mCredits->viewport()->height();
      mCurrentPosition = 0;
      mRestartAtTop = false;
      mScrollStartTime = now() + kScrollDelay;
      mCredits->verticalScrollBar()->setValue(0);
      mScrollActive = true;
      if (mOptions.runTimers) mScrollTimer.start();
    }
  }
  mWindow->raise();
  mWindow->activateWindow();
}

void VeltoAboutWindowController::close() {
  if (!mWindow->isVisible()) return;
  // A second close during the fade-out goes on from the opacity reached.
  startFade(false);
}

// Leaves mFadeStep alone; the caller decides where the fade begins. Closed at step 3 of a fade-in,
// the window goes down from 0.6, not from 1.
void VeltoAboutWindowController::startFade(bool in) {
  stopFade();
  mFadingIn = in;
  mFadeActive = true;
  if (mOptions.runTimers) mFadeTimer.start();
}

void VeltoAboutWindowController::stopFade() {
  mFadeTimer.stop();
  mFadeActive = false;
}

void VeltoAboutWindowController::stopScroll() {
  mScrollTimer.stop();
  mScrollActive = false;
}

void VeltoAboutWindowController::applyOpacity() { mWindow->setWindowOpacity(opacity()); }

// From step 0, five ticks raise the opacity to 1 and a sixth ends the fade, so fading() stays true
// one tick longer than the change.
void VeltoAboutWindowController::fadeInTimer() {
  if (!mFadeActive || !mFadingIn) return;
  if (mFadeStep >= kFadeSteps) {
    stopFade();
    return;
  }
  ++mFadeStep;
  applyOpacity();
}

void VeltoAboutWindowController::fadeOutTimer() {
  if (!mFadeActive || mFadingIn) return;
  if (mFadeStep > 0) {
    --mFadeStep;
    applyOpacity();
    return;
  }
  stopFade();
  // Closing stops the credits; the window comes back opaque.
  stopScroll();
  // hide() sends no close event, so this does not come back through eventFilter().
  mWindow->hide();
  mFadeStep = kFadeSteps;
  applyOpacity();
}

// Moves one scroll unit a tick, about 20 a second. With an end of 3 the ticks set 0, 1, 2, then
// one tick leaves the bar at 2 and marks the restart, the next sets 0, and counting begins again
// from 0.
void VeltoAboutWindowController::scrollTimer() {
  if (!mScrollActive) return;
  if (now() < mScrollStartTime) return;
  QScrollBar* bar = mCredits->verticalScrollBar();
  // The view's scroll range, once laid out, is where the text ends.
  if (bar->maximum() > 0) mMaxScrollHeight = bar->maximum();
  if (mRestartAtTop) {
    mRestartAtTop = false;
    bar->setValue(0);
  } else if (mCurrentPosition >= mMaxScrollHeight) {
    mCurrentPosition = 0;
    mRestartAtTop = true;
  } else {
    bar->setValue(mCurrentPosition);
    ++mCurrentPosition;
  }
}

// A close event is accepted by default and would hide the window at once. Ignoring it and
// returning true keeps it visible for the fade.
bool VeltoAboutWindowController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mWindow.get() && event->type() == QEvent::Close) {
    // The close button fades the window out; the fade's end hides it.
    event->ignore();
    close();
    return true;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace velto
