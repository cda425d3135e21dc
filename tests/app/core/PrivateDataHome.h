#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A test's own folder under one XDG variable (under $TMPDIR), put back when
// it ends.
class PrivateXdgFolder {
 public:
  explicit PrivateXdgFolder(const char* variable)
      : mVariable(variable), mOld(qgetenv(variable)), mHadOld(qEnvironmentVariableIsSet(variable)) {
    EXPECT_TRUE(mDir.isValid());
    qputenv(mVariable, mDir.path().toUtf8());
  }
  ~PrivateXdgFolder() {
    if (mHadOld) {
      qputenv(mVariable, mOld);
    } else {
      qunsetenv(mVariable);
    }
  }
  PrivateXdgFolder(const PrivateXdgFolder&) = delete;
  PrivateXdgFolder& operator=(const PrivateXdgFolder&) = delete;
  QString path() const { return mDir.path(); }

 private:
  const char* mVariable;
  QTemporaryDir mDir;
  QByteArray mOld;
  bool mHadOld;
};

// A test's own $XDG_DATA_HOME.
class PrivateDataHome : public PrivateXdgFolder {
 public:
  PrivateDataHome() : PrivateXdgFolder("XDG_DATA_HOME") {}
  QString usersFolder() const { return path() + QStringLiteral("/velto5/users"); }
};
