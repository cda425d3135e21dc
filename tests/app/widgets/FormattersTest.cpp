// The input formatters, typed, pasted and dropped into a real line edit (alone
// and as an editable combo box's) with QTest: what the field shows afterwards
// and how often a refusal beeped.
#include "app/widgets/Formatters.h"

#include "tests/support/FieldInput.h"
#include "tests/support/WindowTests.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

using namespace widgets;

// One step of input: keys (through QTest::keyClicks), one key that carries a
// whole text at once (a character outside the basic plane, as an input method
// sends it), a paste with Ctrl+V, a middle-button paste of the X selection,
// or a drop from another program.
struct Step {
  // Preset is not user input: it is text the program sets with setText, replacing what the field
  // held, while the other kinds edit the present text.
  enum Kind { Keys, OneKey, Paste, SelectionPaste, Drop, Preset } kind;
  // In a Keys step a "\b" is a Backspace, so one step can type and delete.
  QString text;
};
// These helpers let a table row read as a list of actions.
Step keys(const QString& t) { return {Step::Keys, t}; }
Step oneKey(const QString& t) { return {Step::OneKey, t}; }
Step paste(const QString& t) { return {Step::Paste, t}; }
Step selectionPaste(const QString& t) { return {Step::SelectionPaste, t}; }
Step drop(const QString& t) { return {Step::Drop, t}; }
Step preset(const QString& t) { return {Step::Preset, t}; }

// One row of the table: a formatter, the steps put into a field that uses it, and the outcome
// after the last step.
struct Case {
  const char* name;
  // A factory rather than a formatter, because each run needs a new object that its field can own.
  std::function<Formatter*()> make;
  std::vector<Step> steps;
  QString shown;
  // The total over all steps, not per step; some refusals are silent, so 0 does not mean that
  // everything was accepted.
  int beeps;
};

const QString kSmile = QString::fromUtf8("\xF0\x9F\x98\x80");  // U+1F600, two UTF-16 units, four bytes

// Builds the table afresh on each call. Rows named "at exactly" a limit are paired with rows one
// step over it, so an off-by-one in either direction fails.
std::vector<Case> cases() {
  auto login = [] { return new LoginNameFormatter; };
  // Returns a factory, not a formatter; the inner lambda copies n, which is gone by the time the
  // factory runs.
  auto length = [](quint32 n) { return [n] { return new StringLengthFormatter(n); }; };
  auto utf8 = [](quint32 n) { return [n] { return new UTF8LengthFormatter(n); }; };
  auto jid = [](bool full) { return [full] { return new JabberIdFormatter(full); }; };
  // Typed keys are judged one at a time, so a refused key is dropped and the next ones still
  // count: "1abc" leaves "abc" with one beep. A paste is judged whole: "abc" plus 11 characters
  // exceeds 10 and leaves "abc". Byte limits follow UTF-8: 85 three-byte characters make 255 and
  // fit, 86 make 258 and do not. In the blank preset "a b", the Backspace is refused too, since "a
  // " still holds the blank, hence two beeps for "c\b".
  return {
      {"login name shown in lower case", login, {keys("Bob_1")}, "bob_1", 0},
      {"login name: digit first refused", login, {keys("1abc")}, "abc", 1},
      {"login name: underscore first refused", login, {keys("_x")}, "x", 1},
      {"login name: hyphen refused", login, {keys("ab-c")}, "abc", 1},
      {"login name: non-ASCII letter refused", login, {keys(QString::fromUtf8("j\xC3\xB6rg"))}, "jrg", 1},
      {"login name: 31st character refused silently", login, {keys(QString(31, 'a'))}, QString(30, 'a'), 0},
      {"login name: emptied", login, {keys("ab"), keys("\b\b")}, "", 0},
      {"length 30: exactly 30", length(30), {keys(QString(30, 'x'))}, QString(30, 'x'), 0},
      {"length 30: 31st refused", length(30), {keys(QString(31, 'x'))}, QString(30, 'x'), 1},
      {"length 30: pair fits in the last two units", length(30), {keys(QString(28, 'x')), oneKey(kSmile)},
       QString(28, 'x') + kSmile, 0},
      {"length 30: pair needs two units", length(30), {keys(QString(29, 'x')), oneKey(kSmile)}, QString(29, 'x'), 1},
      {"length 10: too long a paste refused whole", length(10), {keys("abc"), paste("defghijklmn")}, "abc", 1},
      {"length 10: a paste that fits", length(10), {keys("abc"), paste("defg")}, "abcdefg", 0},
      {"utf-8 64: 64 ASCII", utf8(64), {keys(QString(65, 'a'))}, QString(64, 'a'), 1},
      {"utf-8 64: 32 two-byte characters", utf8(64), {keys(QString(33, QChar(0xE9)))}, QString(32, QChar(0xE9)), 1},
      {"utf-8 64: 21 three-byte characters", utf8(64), {keys(QString(22, QChar(0x4E2D)))}, QString(21, QChar(0x4E2D)),
       1},
      {"utf-8 8: two four-byte characters", utf8(8), {oneKey(kSmile), oneKey(kSmile), oneKey(kSmile)}, kSmile + kSmile,
       1},
      {"utf-8 5: paste counted in bytes", utf8(5), {paste(QString::fromUtf8("\xC3\xA9\xC3\xA9\xC3\xA9"))}, "", 1},
      {"chat name: at sign refused", jid(false), {keys("bob@x")}, "bobx", 1},
      {"chat name: forbidden characters", jid(false), {keys("a(b)c\\d/e'f\"g<h>i,j k")}, "abcdefghijk", 10},
      {"chat name: 65th unit refused", jid(false), {keys(QString(65, 'n'))}, QString(64, 'n'), 1},
      {"chat address: at sign allowed", jid(true), {keys("bob@example.org")}, "bob@example.org", 0},
      {"chat address: 128 units, not 129", jid(true), {keys(QString(129, 'n'))}, QString(128, 'n'), 1},
      // A paste, a selection paste or a drop is one edit: refused whole, the field as it was.
      {"login name: paste shown in lower case", login, {keys("a"), paste("BoB_1")}, "abob_1", 0},
      {"login name: paste with a blank refused", login, {keys("ab"), paste("c d")}, "ab", 1},
      {"login name: paste with a digit first refused", login, {paste("1bob")}, "", 1},
      {"login name: over-long paste refused silently", login, {keys("ab"), paste(QString(29, 'c'))}, "ab", 0},
      {"login name: 30 by paste", login, {keys("ab"), paste(QString(28, 'C'))}, "ab" + QString(28, 'c'), 0},
      {"login name: selection paste refused", login, {keys("ab"), selectionPaste("c-d")}, "ab", 1},
      {"login name: selection paste lower-cased", login, {keys("ab"), selectionPaste("CD")}, "abcd", 0},
      {"login name: drop refused", login, {keys("ab"), drop("c@d")}, "ab", 1},
      {"login name: drop lower-cased", login, {keys("ab"), drop("CD")}, "abcd", 0},
      {"length 30: over-long paste refused whole", length(30), {keys("abc"), paste(QString(28, 'x'))}, "abc", 1},
      {"length 30: over-long drop refused whole", length(30), {keys("abc"), drop(QString(28, 'x'))}, "abc", 1},
      {"length 30: over-long selection paste refused whole", length(30),
       {keys("abc"), selectionPaste(QString(28, 'x'))}, "abc", 1},
      {"length 30: paste to exactly 30", length(30), {keys("abc"), paste(QString(27, 'x'))}, "abc" + QString(27, 'x'),
       0},
      {"length 32: pair pasted into the last unit refused", length(32), {keys(QString(31, 'x')), paste(kSmile)},
       QString(31, 'x'), 1},
      {"utf-8 255: paste of 86 three-byte characters refused", utf8(255), {paste(QString(86, QChar(0x4E2D)))}, "", 1},
      {"utf-8 255: paste of 85 three-byte characters", utf8(255), {paste(QString(85, QChar(0x4E2D)))},
       QString(85, QChar(0x4E2D)), 0},
      {"chat name: pasted address refused", jid(false), {keys("bob"), paste("@velto.test")}, "bob", 1},
      {"chat name: pasted markup refused", jid(false), {paste("<b>x</b>")}, "", 1},
      {"chat name: dropped quotes refused", jid(false), {keys("bob"), drop("\"x\"")}, "bob", 1},
      {"chat name: paste that fits", jid(false), {keys("bob"), paste("_smith.1")}, "bob_smith.1", 0},
      {"chat address: pasted address", jid(true), {paste("bob@jabber.org")}, "bob@jabber.org", 0},
      {"chat address: pasted name with a blank refused", jid(true), {keys("x"), paste("Bob Smith <bob@x.org>")}, "x",
       1},
      {"chat address: 129-unit paste refused whole", jid(true), {keys("a"), paste(QString(128, 'n'))}, "a", 1},
      // A text the program put in is shown as given, silently; the user's
      // edits from it are judged like any other.
      {"preset: over-long shown", length(5), {preset("abcdefg")}, "abcdefg", 0},
      {"preset: over-long, then a key refused", length(5), {preset("abcdefg"), keys("h")}, "abcdefg", 1},
      {"preset: over-long, then a paste refused", length(5), {preset("abcdefg"), paste("hij")}, "abcdefg", 1},
      {"preset: blank, then keys refused", jid(false), {preset("a b"), keys("c\b")}, "a b", 2},
      {"preset: fits, then a paste refused", length(5), {preset("abc"), paste("def")}, "abc", 1},
      {"preset: login name not lower-cased", login, {preset("Bob")}, "Bob", 0},
      {"preset: login name lower-cased once typed into", login, {preset("Bob"), keys("X")}, "bobx", 0},
      {"preset: replaced by another", jid(false), {preset("a b"), preset("c d"), keys("e")}, "c d", 1},
  };
}

// Where the formatter sits: a line edit alone, or an editable combo box's.
enum class Host { LineEdit, ComboBox };

// Runs the same table in both hosts, since an editable combo box brings its own line edit and must
// not change how the formatter behaves.
class FormattersTest : public ::testing::TestWithParam<Host> {
 protected:
  // Applies one step to the field. It returns void because the ASSERT inside can only return from
  // a void function; that ends this function alone, so the caller must check for a fatal failure
  // itself.
  static void type(QLineEdit* field, const Step& step) {
    switch (step.kind) {
      case Step::Keys: {
        // QTest's key tables know ASCII only; other characters go as keys
        // that carry their text, one unit each.
        QString run;
        // ASCII characters collect in run, which is sent before each other character to keep the
        // typing order: "jörg" goes out as "j", then "ö", then "rg".
        for (const QChar c : step.text) {
          if (c.unicode() < 0x80) {
            run += c;
            continue;
          }
          QTest::keyClicks(field, run);
          run.clear();
          // This sends a single UTF-16 unit, so a surrogate pair would arrive as two separate
          // keys; such characters belong in a OneKey step.
          QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
        QTest::keyClicks(field, run);
        break;
      }
      case Step::OneKey:
        // The whole text arrives in one key event, so a surrogate pair is accepted or refused as a
        // unit and a refusal beeps once, not twice.
        QTest::sendKeyEvent(QTest::Click, field, Qt::Key_unknown, step.text, Qt::NoModifier);
        break;
      case Step::Paste:
        fieldinput::paste(field, step.text);
        break;
      case Step::SelectionPaste:
        ASSERT_TRUE(fieldinput::pasteSelection(field, step.text));
        break;
      case Step::Drop:
        fieldinput::drop(field, step.text);
        break;
      case Step::Preset:
        // setText keeps a text even when the validator refuses it, which is what the preset rows
        // rely on.
        field->setText(step.text);
        break;
    }
  }
};

TEST_P(FormattersTest, TypingPastingAndDroppingTable) {
  VELTO_REQUIRE_WINDOWS();
  // Every row gets its own window, field, formatter and beep count, so nothing carries over from
  // the row before.
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    QWidget window;
    QLineEdit* field = nullptr;
    if (GetParam() == Host::ComboBox) {
      auto* combo = new QComboBox(&window);
      // A combo box has no line edit until it is editable, so this must come before lineEdit() is
      // asked for.
      combo->setEditable(true);
      combo->setInsertPolicy(QComboBox::NoInsert);
      field = combo->lineEdit();
    } else {
      field = new QLineEdit(&window);
    }
    field->setMinimumWidth(400);
    Formatter* formatter = c.make();
    // setValidator does not take ownership, so the field is made the parent and deletes the
    // formatter when the window goes.
    formatter->setParent(field);
    field->setValidator(formatter);
    int beeps = 0;
    // Connected before the first step, so beeps caused by presets are counted as well.
    QObject::connect(formatter, &Formatter::beeped, [&beeps] { ++beeps; });
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    field->setFocus();
    // Stops the test if a step could not be delivered; otherwise the checks below would judge a
    // field that never got its input.
    for (const Step& step : c.steps) ASSERT_NO_FATAL_FAILURE(type(field, step));
    // Checked once, after the last step; a row with several steps does not verify the text in
    // between.
    EXPECT_EQ(field->text().toStdU16String(), c.shown.toStdU16String());
    EXPECT_EQ(beeps, c.beeps);
  }
}

INSTANTIATE_TEST_SUITE_P(Hosts, FormattersTest, ::testing::Values(Host::LineEdit, Host::ComboBox),
                         [](const ::testing::TestParamInfo<Host>& info) {
                           // The name becomes the last part of the test's full name, so a failure
                           // tells which host it happened in.
                           return info.param == Host::LineEdit ? "LineEdit" : "ComboBox";
                         });

// A text the program put in never holds the user in the field: Return still
// finishes the edit, without a beep.
TEST(Formatters, APresetTheyRefuseStillFinishesEditing) {
  VELTO_REQUIRE_WINDOWS();
  QLineEdit field;
  auto* formatter = new JabberIdFormatter(false, &field);
  field.setValidator(formatter);
  int beeps = 0;
  int finished = 0;
  QObject::connect(formatter, &Formatter::beeped, [&beeps] { ++beeps; });
  QObject::connect(&field, &QLineEdit::returnPressed, [&finished] { ++finished; });
  field.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
  // The apostrophe, the blanks and the parentheses would each be refused if typed into this
  // formatter.
  field.setText(QStringLiteral("o'brien (work)"));
  // QLineEdit emits returnPressed only when the validator finds the text acceptable, so this is
  // the condition for the Return below to get through.
  EXPECT_TRUE(field.hasAcceptableInput());
  QTest::keyClick(&field, Qt::Key_Return);
  EXPECT_EQ(finished, 1);
  EXPECT_EQ(beeps, 0);
}

// A lone surrogate has no UTF-8 form of its own; it counts as the byte Qt
// writes for it ("?"), so a string of them cannot pass the limit as a string
// of no bytes.
TEST(Formatters, LoneSurrogatesCountAsTheByteQtWrites) {
  // Hides the outer Case within this test. The limit is in bytes, and the state is what validate
  // must return for the text as a whole.
  struct Case {
    const char* name;
    QString text;
    quint32 limit;
    QValidator::State state;
  } cases[] = {
      {"one lone high surrogate at 1", QString(QChar(0xD83D)), 1, QValidator::Acceptable},
      {"one lone high surrogate at 0", QString(QChar(0xD83D)), 0, QValidator::Invalid},
      {"ten lone low surrogates at 10", QString(10, QChar(0xDE00)), 10, QValidator::Acceptable},
      {"ten lone low surrogates at 9", QString(10, QChar(0xDE00)), 9, QValidator::Invalid},
      {"text and a lone surrogate at 2", QStringLiteral("ab") + QChar(0xD800), 2, QValidator::Invalid},
      {"a whole pair at 4", kSmile, 4, QValidator::Acceptable},
  };
  // Each row sits at its limit or just over it: "ab" plus a lone surrogate counts 2 + 1 = 3 bytes
  // and fails at 2, while a whole pair is one four-byte character and passes at 4.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // No field is involved: validate is called directly, so the verdict cannot be affected by how
    // a line edit handles lone surrogates.
    UTF8LengthFormatter formatter(c.limit);
    // validate takes its text by non-const reference and may rewrite it, so it gets a copy.
    QString text = c.text;
    int pos = 0;
    EXPECT_EQ(formatter.validate(text, pos), c.state);
  }
}

// Values given to the constructors must come back unchanged.
TEST(Formatters, KeepTheirLimits) {
  EXPECT_EQ(StringLengthFormatter(30).maxLength(), 30u);
  EXPECT_EQ(UTF8LengthFormatter(255).maxLength(), 255u);
  EXPECT_TRUE(JabberIdFormatter(true).allowFullAddress());
}

}  // namespace
