/*
 * Drives a transcript page in a web engine and reads it back with JavaScript to see what a chat
 * really shows. A renderer turns messages into HTML fragments, the view queues them until its page
 * has loaded and then passes them on in batches, and ask() brings the page's answers back as
 * values. Tests therefore append first, wait until the view is ready and only then look at the
 * page. The fixture owns the profile and the view, and the profile's interceptor records the
 * schemes it refused. The last tests need no view: they load a bare page or call the scheme
 * handler directly.
 */
#include "app/chat/TranscriptView.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QWebEnginePage>

#include <gtest/gtest.h>

#include "app/chat/TranscriptScheme.h"
#include "app/core/services/SafeOpener.h"
#include "tests/app/chat/ChatTestSupport.h"
#include "tests/support/WindowTests.h"

namespace {

using chattests::ask;
using velto::MessageStyle;
using velto::TranscriptProfile;
using velto::TranscriptRenderer;
using velto::TranscriptView;

// What peers may send: markup, entities, script, every link a text can
// carry, our own scheme, placeholders, emoticons against letters.
const char* const kHostileTexts[] = {
    "<script>document.title='pwned'</script>",
    "<img src=x onerror=\"document.title='pwned'\">",
    "\"><svg onload=\"document.title='pwned'\">",
    "&lt;b&gt; &amp; &#60;script&#62;",
    "javascript:document.title='pwned'",
    "data:text/html,<script>document.title='pwned'</script>",
    "file:///etc/passwd velto-res:transcript.js",
    "http://127.0.0.1:1/x\"onmouseover=\"document.title='pwned'",
    "%message% %name% %@ ${x} `y` \\ \" ' \u2028 </script>",
    "a:)b :) https://example.org/a?b=1&c=2 www.example.org mailto:bob@example.org",
};

// With ":)" as the one known emoticon, the sample text "a:)b :)" holds it once between letters and
// once standing alone.
const velto::EmoticonTable kViewEmoticons = {{{QStringLiteral(":)")}, QStringLiteral("smile"), 19, 19}};

// Uses EXPECT, not ASSERT, because a function that returns a value cannot use ASSERT. A style that
// fails to load is reported, and the test goes on with an empty style instead of reading an empty
// optional.
TranscriptRenderer makeRenderer(const QString& style, const QString& variant) {
  std::optional<MessageStyle> loaded = MessageStyle::load(chattests::stylesFolder(), style, variant);
  EXPECT_TRUE(loaded.has_value());
  return TranscriptRenderer(loaded.value_or(MessageStyle()), kViewEmoticons, true);
}

class TranscriptViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTO_REQUIRE_WINDOWS();
    profile = std::make_unique<TranscriptProfile>(qEnvironmentVariable("VELTO_RESOURCES"));
  }
  void TearDown() override {
    // The view goes first: its page uses the profile, and Qt requires a page to be destroyed
    // before its profile.
    view.reset();
    profile.reset();
  }

  // Starts the load and returns without waiting for it. A second call in the same test destroys
  // the previous view, so references from an earlier call must not be used afterwards.
  TranscriptView& open(const TranscriptRenderer& renderer) {
    view = std::make_unique<TranscriptView>(*profile);
    view->resize(420, 520);
    view->show();
    view->loadPage(renderer);
    return *view;
  }

  std::unique_ptr<TranscriptProfile> profile;
  std::unique_ptr<TranscriptView> view;
};

// Every element and attribute of the transcript, as the page holds it.
const char kDomScan[] = R"JS((function () {
  const out = { scripts: [], tags: [], handlers: 0, hrefs: [], srcs: [], text: "" };
  for (const s of document.querySelectorAll("script")) out.scripts.push(s.getAttribute("src") || "inline");
  const contents = document.getElementById("contents");
  for (const e of contents.querySelectorAll("*")) {
    out.tags.push(e.tagName);
    for (const a of e.attributes) {
      if (a.name.toLowerCase().startsWith("on")) out.handlers++;
      if (a.name === "href") out.hrefs.push(a.value);
      if (a.name === "src") out.srcs.push(a.value);
    }
  }
  out.text = contents.innerText;
  out.title = document.title;
  return JSON.stringify(out);
})())JS";

TEST_F(TranscriptViewTest, HostileTextsShowAsTextInBothStyles) {
  for (const auto& [style, variant] : {std::pair{"Bezier", "Blue"}, std::pair{"Simple", "Plain"}}) {
    SCOPED_TRACE(style);
    const TranscriptRenderer renderer = makeRenderer(QString::fromLatin1(style), QString::fromLatin1(variant));
    TranscriptView& v = open(renderer);
    // Flips after each text, so five of the ten texts are shown as received and five as the user's
    // own, which takes both kinds of message through the style.
    bool own = false;
    for (const char* text : kHostileTexts) {
      TranscriptRenderer::Message m;
      m.text = QString::fromUtf8(text);
      m.name = QStringLiteral("<b>bob</b> \"&\"");
      m.time = QStringLiteral("10:01 AM");
      m.own = own;
      own = !own;
      v.appendFragment(renderer.messageFragment(m), false);
    }
    v.appendFragment(renderer.adminFragment(QStringLiteral("<i>carol</i> has come online."), QStringLiteral("10:02 AM")),
                     false);
    ASSERT_TRUE(chattests::waitReady(v));
    const QJsonObject dom = QJsonDocument::fromJson(ask(v, QString::fromLatin1(kDomScan)).toString().toUtf8()).object();
    // If the query got no answer the object would be empty, and the checks for zero handlers and
    // an empty title would pass without proving anything.
    ASSERT_FALSE(dom.isEmpty());
    // Only our own script, nothing a peer sent; no handler attributes.
    EXPECT_EQ(dom["scripts"].toArray(), QJsonArray{QStringLiteral("velto-res://app/transcript.js")});
    EXPECT_EQ(dom["handlers"].toInt(), 0);
    // The scripts in the texts would set the title if they ran, so a title that is still empty
    // shows that none did.
    EXPECT_EQ(dom["title"].toString(), QString());
    const QSet<QString> allowedTags = {"DIV", "SPAN", "A", "IMG", "BR", "BDI"};
    for (const QJsonValue& tag : dom["tags"].toArray()) EXPECT_TRUE(allowedTags.contains(tag.toString())) << tag.toString().toStdString();
    const QStringList hrefs = dom["hrefs"].toVariant().toStringList();
    EXPECT_EQ(hrefs, (QStringList{"https://example.org/a?b=1&c=2", "http://www.example.org", "mailto:bob@example.org"}));
    for (const QJsonValue& src : dom["srcs"].toArray()) EXPECT_TRUE(src.toString().isEmpty() || src.toString().startsWith("velto-res:"));
    // Each text reads back as typed.
    const QString shown = dom["text"].toString();
    // innerText gives the characters a reader sees, so "&lt;b&gt;" must come back with its
    // entities undecoded and "%message%" must not have been filled in. The placeholder sample
    // stops before the U+2028 character of the text that was sent.
    for (const char* text : {"<script>document.title='pwned'</script>", "&lt;b&gt; &amp; &#60;script&#62;",
                             "javascript:document.title='pwned'", "%message% %name% %@ ${x} `y` \\ \" '",
                             "<b>bob</b> \"&\"", "<i>carol</i> has come online."}) {
      EXPECT_TRUE(shown.contains(QString::fromUtf8(text))) << text;
    }
    EXPECT_TRUE(profile->interceptor().refusedSchemes().isEmpty()) << profile->interceptor().refusedSchemes().join(",").toStdString();
    EXPECT_FALSE(chattests::shot(&v, "chat", QStringLiteral("transcript-%1").arg(style)).isEmpty());
  }
}

TEST_F(TranscriptViewTest, MarkupThatBypassedTheRendererIsStillCleaned) {
  // A fragment not made by the renderer (a stored line, a faulty style):
  // the page cleans it and its CSP blocks what is left.
  TranscriptView& v = open(makeRenderer("Bezier", "Green"));
  // Goes to the view as raw HTML, so none of the renderer's escaping applies. Each element tests
  // one thing the page has to drop, except the last link, which must survive without its onclick.
  v.appendFragment(QStringLiteral("<div class=\"msg\"><script>document.title='pwned'</script>"
                                  "<img src=\"x\" onerror=\"document.title='pwned'\">"
                                  "<a href=\"javascript:document.title='pwned'\">j</a>"
                                  "<img src=\"http://127.0.0.1:1/track\"><iframe src=\"velto-res:transcript.js\"></iframe>"
                                  "<a href=\"https://example.org/\" onclick=\"document.title='pwned'\">ok</a></div>"),
                   false);
  ASSERT_TRUE(chattests::waitReady(v));
  const QJsonObject dom = QJsonDocument::fromJson(ask(v, QString::fromLatin1(kDomScan)).toString().toUtf8()).object();
  // The one script left is the page's own; the one in the fragment would make it two.
  EXPECT_EQ(dom["scripts"].toArray().size(), 1);
  EXPECT_EQ(dom["handlers"].toInt(), 0);
  EXPECT_EQ(dom["hrefs"].toVariant().toStringList(), QStringList{"https://example.org/"});
  EXPECT_FALSE(dom["tags"].toVariant().toStringList().contains("IFRAME"));
  for (const QJsonValue& src : dom["srcs"].toArray()) EXPECT_FALSE(src.toString().startsWith("http"));
  EXPECT_EQ(ask(v, QStringLiteral("document.title")).toString(), QString());
  EXPECT_TRUE(profile->interceptor().refusedSchemes().isEmpty());
}

TEST_F(TranscriptViewTest, CallsBeforeTheLoadWaitAndKeepTheirOrder) {
  const TranscriptRenderer renderer = makeRenderer("Simple", "Plain");
  TranscriptView& v = open(renderer);
  for (int i = 0; i < 30; ++i) {
    TranscriptRenderer::Message m;
    m.text = QStringLiteral("line %1").arg(i);
    m.name = QStringLiteral("bob");
    v.appendFragment(renderer.messageFragment(m), i > 0);
  }
  // No event loop has run since open(), so the load cannot have finished and all 30 calls must
  // still be queued. Waiting any earlier would defeat the test.
  EXPECT_FALSE(v.isReady());
  EXPECT_EQ(v.pendingCount(), 30);
  ASSERT_TRUE(chattests::waitReady(v));
  // The two class names cover the elements that hold message text. Exactly 30 results show that
  // each line is matched once, neither lost nor counted through a nested element.
  const QStringList lines = ask(v, QStringLiteral("Array.from(document.querySelectorAll('#contents .message, #contents .body'))"
                                                  ".map(function (e) { return e.textContent; })"))
                                .toStringList();
  ASSERT_EQ(lines.size(), 30);
  for (int i = 0; i < 30; ++i) EXPECT_EQ(lines[i], QStringLiteral("line %1").arg(i));
  // More lines overflow the view, which follows them to the end.
  for (int i = 0; i < 80; ++i) v.appendFragment(renderer.adminFragment(QStringLiteral("more %1").arg(i), QString()), false);
  // A line without a time (the day line) shows no empty brackets for it.
  EXPECT_EQ(ask(v, QStringLiteral("document.querySelector('#contents .admin').innerText")).toString().trimmed(),
            QStringLiteral("more 0"));
  // The page must be taller than the view, or a short page would count as scrolled to its end. The
  // 2 pixels allow for rounding of the scroll position. It is polled because the scrolling may
  // come after the append.
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        return ask(v, QStringLiteral("(function () { const p = document.scrollingElement; return p.scrollHeight > "
                                     "p.clientHeight && p.scrollTop + p.clientHeight >= p.scrollHeight - 2; })()"))
            .toBool();
      },
      30000));
}

// Messages one an event-loop turn, as a peer sends them: after the first,
// they go to the page a batch per pause, not a script each, and all arrive.
TEST_F(TranscriptViewTest, MessagesOneATurnGoToThePageABatchAPause) {
  const TranscriptRenderer renderer = makeRenderer("Simple", "Plain");
  TranscriptView& v = open(renderer);
  ASSERT_TRUE(chattests::waitReady(v));
  auto add = [&](int i) {
    TranscriptRenderer::Message m;
    m.text = QStringLiteral("line %1").arg(i);
    m.name = QStringLiteral("bob");
    v.appendFragment(renderer.messageFragment(m), i > 0);
  };
  // The first line is sent on its own, and its batch is waited for, so that the count and the
  // clock below cover just the 40 lines that follow.
  add(0);
  const int before = v.batchesSent();
  ASSERT_TRUE(QTest::qWaitFor([&] { return v.batchesSent() > before; }, 30000));
  constexpr int kTurns = 40;
  QElapsedTimer took;
  took.start();
  for (int i = 1; i <= kTurns; ++i) {
    add(i);
    // One pass of the event loop per line gives the view a chance to send after each append;
    // without it all 40 would be queued in a single turn.
    QCoreApplication::processEvents();
  }
  const int sent = v.batchesSent() - before - 1;
  // However slow the machine, at most one batch a pause passed.
  EXPECT_LE(sent, 1 + took.elapsed() / TranscriptView::kBatchGapMs) << "in " << took.elapsed() << " ms";
  ASSERT_TRUE(chattests::waitReady(v));
  // Lines may still be waiting for the next pause. Reading the page before the queue is empty
  // could miss the last ones.
  ASSERT_TRUE(QTest::qWaitFor([&] { return v.pendingCount() == 0; }, 30000));
  const QStringList lines = ask(v, QStringLiteral("Array.from(document.querySelectorAll('#contents .message, #contents .body'))"
                                                  ".map(function (e) { return e.textContent; })"))
                                .toStringList();
  ASSERT_EQ(lines.size(), kTurns + 1);
  for (int i = 0; i <= kTurns; ++i) EXPECT_EQ(lines[i], QStringLiteral("line %1").arg(i));
}

// A reload while the page still loads (a style changed just as a chat opened):
// the end of the load it cut short, which the page reports as a plain "load
// finished" after the new one started, must not pass for the new page's load,
// or the calls made meanwhile go to a page without its script and are lost.
TEST_F(TranscriptViewTest, AReloadWaitsForItsOwnPageNotTheEndOfTheOneItCutShort) {
  const TranscriptRenderer simple = makeRenderer("Simple", "Plain");
  const TranscriptRenderer bezier = makeRenderer("Bezier", "Blue");
  TranscriptView& v = open(simple);
  // Round 0 cuts short the load begun by open(); later rounds reload a page that was ready. The
  // styles alternate Bezier, Simple, Bezier, so each round really changes the style.
  for (int round = 0; round < 3; ++round) {
    v.loadPage(round % 2 ? simple : bezier);
    // Emitted by hand straight after the new load starts, so the late end of the old load comes at
    // the worst moment in each round and not only when timing happens to allow it.
    emit v.transcriptPage()->loadFinished(false);
    TranscriptRenderer::Message m;
    m.text = QStringLiteral("after %1").arg(round);
    m.name = QStringLiteral("bob");
    // Always made with the Simple style, so the ".body" query below fits whichever style the page
    // was loaded with.
    v.appendFragment(simple.messageFragment(m), false);
    ASSERT_TRUE(chattests::waitReady(v));
    // Exactly one: a lost call would give 0, and a line left over from the previous round would
    // give 2.
    EXPECT_EQ(ask(v, QStringLiteral("document.querySelectorAll('#contents .body').length")).toInt(), 1) << round;
    EXPECT_EQ(ask(v, QStringLiteral("document.querySelector('#contents .body').textContent")).toString(),
              QStringLiteral("after %1").arg(round));
  }
}

// The page's own count of entries and the texts it shows, in order.
struct PageState {
  // Stays -1 when the page gives no count, which tells a missing answer from an empty page.
  int entries = -1;
  bool trimmed = false;
  QStringList texts;
};

// Asks the page twice, and each question runs the event loop. The count and the texts describe the
// same moment only if nothing is being added meanwhile, so callers wait for the view first.
PageState pageState(TranscriptView& v) {
  PageState out;
  const QJsonObject state = QJsonDocument::fromJson(ask(v, QStringLiteral("transcriptState()")).toString().toUtf8()).object();
  out.entries = state.value("entries").toInt(-1);
  out.trimmed = state.value("trimmed").toBool();
  out.texts = ask(v, QStringLiteral("Array.from(document.querySelectorAll('#contents .message, #contents .body'))"
                                    ".map(function (e) { return e.textContent; })"))
                  .toStringList();
  return out;
}

QStringList numbered(int from, int to) {
  QStringList out;
  for (int i = from; i < to; ++i) out << QStringLiteral("line %1").arg(i);
  return out;
}

// A bounded page: appends in turns of the event loop of different sizes
// (each turn one batch to the page), and a flood in one turn, before and
// after the load. The page never holds more than the bound, the newest stay
// in order, and what waits for the page stays within the bound too.
struct BoundCase {
  // Also becomes the suffix of the test's name, so it must be unique and made of letters and
  // digits.
  const char* name;
  // When true, the first turn is appended while the page is still loading, so the queue and not
  // the page has to keep to the limit.
  bool floodBeforeLoad;
  std::vector<int> turns;  // appends per turn
};

class TranscriptBound : public TranscriptViewTest, public ::testing::WithParamInterface<BoundCase> {};

TEST_P(TranscriptBound, ThePageKeepsItsNewestEntriesInOrderAndWaitingCallsStayBounded) {
  constexpr int kLimit = 40;
  const TranscriptRenderer renderer = makeRenderer("Simple", "Plain");
  TranscriptView& v = open(renderer);
  v.setEntryLimit(kLimit);
  int place = 0;
  // Hands out a rising place number on each call, giving the entries places in the order the view
  // asks for them.
  v.setPointSource([&place] { return QStringLiteral("2026-03-14:%1").arg(place++); });
  if (!GetParam().floodBeforeLoad) ASSERT_TRUE(chattests::waitReady(v));
  int n = 0;
  int maxWaiting = 0;
  for (int count : GetParam().turns) {
    for (int i = 0; i < count; ++i, ++n) {
      TranscriptRenderer::Message m;
      m.text = QStringLiteral("line %1").arg(n);
      m.name = QStringLiteral("bob");
      v.appendFragment(renderer.messageFragment(m), false);
      // Sampled after each append because the inner loop never lets the event loop run, so this is
      // where the queue is at its longest.
      maxWaiting = std::max(maxWaiting, v.pendingEntryCount());
    }
    ASSERT_TRUE(chattests::waitReady(v));
    const PageState state = pageState(v);
    EXPECT_LE(state.entries, kLimit) << "after " << n;
    EXPECT_EQ(state.texts, numbered(std::max(0, n - state.entries), n)) << "after " << n;
  }
  EXPECT_LE(maxWaiting, kLimit);
  const PageState state = pageState(v);
  // The three cases append 83, 408 and 360 lines, all above 40, so the page must end exactly full
  // and marked as trimmed.
  EXPECT_EQ(state.entries, kLimit);
  EXPECT_TRUE(state.trimmed);
  EXPECT_EQ(v.pendingCount(), 0);
}

INSTANTIATE_TEST_SUITE_P(Table, TranscriptBound,
                         ::testing::Values(BoundCase{"SmallTurns", false, {10, 10, 30, 1, 25, 7}},
                                           BoundCase{"FloodAfterLoad", false, {5, 400, 3}},
                                           BoundCase{"FloodWhileLoading", true, {300, 60}}),
                         [](const ::testing::TestParamInfo<BoundCase>& info) { return std::string(info.param.name); });

// Scrolled to the top of a trimmed page, the view asks for what lies before
// its oldest entry's place; the answer goes above it in order, and the page
// stops asking when told there is nothing more.
TEST_F(TranscriptViewTest, AtTheTopOfATrimmedPageOlderEntriesAreAskedForAndGoAbove) {
  constexpr int kLimit = 30;
  const TranscriptRenderer renderer = makeRenderer("Simple", "Plain");
  TranscriptView& v = open(renderer);
  v.setEntryLimit(kLimit);
  int place = 0;
  // Line i gets place i as long as the view asks once per appended entry, so the number in a place
  // tells which line it belongs to.
  v.setPointSource([&place] { return QStringLiteral("2026-03-14:%1").arg(place++); });
  auto fragmentFor = [&](int i) {
    TranscriptRenderer::Message m;
    m.text = QStringLiteral("line %1").arg(i);
    m.name = QStringLiteral("bob");
    return renderer.messageFragment(m);
  };
  // At 120 pixels high, 30 lines do not fit, which is needed for a scroll to the top to mean
  // anything.
  v.resize(420, 120);  // the page scrolls
  for (int i = 0; i < 50; ++i) v.appendFragment(fragmentFor(i), false);
  ASSERT_TRUE(chattests::waitReady(v));
  ASSERT_EQ(pageState(v).texts, numbered(20, 50));
  QStringList asked;
  QObject::connect(&v, &TranscriptView::olderWanted, &v, [&](const QString& point) {
    asked << point;
    const int before = point.section(QLatin1Char(':'), 1).toInt();
    QStringList fragments;
    QStringList points;
    for (int i = std::max(0, before - 10); i < before; ++i) {
      fragments << fragmentFor(i);
      points << QStringLiteral("2026-03-14:%1").arg(i);
    }
    v.prependFragments(fragments, points, before > 10);  // line 0 is the first
  });
  // Each scroll to the top brings ten more, until the start.
  for (int round = 0; round < 12 && pageState(v).trimmed; ++round) {
    // Read before scrolling, because ask() runs the event loop and the request may arrive before
    // it returns.
    const qsizetype had = asked.size();
    ask(v, QStringLiteral("window.scrollTo(0, 0); true"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return asked.size() > had; }, 30000)) << round;
  }
  EXPECT_EQ(asked, (QStringList{"2026-03-14:20", "2026-03-14:10"}));
  const PageState state = pageState(v);
  EXPECT_FALSE(state.trimmed);
  // All 50 lines are there although the limit is 30: lines fetched by scrolling back do not push
  // out the newest.
  EXPECT_EQ(state.texts, numbered(0, 50));
  // Nothing more is asked for at the start.
  const qsizetype had = asked.size();
  // The page may already be at 0, and scrolling there again would be no movement. Going through 1
  // makes sure there is one.
  ask(v, QStringLiteral("window.scrollTo(0, 1); window.scrollTo(0, 0); true"));
  // A request that must not come cannot be waited for, so the test gives it a fixed time to show
  // up.
  QTest::qWait(300);
  EXPECT_EQ(asked.size(), had);
}

TEST_F(TranscriptViewTest, ScriptArgumentsArriveAsData) {
  TranscriptView& v = open(makeRenderer("Simple", "Plain"));
  ASSERT_TRUE(chattests::waitReady(v));
  // The samples try to close the string and the call, end the script element, break the line
  // (U+2028 and U+2029 included) and start a template.
  for (const QString& text : {QStringLiteral("\"); document.title='pwned'; (\""), QStringLiteral("\\\"\\\\ </script><script>"),
                              QStringLiteral("line\nbreak\r\u2028\u2029 end"), QStringLiteral("${1+1} `x` '")}) {
    // JavaScript's String() returns a string argument unchanged, so any character that was lost,
    // doubled or run as code on the way shows up as a difference.
    EXPECT_EQ(ask(v, TranscriptView::scriptCall(QStringLiteral("String"), QJsonArray{text})).toString(), text);
  }
  EXPECT_EQ(ask(v, QStringLiteral("document.title")).toString(), QString());
}

TEST_F(TranscriptViewTest, ClickedLinksGoToTheOpenerAndThePageStays) {
  const TranscriptRenderer renderer = makeRenderer("Bezier", "Blue");
  TranscriptView& v = open(renderer);
  velto::FakeSafeOpener opener;
  QObject::connect(&v, &TranscriptView::linkActivated, &v, [&opener](const QUrl& url) { opener.open(url); });
  TranscriptRenderer::Message m;
  // Only the https address may become a link. The click below takes the first link, and the count
  // at the end confirms there is just one.
  m.text = QStringLiteral("see https://example.org/page and javascript:void(0)");
  m.name = QStringLiteral("bob");
  v.appendFragment(renderer.messageFragment(m), false);
  ASSERT_TRUE(chattests::waitReady(v));
  const QUrl before = v.page()->url();
  QSignalSpy clicked(&v, &TranscriptView::linkActivated);
  ask(v, QStringLiteral("document.querySelector('#contents a').click(); true"));
  // The signal may already have come while ask() ran its loop. QSignalSpy::wait() counts only new
  // signals, so without the first check it would wait for a second one and fail.
  ASSERT_TRUE(clicked.count() > 0 || clicked.wait(30000));
  ASSERT_EQ(opener.opened().size(), 1);
  EXPECT_EQ(opener.opened().front(), QUrl(QStringLiteral("https://example.org/page")));
  // The same address and the link still in place show that the click was handed over and did not
  // navigate the transcript away.
  EXPECT_EQ(v.page()->url(), before);
  EXPECT_EQ(ask(v, QStringLiteral("document.querySelectorAll('#contents a').length")).toInt(), 1);
}

TEST_F(TranscriptViewTest, TheInterceptorRefusesOtherSchemes) {
  // A plain page on the same profile, without the view's own handling of links, so the refusal has
  // to come from the interceptor. As a local it is gone before TearDown() drops the profile.
  QWebEnginePage page(profile->profile());
  QSignalSpy finished(&page, &QWebEnginePage::loadFinished);
  page.load(QUrl(QStringLiteral("http://127.0.0.1:9/")));
  // Waits for the load to end, whatever its result; what counts is the scheme recorded below.
  ASSERT_TRUE(finished.wait(60000));
  EXPECT_TRUE(profile->interceptor().refusedSchemes().contains(QStringLiteral("http")));
}

struct SchemePathCase {
  const char* path;
  bool served;
};

// Needs no window or profile, since the handler's resolve() is called directly on a temporary
// folder.
class TranscriptSchemePaths : public ::testing::TestWithParam<SchemePathCase> {};

TEST_P(TranscriptSchemePaths, ServeOnlyInsideTheirFolder) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString style = dir.path() + "/style";
  ASSERT_TRUE(QDir().mkpath(style + "/variants"));
  // The files exist both inside and outside the style folder, so refusing "style/../secret.txt" is
  // due to its path and not to a missing file.
  for (const QString& name : {style + "/variants/Blue.css", dir.path() + "/secret.txt", dir.path() + "/transcript.js"}) {
    QFile f(name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("x");
  }
  // The link's own path lies inside the style folder but its target does not, so comparing path
  // text alone would let "style/variants/out.css" through.
  ASSERT_TRUE(QFile::link(dir.path() + "/secret.txt", style + "/variants/out.css"));
  velto::TranscriptSchemeHandler handler(dir.path());
  handler.setStyleFolder(style);
  // Pages and avatars are looked up by registered id, not on disk: "page/p1" is served, while
  // "page/p2" was never set and is refused.
  handler.setPage(QStringLiteral("p1"), QStringLiteral("<p>"));
  handler.setAvatar(QStringLiteral("a1"), {"image/png", "png"});
  EXPECT_EQ(handler.resolve(QString::fromUtf8(GetParam().path)).has_value(), GetParam().served) << GetParam().path;
}

// The script is reached as "app/transcript.js" only; the bare name is refused although the file
// lies in the resources folder. "avatar/a1/x" shows that a known id followed by a further part
// does not match.
INSTANTIATE_TEST_SUITE_P(Table, TranscriptSchemePaths,
                         ::testing::Values(SchemePathCase{"app/transcript.js", true}, SchemePathCase{"transcript.js", false}, SchemePathCase{"style/variants/Blue.css", true},
                                           SchemePathCase{"style/../secret.txt", false},
                                           SchemePathCase{"style/variants/../../secret.txt", false},
                                           SchemePathCase{"style//etc/passwd", false}, SchemePathCase{"style/variants/out.css", false},
                                           SchemePathCase{"style/.hidden", false}, SchemePathCase{"secret.txt", false},
                                           SchemePathCase{"page/p1", true}, SchemePathCase{"page/../p1", false},
                                           SchemePathCase{"page/p2", false}, SchemePathCase{"avatar/a1", true},
                                           SchemePathCase{"avatar/a1/x", false}, SchemePathCase{"emoticon/smile", false},
                                           SchemePathCase{"", false}));

}  // namespace
