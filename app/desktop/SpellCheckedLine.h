#pragma once

#include <QObject>
#include <QPointer>

#include <vector>

#include "app/desktop/SpellHighlighter.h"

class QLineEdit;
class QMenu;

namespace velto {

class SpellChecking;

// Continuous spell checking of a one-line field (a status note): the same
// marks, preference and context menu as SpellCheckedField gives a text area.
// A line field has no document to highlight, so the marks go to its layout
// as input-method formats, which draw without changing the text; they are
// made again after every change of the text. The helper is the field's
// child; SpellChecking outlives the field. Main thread.
class SpellCheckedLine : public QObject {
  Q_OBJECT

 public:
  // None when there is no spell checking to follow.
  static SpellCheckedLine* attach(QLineEdit* field, SpellChecking* spelling);
  static SpellCheckedLine* of(const QObject* field);

  bool isChecking() const;
  // The spans marked now, in order.
  const std::vector<TextSpan>& marks() const { return mMarks; }
  // Sets the field's checking to the default.
  void updateSpellingCheckingPreference();
  // The field's context menu for a point of the field (the caller owns it).
  QMenu* createContextMenu(const QPoint& pos);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  SpellCheckedLine(QLineEdit* field, SpellChecking& spelling);
  SpellChecker* checker() const;
  void remark();

  QLineEdit* mField;
  QPointer<SpellChecking> mSpelling;
  bool mChecking = false;
  std::vector<TextSpan> mMarks;
};

}  // namespace velto
