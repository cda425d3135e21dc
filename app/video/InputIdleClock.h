#pragma once

#include <QElapsedTimer>
#include <QObject>

// How long the user has left mouse and keyboard alone. The heads-up controls
// of full-screen video fade by it. Main thread only.
class InputIdleClock {
 public:
  virtual ~InputIdleClock() = default;
  virtual double secondsSinceLastInput() const = 0;
};

// The application's own input: an event filter on the application object
// that notes every key, mouse and wheel event any of its windows gets (the
// desktop tells no system-wide idle time to an X or Wayland client in a
// portable way). Create it on the main thread after the application object.
class ApplicationIdleClock : public QObject, public InputIdleClock {
 public:
  explicit ApplicationIdleClock(QObject* parent = nullptr);
  ~ApplicationIdleClock() override;
  double secondsSinceLastInput() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QElapsedTimer mSinceInput;
};

// A clock the test sets.
class ManualIdleClock : public InputIdleClock {
 public:
  double secondsSinceLastInput() const override { return mSeconds; }
  void setSecondsSinceLastInput(double seconds) { mSeconds = seconds; }

 private:
  double mSeconds = 0;
};
