#pragma once

#include <QImage>
#include <QList>
#include <QObject>
#include <QString>

namespace velto {

// The chats with unread messages, told to the desktop: a count painted on the
// window icon, the window's urgency hint and the tray icon's tooltip. The
// shell connects the signals (QApplication::alert, setWindowIcon, the tray).
// Main thread.
class DockController : public QObject {
  Q_OBJECT

 public:
  static constexpr int kListed = 3;

  explicit DockController(QImage appIcon, QObject* parent = nullptr);

  // A chat (its key and shown name) got an unread message: listed first unless
  // already listed (then nothing moves); at most three, the oldest dropped.
  void beginMessageNotification(const QString& chat, const QString& name);
  void endMessageNotification(const QString& chat);
  void resetMessageNotification();

  void setDockCount(int count);
  int dockCount() const { return mDockCount; }
  void resetDockCount() { setDockCount(0); }

  // The names listed, newest first.
  QStringList names() const;
  // The application icon, with the count painted on it when above 0.
  QImage iconForCount(int count) const;
  // "Velto5", and one line per listed chat.
  QString tooltip() const;

 signals:
  void windowIconChanged(const QImage& icon);
  void attentionRequested();
  void tooltipChanged(const QString& tooltip);
  void alertChanged(bool alert);

 private:
  struct Chat {
    QString key;
    QString name;
  };
  QImage mAppIcon;
  QList<Chat> mChats;
  int mDockCount = 0;
};

}  // namespace velto
