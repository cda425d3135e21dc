#pragma once

#include <QPointer>
#include <QTimer>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;

namespace velto {

// The dial pad: twelve keys with their letters; a key adds its character to
// the dial field. Holding 0 for kPlusHoldMs gives "+" instead of "0"; the
// hold is cancelled by a new press, the release, hiding or disabling the pad
// and cancelHold() (a call that ends mid-press), so no late "+" comes.
// Under the keys sit the sound-emoticon buttons the call side gives
// (setSoundEmoticons) and "Customize…", which asks for the Sounds
// preferences. Main thread.
class DialPadView : public QWidget {
  Q_OBJECT

 public:
  explicit DialPadView(QWidget* parent = nullptr);
  // "1".."9", "*", "0", "#".
  QAbstractButton* key(const QString& character) const;
  static constexpr int kPlusHoldMs = 1000;
  bool holdPending() const { return mZeroHold.isActive(); }
  void cancelHold() { mZeroHold.stop(); }
  // Places `buttons` (the seven sound emoticons; the pad takes it as its
  // child) beside "Customize…"; a later call replaces the earlier one.
  void setSoundEmoticons(QWidget* buttons);
  QWidget* soundEmoticons() const { return mSoundEmoticons; }
  QAbstractButton* customizeSoundEmoticonsButton() const { return mCustomize; }

 signals:
  void keyPressed(const QString& character);
  // "Customize…": the Sounds preferences at their emoticons.
  void customizeSoundEmoticonsRequested();

 protected:
  void hideEvent(QHideEvent* event) override;
  // Digits, "*", "#" and "+" typed while the pad has the focus.
  void keyPressEvent(QKeyEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QTimer mZeroHold;
  QHBoxLayout* mEmoticonRow = nullptr;
  QPointer<QWidget> mSoundEmoticons;
  QAbstractButton* mCustomize = nullptr;
};

}  // namespace velto
