#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A test's own $XDG_DATA_HOME (under $TMPDIR), put back when it ends.
class PrivateDataHome {
 public:
  PrivateDataHome() : mOld(qgetenv("XDG_DATA_HOME")), mHadOld(qEnvironmentVariableIsSet("XDG_DATA_HOME")) {
    EXPECT_TRUE(mDir.isValid());
    qputenv("XDG_DATA_HOME", mDir.path().toUtf8());
  }
  ~PrivateDataHome() {
    if (mHadOld) {
      qputenv("XDG_DATA_HOME", mOld);
    } else {
      qunsetenv("XDG_DATA_HOME");
    }
  }
  PrivateDataHome(const PrivateDataHome&) = delete;
  PrivateDataHome& operator=(const PrivateDataHome&) = delete;

  QString path() const { return mDir.path(); }
  QString usersFolder() const { return mDir.path() + QStringLiteral("/velto5/users"); }

 private:
  QTemporaryDir mDir;
  QByteArray mOld;
  bool mHadOld;
};
