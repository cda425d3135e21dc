/*
 * Turns clicks, a held 0 and typed characters into one signal, keyPressed, that carries a single
 * character. The other keys emit on click, while 0 is decided by mZeroHold: the timer running out
 * means "+", and a release that finds it still running means "0". Whatever stops the timer before
 * the release therefore drops that press altogether.
 */
#include "app/mainwindow/DialPadView.h"

#include <QCoreApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QToolButton>

namespace velto {

DialPadView::DialPadView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dialPadView"));
  setAccessibleName(QCoreApplication::translate("MainWindow", "Dial Pad"));
  setFocusPolicy(Qt::StrongFocus);
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(24, 12, 24, 12);
  grid->setSpacing(8);
  const struct {
    const char* digit;
    const char* letters;
  } keys[] = {{"1", " "}, {"2", "A B C"}, {"3", "D E F"}, {"4", "G H I"}, {"5", "J K L"},   {"6", "M N O"},
              {"7", "P Q R S"}, {"8", "T U V"}, {"9", "W X Y Z"}, {"*", " "}, {"0", "+"}, {"#", " "}};
  mZeroHold.setSingleShot(true);
  mZeroHold.setInterval(kPlusHoldMs);
  connect(&mZeroHold, &QTimer::timeout, this, [this] { emit keyPressed(QStringLiteral("+")); });
  int index = 0;
  for (const auto& k : keys) {
    auto* button = new QToolButton(this);
    const QString digit = QString::fromLatin1(k.digit);
    // Keys without letters carry a single space in the table; trimmed, it becomes empty and the
    // key shows its digit alone.
    const QString letters = QString::fromLatin1(k.letters).trimmed();
    button->setObjectName(QStringLiteral("dialPadKey") + digit);
    button->setText(letters.isEmpty() ? digit : digit + "\n" + letters);
    button->setAccessibleName(digit);
    button->setMinimumSize(64, 44);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 1.1);
    button->setFont(font);
    if (digit == QLatin1String("0")) {
      // Press and release instead of the click: a hold of a second is "+".
      connect(button, &QToolButton::pressed, this, [this] { mZeroHold.start(); });
      connect(button, &QToolButton::released, this, [this] {
        if (!mZeroHold.isActive()) return;  // the hold already gave "+"
        mZeroHold.stop();
        // A release that comes from hiding or disabling the pad is no key.
        if (!isEnabled() || !isVisible()) return;
        emit keyPressed(QStringLiteral("0"));
      });
    } else {
      connect(button, &QToolButton::clicked, this, [this, digit] { emit keyPressed(digit); });
    }
    // Three keys to a row: 0 has index 10 and lands in row 3, column 1. The keys fill rows 0 to 3,
    // which leaves row 4 for the emoticons.
    grid->addWidget(button, index / 3, index % 3);
    ++index;
  }
  auto* emoticons = new QWidget(this);
  emoticons->setObjectName(QStringLiteral("dialPadSoundEmoticons"));
  mEmoticonRow = new QHBoxLayout(emoticons);
  mEmoticonRow->setContentsMargins(0, 4, 0, 0);
  mEmoticonRow->setSpacing(6);
  auto* customize = new QPushButton(QCoreApplication::translate("MainWindow", "Customize\u2026"), emoticons);
  customize->setObjectName(QStringLiteral("customizeSoundEmoticons"));
  customize->setAccessibleName(QCoreApplication::translate("MainWindow", "Customize Sound Emoticons"));
  customize->setAutoDefault(false);
  connect(customize, &QPushButton::clicked, this, &DialPadView::customizeSoundEmoticonsRequested);
  mCustomize = customize;
  mEmoticonRow->addStretch();
  mEmoticonRow->addWidget(customize);
  grid->addWidget(emoticons, 4, 0, 1, 3);
}

void DialPadView::setSoundEmoticons(QWidget* buttons) {
  // Passing the current widget again must end here, or the delete below would destroy the very
  // widget about to be placed.
  if (buttons == mSoundEmoticons) return;
  delete mSoundEmoticons.data();
  mSoundEmoticons = buttons;
  if (!buttons) return;
  buttons->setParent(mCustomize->parentWidget());
  mEmoticonRow->insertWidget(0, buttons, 1);
  // Changing the parent hides a widget, so it has to be shown again.
  buttons->show();
}

void DialPadView::hideEvent(QHideEvent* event) {
  mZeroHold.stop();
  QWidget::hideEvent(event);
}

void DialPadView::keyPressEvent(QKeyEvent* event) {
  const QString text = event->text();
  // The length test matters: contains() is also true for an empty text, which modifier keys give,
  // and for a run such as "12".
  if (text.size() == 1 && QStringLiteral("0123456789*#+").contains(text)) {
    emit keyPressed(text);
    return;
  }
  QWidget::keyPressEvent(event);
}

void DialPadView::changeEvent(QEvent* event) {
  // Disabling a parent sends this event too, so the hold also ends when the whole window is
  // disabled.
  if (event->type() == QEvent::EnabledChange && !isEnabled()) mZeroHold.stop();
  QWidget::changeEvent(event);
}

QAbstractButton* DialPadView::key(const QString& character) const {
  // Finds the key by the object name set in the constructor; for a character without a key, such
  // as "+", the result is null.
  return findChild<QAbstractButton*>(QStringLiteral("dialPadKey") + character);
}

}  // namespace velto
