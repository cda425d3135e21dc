/*
 * Puts the spelling items at the top of a menu that may already have entries. Each one is inserted
 * before the action that was first on entry, so they appear in the order of the calls.
 */
#include "app/desktop/SpellingMenu.h"

#include <QAction>
#include <QMenu>

#include "app/desktop/SpellChecker.h"

namespace velto {

void addSpellingItems(QMenu& menu, SpellChecker& checker, const QString& word, QObject* context,
                      std::function<void(const QString& guess)> replace, std::function<void()> remark) {
  // Null for an empty menu, where inserting before null appends.
  QAction* first = menu.actions().isEmpty() ? nullptr : menu.actions().first();
  const auto add = [&menu, first](const QString& title) {
    auto* action = new QAction(title, &menu);
    menu.insertAction(first, action);
    return action;
  };
  const QStringList guesses = checker.suggestions(word);
  for (const QString& guess : guesses)
    QObject::connect(add(guess), &QAction::triggered, context, [replace, guess] { replace(guess); });
  if (guesses.isEmpty()) add(QObject::tr("No Guesses Found"))->setEnabled(false);
  menu.insertSeparator(first);
  // The word is copied but the checker is held by reference, so it must live as long as these
  // actions can fire.
  QObject::connect(add(QObject::tr("Ignore Spelling")), &QAction::triggered, context, [&checker, word, remark] {
    checker.ignoreWord(word);
    remark();
  });
  QObject::connect(add(QObject::tr("Learn Spelling")), &QAction::triggered, context, [&checker, word, remark] {
    checker.learnWord(word);
    remark();
  });
  if (first) menu.insertSeparator(first);
}

}  // namespace velto
