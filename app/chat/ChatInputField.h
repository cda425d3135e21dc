#pragma once

#include <QPlainTextEdit>

namespace velto {

// The message field: Return sends (the text goes out through `submitted`;
// the window empties the field when it takes it), Shift+Return breaks the line; pasted and dropped
// content arrives as plain text; the field grows with its text from one line
// up to `kMaxLines` inside the window, then scrolls.
class ChatInputField : public QPlainTextEdit {
  Q_OBJECT

 public:
  static constexpr int kMaxLines = 5;
  explicit ChatInputField(QWidget* parent = nullptr);

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The height for `lines` lines of text (1 .. kMaxLines).
  int heightForLines(int lines) const;

 signals:
  void submitted(const QString& text);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  void insertFromMimeData(const QMimeData* source) override;

 private:
  int lineCount() const;
};

}  // namespace velto
