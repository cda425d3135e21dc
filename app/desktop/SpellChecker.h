#pragma once

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>

namespace velto {

// A dictionary of the system's spell checker (Enchant, with whatever back
// ends and dictionaries are installed): the first of the wanted languages
// that has a dictionary. Without one the checker is unavailable and calls
// every word correct, so the fields simply show no marks. Answers are kept
// per word: the fields ask again for every block they redraw. Owner thread
// only (the main thread).
class SpellChecker {
 public:
  // `languages` in order of preference, as dictionary tags ("en_US", "en").
  explicit SpellChecker(const QStringList& languages);
  ~SpellChecker();
  SpellChecker(const SpellChecker&) = delete;
  SpellChecker& operator=(const SpellChecker&) = delete;

  // The locale's dictionary tags ("de_AT" then "de"), then American English.
  static QStringList languagesForLocale(const QString& localeName);

  bool isAvailable() const { return mEnchant != nullptr; }
  // The dictionary in use; empty when unavailable.
  const QString& language() const { return mLanguage; }

  bool isCorrect(const QString& word) const;
  // Best first, at most `limit`; none when unavailable or the word is correct.
  QStringList suggestions(const QString& word, int limit = 8) const;
  // Accepts the word for the rest of this run.
  void ignoreWord(const QString& word);
  // Adds the word to the user's personal word list.
  void learnWord(const QString& word);

 private:
  struct Enchant;
  void forget(const QString& word);

  std::unique_ptr<Enchant> mEnchant;
  QString mLanguage;
  mutable QHash<QString, bool> mAnswers;
};

}  // namespace velto
