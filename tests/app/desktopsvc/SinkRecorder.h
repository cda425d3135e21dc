#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace velto::test {

// Records what this process and its children play, through the monitor of a
// null sink of its own. The server is shared by all tests at once, so its one
// sink would also carry the others' sounds. The sink is the default (PULSE_SINK)
// for streams opened while the recorder lives.
class SinkRecorder {
 public:
  SinkRecorder() = default;
  SinkRecorder(const SinkRecorder&) = delete;
  SinkRecorder& operator=(const SinkRecorder&) = delete;

  ~SinkRecorder() {
    mProcess.terminate();
    if (!mProcess.waitForFinished(5000)) mProcess.kill(), mProcess.waitForFinished(5000);
    if (mModule.isEmpty()) return;
    if (mHadSink) {
      qputenv("PULSE_SINK", mOldSink);
    } else {
      qunsetenv("PULSE_SINK");
    }
    pactl({QStringLiteral("unload-module"), QString::fromLatin1(mModule)});
  }

  // Makes the sink; false without a server or pactl. Call before the player
  // opens its stream.
  bool open() {
    if (!mModule.isEmpty()) return true;
    if (qEnvironmentVariableIsEmpty("PULSE_SERVER")) return false;
    static int made = 0;
    mSink = QStringLiteral("velto_test_%1_%2").arg(QCoreApplication::applicationPid()).arg(++made);
    const QByteArray module = pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"),
                                     QStringLiteral("sink_name=") + mSink}).trimmed();
    bool number = false;
    module.toUInt(&number);
    if (!number) return false;
    mModule = module;
    mHadSink = qEnvironmentVariableIsSet("PULSE_SINK");
    mOldSink = qgetenv("PULSE_SINK");
    qputenv("PULSE_SINK", mSink.toUtf8());
    return true;
  }

  // Makes the sink if need be and starts recording it.
  bool start() {
    const QString parec = QStandardPaths::findExecutable(QStringLiteral("parec"));
    if (parec.isEmpty() || !open()) return false;
    mProcess.start(parec, {QStringLiteral("-d"), mSink + QStringLiteral(".monitor"), QStringLiteral("--raw"),
                           QStringLiteral("--format=s16le"), QStringLiteral("--rate=22050"),
                           QStringLiteral("--channels=1"), QStringLiteral("--latency-msec=20")});
    return mProcess.waitForStarted(10000);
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
  // pactl's output, or nothing when it is missing or fails.
  static QByteArray pactl(const QStringList& arguments) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("pactl"));
    if (program.isEmpty()) return {};
    QProcess process;
    process.start(program, arguments);
    if (!process.waitForFinished(20000)) {
      process.kill();
      process.waitForFinished(5000);
      return {};
    }
    return process.exitCode() == 0 ? process.readAllStandardOutput() : QByteArray();
  }

  QProcess mProcess;
  QByteArray mBytes;
  qsizetype mChecked = 0;
  QString mSink;
  QByteArray mModule;
  QByteArray mOldSink;
  bool mHadSink = false;
};

}  // namespace velto::test
