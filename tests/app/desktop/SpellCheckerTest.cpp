// The spell checker against the system's American English dictionary
// (hunspell-en-us, installed by scripts/install-deps), and the words a field
// hands it.
#include "app/desktop/SpellChecker.h"

#include <gtest/gtest.h>

#include "app/desktop/SpellHighlighter.h"

namespace velto {
namespace {

struct WordCase {
  const char* word;
  bool correct;
  const char* suggestion;  // among the suggestions of a misspelt word; "" for none to check
};

class SpellCheckerWords : public ::testing::TestWithParam<WordCase> {};

TEST_P(SpellCheckerWords, AgreeWithTheDictionary) {
  const WordCase& c = GetParam();
  SpellChecker checker({QStringLiteral("en_US")});
  ASSERT_TRUE(checker.isAvailable());
  const QString word = QString::fromUtf8(c.word);
  EXPECT_EQ(checker.isCorrect(word), c.correct);
  // The cached answer is the same.
  EXPECT_EQ(checker.isCorrect(word), c.correct);
  // A correct word must bring no guesses. For a misspelt one the expected guess only has to be in
  // the list, since its rank and its neighbours depend on the installed dictionary.
  const QStringList guesses = checker.suggestions(word);
  if (c.correct) {
    EXPECT_TRUE(guesses.isEmpty()) << guesses.join(',').toStdString();
  } else if (*c.suggestion) {
    EXPECT_TRUE(guesses.contains(QString::fromUtf8(c.suggestion))) << guesses.join(',').toStdString();
  }
}

INSTANTIATE_TEST_SUITE_P(Table, SpellCheckerWords,
                         ::testing::Values(WordCase{"hello", true, ""}, WordCase{"spelling", true, ""},
                                           WordCase{"don't", true, ""}, WordCase{"Tuesday", true, ""},
                                           WordCase{"recieve", false, "receive"},
                                           WordCase{"speling", false, "spelling"},
                                           WordCase{"teh", false, "the"}, WordCase{"qzxvbnm", false, ""}));

TEST(SpellChecker, NoDictionaryMeansNoMarksAndNoGuesses) {
  // Neither an unknown language nor a null name finds a dictionary. Every word then counts as
  // correct, so a field stays unmarked instead of being marked throughout.
  SpellChecker checker({QStringLiteral("xx_YY"), QString()});
  EXPECT_FALSE(checker.isAvailable());
  EXPECT_TRUE(checker.language().isEmpty());
  EXPECT_TRUE(checker.isCorrect(QStringLiteral("recieve")));
  EXPECT_TRUE(checker.suggestions(QStringLiteral("recieve")).isEmpty());
  checker.ignoreWord(QStringLiteral("recieve"));  // nothing to do, no crash
}

TEST(SpellChecker, TheFirstLanguageWithADictionaryWins) {
  // The list for an unknown locale still ends in English, so the search passes over the entries
  // without a dictionary and stops at en_US.
  SpellChecker checker(SpellChecker::languagesForLocale(QStringLiteral("xx_YY")));
  EXPECT_TRUE(checker.isAvailable());
  EXPECT_EQ(checker.language(), QStringLiteral("en_US"));
}

TEST(SpellChecker, AnIgnoredWordIsCorrectForTheRun) {
  SpellChecker checker({QStringLiteral("en_US")});
  // Shows first that the dictionary does not know the word; otherwise the check after ignoreWord
  // would pass even if that call did nothing.
  ASSERT_FALSE(checker.isCorrect(QStringLiteral("Korvane")));
  checker.ignoreWord(QStringLiteral("Korvane"));
  EXPECT_TRUE(checker.isCorrect(QStringLiteral("Korvane")));
  // A second checker still refuses the word while the first one accepts it: ignoring belongs to
  // one object.
  EXPECT_FALSE(SpellChecker({QStringLiteral("en_US")}).isCorrect(QStringLiteral("Korvane")));
}

struct LocaleCase {
  const char* locale;
  QStringList languages;
};

class SpellCheckerLocales : public ::testing::TestWithParam<LocaleCase> {};

TEST_P(SpellCheckerLocales, TheUsersLanguageThenEnglish) {
  EXPECT_EQ(SpellChecker::languagesForLocale(QString::fromUtf8(GetParam().locale)), GetParam().languages);
}

// The encoding suffix is dropped, the bare language follows the regional one, and English closes
// the list without repeats: en_GB gives en_GB, en, en_US, with no second en. C names no language,
// so English stands alone. The lists are compared whole, so their order counts.
INSTANTIATE_TEST_SUITE_P(
    Table, SpellCheckerLocales,
    ::testing::Values(LocaleCase{"de_AT", {"de_AT", "de", "en_US", "en"}},
                      LocaleCase{"de_AT.UTF-8", {"de_AT", "de", "en_US", "en"}},
                      LocaleCase{"en_US", {"en_US", "en"}}, LocaleCase{"en_GB", {"en_GB", "en", "en_US"}},
                      LocaleCase{"C", {"en_US", "en"}}, LocaleCase{"", {"en_US", "en"}}));

struct TokenCase {
  // Becomes part of the test's name through the generator at the end of the table, so it must be
  // unique and free of spaces and punctuation.
  const char* name;
  const char* text;
  QStringList words;  // what the checker is asked about
};

class SpellCheckedWords : public ::testing::TestWithParam<TokenCase> {};

TEST_P(SpellCheckedWords, OnlyWordsOfLanguage) {
  const QString text = QString::fromUtf8(GetParam().text);
  QStringList words;
  // Cutting the words out of the text by their spans makes a wrong start or length show up as a
  // wrong word.
  for (const TextSpan& span : SpellHighlighter::checkedWords(text)) words << text.mid(span.start, span.length);
  EXPECT_EQ(words, GetParam().words) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(
    Table, SpellCheckedWords,
    ::testing::Values(
        TokenCase{"Plain", "hello  world", {"hello", "world"}},
        TokenCase{"Punctuation", "(well, I'd say: \"yes\"!)", {"well", "I'd", "say", "yes"}},
        TokenCase{"CurlyApostrophe", "it\u2019s", {"it\u2019s"}},
        TokenCase{"TrailingApostrophe", "dogs' toys", {"dogs", "toys"}},
        TokenCase{"Links", "see https://exampel.org/pagge and www.exampel.org ok", {"see", "and", "ok"}},
        TokenCase{"ChatIdsAndMail", "ask bobb@exampel.org or alicce@chat.exampel.org", {"ask", "or"}},
        TokenCase{"Digits", "call 555 or user42x now", {"call", "or", "now"}},
        TokenCase{"CapitalsAndSingleLetters", "the SIP and XMPP of a b", {"the", "and", "of"}},
        TokenCase{"Hyphenated", "well-knwon", {"well", "knwon"}},
        TokenCase{"Accented", "caf\u00e9 na\u00efve", {"caf\u00e9", "na\u00efve"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace velto
