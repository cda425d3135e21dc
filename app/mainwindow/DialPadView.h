#pragma once

#include <QWidget>

class QAbstractButton;

namespace velto {

// The dial pad: twelve keys with their letters; a key adds its character to
// the dial field. Main thread.
class DialPadView : public QWidget {
  Q_OBJECT

 public:
  explicit DialPadView(QWidget* parent = nullptr);
  // "1".."9", "*", "0", "#".
  QAbstractButton* key(const QString& character) const;

 signals:
  void keyPressed(const QString& character);
};

}  // namespace velto
