#include "app/mainwindow/DialPadView.h"

#include <QCoreApplication>
#include <QGridLayout>
#include <QToolButton>

namespace velto {

DialPadView::DialPadView(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dialPadView"));
  setAccessibleName(QCoreApplication::translate("MainWindow", "Dial Pad"));
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(24, 12, 24, 12);
  grid->setSpacing(8);
  const struct {
    const char* digit;
    const char* letters;
  } keys[] = {{"1", " "}, {"2", "A B C"}, {"3", "D E F"}, {"4", "G H I"}, {"5", "J K L"},   {"6", "M N O"},
              {"7", "P Q R S"}, {"8", "T U V"}, {"9", "W X Y Z"}, {"*", " "}, {"0", "+"}, {"#", " "}};
  int index = 0;
  for (const auto& k : keys) {
    auto* button = new QToolButton(this);
    const QString digit = QString::fromLatin1(k.digit);
    const QString letters = QString::fromLatin1(k.letters).trimmed();
    button->setObjectName(QStringLiteral("dialPadKey") + digit);
    button->setText(letters.isEmpty() ? digit : digit + "\n" + letters);
    button->setAccessibleName(digit);
    button->setMinimumSize(64, 44);
    button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    QFont font = button->font();
    font.setPointSizeF(font.pointSizeF() * 1.1);
    button->setFont(font);
    connect(button, &QToolButton::clicked, this, [this, digit] { emit keyPressed(digit); });
    grid->addWidget(button, index / 3, index % 3);
    ++index;
  }
}

QAbstractButton* DialPadView::key(const QString& character) const {
  return findChild<QAbstractButton*>(QStringLiteral("dialPadKey") + character);
}

}  // namespace velto
