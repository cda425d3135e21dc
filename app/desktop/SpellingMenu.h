#pragma once

#include <QString>

#include <functional>

class QMenu;
class QObject;

namespace velto {

class SpellChecker;

// The spelling items a text field's context menu starts with for a
// misspelt word: the checker's guesses (or "No Guesses Found"), then Ignore
// Spelling and Learn Spelling, each group set off by a separator. `replace`
// puts a guess in the word's place; `remark` draws the marks again after a
// word was ignored or learnt. The actions go with `context`.
void addSpellingItems(QMenu& menu, SpellChecker& checker, const QString& word, QObject* context,
                      std::function<void(const QString& guess)> replace, std::function<void()> remark);

}  // namespace velto
