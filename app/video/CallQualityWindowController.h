#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QLabel;

class QProgressBar;
class QPushButton;

namespace velto {

class Settings;
class CallQualityModel;
}

// The call quality window: how good the user's own connection is for calls
// (a rating with its graph, the measured bandwidth, the signalling transport)
// and a button that runs a new bandwidth test. A view over CallQualityModel,
// which refreshes on the engine's client event 2; a test that never reports
// ends at the model's deadline. Its place is remembered under
// "CallQualityWindow". Texts from the engine are shown as plain text. Main
// thread only; the session's windows own it (the model must outlive it).
class CallQualityWindowController : public QWidget {
  Q_OBJECT

 public:
  CallQualityWindowController(velto::CallQualityModel& model, velto::Settings* settings,
                              QWidget* parent = nullptr);
  ~CallQualityWindowController() override;

  // Refreshes first when the window is not shown, then brings it to the front.
  void showWindow();

  QLabel* graph() const { return mGraph; }
  QLabel* rating() const { return mRating; }
  QLabel* bandwidth() const { return mBandwidth; }
  QLabel* transport() const { return mTransport; }
  QProgressBar* progress() const { return mProgress; }
  QPushButton* testButton() const { return mTest; }
  // The sheet of a refused test, while it is open.
  QMessageBox* failureSheet() const { return mSheet; }

 protected:
  void hideEvent(QHideEvent* event) override;
  void moveEvent(QMoveEvent* event) override;

 private:
  void showModel();
  void showFailure(const QString& error);
  void saveFrame();

  velto::CallQualityModel& mModel;
  velto::Settings* mSettings;
  QLabel* mGraph;
  QLabel* mRating;
  QLabel* mBandwidth;
  QLabel* mTransport;
  QProgressBar* mProgress;
  QPushButton* mTest;
  QPointer<QMessageBox> mSheet;
  bool mRestoring = true;
};
