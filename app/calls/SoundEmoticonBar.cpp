/*
 * Keeps a fixed row of buttons and passes each press on as a one-based number. The buttons are
 * made once; setValues retitles, shows or hides them and setCallConnected enables or disables
 * them, so the two work independently and in either order.
 */
#include "app/calls/SoundEmoticonBar.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QToolButton>

namespace velto {

SoundEmoticonBar::SoundEmoticonBar(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("soundEmoticons"));
  setAccessibleName(tr("Sound Emoticons"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(2);
  for (int n = 1; n <= kCount; ++n) {
    auto* button = new QToolButton(this);
    button->setObjectName(QStringLiteral("dialPadSoundEmoticon%1Button").arg(n));
    button->setToolButtonStyle(Qt::ToolButtonTextOnly);
    button->setFocusPolicy(Qt::TabFocus);
    connect(button, &QToolButton::clicked, this, [this, n] { emit soundEmoticonPressed(n); });
    row->addWidget(button);
    mButtons.append(button);
  }
  row->addStretch();
  setValues({});
  setCallConnected(false);
}

QString SoundEmoticonBar::titleForValue(const QString& value) {
  return QFileInfo(value).completeBaseName();
}

void SoundEmoticonBar::setValues(const QStringList& values) {
  for (int i = 0; i < kCount; ++i) {
    // value() gives an empty string past the end of the list, so a short list hides the remaining
    // buttons.
    const QString title = titleForValue(values.value(i));
    QToolButton* button = mButtons.at(i);
    // A single & in button text marks a mnemonic in Qt, so it is doubled here; the tooltip takes
    // the title as it is.
    button->setText(QString(title).replace(QLatin1Char('&'), QStringLiteral("&&")));
    button->setToolTip(tr("Play \u201C%1\u201D into the call").arg(title));
    button->setAccessibleName(tr("Sound Emoticon %1").arg(title));
    button->setVisible(!title.isEmpty());
  }
}

void SoundEmoticonBar::setCallConnected(bool connected) {
  for (QToolButton* button : mButtons) button->setEnabled(connected);
}

QToolButton* SoundEmoticonBar::button(int number) const {
  return number >= 1 && number <= kCount ? mButtons.at(number - 1) : nullptr;
}

}  // namespace velto
