/*
 * Checks which words of a text become links in a URLTextView and which clicks and keys make it
 * emit openLink. Text goes in through setLinkedText, or through detectURLs on a bare document, and
 * the character formats then show what was marked as an anchor. ViewFixture shows the view in a
 * window and turns document positions into viewport points for the mouse, while FakeOpener
 * collects the emitted URLs in order. A test then compares that list, and in places the colour of
 * a character, with what the gesture should have caused.
 */
#include "app/widgets/URLTextView.h"

#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <vector>

#include "tests/support/Screenshots.h"
#include "tests/support/WindowTests.h"

namespace velto {
namespace {

// Stands in for the application's opener: records what the view hands it.
struct FakeOpener {
  std::vector<QUrl> opened;
  // The connected lambda keeps a pointer to this opener, so the opener must stay where it is for
  // as long as the view can emit.
  void attach(URLTextView& view) {
    QObject::connect(&view, &URLTextView::openLink, &view, [this](const QUrl& url) { opened.push_back(url); });
  }
};

// The view is exposed before a test uses it, because pointOf depends on the finished layout at
// this width.
struct ViewFixture {
  std::unique_ptr<URLTextView> view = std::make_unique<URLTextView>();
  FakeOpener opener;

  explicit ViewFixture(const QString& text) {
    view->resize(520, 140);
    view->setLinkedText(text, QColor(0, 0, 200));
    opener.attach(*view);
    view->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view.get()));
  }

  // The middle of the character at document position `pos`, in the viewport.
  QPoint pointOf(int pos) const {
    QTextCursor a(view->document());
    a.setPosition(pos);
    QTextCursor b(view->document());
    // A cursor position lies between characters, so the character at pos spans the cursor
    // rectangles of pos and pos + 1. Their mean x is its middle only while both are on the same
    // line.
    b.setPosition(pos + 1);
    const QRect ra = view->cursorRect(a);
    const QRect rb = view->cursorRect(b);
    return QPoint((ra.x() + rb.x()) / 2, ra.center().y());
  }

  // A cursor without a selection reports the format of the character before it, hence pos + 1 to
  // read the one at pos.
  QColor colourAt(int pos) const {
    QTextCursor c(view->document());
    c.setPosition(pos + 1);
    return c.charFormat().foreground().color();
  }

  void click(int pos, Qt::MouseButton button = Qt::LeftButton) {
    // The viewport, not the view itself, receives the mouse events of a scrolling text widget, and
    // pointOf gives viewport coordinates.
    QTest::mouseClick(view->viewport(), button, {}, pointOf(pos));
  }
};

struct LinkCase {
  const char* name;
  QString word;
  QString opens;  // empty: no link, a click opens nothing
};

// Each word sits between other words, so only white space delimits it.
const LinkCase kLinkCases[] = {
    {"Http", "http://example.com/a?b=c", "http://example.com/a?b=c"},
    {"Https", "https://example.com/", "https://example.com/"},
    {"WwwAsHttp", "www.example.com", "http://www.example.com"},
    {"WwwKeepsTrailingComma", "www.example.com/a,", "http://www.example.com/a,"},
    {"WwwKeepsTrailingStop", "www.example.com.", "http://www.example.com."},
    {"Mailto", "mailto:bob@example.com", "mailto:bob@example.com"},
    {"UpperCaseSchemeWithSlashes", "HTTPS://example.com/x", "https://example.com/x"},
    {"UpperCaseWww", "WWW.example.com", ""},
    {"MailAddressWithoutScheme", "bob@example.com", ""},
    {"UpperCaseMailto", "MAILTO:bob@example.com", ""},
    {"FileScheme", "file:///etc/passwd", ""},
    {"FtpScheme", "ftp://example.com/x", ""},
    {"FtpHost", "ftp.example.com", ""},
    {"GopherHost", "gopher.example.com", ""},
    {"OwnScheme", "velto://call/123", ""},
    {"SmbShare", "smb://host/share", ""},
    {"Javascript", "javascript:alert(1)", ""},
    {"SlashesAfterOtherText", "see:https://example.com", ""},
    {"HttpWithoutHost", "http://", ""},
    {"EmptyMailto", "mailto:", ""},
    {"PlainWord", "example", ""},
};

// GoogleTest finds this by argument lookup and prints the case's name instead of its raw bytes.
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class URLTextViewLinks : public ::testing::TestWithParam<LinkCase> {};

TEST_P(URLTextViewLinks, ClickReachesOpenerOnlyForAllowedSchemes) {
  VELTO_REQUIRE_WINDOWS();
  const LinkCase& c = GetParam();
  const QString before = "Read ";
  ViewFixture f(before + c.word + " today");
  const int start = before.size();
  // "Read " has five characters, so the word starts at 5. For "example", seven long, the middle is
  // 5 + 3 = 8, the letter m.
  const int middle = start + static_cast<int>(c.word.size()) / 2;

  QTextCursor probe(f.view->document());
  probe.setPosition(middle + 1);
  EXPECT_EQ(probe.charFormat().isAnchor(), !c.opens.isEmpty());

  f.click(middle);
  if (c.opens.isEmpty()) {
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(f.opener.opened.empty()) << f.opener.opened.front().toString().toStdString();
  } else {
    ASSERT_EQ(f.opener.opened.size(), 1u);
    EXPECT_EQ(f.opener.opened.front(), QUrl(c.opens));
    EXPECT_EQ(f.colourAt(middle), URLTextView::clickedLinkColour());
  }
  // The words around it are never links.
  f.click(1);
  // Position 1 is the e of "Read". After a link's single opening, one more from this click would
  // make the count 2.
  EXPECT_LE(f.opener.opened.size(), 1u);
}

// The names become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Words, URLTextViewLinks, ::testing::ValuesIn(kLinkCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(URLTextView, TextWithoutWhiteSpaceIsOneWord) {
  QTextDocument doc;
  doc.setPlainText("www.example.com/a;b(c)&d");
  detectURLs(doc, Qt::blue);
  QTextCursor c(&doc);
  // At the end the cursor reads the format of the last d, so the semicolon, brackets and ampersand
  // before it did not end the link.
  c.movePosition(QTextCursor::End);
  EXPECT_TRUE(c.charFormat().isAnchor());
  EXPECT_EQ(c.charFormat().anchorHref(), "http://www.example.com/a;b(c)&d");
}

TEST(URLTextView, MarkupInTheTextStaysText) {
  URLTextView view;
  view.setLinkedText("<b>bold</b> <a href=\"file:///x\">www.example.com</a>", Qt::blue);
  EXPECT_EQ(view.toPlainText(), "<b>bold</b> <a href=\"file:///x\">www.example.com</a>");
  QTextCursor c(view.document());
  c.movePosition(QTextCursor::End);
  EXPECT_FALSE(c.charFormat().isAnchor());
}

TEST(URLTextView, InjectedAnchorOfAnotherSchemeIsNotOpened) {
  VELTO_REQUIRE_WINDOWS();
  ViewFixture f("");
  // setHtml bypasses the word detection and plants anchors directly, so the scheme has to be
  // checked again on the click. The text reads "passwords call": position 3 is in the first anchor
  // and 12 in the second.
  f.view->setHtml("<p><a href=\"file:///etc/passwd\">passwords</a> <a href=\"velto://call\">call</a></p>");
  f.click(3);
  f.click(12);
  EXPECT_TRUE(f.opener.opened.empty());
}

TEST(URLTextView, ReleasingOffTheLinkOpensNothing) {
  VELTO_REQUIRE_WINDOWS();
  ViewFixture f("Go to https://example.com/page now, or stay here with some more words");
  // The link covers positions 6 to 29, so 10 is its s, and 50 is in the word "with", well past its
  // end.
  const int onLink = 10;
  const QPoint far = f.pointOf(50);

  QTest::mousePress(f.view->viewport(), Qt::LeftButton, {}, f.pointOf(onLink));
  EXPECT_EQ(f.colourAt(onLink), URLTextView::pressedLinkColour());
  QTest::mouseMove(f.view->viewport(), far);
  // Dragging off the link already gives it the clicked colour, though nothing was opened; dragging
  // back on restores the pressed one.
  EXPECT_EQ(f.colourAt(onLink), URLTextView::clickedLinkColour());
  QTest::mouseMove(f.view->viewport(), f.pointOf(onLink + 3));
  EXPECT_EQ(f.colourAt(onLink), URLTextView::pressedLinkColour());
  QTest::mouseMove(f.view->viewport(), far);
  QTest::mouseRelease(f.view->viewport(), Qt::LeftButton, {}, far);
  EXPECT_TRUE(f.opener.opened.empty());
  EXPECT_EQ(f.colourAt(onLink), URLTextView::clickedLinkColour());

  // Off and back on: releasing on it opens it.
  QTest::mousePress(f.view->viewport(), Qt::LeftButton, {}, f.pointOf(onLink));
  QTest::mouseMove(f.view->viewport(), far);
  QTest::mouseMove(f.view->viewport(), f.pointOf(onLink + 5));
  QTest::mouseRelease(f.view->viewport(), Qt::LeftButton, {}, f.pointOf(onLink + 5));
  // The first gesture left the list empty, so this single entry comes from the second.
  ASSERT_EQ(f.opener.opened.size(), 1u);
  EXPECT_EQ(f.opener.opened.front(), QUrl("https://example.com/page"));
  screenshots::save(f.view.get(), "widgets2", "urltextview-clicked");
}

TEST(URLTextView, KeyboardReachesAllowedLinksOnly) {
  VELTO_REQUIRE_WINDOWS();
  ViewFixture f("www.a.example file:///etc/passwd https://b.example/x");
  f.view->activateWindow();
  f.view->setFocus();
  // Keyboard focus takes effect only in an active window, so the keys wait for that.
  ASSERT_TRUE(QTest::qWaitForWindowActive(f.view.get()));
  QTest::keyClick(f.view.get(), Qt::Key_Tab);
  QTest::keyClick(f.view.get(), Qt::Key_Return);
  QTest::keyClick(f.view.get(), Qt::Key_Tab);
  QTest::keyClick(f.view.get(), Qt::Key_Return);
  // The second Tab goes from the first word straight to the third: the file address between them
  // is no stop, or the second Return would not open b.example.
  ASSERT_EQ(f.opener.opened.size(), 2u);
  EXPECT_EQ(f.opener.opened[0], QUrl("http://www.a.example"));
  EXPECT_EQ(f.opener.opened[1], QUrl("https://b.example/x"));
}

}  // namespace
}  // namespace velto
