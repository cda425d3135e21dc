#pragma once

#include <QByteArray>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velto::test {

// Records ci-env's null sink through its monitor while a sound plays.
class SinkRecorder {
 public:
  bool start() {
    const QString parec = QStandardPaths::findExecutable(QStringLiteral("parec"));
    if (parec.isEmpty() || qEnvironmentVariableIsEmpty("PULSE_SERVER")) return false;
    mProcess.start(parec, {QStringLiteral("-d"), QStringLiteral("velto_speaker.monitor"), QStringLiteral("--raw"),
                           QStringLiteral("--format=s16le"), QStringLiteral("--rate=22050"),
                           QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    return mProcess.waitForStarted(10000);
  }
  ~SinkRecorder() {
    mProcess.terminate();
    if (!mProcess.waitForFinished(5000)) mProcess.kill(), mProcess.waitForFinished(5000);
  }
  // Reads until a 50 ms window holds sound (RMS over 1000), up to the deadline.
  bool heardSound(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) {
      mProcess.waitForReadyRead(100);
      mBytes += mProcess.readAllStandardOutput();
      const qsizetype samples = mBytes.size() / 2;
      const qsizetype window = 1102;
      for (qsizetype from = mChecked; from + window <= samples; from += window) {
        double sum = 0;
        for (qsizetype i = from; i < from + window; ++i) {
          int16_t v;
          std::memcpy(&v, mBytes.constData() + 2 * i, 2);
          sum += double(v) * v;
        }
        mChecked = from + window;
        if (std::sqrt(sum / window) > 1000) return true;
      }
    }
    return false;
  }

 private:
  QProcess mProcess;
  QByteArray mBytes;
  qsizetype mChecked = 0;
};

}  // namespace velto::test
