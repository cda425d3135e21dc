// The Chat pane over the build's message styles: the stored style and its
// variant, the style change in the order its followers need, the preview's
// six samples in each style, links out of the preview only through the
// opener, the font and the history switches.
#include <QCheckBox>
#include <QComboBox>
#include <QFontDialog>
#include <QPushButton>
#include <QLineEdit>
#include <QSignalSpy>
#include <QSpinBox>
#include <QWebEngineSettings>

#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "app/core/services/SafeOpener.h"
#include "app/prefs/chat/ChatPrefsPane.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/app/prefs/PrefsFixture.h"

namespace velto::test {
namespace {

// Opens the Chat pane with a recording opener and checks it from three sides: the stored settings,
// the preview page queried by script, and the links handed to the opener. Tests change style,
// variant and font through the pane's own methods and then read the page back. previewTexts waits
// until the page and its samples are ready, while previewStyleSheet does not wait, so the texts
// must be read first after a change that reloads the preview. previewLoads tells whether a step
// reloaded the page.
class ChatPaneTest : public PrefsFixture {
 protected:
  // The opener has to be in the context before the panes are installed, as they get the context
  // then. The Chat pane has an install call of its own that takes the folder with the message
  // styles.
  ChatPrefsPane* open() {
    PrefsContext c = context();
    c.opener = &opener;
    window = std::make_unique<PreferencesWindowController>(c);
    installPreferencePanes(*window, c);
    installChatPrefsPane(*window, c, chatResourcesFolder());
    shownWindow(QStringLiteral("Chat"));
    return pane<ChatPrefsPane>("Chat");
  }
  // The preview's messages once the page and the samples are in: their
  // texts, in order.
  QStringList previewTexts(ChatPrefsPane* chat) {
    EXPECT_NE(chat->preview(), nullptr);
    // An EXPECT does not stop the function, and an ASSERT cannot be used where a value is
    // returned, so the empty list keeps a missing preview from being dereferenced.
    if (!chat->preview()) return {};
    EXPECT_TRUE(chattests::waitReady(*chat->preview()));
    // The nodes come in document order, so comparing the lists checks the order of the messages as
    // well as their text.
    const QVariant texts = chattests::ask(
        *chat->preview(),
        "Array.from(document.querySelectorAll('#contents .body')).map(function (e) { return e.textContent; })");
    return texts.toStringList();
  }
  // getAttribute gives the link as written in the page, such as "variants/Blue.css"; the href
  // property would give the resolved absolute address.
  QString previewStyleSheet(ChatPrefsPane* chat) {
    return chattests::ask(*chat->preview(), "document.querySelector('link[rel=stylesheet]').getAttribute('href')")
        .toString();
  }

  FakeSafeOpener opener;
};

// The same six texts are expected in each style and variant: a style changes the look and must not
// lose, repeat or reorder a message.
const QStringList kChatPaneSampleTexts = {"Hey, how's it going?", "Oh, pretty good!", "... and yourself?",
                                          "Mighty fine here.", "Another sunny day in San Diego.", "Yes indeed!"};

TEST_F(ChatPaneTest, DefaultStyleAndVariantThenEachStyleInThePreview) {
  ChatPrefsPane* chat = open();
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(chat->messageStyleButton()->currentText(), "Bezier");
  EXPECT_EQ(chat->variantButton()->currentText(), "Blue") << "the style's default variant";
  EXPECT_EQ(previewTexts(chat), kChatPaneSampleTexts);
  EXPECT_EQ(previewStyleSheet(chat), "variants/Blue.css");
  EXPECT_FALSE(chattests::shot(window.get(), "prefs-chat", "chat-bezier").isEmpty());

  // A variant: stored, previewed; Settings tells of the variant key alone.
  QStringList told;
  // The slot runs inside the setter that emits the signal, so `told` keeps the keys in the order
  // they were announced.
  QObject::connect(&settings, &Settings::changed, [&](const QString& key) { told << key; });
  chat->selectVariant("Green");
  EXPECT_EQ(settings.stringValue("chatMessageVariant"), "Green");
  EXPECT_EQ(previewTexts(chat), kChatPaneSampleTexts);
  EXPECT_EQ(previewStyleSheet(chat), "variants/Green.css");
  EXPECT_EQ(told, QStringList{"chatMessageVariant"});
  // Emptied so that the next comparison holds just the two keys of the style change.
  told.clear();

  // A style: whoever follows the style key finds the old variant already gone.
  QStringList variantSeenAtStyleChange;
  // Reads the variant at the very moment the style is announced. A follower that reloads on the
  // style key would otherwise pair the new style with a variant of the old one.
  QObject::connect(&settings, &Settings::changed, [&](const QString& key) {
    if (key == "chatMessageStyle") variantSeenAtStyleChange << settings.stringValue("chatMessageVariant");
  });
  chat->selectMessageStyle("Simple");
  EXPECT_EQ(settings.stringValue("chatMessageStyle"), "Simple");
  // The variant key is removed, not overwritten. "Plain" below is the new style's default as
  // shown, with nothing stored for it.
  EXPECT_FALSE(settings.has("chatMessageVariant"));
  // One entry that is an empty string: the style was announced once, and no variant was stored by
  // then.
  EXPECT_EQ(variantSeenAtStyleChange, QStringList{QString()});
  EXPECT_EQ(told, (QStringList{"chatMessageVariant", "chatMessageStyle"}));
  EXPECT_EQ(chat->variantButton()->currentText(), "Plain");
  EXPECT_EQ(previewTexts(chat), kChatPaneSampleTexts);
  EXPECT_EQ(previewStyleSheet(chat), "variants/Plain.css");
  EXPECT_FALSE(chattests::shot(window.get(), "prefs-chat", "chat-simple").isEmpty());
}

TEST_F(ChatPaneTest, AStyleThatIsGoneBecomesSimpleForGood) {
  // Stored before the pane opens, since the pane settles the style while it is being set up. The
  // replacement is written back to the settings, and the variant goes too because it belonged to
  // the missing style.
  settings.setString("chatMessageStyle", "Removed");
  settings.setString("chatMessageVariant", "Blue");
  ChatPrefsPane* chat = open();
  EXPECT_EQ(settings.stringValue("chatMessageStyle"), "Simple");
  EXPECT_FALSE(settings.has("chatMessageVariant"));
  EXPECT_EQ(chat->messageStyleButton()->currentText(), "Simple");
  EXPECT_EQ(previewTexts(chat), kChatPaneSampleTexts);
}

TEST_F(ChatPaneTest, PreviewLinksReachTheOpenerOnlyForAllowedSchemes) {
  ChatPrefsPane* chat = open();
  ASSERT_NE(chat->preview(), nullptr);
  struct Case {
    const char* url;
    bool opened;
  };
  const Case cases[] = {
      {"https://example.org/a", true},   {"http://example.org/", true},        {"mailto:bob@example.org", true},
      {"javascript:alert(1)", false},    {"file:///etc/passwd", false},        {"velto-res://app/transcript.js", false},
      {"data:text/html,<b>x</b>", false}, {"ftp://example.org/file", false},
  };
  const int loads = chat->previewLoads();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // The opener's list grows over the whole loop, so each case looks at the difference. For the
    // third address it goes from 2 to 3, giving 1; for the javascript one it stays at 3, giving 0.
    const qsizetype before = opener.opened().size();
    // What the page hands out for a clicked link.
    emit chat->preview()->transcriptPage()->linkClicked(QUrl(QString::fromUtf8(c.url)));
    EXPECT_EQ(opener.opened().size() - before, c.opened ? 1 : 0);
  }
  EXPECT_EQ(chat->previewLoads(), loads) << "a click leaves the preview as it was";
  EXPECT_EQ(previewTexts(chat), kChatPaneSampleTexts);
}

TEST_F(ChatPaneTest, FontAndHistorySwitchesAreStoredAsSet) {
  ChatPrefsPane* chat = open();
  QFont font = chat->fontPreviewTextField()->font();
  font.setFamily("DejaVu Sans");
  // A half point tells the exact value from the whole one: the setting keeps 10.5, while the label
  // and the web view get 10. Rounding half up would give 11.
  font.setPointSizeF(10.5);
  chat->setChatFont(font);
  EXPECT_EQ(chat->fontPreviewTextField()->text(), "DejaVu Sans 10");
  EXPECT_DOUBLE_EQ(settings.floatValue("chatFontSize"), 10.5);
  EXPECT_EQ(settings.stringValue("chatFontName"), "DejaVu Sans");
  EXPECT_EQ(chat->preview()->settings()->fontSize(QWebEngineSettings::DefaultFontSize), 10);
  EXPECT_EQ(chat->preview()->settings()->fontFamily(QWebEngineSettings::StandardFont), "DejaVu Sans");

  chat->historyLinesBox()->setValue(12);
  EXPECT_EQ(settings.intValue("historyLinesCount"), 12);
  struct Switch {
    QCheckBox* box;
    const char* key;
  };
  for (const Switch& s : {Switch{chat->showEmoticonsButton(), "showEmoticons"},
                          Switch{chat->saveChatHistoryButton(), "saveChatHistory"},
                          Switch{chat->showHistoryLinesButton(), "showHistoryLines"}}) {
    SCOPED_TRACE(s.key);
    // The starting state is checked first, so that the false after the click is known to come from
    // the click.
    EXPECT_TRUE(settings.boolValue(s.key));
    EXPECT_TRUE(s.box->isChecked());
    s.box->click();
    EXPECT_FALSE(settings.boolValue(s.key));
  }
  EXPECT_EQ(previewTexts(chat), kChatPaneSampleTexts);
  EXPECT_FALSE(chattests::shot(window.get(), "prefs-chat", "chat-font-switches").isEmpty());
}

TEST_F(ChatPaneTest, TheFontDialogStoresItsChoiceAndEveryControlHasAName) {
  ChatPrefsPane* chat = open();
  for (QWidget* child : chat->paneView()->findChildren<QWidget*>()) {
    // The web view and the widgets inside it are passed over, then what is hidden or cannot be
    // reached by Tab. The inner parts of combo and spin boxes are left out too, because the name
    // sits on the box itself.
    if (chat->preview() && (child == chat->preview() || chat->preview()->isAncestorOf(child))) continue;
    if (!child->isVisibleTo(chat->paneView()) || !(child->focusPolicy() & Qt::TabFocus)) continue;
    if (qobject_cast<QComboBox*>(child->parentWidget()) || qobject_cast<QAbstractSpinBox*>(child->parentWidget())) {
      continue;
    }
    EXPECT_FALSE(child->accessibleName().isEmpty()) << child->metaObject()->className();
  }

  const int loads = chat->previewLoads();
  chat->fontButton()->click();
  QFontDialog* dialog = nullptr;
  // The dialog is looked up among the window's children and kept by the assignment inside the
  // condition, so the wait ends as soon as it exists.
  ASSERT_TRUE(processEventsUntil([&] { return (dialog = window->findChild<QFontDialog*>()) != nullptr; }));
  QFont chosen = dialog->currentFont();
  chosen.setPointSize(15);
  dialog->setCurrentFont(chosen);
  dialog->accept();
  QApplication::processEvents();
  EXPECT_DOUBLE_EQ(settings.floatValue("chatFontSize"), 15.0);
  EXPECT_EQ(settings.stringValue("chatFontName"), chosen.family());
  EXPECT_TRUE(chat->fontPreviewTextField()->text().endsWith(" 15"));
  // Family and size are both stored, yet the preview must load just once more.
  EXPECT_EQ(chat->previewLoads(), loads + 1) << "the preview follows the font";
  EXPECT_EQ(previewTexts(chat), kChatPaneSampleTexts);
}

}  // namespace
}  // namespace velto::test
