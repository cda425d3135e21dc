#include "app/desktop/SpellCheckedLine.h"

#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QTimer>

#include <memory>
#include <optional>

#include "app/desktop/SpellChecker.h"
#include "app/desktop/SpellChecking.h"
#include "app/desktop/SpellingMenu.h"

namespace velto {

namespace {
constexpr const char* kLineHelperProperty = "veltoSpellCheckedLine";
}  // namespace

SpellCheckedLine* SpellCheckedLine::attach(QLineEdit* field, SpellChecking* spelling) {
  if (!field || !spelling) return nullptr;
  if (SpellCheckedLine* existing = of(field)) return existing;
  return new SpellCheckedLine(field, *spelling);
}

SpellCheckedLine* SpellCheckedLine::of(const QObject* field) {
  if (!field) return nullptr;
  return qobject_cast<SpellCheckedLine*>(field->property(kLineHelperProperty).value<QObject*>());
}

SpellCheckedLine::SpellCheckedLine(QLineEdit* field, SpellChecking& spelling)
    : QObject(field), mField(field), mSpelling(&spelling) {
  field->setProperty(kLineHelperProperty, QVariant::fromValue<QObject*>(this));
  field->installEventFilter(this);
  connect(&spelling, &SpellChecking::updateSpellingCheckingPreference, this,
          &SpellCheckedLine::updateSpellingCheckingPreference);
  // The field lays its new text out after textChanged: mark it after that.
  connect(field, &QLineEdit::textChanged, this, [this] { QTimer::singleShot(0, this, [this] { remark(); }); });
  updateSpellingCheckingPreference();
}

SpellChecker* SpellCheckedLine::checker() const {
  SpellChecker* checker = mSpelling ? mSpelling->checker() : nullptr;
  return checker && checker->isAvailable() ? checker : nullptr;
}

bool SpellCheckedLine::isChecking() const { return mChecking; }

void SpellCheckedLine::updateSpellingCheckingPreference() {
  mChecking = checker() && mSpelling->checkSpellingAsYouType();
  remark();
}

void SpellCheckedLine::remark() {
  // A read-only field drops the event. A text being composed in an input
  // method is no text yet (no textChanged), so it is not cut short here.
  if (mField->isReadOnly()) return;
  mMarks.clear();
  if (mChecking)
    if (SpellChecker* spell = checker()) mMarks = SpellHighlighter::misspeltWords(mField->text(), *spell);
  // The formats' starts count from the cursor; an event with no text
  // changes none of the field's text, selection or cursor.
  const int cursor = mField->cursorPosition();
  const QTextCharFormat format = SpellHighlighter::misspeltFormat();
  QList<QInputMethodEvent::Attribute> attributes;
  for (const TextSpan& span : mMarks)
    attributes.append({QInputMethodEvent::TextFormat, span.start - cursor, span.length, format});
  QInputMethodEvent event(QString(), attributes);
  QCoreApplication::sendEvent(mField, &event);
}

bool SpellCheckedLine::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mField && event->type() == QEvent::FocusIn) {
    // Beginning to edit: the field follows the default as it is now.
    updateSpellingCheckingPreference();
  } else if (watched == mField && event->type() == QEvent::ContextMenu && isChecking() &&
             mField->contextMenuPolicy() == Qt::DefaultContextMenu) {
    auto* e = static_cast<QContextMenuEvent*>(event);
    std::unique_ptr<QMenu> menu(createContextMenu(e->pos()));
    menu->exec(e->globalPos());
    return true;
  }
  return QObject::eventFilter(watched, event);
}

QMenu* SpellCheckedLine::createContextMenu(const QPoint& pos) {
  QMenu* menu = mField->createStandardContextMenu();
  SpellChecker* spell = checker();
  if (!isChecking() || !spell || mField->isReadOnly()) return menu;
  const int offset = mField->cursorPositionAt(pos);
  std::optional<TextSpan> misspelt;
  for (const TextSpan& span : mMarks)
    if (offset >= span.start && offset <= span.start + span.length) misspelt = span;
  if (!misspelt) return menu;
  const QString word = mField->text().mid(misspelt->start, misspelt->length);
  addSpellingItems(
      *menu, *spell, word, this,
      [this, position = misspelt->start, length = static_cast<int>(word.size())](const QString& guess) {
        // As typed: one step of the field's undo, and textEdited for its window.
        mField->setSelection(position, length);
        mField->insert(guess);
      },
      [this] { remark(); });
  return menu;
}

}  // namespace velto
