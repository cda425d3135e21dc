#pragma once

#include <QImage>
#include <QPoint>
#include <QString>
#include <QWidget>

#include "app/core/services/SettingKeys.h"

class QLabel;
class QPushButton;

namespace velto {

class Settings;

// The floating panel of a ringing call: who calls, the subject, the account,
// the caller's picture, Accept and Decline. A tool window without frame that
// stays on top and is never activated, so a Return typed in another window
// never answers; it has no default button. Texts come from the peer and are
// shown plain. Its place (top right by default, moved by dragging) is kept
// under "CallNotifyWindow Frame" and brought back onto a visible screen.
// Main thread.
class CallNotifyWindowController : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* kFrameKey = keys::kCallNotifyWindowFrame;
  static constexpr int kPictureSize = 64;

  explicit CallNotifyWindowController(Settings& settings, QWidget* parent = nullptr);
  ~CallNotifyWindowController() override;

  // The first line: the caller's number, replaced by a display name.
  void setCaller(const QString& number);
  void setSubjectLine(const QString& subjectLine);
  // Empty hides the account line (no secondary account).
  void setAccountLine(const QString& account);
  // A display name of one character or "???" keeps the number; an empty
  // location keeps the subject on the second line.
  void setProfile(const QString& displayName, const QString& location, const QByteArray& picture);
  // Fills nothing again when already shown; brings it to the front without
  // taking the focus.
  void showPanel();

  QString callerText() const;
  QString secondLine() const;
  QString thirdLine() const;
  QString accountText() const;
  const QImage& picture() const { return mPicture; }
  QPushButton* acceptButton() const { return mAccept; }
  QPushButton* declineButton() const { return mDecline; }

  // "city, state  country", "city, country", "state, country", or the first non-empty.
  static QString locationText(const QString& city, const QString& state, const QString& country);

 signals:
  void accepted();
  void declined();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void layoutLines();
  void placeDefault();
  void saveFrame();

  Settings& mSettings;
  QLabel* mTitle = nullptr;
  QLabel* mLine1 = nullptr;
  QLabel* mLine2 = nullptr;
  QLabel* mLine3 = nullptr;
  QLabel* mLine4 = nullptr;
  QLabel* mAvatar = nullptr;
  QPushButton* mAccept = nullptr;
  QPushButton* mDecline = nullptr;
  QString mSubject;
  QString mLocation;
  QImage mPicture;
  QPoint mDragOffset;
  bool mDragging = false;
};

}  // namespace velto
