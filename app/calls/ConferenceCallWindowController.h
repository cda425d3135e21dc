#pragma once

#include <QPointer>
#include <QWidget>

#include "app/core/services/SettingKeys.h"

class QLabel;
class QPushButton;
class QTableView;

class ColorBoxView;

namespace velto {

class Settings;

// The content of the conference window: the painted "ConferenceCall"
// image at its own size in the top-left corner, nothing else.
class ConferenceCallContentView : public QWidget {
  Q_OBJECT

 public:
  explicit ConferenceCallContentView(QWidget* parent = nullptr);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// The conference window: a header, the contact list and the conference's
// participants side by side, Add and Remove between them (they do nothing
// yet), Start and Cancel (both only close it). One per login:
// sharedInstance() makes it on first use, dispose() lets it go (the login's
// end). Centred the first time, then kept under
// "ConferenceCallWindowController" on a visible screen. The Conference
// view's Start button opens it. Main thread.
class ConferenceCallWindowController : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kFrameKey = keys::kConferenceCallWindowFrame;

  static ConferenceCallWindowController* sharedInstance(Settings& settings);
  // The instance while there is one, else null.
  static ConferenceCallWindowController* existingInstance();
  // Deletes it at once: not for its own handlers.
  static void dispose();

  ~ConferenceCallWindowController() override;

  // Brings it to the front as the active window.
  void showWindow();
  void start();
  void cancel();
  void add() {}
  void remove() {}

  QLabel* titleTextField() const { return mTitle; }
  QLabel* subTitleTextField() const { return mSubTitle; }
  ColorBoxView* headerBoxView() const { return mHeader; }
  QTableView* contactListTableView() const { return mContacts; }
  QTableView* conferenceTableView() const { return mConference; }
  QPushButton* addButton() const { return mAdd; }
  QPushButton* removeButton() const { return mRemove; }
  QPushButton* startButton() const { return mStart; }
  QPushButton* cancelButton() const { return mCancel; }

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  explicit ConferenceCallWindowController(Settings& settings);
  void saveFrame();

  Settings& mSettings;
  QLabel* mTitle = nullptr;
  QLabel* mSubTitle = nullptr;
  ColorBoxView* mHeader = nullptr;
  QTableView* mContacts = nullptr;
  QTableView* mConference = nullptr;
  QPushButton* mAdd = nullptr;
  QPushButton* mRemove = nullptr;
  QPushButton* mStart = nullptr;
  QPushButton* mCancel = nullptr;
};

}  // namespace velto
