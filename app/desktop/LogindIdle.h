#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace velto {

// A logind "idle" block inhibitor, held while a call runs so the desktop
// neither blanks nor idles into sleep. Asked for asynchronously; a release
// before logind answered closes the answer's descriptor as soon as it comes.
// Without a system bus nothing is held. Main thread.
class LogindIdle : public QObject {
  Q_OBJECT

 public:
  explicit LogindIdle(QDBusConnection systemBus, QObject* parent = nullptr);
  ~LogindIdle() override;

  void hold(const QString& why);
  void release();
  bool holding() const { return mFd >= 0; }
  bool wanted() const { return mWanted; }

 signals:
  // The inhibitor was granted, or refused with logind's reason.
  void taken();
  void refused(const QString& reason);

 private:
  QDBusConnection mBus;
  int mFd = -1;
  bool mWanted = false;
  bool mAsking = false;
  QString mWhy;
};

}  // namespace velto
