#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

namespace velto {

// Opens web links with the desktop's handler, safely: only http and https
// links with a host, and mailto links, are opened; every other link (file:,
// javascript:, our own scheme, a text that is no URL) is refused and the
// refusal logged with the scheme only, never the link. Main thread.
class SafeOpener {
 public:
  virtual ~SafeOpener() = default;

  // True when the link is one this opener may hand to the desktop.
  static bool isAllowed(const QUrl& url);

  // Opens the link text; an empty text does nothing. False when the link was
  // refused or the desktop could not open it (logged).
  bool open(const QString& link);
  bool open(const QUrl& url);

 protected:
  // Hands an allowed link to the desktop. False on failure.
  virtual bool openAllowed(const QUrl& url) = 0;
};

// The real opener: QDesktopServices.
class DesktopSafeOpener : public SafeOpener {
 protected:
  bool openAllowed(const QUrl& url) override;
};

// A fake for tests: records the links that got through, opens nothing.
class FakeSafeOpener : public SafeOpener {
 public:
  const QList<QUrl>& opened() const { return mOpened; }
  void setFailOpens(bool fail) { mFail = fail; }

 protected:
  bool openAllowed(const QUrl& url) override {
    mOpened.append(url);
    return !mFail;
  }

 private:
  QList<QUrl> mOpened;
  bool mFail = false;
};

}  // namespace velto
