// The spelling item of the program's menus reaches the text fields: the item
// flips "checkSpellingAsYouType", the menus' notification goes through the
// session's connection to its spell checking, and a field attached to it
// drops and regains its marks; a one-line field (a status note) draws its
// marks too and takes a guess from its context menu as one undoable edit.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/services/MenuRules.h"
#include "app/desktop/SpellCheckedField.h"
#include "app/desktop/SpellCheckedLine.h"
#include "app/desktop/SpellChecker.h"
#include "app/desktop/SpellChecking.h"
#include "app/shell/AppController.h"
#include "app/shell/AppMenus.h"
#include "tests/app/login/FakeShellTest.h"
#include "tests/support/SpellingMarks.h"

namespace velto {
namespace {

QStringList marked(const QPlainTextEdit& field) { return spellingmarks::markedWords(*field.document()); }

QStringList marked(const QLineEdit& field) {
  QStringList words;
  for (const TextSpan& span : SpellCheckedLine::of(&field)->marks()) words << field.text().mid(span.start, span.length);
  return words;
}

// Pixels of the misspelt mark's red in the field as drawn.
int redPixels(QLineEdit& field) {
  const QImage image = field.grab().toImage();
  int count = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      // Drawn smooth over white, the mark's red comes out pale.
      if (c.red() - c.green() > 50 && c.red() - c.blue() > 50) ++count;
    }
  return count;
}

class ShellSpelling : public FakeShellTest {
 protected:
  void SetUp() override {
    makeShell(true);
    controller = std::make_unique<AppController>(shell->dependencies(), AppController::Options());
    shell->attach(*controller);
    AppMenus::Dependencies m;
    m.controller = controller.get();
    m.session = session.get();
    m.settings = settings.get();
    m.opener = &opener;
    m.trayAvailable = [] { return false; };
    menus = std::make_unique<AppMenus>(std::move(m), AppMenus::Options());
    shell->attachMenus(*menus);
  }

  std::unique_ptr<AppController> controller;
  std::unique_ptr<AppMenus> menus;  // goes before the shell, as in the program
};

TEST_F(ShellSpelling, TheMenuItemTurnsTheFieldsCheckingOffAndOn) {
  // The program's checker: the user's language or American English.
  ASSERT_NE(shell->spelling().checker(), nullptr);
  ASSERT_TRUE(shell->spelling().checker()->isAvailable());
  QPlainTextEdit field;
  SpellCheckedField* spell = SpellCheckedField::attach(&field, &shell->spelling());
  ASSERT_NE(spell, nullptr);
  field.setPlainText(QStringLiteral("a mispelled wrod"));
  EXPECT_TRUE(spell->isChecking());
  EXPECT_EQ(marked(field), (QStringList{"mispelled", "wrod"}));

  QAction* item = menus->action(MenuCommand::ToggleSpelling);
  ASSERT_NE(item, nullptr);
  item->trigger();
  EXPECT_FALSE(settings->boolValue(QStringLiteral("checkSpellingAsYouType")));
  EXPECT_FALSE(spell->isChecking());
  EXPECT_TRUE(marked(field).isEmpty());

  item->trigger();
  EXPECT_TRUE(settings->boolValue(QStringLiteral("checkSpellingAsYouType")));
  EXPECT_TRUE(spell->isChecking());
  EXPECT_EQ(marked(field), (QStringList{"mispelled", "wrod"}));
}

TEST_F(ShellSpelling, AOneLineFieldMarksItsWordsAndTakesAGuess) {
  ASSERT_TRUE(shell->spelling().checker() && shell->spelling().checker()->isAvailable());
  QLineEdit field;
  field.resize(300, field.sizeHint().height());
  SpellCheckedLine* spell = SpellCheckedLine::attach(&field, &shell->spelling());
  ASSERT_NE(spell, nullptr);
  field.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&field));
  QSignalSpy changed(&field, &QLineEdit::textChanged);
  QTest::keyClicks(&field, QStringLiteral("out to lunhc"));
  QApplication::processEvents();
  EXPECT_EQ(marked(field), QStringList{"lunhc"});
  EXPECT_GT(redPixels(field), 0) << "the mark is not drawn";
  // The marks are no edit: one change per key, the cursor where it was.
  EXPECT_EQ(changed.count(), 12);
  EXPECT_EQ(field.cursorPosition(), 12);

  QAction* item = menus->action(MenuCommand::ToggleSpelling);
  item->trigger();
  QApplication::processEvents();
  EXPECT_FALSE(spell->isChecking());
  EXPECT_TRUE(marked(field).isEmpty());
  EXPECT_EQ(redPixels(field), 0);
  item->trigger();
  QApplication::processEvents();
  EXPECT_EQ(marked(field), QStringList{"lunhc"});

  // The first guess replaces the word; one undo brings it back.
  QPoint onWord;
  for (int x = 0; x < field.width() && onWord.isNull(); ++x)
    if (field.cursorPositionAt(QPoint(x, field.height() / 2)) == 9) onWord = QPoint(x, field.height() / 2);
  ASSERT_FALSE(onWord.isNull());
  std::unique_ptr<QMenu> menu(spell->createContextMenu(onWord));
  ASSERT_FALSE(menu->actions().isEmpty());
  QAction* guess = menu->actions().first();
  ASSERT_TRUE(guess->isEnabled()) << "no guess for lunhc";
  const QString chosen = guess->text();
  guess->trigger();
  EXPECT_EQ(field.text(), QStringLiteral("out to ") + chosen);
  QApplication::processEvents();
  EXPECT_TRUE(marked(field).isEmpty());
  field.undo();
  EXPECT_EQ(field.text(), QStringLiteral("out to lunhc"));
}

}  // namespace
}  // namespace velto
