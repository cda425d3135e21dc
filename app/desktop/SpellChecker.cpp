/*
 * Asks Enchant whether words are spelt right and what to offer instead. The constructor takes the
 * first language tag that yields a dictionary, and the other calls work on that one. isCorrect()
 * keeps its answers in a hash, which suggestions() also goes through. ignoreWord() and learnWord()
 * change the dictionary first and then drop the word's kept answer, so the next check asks again.
 */
#include "app/desktop/SpellChecker.h"

#include <QLocale>

#include <enchant.h>

namespace velto {

namespace {
// Past this many words the answers start afresh (a long session's typing).
constexpr qsizetype kMaxAnswers = 20000;
}  // namespace

struct SpellChecker::Enchant {
  EnchantBroker* broker = nullptr;
  EnchantDict* dict = nullptr;
  ~Enchant() {
    // The dictionary belongs to the broker, so it has to go first.
    if (dict) enchant_broker_free_dict(broker, dict);
    if (broker) enchant_broker_free(broker);
  }
};

SpellChecker::SpellChecker(const QStringList& languages) {
  auto enchant = std::make_unique<Enchant>();
  enchant->broker = enchant_broker_init();
  if (!enchant->broker) return;
  for (const QString& language : languages) {
    const QByteArray tag = language.toUtf8();
    if (tag.isEmpty() || !enchant_broker_dict_exists(enchant->broker, tag.constData())) continue;
    enchant->dict = enchant_broker_request_dict(enchant->broker, tag.constData());
    if (enchant->dict) {
      mLanguage = language;
      break;
    }
  }
  // Only a complete pair is kept; otherwise the local object frees the broker on return and
  // mEnchant stays null.
  if (enchant->dict) mEnchant = std::move(enchant);
}

SpellChecker::~SpellChecker() = default;

QStringList SpellChecker::languagesForLocale(const QString& localeName) {
  QStringList out;
  const QString name = QLocale(localeName).name();  // "de_AT"; "C" for none
  const auto add = [&out](const QString& tag) {
    if (!tag.isEmpty() && tag != QLatin1String("C") && !out.contains(tag)) out.append(tag);
  };
  // An unknown name still says which dictionary the user asked for.
  const QString asked = localeName.section(QLatin1Char('.'), 0, 0).section(QLatin1Char('@'), 0, 0);
  // The order is the preference and add() drops repeats: "de_AT.UTF-8" gives de_AT, de, en_US, en.
  add(asked);
  add(name);
  add(asked.section(QLatin1Char('_'), 0, 0));
  add(name.section(QLatin1Char('_'), 0, 0));
  add(QStringLiteral("en_US"));
  add(QStringLiteral("en"));
  return out;
}

bool SpellChecker::isCorrect(const QString& word) const {
  if (!mEnchant || word.isEmpty()) return true;
  if (const auto known = mAnswers.constFind(word); known != mAnswers.constEnd()) return *known;
  const QByteArray utf8 = word.toUtf8();
  // Below zero is the dictionary's own failure: no mark for it.
  const bool correct = enchant_dict_check(mEnchant->dict, utf8.constData(), utf8.size()) <= 0;
  // Emptied before the insert, so the hash never holds more than kMaxAnswers words.
  if (mAnswers.size() >= kMaxAnswers) mAnswers.clear();
  mAnswers.insert(word, correct);
  return correct;
}

QStringList SpellChecker::suggestions(const QString& word, int limit) const {
  QStringList out;
  if (!mEnchant || word.isEmpty() || isCorrect(word)) return out;
  const QByteArray utf8 = word.toUtf8();
  size_t count = 0;
  char** list = enchant_dict_suggest(mEnchant->dict, utf8.constData(), utf8.size(), &count);
  // The limit only shortens our copy; Enchant's list is freed as a whole below.
  for (size_t i = 0; list && i < count && out.size() < limit; ++i) out.append(QString::fromUtf8(list[i]));
  if (list) enchant_dict_free_string_list(mEnchant->dict, list);
  return out;
}

void SpellChecker::ignoreWord(const QString& word) {
  if (!mEnchant || word.isEmpty()) return;
  const QByteArray utf8 = word.toUtf8();
  enchant_dict_add_to_session(mEnchant->dict, utf8.constData(), utf8.size());
  // The word was probably kept as misspelt; without this it would stay marked.
  forget(word);
}

void SpellChecker::learnWord(const QString& word) {
  if (!mEnchant || word.isEmpty()) return;
  const QByteArray utf8 = word.toUtf8();
  enchant_dict_add(mEnchant->dict, utf8.constData(), utf8.size());
  forget(word);
}

void SpellChecker::forget(const QString& word) { mAnswers.remove(word); }

}  // namespace velto
