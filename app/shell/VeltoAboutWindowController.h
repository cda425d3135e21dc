#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class QLabel;
class QTextEdit;
class QWidget;

namespace velto {

// The About window: version, copyright line and credits that scroll slowly
// upwards; it fades in when shown and out when closed (closing only hides
// it). The window lives from its first showing to the controller's end.
// Timers tick every 50 ms; tests call the tick slots directly and give the
// clock. Main thread.
class VeltoAboutWindowController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kTickMs = 50;
  static constexpr int kFadeSteps = 5;         // 0.2 opacity a tick
  static constexpr double kScrollDelay = 1.0;  // seconds before the credits move

  struct Options {
    QString processName = QStringLiteral("Velto5");
    QString shortVersion;
    QString buildVersion;
    QString copyright;
    QString credits;  // plain text; empty: the built-in credits
    bool scrollingCredits = true;
    bool centerAlignment = true;
    bool whiteText = true;
    // Seconds on a steady clock.
    std::function<double()> now;
    // Off: no timer runs by itself and the tick slots are driven by hand.
    bool runTimers = true;
  };

  explicit VeltoAboutWindowController(Options options, QObject* parent = nullptr);
  ~VeltoAboutWindowController() override;

  // The credits written for this program.
  static QString builtInCredits();

  // Shows the window with a fade-in and the credits from the top; when it is
  // already visible it is only raised.
  void showWindow();
  // What the window's close button does: fades out, then hides.
  void close();

  QWidget* window() const;
  QLabel* versionLabel() const { return mVersion; }
  QLabel* copyrightLabel() const { return mCopyright; }
  QTextEdit* creditsView() const { return mCredits; }
  double opacity() const { return mFadeStep / double(kFadeSteps); }
  int scrollPosition() const;
  double maxScrollHeight() const { return mMaxScrollHeight; }
  bool fading() const { return mFadeActive; }
  bool fadingIn() const { return mFadeActive && mFadingIn; }
  bool scrolling() const { return mScrollActive; }

 public slots:
  void fadeInTimer();
  void fadeOutTimer();
  void scrollTimer();

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void build();
  void applyOpacity();
  void stopFade();
  void startFade(bool in);
  void stopScroll();
  double now() const;

  Options mOptions;
  std::unique_ptr<QWidget> mWindow;
  QLabel* mVersion = nullptr;
  QLabel* mCopyright = nullptr;
  QTextEdit* mCredits = nullptr;
  QTimer mFadeTimer;
  QTimer mScrollTimer;
  bool mFadingIn = false;
  bool mFadeActive = false;
  bool mScrollActive = false;
  int mFadeStep = kFadeSteps;
  bool mCreditsLoaded = false;
  double mScrollStartTime = 0;
  int mCurrentPosition = 0;
  double mMaxScrollHeight = 0;
  bool mRestartAtTop = false;
};

}  // namespace velto
