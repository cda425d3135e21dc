/*
 * Checks how chat messages become HTML for the transcript: escaping, links and emoticons in a
 * body, the filling of a style's templates, the whole page, the loading of styles and the grouping
 * of messages into runs. Names, bodies and times come from other people, so much of it proves that
 * they can add text but no markup of their own. Some tests load the real styles from the resources
 * folder, others build a small style in memory so that the exact output can be compared.
 */
#include "app/core/chat/TranscriptRenderer.h"

#include <QSet>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

namespace {

using velto::EmoticonTable;
using velto::MessageStyle;
using velto::TranscriptRenderer;

// Each entry has its codes, the token used in the image address, and the width and height. The
// last token contains a quote, which would end the src attribute early, so its code must stay
// plain text.
const EmoticonTable kEmoticons = {{{QStringLiteral(":)"), QStringLiteral(":-)")}, QStringLiteral("smile"), 19, 19},
                                  {{QStringLiteral("<3")}, QStringLiteral("heart"), 16, 15},
                                  {{QStringLiteral(";)")}, QStringLiteral("bad\"token"), 1, 1}};

// VELTO_RESOURCES must name the folder that holds Message Styles. If it is not set, the path
// starts at the root of the file system and the tests that load a style stop at their first
// ASSERT.
QString stylesFolder() { return qEnvironmentVariable("VELTO_RESOURCES") + QStringLiteral("/Message Styles"); }

struct BodyCase {
  const char* name;
  const char* text;
  const char* html;
};

class TranscriptBodies : public ::testing::TestWithParam<BodyCase> {};

// Each special character is escaped exactly once, so an &amp; that someone typed comes out as
// &amp;amp; and is read as typed. Compared as std::string so that a failure prints readable text.
TEST_P(TranscriptBodies, EscapesOnceAndLinksOnlyWebAndMail) {
  const BodyCase& c = GetParam();
  EXPECT_EQ(TranscriptRenderer::bodyHtml(QString::fromUtf8(c.text), kEmoticons, true).toStdString(), c.html);
}

INSTANTIATE_TEST_SUITE_P(
    Table, TranscriptBodies,
    ::testing::Values(
        BodyCase{"markup", "<b>bold</b> & <i>", "&lt;b&gt;bold&lt;/b&gt; &amp; &lt;i&gt;"},
        BodyCase{"script", "<script>alert(1)</script>", "&lt;script&gt;alert(1)&lt;/script&gt;"},
        BodyCase{"quotes", "say \"hi\" it's", "say &quot;hi&quot; it&#39;s"},
        BodyCase{"entities stay text", "&amp; &lt; &#60;", "&amp;amp; &amp;lt; &amp;#60;"},
        BodyCase{"attribute break-out", "\" onmouseover=\"x", "&quot; onmouseover=&quot;x"},
        BodyCase{"http", "see http://example.com/a?b=1&c=2 now",
                 "see <a href=\"http://example.com/a?b=1&amp;c=2\">http://example.com/a?b=1&amp;c=2</a> now"},
        BodyCase{"https with quote", "https://ex.com/\"><script>", "https://ex.com/&quot;&gt;&lt;script&gt;"},
        BodyCase{"www", "www.example.org", "<a href=\"http://www.example.org\">www.example.org</a>"},
        BodyCase{"mailto", "mailto:bob@example.com", "<a href=\"mailto:bob@example.com\">mailto:bob@example.com</a>"},
        BodyCase{"javascript", "javascript:alert(1)", "javascript:alert(1)"},
        BodyCase{"javascript with slashes", "javascript://%0aalert(1)", "javascript://%0aalert(1)"},
        BodyCase{"data", "data:text/html;base64,PHNjcmlwdD4=", "data:text/html;base64,PHNjcmlwdD4="},
        BodyCase{"file", "file:///etc/passwd", "file:///etc/passwd"},
        BodyCase{"our scheme", "velto-res://avatar/x", "velto-res://avatar/x"},
        BodyCase{"ftp", "ftp://example.com/f", "ftp://example.com/f"},
        BodyCase{"bare domain", "example.com", "example.com"}, BodyCase{"http without host", "http://", "http://"},
        BodyCase{
            "two links", "http://a.example b http://b.example",
            "<a href=\"http://a.example\">http://a.example</a> b <a href=\"http://b.example\">http://b.example</a>"},
        BodyCase{"placeholder text", "%message% %name% %time% %avatar% %@", "%message% %name% %time% %avatar% %@"},
        BodyCase{"emoticon alone", ":)",
                 "<img class=\"emoticon\" src=\"velto-res://emoticon/smile\" alt=\":)\" width=\"19\" height=\"19\" />"},
        BodyCase{
            "escaped emoticon code", "a <3 b",
            "a <img class=\"emoticon\" src=\"velto-res://emoticon/heart\" alt=\"&lt;3\" width=\"16\" height=\"15\" /> b"},
        BodyCase{"emoticon beside letters", "x:) :)x", "x:) :)x"},
        BodyCase{"emoticon in a link", "http://ex.com/:)", "<a href=\"http://ex.com/:)\">http://ex.com/:)</a>"},
        BodyCase{"bad token never used", ";)", ";)"},
        BodyCase{"line breaks", "a\r\nb\rc\nd", "a<br />b<br />c<br />d"},
        BodyCase{"other line breaks", "a\u2028b\u2029c\u0085d\ve\ff", "a<br />b<br />c<br />d<br />e<br />f"}),
    [](const ::testing::TestParamInfo<BodyCase>& info) {
      // GoogleTest takes only letters, digits and underscores in a test's name, and the names must
      // differ. Two case names that differ only in a space or a sign would become the same here.
      std::string n = info.param.name;
      for (char& ch : n) {
        // The cast is needed because isalnum is undefined for a negative char other than EOF.
        if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

// Every element and attribute of a fragment, with links and sources checked.
void expectOnlyAllowedMarkup(const QString& fragment) {
  // root is not something the renderer may write: it is the wrapper added below, since XML needs a
  // single outer element.
  static const QSet<QString> tags = {QStringLiteral("div"), QStringLiteral("span"), QStringLiteral("a"),
                                     QStringLiteral("img"), QStringLiteral("br"),   QStringLiteral("bdi"),
                                     QStringLiteral("root")};
  static const QSet<QString> attributes = {QStringLiteral("class"), QStringLiteral("href"),  QStringLiteral("src"),
                                           QStringLiteral("alt"),   QStringLiteral("width"), QStringLiteral("height")};
  // Read as XML, which is stricter than HTML: an unclosed tag or a bare & is an error. Text that
  // escaped badly therefore shows up as a foreign element, a foreign attribute or an error.
  QXmlStreamReader xml(QStringLiteral("<root>") + fragment + QStringLiteral("</root>"));
  while (!xml.atEnd()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    EXPECT_TRUE(tags.contains(xml.name().toString())) << xml.name().toString().toStdString();
    for (const QXmlStreamAttribute& a : xml.attributes()) {
      const QString name = a.name().toString();
      // The reader has already resolved the entities, so the checks see the address as a browser
      // would use it.
      const QString value = a.value().toString();
      EXPECT_TRUE(attributes.contains(name)) << name.toStdString();
      if (name == QLatin1String("href")) {
        EXPECT_TRUE(value.startsWith(QLatin1String("http://")) || value.startsWith(QLatin1String("https://")) ||
                    value.startsWith(QLatin1String("mailto:")))
            << value.toStdString();
      }
      if (name == QLatin1String("src")) {
        // An empty source is allowed: the avatar is left empty when its token is not accepted.
        EXPECT_TRUE(value.isEmpty() || value.startsWith(QLatin1String("velto-res:"))) << value.toStdString();
      }
    }
  }
  // The reader stops at the first error, which also ends the loop. Without this check a broken
  // fragment would pass after being looked at only in part.
  EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString() << " in " << fragment.toStdString();
}

// The texts aim at different steps: raw tags, quotes that end an attribute, schemes that must not
// become links, entities that must not be decoded, placeholders that must not be filled, emoticons
// beside other text, and paths within the application's own scheme.
const char* const kHostile[] = {
    "<script>alert(1)</script>",
    "<img src=x onerror=alert(1)>",
    "\"><svg onload=alert(1)>",
    "javascript:alert(1) data:text/html,<b>x</b> vbscript:msgbox",
    "http://ok.example/\"onclick=\"x https://a.example/'><b>",
    "&lt;b&gt; &#x3c;script&#x3e; %message%%name%",
    ":) <3 x:) http://ex.com/:) www.\"x mailto:\"a\"@b",
    "velto-res://emoticon/../../etc file:///etc/passwd",
};

TEST(TranscriptRenderer, HostileBodiesAndNamesGiveOnlyAllowedMarkupInBothStyles) {
  for (const char* styleName : {"Bezier", "Simple"}) {
    const std::optional<MessageStyle> style = MessageStyle::load(stylesFolder(), QString::fromLatin1(styleName));
    ASSERT_TRUE(style) << styleName;
    // Loading falls back to Simple when a style is missing, so a successful load alone would not
    // show that Bezier was really tested.
    EXPECT_EQ(style->name, QString::fromLatin1(styleName));
    const TranscriptRenderer renderer(*style, kEmoticons);
    // Each text serves as body, name and time in all eight combinations of own, historical and
    // consecutive, because a single template that fills in a value without escaping it would be
    // enough to let markup through.
    for (const char* hostile : kHostile) {
      for (bool own : {false, true}) {
        for (bool historical : {false, true}) {
          for (bool consecutive : {false, true}) {
            TranscriptRenderer::Message m;
            m.text = QString::fromUtf8(hostile);
            m.name = QString::fromUtf8(hostile);
            m.time = QString::fromUtf8(hostile);
            m.avatarToken = QStringLiteral("peer-1");
            m.own = own;
            m.historical = historical;
            m.consecutive = consecutive;
            const QString fragment = renderer.messageFragment(m);
            EXPECT_FALSE(fragment.isEmpty());
            // Looks at the raw fragment, where properly escaped text reads &lt;script and does not
            // match.
            EXPECT_FALSE(fragment.contains(QLatin1String("<script"), Qt::CaseInsensitive));
            expectOnlyAllowedMarkup(fragment);
          }
        }
      }
      expectOnlyAllowedMarkup(renderer.adminFragment(QString::fromUtf8(hostile), QString::fromUtf8(hostile)));
    }
  }
}

TEST(TranscriptRenderer, PlaceholdersFilledInOnePassAndAvatarOnlyByToken) {
  MessageStyle style;
  style.templates[size_t(velto::TemplateKind::Out)] = QStringLiteral("[%name%|%message%|%time%|%avatar%|%other%]");
  const TranscriptRenderer renderer(style, {});
  TranscriptRenderer::Message m;
  // The values are themselves placeholders. If the result were searched again after each
  // replacement, the name would turn into the body; in one pass all of them stay as text.
  m.name = QStringLiteral("%message%");
  m.text = QStringLiteral("%name% %time%");
  m.time = QStringLiteral("%avatar%");
  // Not a valid token because of the dots and the slash, so the avatar's place stays empty. The
  // unknown %other% is kept as it stands.
  m.avatarToken = QStringLiteral("../x");
  EXPECT_EQ(renderer.messageFragment(m),
            QStringLiteral("[<bdi>%message%</bdi>|<bdi class=\"text\">%name% %time%</bdi>|%avatar%||%other%]"));
  m.avatarToken = QStringLiteral("a1");
  EXPECT_TRUE(renderer.messageFragment(m).contains(QLatin1String("|velto-res://avatar/a1|")));
}

TEST(TranscriptRenderer, NameAndBodyEachInTheirOwnIsolateWithoutDirectionControls) {
  MessageStyle style;
  style.templates[size_t(velto::TemplateKind::Out)] = QStringLiteral("%name%: %message% (%time%)");
  const TranscriptRenderer renderer(style, {});
  TranscriptRenderer::Message m;
  m.name = QString::fromUcs4(U"\u202Eal\u200Bice\n\u2067");
  // U+202E turns the direction of what follows, so this would be shown as "invoiceexe.png" and
  // hide that the file is an exe. The control characters are dropped while the Hebrew letters
  // stay, and the line separator becomes a break. In the name above, the line feed is simply
  // removed.
  m.text = QString::fromUcs4(U"see invoice\u202Egnp.exe\u2066 \u05E9\u05DC\u05D5\u05DD\u2028bye");
  m.time = QStringLiteral("10:00");
  EXPECT_EQ(renderer.messageFragment(m),
            QString::fromUcs4(U"<bdi>alice</bdi>: <bdi class=\"text\">see invoicegnp.exe "
                              U"\u05E9\u05DC\u05D5\u05DD<br />bye</bdi> (10:00)"));
}

TEST(TranscriptRenderer, OnlyTheUsersLiveMessagesGetAnEntryIdAndAPendingMark) {
  MessageStyle style;
  // All templates are alike, so whichever one a message takes, only the wrapper around it can
  // differ between the cases.
  for (QString& t : style.templates) t = QStringLiteral("[%message%]");
  const TranscriptRenderer renderer(style, {});
  // The wrapper with the id needs a message that is the user's own, live, and has an id that is a
  // plain token. The pending class and the status text need a pending text as well, which is
  // escaped like any other. An id with a quote gives no wrapper at all, since it would end the
  // attribute.
  struct Case {
    const char* name;
    bool own;
    bool historical;
    const char* entryId;
    const char* pendingText;
    const char* html;
  };
  const Case cases[] = {
      {"pending", true, false, "send-1", "Sending <now>",
       "<div id=\"entry-send-1\" class=\"entry pending\">[<bdi class=\"text\">hi</bdi>]"
       "<span class=\"entry-status\">Sending &lt;now&gt;</span></div>"},
      {"no pending text", true, false, "send-2", "", "<div id=\"entry-send-2\" class=\"entry\">[<bdi class=\"text\">hi</bdi>]</div>"},
      {"no id", true, false, "", "Sending", "[<bdi class=\"text\">hi</bdi>]"},
      {"id not a token", true, false, "a\" onclick=\"x", "Sending", "[<bdi class=\"text\">hi</bdi>]"},
      {"a peer's", false, false, "send-3", "Sending", "[<bdi class=\"text\">hi</bdi>]"},
      {"from the history", true, true, "send-4", "Sending", "[<bdi class=\"text\">hi</bdi>]"},
  };
  for (const Case& c : cases) {
    TranscriptRenderer::Message m;
    m.text = QStringLiteral("hi");
    m.own = c.own;
    m.historical = c.historical;
    m.entryId = QString::fromUtf8(c.entryId);
    m.pendingText = QString::fromUtf8(c.pendingText);
    EXPECT_EQ(renderer.messageFragment(m), QString::fromUtf8(c.html)) << c.name;
  }
}

TEST(TranscriptRenderer, PageFillsFourArgumentsOnceAndEscapesTheBase) {
  std::optional<MessageStyle> style = MessageStyle::load(stylesFolder(), QStringLiteral("Bezier"));
  ASSERT_TRUE(style);
  // The header contains a placeholder of its own. Filling the arguments one after another would
  // put the footer into it and shift the rest, so the expected page keeps H%@ unchanged.
  style->header = QStringLiteral("H%@");
  style->footer = QStringLiteral("F");
  const TranscriptRenderer renderer(*style, {});
  // The arguments are, in order, the base address, the variant's stylesheet, the header and the
  // footer. The fifth %@ has no argument left and stays.
  EXPECT_EQ(renderer.page(QStringLiteral("<%@|%@|%@|%@|%@>"), QStringLiteral("velto-res:style/\"x")),
            QStringLiteral("<velto-res:style/&quot;x|variants/Blue.css|H%@|F|%@>"));
}

TEST(MessageStyle, MissingStyleFallsBackToSimpleAndUnknownVariantToDefault) {
  struct Case {
    const char* name;
    const char* variant;
    const char* usedName;
    const char* usedVariant;
  };
  // The last name and the variant with ../ lead to places that exist in the folder, yet both are
  // treated as unknown: a path is never followed out of the style's own place.
  const Case cases[] = {{"Bezier", "Green", "Bezier", "Green"},
                        {"Bezier", "Nope", "Bezier", "Blue"},
                        {"Bezier", "../Simple.veltoMessageStyle/variants/Plain", "Bezier", "Blue"},
                        {"NoSuchStyle", "", "Simple", "Plain"},
                        {"../Message Styles/Bezier", "", "Simple", "Plain"}};
  for (const Case& c : cases) {
    const std::optional<MessageStyle> style =
        MessageStyle::load(stylesFolder(), QString::fromUtf8(c.name), QString::fromUtf8(c.variant));
    ASSERT_TRUE(style) << c.name;
    EXPECT_EQ(style->name.toStdString(), c.usedName) << c.name;
    EXPECT_EQ(style->variant.toStdString(), c.usedVariant) << c.name << " " << c.variant;
    // A style that was loaded, also by falling back, has a text for every template, so no kind of
    // message comes out empty.
    for (const QString& t : style->templates) EXPECT_FALSE(t.isEmpty()) << c.name;
  }
  // Without a Simple style to fall back to, there is no style at all.
  EXPECT_FALSE(MessageStyle::load(QStringLiteral("/nonexistent"), QStringLiteral("Bezier")));
}

TEST(TranscriptGrouping, RunsBreakOnSenderKindAndAdmin) {
  // take() tells whether a message continues the run before it and then remembers it, so each line
  // here depends on the calls above. The first message never continues a run, and addresses are
  // compared without case.
  velto::TranscriptGrouping g;
  const QString bob = QStringLiteral("bob@example.com");
  EXPECT_FALSE(g.take(false, false, bob));
  EXPECT_TRUE(g.take(false, false, QStringLiteral("Bob@Example.com")));
  EXPECT_FALSE(g.take(false, true, bob));  // history after live is a new run
  EXPECT_TRUE(g.take(false, true, bob));
  EXPECT_FALSE(g.take(false, false, bob));
  EXPECT_FALSE(g.take(false, false, QStringLiteral("carol@example.com")));
  EXPECT_FALSE(g.take(true, false, {}));
  EXPECT_TRUE(g.take(true, false, {}));
  // An admin line ends the run: the very call that returned true just above returns false after
  // it.
  g.admin();
  EXPECT_FALSE(g.take(true, false, {}));
}

}  // namespace
