/*
 * Adds spell checking to a QPlainTextEdit or QTextEdit through a helper object that the field owns
 * and names in a property. The preference signal and the field's focus both lead to
 * updateSpellingCheckingPreference(), which switches the highlighter's marks on or off. The event
 * filter puts createContextMenu() in place of the field's own menu, and a choice made there comes
 * back through replace() or remark().
 */
#include "app/desktop/SpellCheckedField.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

#include <memory>

#include "app/desktop/SpellChecker.h"
#include "app/desktop/SpellChecking.h"
#include "app/desktop/SpellHighlighter.h"
#include "app/desktop/SpellingMenu.h"

namespace velto {

namespace {
// Dynamic property in which the field carries its helper; the constructor writes it and of() reads
// it.
constexpr const char* kHelperProperty = "veltoSpellCheckedField";

// The two editors share only QAbstractScrollArea, which knows no document, hence the casts.
// attach() lets in no other kind of field.
QTextDocument* documentOf(QAbstractScrollArea* field) {
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) return plain->document();
  if (auto* rich = qobject_cast<QTextEdit*>(field)) return rich->document();
  return nullptr;
}

bool isReadOnly(QAbstractScrollArea* field) {
  if (auto* plain = qobject_cast<QPlainTextEdit*>(field)) return plain->isReadOnly();
  if (auto* rich = qobject_cast<QTextEdit*>(field)) return rich->isReadOnly();
  // An unknown kind of field counts as read-only and so would get no corrections.
  return true;
}
}  // namespace

SpellCheckedField* SpellCheckedField::attach(QPlainTextEdit* field, SpellChecking* spelling) {
  if (!field || !spelling) return nullptr;
  // A second attach() returns the first helper, which goes on following the SpellChecking it was
  // made with.
  if (SpellCheckedField* existing = of(field)) return existing;
  return new SpellCheckedField(field, *spelling);
}

SpellCheckedField* SpellCheckedField::attach(QTextEdit* field, SpellChecking* spelling) {
  if (!field || !spelling) return nullptr;
  if (SpellCheckedField* existing = of(field)) return existing;
  return new SpellCheckedField(field, *spelling);
}

SpellCheckedField* SpellCheckedField::of(const QObject* field) {
  if (!field) return nullptr;
  // Without the property the variant is invalid, its value is a null pointer, and the cast passes
  // that on.
  return qobject_cast<SpellCheckedField*>(field->property(kHelperProperty).value<QObject*>());
}

SpellCheckedField::SpellCheckedField(QAbstractScrollArea* field, SpellChecking& spelling)
    : QObject(field), mField(field), mViewport(field->viewport()), mSpelling(&spelling) {
  field->setProperty(kHelperProperty, QVariant::fromValue<QObject*>(this));
  if (SpellChecker* checker = spelling.checker(); checker && checker->isAvailable()) {
    mHighlighter = new SpellHighlighter(documentOf(field), *checker);
  }
  // The field's own context menu comes from its viewport's event.
  field->installEventFilter(this);
  mViewport->installEventFilter(this);
  connect(&spelling, &SpellChecking::updateSpellingCheckingPreference, this,
          &SpellCheckedField::updateSpellingCheckingPreference);
  // A field that outlives the program's checking keeps its text unmarked.
  connect(&spelling, &QObject::destroyed, this, [this] { delete mHighlighter; });
  // The signal tells only of later changes, so the present preference is applied here.
  updateSpellingCheckingPreference();
}

SpellHighlighter* SpellCheckedField::highlighter() const { return mHighlighter; }

bool SpellCheckedField::isChecking() const { return mHighlighter && mHighlighter->isChecking(); }

void SpellCheckedField::updateSpellingCheckingPreference() {
  if (!mHighlighter || !mSpelling) return;
  // Marks are no edit: the window must not hear textChanged (a revert
  // button, a typing state to the peer) when they come or go.
  const QSignalBlocker quiet(mField);
  mHighlighter->setChecking(mSpelling->checkSpellingAsYouType());
}

// Needs a highlighter. createContextMenu() offers it only after isChecking() has found one.
void SpellCheckedField::remark() {
  const QSignalBlocker quiet(mField);
  mHighlighter->rehighlight();
}

// FocusIn is only observed and goes on to the field. A context menu event is consumed, as the
// field would otherwise open its standard menu after this one.
bool SpellCheckedField::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mField && event->type() == QEvent::FocusIn) {
    // Beginning to edit: the field follows the default as it is now.
    updateSpellingCheckingPreference();
  } else if ((watched == mField || watched == mViewport) && event->type() == QEvent::ContextMenu &&
             isChecking() && mField->contextMenuPolicy() == Qt::DefaultContextMenu) {
    // From the keyboard the event is the field's own, placed in its frame.
    auto* e = static_cast<QContextMenuEvent*>(event);
    // With a frame one pixel wide, (10, 10) in the field is (9, 9) in the viewport, the
    // coordinates createContextMenu() expects.
    const QPoint pos = watched == mField ? mViewport->mapFrom(mField, e->pos()) : e->pos();
    std::unique_ptr<QMenu> menu(createContextMenu(pos));
    // Blocks until the menu closes, so the chosen action has its menu alive; unique_ptr deletes it
    // afterwards.
    menu->exec(e->globalPos());
    return true;
  }
  return QObject::eventFilter(watched, event);
}

QTextCursor SpellCheckedField::cursorAt(const QPoint& viewportPos) const {
  if (auto* plain = qobject_cast<QPlainTextEdit*>(mField)) return plain->cursorForPosition(viewportPos);
  // The static_cast holds because attach() takes only the two editor types and the first was ruled
  // out above.
  return static_cast<QTextEdit*>(mField)->cursorForPosition(viewportPos);
}

QMenu* SpellCheckedField::standardMenu(const QPoint& viewportPos) const {
  if (auto* plain = qobject_cast<QPlainTextEdit*>(mField)) return plain->createStandardContextMenu(viewportPos);
  return static_cast<QTextEdit*>(mField)->createStandardContextMenu(viewportPos);
}

void SpellCheckedField::replace(int position, int length, const QString& text) {
  QTextCursor cursor(documentOf(mField));
  cursor.setPosition(position);
  cursor.setPosition(position + length, QTextCursor::KeepAnchor);
  cursor.insertText(text);
}

QMenu* SpellCheckedField::createContextMenu(const QPoint& viewportPos) {
  QMenu* menu = standardMenu(viewportPos);
  // A text the user cannot change gets no corrections.
  if (!isChecking() || isReadOnly(mField)) return menu;
  const QTextCursor at = cursorAt(viewportPos);
  const QTextBlock block = at.block();
  // Spans count from the start of their block: a cursor at 27 in a block that begins at 20 has
  // offset 7.
  const int offset = at.position() - block.position();
  SpellChecker& checker = mHighlighter->checker();
  std::optional<TextSpan> misspelt;
  for (const TextSpan& span : SpellHighlighter::misspeltWords(block.text(), checker)) {
    // Both ends count, as a cursor stands between letters: a word at 2 of length 4 is hit by
    // offsets 2 to 6, so a click on the right half of its last letter still finds it.
    if (offset >= span.start && offset <= span.start + span.length) misspelt = span;
  }
  if (!misspelt) return menu;
  const QString word = block.text().mid(misspelt->start, misspelt->length);
  // Back to a document position for replace(). It is fixed when the menu is built and fits the
  // text as it stands then.
  const int position = block.position() + misspelt->start;
  addSpellingItems(
      *menu, checker, word, this,
      [this, position, length = static_cast<int>(word.size())](const QString& guess) { replace(position, length, guess); },
      [this] { remark(); });
  return menu;
}

}  // namespace velto
