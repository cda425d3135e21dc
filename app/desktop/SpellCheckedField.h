#pragma once

#include <QObject>
#include <QPointer>

#include <optional>

class QAbstractScrollArea;
class QMenu;
class QPlainTextEdit;
class QTextCursor;
class QTextEdit;

namespace velto {

class SpellChecking;
class SpellHighlighter;
struct TextSpan;

// Continuous spell checking of one multi-line text field: misspelt words are
// underlined while "checkSpellingAsYouType" is on; the field applies the
// default when made, on every "updateSpellingCheckingPreference" and when it
// takes the focus to begin editing. Its context menu starts with the
// suggestions for a misspelt word under the pointer, Ignore Spelling and
// Learn Spelling. The helper is the field's child; SpellChecking outlives
// the field. Main thread.
class SpellCheckedField : public QObject {
  Q_OBJECT

 public:
  // None when there is no spell checking to follow.
  static SpellCheckedField* attach(QPlainTextEdit* field, SpellChecking* spelling);
  static SpellCheckedField* attach(QTextEdit* field, SpellChecking* spelling);
  // The helper attached to a field, if any.
  static SpellCheckedField* of(const QObject* field);

  bool isChecking() const;
  SpellHighlighter* highlighter() const;
  // Sets the field's checking to the default.
  void updateSpellingCheckingPreference();
  // The field's context menu for a point of its viewport (the caller owns it).
  QMenu* createContextMenu(const QPoint& viewportPos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SpellCheckedField(QAbstractScrollArea* field, SpellChecking& spelling);
  QTextCursor cursorAt(const QPoint& viewportPos) const;
  QMenu* standardMenu(const QPoint& viewportPos) const;
  void replace(int position, int length, const QString& text);
  // The marks drawn again, as after a word was ignored or learnt.
  void remark();

  // Compared, not called, in the event filter: the field may be half gone.
  QAbstractScrollArea* mField;
  QWidget* mViewport;
  QPointer<SpellChecking> mSpelling;
  QPointer<SpellHighlighter> mHighlighter;  // none without a dictionary
};

}  // namespace velto
