#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velto {

// A window-modal sheet that asks for one line of text. OK runs the check:
// an error text keeps the sheet open and shows it (with a beep); none
// accepts and hands the trimmed text to `accepted`. Main thread.
class TextEntrySheet : public QDialog {
  Q_OBJECT

 public:
  using Check = std::function<QString(const QString& text)>;

  TextEntrySheet(QWidget* parent, const QString& title, const QString& prompt, Check check);

  // Empties the field and opens the sheet on its window.
  void ask();
  QLineEdit* field() const { return mField; }
  QLabel* errorLabel() const { return mError; }
  QPushButton* okButton() const { return mOk; }
  QPushButton* cancelButton() const { return mCancel; }

 signals:
  void textAccepted(const QString& text);

 private:
  void tryAccept();

  Check mCheck;
  QLineEdit* mField = nullptr;
  QLabel* mError = nullptr;
  QPushButton* mOk = nullptr;
  QPushButton* mCancel = nullptr;
};

}  // namespace velto
