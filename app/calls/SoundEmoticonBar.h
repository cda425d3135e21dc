#pragma once

#include <QList>
#include <QStringList>
#include <QWidget>

class QToolButton;

namespace velto {

// The seven sound-emoticon buttons of the call window, in the order of
// "soundEmoticon1".."soundEmoticon7". Each is titled with its stored file's
// name without folder and extension; one without a file is hidden. They
// work only while a call is connected. Main thread.
class SoundEmoticonBar : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCount = 7;

  explicit SoundEmoticonBar(QWidget* parent = nullptr);

  // The stored values, in order ("alarm.wav", an absolute path, "" for none).
  void setValues(const QStringList& values);
  void setCallConnected(bool connected);
  // "alarm" for "alarm.wav" and for "/some/folder/alarm.wav".
  static QString titleForValue(const QString& value);
  QToolButton* button(int number) const;  // 1..7

 signals:
  void soundEmoticonPressed(int number);

 private:
  QList<QToolButton*> mButtons;
};

}  // namespace velto
