// The spelling item of the program's menus reaches the text fields: the item
// flips "checkSpellingAsYouType", the menus' notification goes through the
// session's connection to its spell checking, and a field attached to it
// drops and regains its marks.
#include <QAction>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include <memory>

#include "app/core/MenuRules.h"
#include "app/desktop/SpellCheckedField.h"
#include "app/desktop/SpellChecker.h"
#include "app/desktop/SpellChecking.h"
#include "app/shell/AppController.h"
#include "app/shell/AppMenus.h"
#include "tests/app/login/FakeShellTest.h"
#include "tests/support/SpellingMarks.h"

namespace velto {
namespace {

QStringList marked(const QPlainTextEdit& field) { return spellingmarks::markedWords(*field.document()); }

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

}  // namespace
}  // namespace velto
