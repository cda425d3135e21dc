/*
 * Checks how text from a peer is prepared for display, with tables of input and expected output.
 * PeerText reduces a name to one clean line, cuts it to a bound, wraps it in an isolate or cleans
 * a message body while keeping its lines. LookalikeNames builds on the same idea of what a reader
 * sees: it holds names by id and adds the id where two of them would look alike. The inputs are
 * written as escapes, since many of the characters would be invisible or would reorder the source
 * line.
 */
#include "app/core/services/PeerText.h"

#include <gtest/gtest.h>

namespace velto {
namespace {

// Takes UTF-32 so that a character outside the first plane is a single escape; fromUcs4 turns it
// into a surrogate pair. The text is read up to its terminating zero.
QString u(const char32_t* text) { return QString::fromUcs4(text); }

// Runs the rows through oneLine with its default bound. Direction controls go whether or not they
// are balanced, line breaks and runs of blanks become one space, and letters of any script in the
// table stay as typed. Joiners and variation selectors depend on what is around them: kept inside
// an emoji sequence, dropped between Latin letters, where they would only make two equal-looking
// names differ.
TEST(PeerTextTest, OneLineShowsWhatAPeerTypedAndNothingThatHidesOrReorders) {
  struct Case {
    const char* name;
    QString in;
    QString shown;
  };
  const Case cases[] = {
      {"plain text unchanged", u(U"Alice Smith"), u(U"Alice Smith")},
      {"markup stays text", u(U"<b>bob</b> & \"co\""), u(U"<b>bob</b> & \"co\"")},
      {"accents and emoji unchanged", u(U"Zo\u00EB \U0001F600"), u(U"Zo\u00EB \U0001F600")},
      {"Arabic kept as typed", u(U"\u0645\u0631\u062D\u0628\u0627"), u(U"\u0645\u0631\u062D\u0628\u0627")},
      {"Hebrew with Latin kept", u(U"\u05E9\u05DC\u05D5\u05DD bob"), u(U"\u05E9\u05DC\u05D5\u05DD bob")},
      {"right-to-left override", u(U"invoice\u202Egnp.exe"), u(U"invoicegnp.exe")},
      {"left-to-right override with its pop", u(U"\u202Dab\u202C"), u(U"ab")},
      {"embeddings", u(U"\u202Aa\u202B\u05D0\u202C\u202C"), u(U"a\u05D0")},
      {"isolates", u(U"\u2066a\u2069\u2067b\u2069\u2068c\u2069"), u(U"abc")},
      {"unbalanced: openers only", u(U"x\u202E\u202B\u2067"), u(U"x")},
      {"unbalanced: closers only", u(U"\u202C\u2069\u2069y"), u(U"y")},
      {"direction marks", u(U"\u200Ea\u200Fb\u061C"), u(U"ab")},
      {"zero-width space", u(U"al\u200Bice"), u(U"alice")},
      {"zero-width joiner and non-joiner between letters", u(U"a\u200Dl\u200Cice"), u(U"alice")},
      {"soft hyphen, word joiner, BOM", u(U"al\u00ADi\u2060ce\uFEFF"), u(U"alice")},
      {"Hangul fillers", u(U"\u3164alice\u115F"), u(U"alice")},
      {"tags", u(U"alice\U000E0041\U000E007F"), u(U"alice")},
      {"variation selector after a letter", u(U"a\uFE0Flice"), u(U"alice")},
      {"emoji family keeps its joiners", u(U"\U0001F468\u200D\U0001F469\u200D\U0001F467"),
       u(U"\U0001F468\u200D\U0001F469\u200D\U0001F467")},
      {"emoji with skin tone and selector keeps them",
       u(U"\U0001F44D\U0001F3FD \u2764\uFE0F\u200D\U0001F525"),
       u(U"\U0001F44D\U0001F3FD \u2764\uFE0F\u200D\U0001F525")},
      {"a joiner before a space goes", u(U"\U0001F600\u200D a"), u(U"\U0001F600 a")},
      {"LF", u(U"one\ntwo"), u(U"one two")},
      {"CRLF is one space", u(U"one\r\ntwo"), u(U"one two")},
      {"CR, VT, FF, NEL", u(U"a\rb\vc\fd\u0085e"), u(U"a b c d e")},
      {"line and paragraph separators", u(U"Lunch?\u2028\u2029Alice"), u(U"Lunch? Alice")},
      {"tabs and other spaces fold", u(U"a\t\u00A0\u3000b"), u(U"a b")},
      {"ends trimmed", u(U"\n  alice \u2029"), u(U"alice")},
      {"other controls go", u(U"a\u0001b\u007Fc\u009Bd"), u(U"abcd")},
      {"an unpaired surrogate goes", QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b"), u(U"ab")},
      {"nothing but controls is empty", u(U"\u202E\u200B\n"), QString()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Compares code units, so an invisible character left behind fails here although the printed
    // strings look the same.
    EXPECT_EQ(PeerText::oneLine(c.in), c.shown);
  }
}

TEST(PeerTextTest, LongTextIsCutAtACharacterWithAnEllipsis) {
  const QString longName(1000, QLatin1Char('a'));
  const QString cut = PeerText::oneLine(longName);
  // The ellipsis counts towards the bound, so the result is exactly as long as the limit and not
  // one more.
  EXPECT_EQ(cut.size(), PeerText::kMaxOneLine);
  EXPECT_TRUE(cut.endsWith(QChar(0x2026)));
  // Never half an emoji or a letter without its accent.
  QString emoji;
  for (int i = 0; i < 200; ++i) emoji += u(U"\U0001F600");
  // The bound counts UTF-16 units. An emoji takes two, so five of them and the ellipsis make 11; a
  // sixth would not fit.
  const QString e = PeerText::oneLine(emoji, 11);
  EXPECT_EQ(e, u(U"\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\u2026"));
  // Each letter with its accent takes two units. The bound of 4 leaves three for text, and the
  // second pair would need four, so it goes as a whole instead of leaving a bare "e".
  const QString accents = PeerText::oneLine(u(U"e\u0301e\u0301e\u0301e\u0301"), 4);
  EXPECT_EQ(accents, u(U"e\u0301\u2026"));
  // One character longer than the bound, its marks outside the first plane:
  // cut inside it, at a whole code point.
  QString marks = QStringLiteral("a");
  for (int i = 0; i < 10; ++i) marks += u(U"\U0001D167");
  // One unit for the letter, two for the first mark and one for the ellipsis make 4. The second
  // mark would bring it to 6, and half of it must not be used to fill the fifth unit.
  EXPECT_EQ(PeerText::oneLine(marks, 5), u(U"a\U0001D167\u2026"));
  // Short text is never cut.
  EXPECT_EQ(PeerText::oneLine(u(U"bob"), 3), u(U"bob"));
}

// The isolate is added after the cleaning, so the opener and the closer are the only ones in the
// result. A peer's own closers, as in the third input, would otherwise end it early and let the
// rest affect the text around it.
TEST(PeerTextTest, IsolatedPutsTheCleanLineInItsOwnIsolate) {
  EXPECT_EQ(PeerText::isolated(u(U"invoice\u202Egnp.exe")), u(U"\u2068invoicegnp.exe\u2069"));
  EXPECT_EQ(PeerText::isolated(u(U"\u05E9\u05DC\u05D5\u05DD\n")), u(U"\u2068\u05E9\u05DC\u05D5\u05DD\u2069"));
  // A sentence of ours around it keeps its order: only one opener, one closer.
  const QString in = PeerText::isolated(u(U"\u2069\u2069\u202Ex\u2066"));
  EXPECT_EQ(in.count(QChar(0x2068)), 1);
  EXPECT_EQ(in.count(QChar(0x2069)), 1);
  // A name that cleans to nothing gives an empty string, not an empty pair of isolates, so a
  // caller can still test for it.
  EXPECT_TRUE(PeerText::isolated(u(U"\u200B")).isEmpty());
}

// A body is treated more gently than a name: its line breaks stay as they came, CRLF included, and
// a non-joiner between Arabic letters is kept because it changes how they are drawn. Direction
// controls and other control characters go as in a name.
TEST(PeerTextTest, BodyKeepsLinesAndScriptsAndDropsDirectionControls) {
  struct Case {
    const char* name;
    QString in;
    QString kept;
  };
  const Case cases[] = {
      {"lines kept", u(U"one\ntwo\r\nthree\u2028four"), u(U"one\ntwo\r\nthree\u2028four")},
      {"override gone", u(U"see invoice\u202Egnp.exe"), u(U"see invoicegnp.exe")},
      {"unbalanced embeddings and isolates gone", u(U"\u202B\u2067a\u2069\u2069\u202C"), u(U"a")},
      {"joiners a script needs kept", u(U"\u0645\u200C\u0627 \U0001F468\u200D\U0001F469"),
       u(U"\u0645\u200C\u0627 \U0001F468\u200D\U0001F469")},
      {"controls gone", u(U"a\u0001\u007F\u009Bb"), u(U"ab")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(PeerText::body(c.in), c.kept);
  }
}

TEST(PeerTextTest, NamesThatLookTheSameShowTheirIds) {
  // Filled with two groups that clash: alice with a copy holding a zero-width space, and Carol
  // with a full-width C and a trailing blank. Bob is alone.
  LookalikeNames names;
  names.add(QStringLiteral("alice@velto.test"), u(U"alice"));
  names.add(QStringLiteral("mallory@evil.test"), u(U"al\u200Bice"));
  names.add(QStringLiteral("bob@velto.test"), u(U"Bob"));
  names.add(QStringLiteral("carol@velto.test"), u(U"Carol"));
  names.add(QStringLiteral("carol2@velto.test"), u(U"\uFF23arol "));  // full-width C, a trailing blank
  struct Case {
    const char* name;
    QString id;
    QString shown;
    QString expected;
  };
  // Both sides of a clash show their id, the genuine one too, since the list cannot tell which is
  // which. The "BOB" row asks with the id in other case; taken as a different id, it would clash
  // with the stored Bob and get a suffix.
  const Case cases[] = {
      {"the real one", QStringLiteral("alice@velto.test"), u(U"alice"), u(U"alice (alice@velto.test)")},
      {"the zero-width copy", QStringLiteral("mallory@evil.test"), u(U"al\u200Bice"),
       u(U"alice (mallory@evil.test)")},
      {"ids compare without case", QStringLiteral("BOB@velto.test"), u(U"Bob"), u(U"Bob")},
      {"full width and case fold", QStringLiteral("carol2@velto.test"), u(U"\uFF23arol "),
       u(U"\uFF23arol (carol2@velto.test)")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names.shown(c.id, c.shown), c.expected);
  }
  // Renamed or gone: the other one is alone again.
  names.add(QStringLiteral("mallory@evil.test"), u(U"Mallory"));
  // Adding an id again replaces its name, so mallory's old name no longer counts against alice.
  EXPECT_EQ(names.shown(QStringLiteral("alice@velto.test"), u(U"alice")), u(U"alice"));
  names.remove(QStringLiteral("carol2@velto.test"));
  EXPECT_EQ(names.shown(QStringLiteral("carol@velto.test"), u(U"Carol")), u(U"Carol"));
  // An emoji copy with a joiner looks the same as the one without.
  names.add(QStringLiteral("e1@velto.test"), u(U"\U0001F600\u200D\U0001F600"));
  names.add(QStringLiteral("e2@velto.test"), u(U"\U0001F600\U0001F600"));
  // The joiner is kept in the line that is shown, since it stands between emoji, but it must not
  // make the two names count as different.
  EXPECT_TRUE(names.ambiguous(QStringLiteral("e1@velto.test"), u(U"\U0001F600\u200D\U0001F600")));
}

// Names another script draws the same as a Latin one, and the ones that only
// look alike to a careless reader, against names that look different.
TEST(PeerTextTest, LookalikeKeysMatchNamesThatDrawTheSameInAnyScript) {
  // Two names, and whether they should share a key. The rows that expect false guard against a key
  // that folds too much: an accent that shows and a Cyrillic name with its own look must stay
  // distinct.
  struct Case {
    const char* name;
    QString a, b;
    bool alike;
  };
  const Case cases[] = {
      {"the same name", u(U"Bob"), u(U"Bob"), true},
      {"case", u(U"Alice"), u(U"ALICE"), true},
      {"Cyrillic o", u(U"Bob"), u(U"B\u043Eb"), true},
      {"Greek omicron", u(U"Bob"), u(U"B\u03BFb"), true},
      {"Cyrillic a and e", u(U"paypal team"), u(U"p\u0430yp\u0430l t\u0435am"), true},
      {"Cyrillic capital letters", u(U"CEO"), u(U"\u0421\u0415\u041E"), true},
      {"Cyrillic capitals", u(U"BOB"), u(U"\u0412\u041E\u0412"), true},
      {"rn for m", u(U"mallory"), u(U"rnallory"), true},
      {"a digit one for an l", u(U"alice"), u(U"a1ice"), true},
      {"zero for O", u(U"BOB"), u(U"B0B"), true},
      {"full width", u(U"Carol"), u(U"\uFF23arol"), true},
      {"Cyrillic with a zero-width space", u(U"alice"), u(U"\u0430l\u200Bice"), true},
      {"mathematical letters", u(U"eve"), u(U"\U0001D41E\U0001D42F\U0001D41E"), true},
      {"another name", u(U"Bob"), u(U"Rob"), false},
      {"a longer name", u(U"bob"), u(U"bobby"), false},
      {"an accent that shows", u(U"Zoe"), u(U"Zo\u00EB"), false},
      {"a Cyrillic name that reads differently", u(U"Ivan"), u(U"\u0418\u0432\u0430\u043D"), false},
      {"Arabic and Hebrew", u(U"\u0645\u0631\u062D\u0628\u0627"), u(U"\u05E9\u05DC\u05D5\u05DD"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The keys are compared with each other and never with a fixed text, so the form of a key can
    // change as long as the same names still meet.
    EXPECT_EQ(PeerText::lookalikeKey(c.a) == PeerText::lookalikeKey(c.b), c.alike);
    // The rule of a list: a lookalike shows its id, a different name does not.
    LookalikeNames names;
    names.add(QStringLiteral("real@velto.test"), c.a);
    names.add(QStringLiteral("other@evil.test"), c.b);
    EXPECT_EQ(names.shown(QStringLiteral("other@evil.test"), c.b),
              c.alike ? PeerText::oneLine(c.b) + QStringLiteral(" (other@evil.test)") : PeerText::oneLine(c.b));
  }
  // A key is never empty for a name that shows something, nor made of it alone.
  EXPECT_FALSE(PeerText::lookalikeKey(u(U"\u0430")).isEmpty());
  // Characters that show nothing add nothing to the key, so a name made of them alone has an empty
  // one.
  EXPECT_TRUE(PeerText::lookalikeKey(u(U"\u200B\u202E")).isEmpty());
}

}  // namespace
}  // namespace velto
