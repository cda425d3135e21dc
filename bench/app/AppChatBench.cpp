/*
 * Times three chat operations over the same generated message bodies, each in its own benchmark.
 * The rendering benchmark needs the VELTO_RESOURCES environment variable to find its style; the
 * two history benchmarks write to a temporary folder that is removed when the function returns.
 * Work before the state loop is not timed, so where a body is built decides whether its cost
 * counts.
 */
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "app/core/chat/HistoryStore.h"
#include "app/core/chat/TranscriptRenderer.h"

// The chat transcript's hot paths: rendering a long conversation into
// fragments, appending its lines to the history, and reading the last lines
// back when a tab opens.

namespace {

using velto::HistoryStore;
using velto::MessageStyle;
using velto::TranscriptRenderer;

constexpr int kMessages = 10000;

// Built once, on first use, and shared by the benchmarks. The names follow the order of the codes:
// ":)" is e0 and ":'(" is e9.
const velto::EmoticonTable& emoticons() {
  static const velto::EmoticonTable table = [] {
    velto::EmoticonTable t;
    const char* codes[] = {":)", ":(", ";)", ":D", ":P", "<3", ":o", ":|", "B)", ":'("};
    for (int i = 0; i < 10; ++i) t.append({{QString::fromLatin1(codes[i])}, QStringLiteral("e%1").arg(i), 19, 19});
    return t;
  }();
  return table;
}

// Mixed bodies: plain words, markup to escape, a link, an emoticon, breaks.
QString body(int i) {
  // The five kinds take turns, so 10000 messages hold 2000 of each.
  switch (i % 5) {
    case 0:
      return QStringLiteral("Are we still on for the meeting at %1? I will bring the notes.").arg(i);
    case 1:
      return QStringLiteral("see https://example.com/docs/%1?x=1&y=2 for the <draft> :)").arg(i);
    case 2:
      return QStringLiteral("line one\nline two & \"three\" www.example.org/%1").arg(i);
    case 3:
      return QStringLiteral("ok");
    default:
      return QString(400, QLatin1Char('w')) + QStringLiteral(" ;) end %1").arg(i);
  }
}

MessageStyle bezier() {
  const QString folder = qEnvironmentVariable("VELTO_RESOURCES") + QStringLiteral("/Message Styles");
  std::optional<MessageStyle> style = MessageStyle::load(folder, QStringLiteral("Bezier"));
  // A failed load gives a default style, which BM_RenderMessages detects by its empty first
  // template.
  return style ? *style : MessageStyle{};
}

void BM_RenderMessages(benchmark::State& state) {
  const TranscriptRenderer renderer(bezier(), emoticons());
  // SkipWithError does not leave the function; it makes the state loop below end without running
  // its body.
  if (renderer.style().templates[0].isEmpty()) state.SkipWithError("no Bezier style under VELTO_RESOURCES");
  QList<QString> bodies;
  // Built ahead of the loop, so that only rendering is timed.
  for (int i = 0; i < kMessages; ++i) bodies.append(body(i));
  for (auto _ : state) {
    // A new grouping each round, so that every round renders the same sequence from the start.
    velto::TranscriptGrouping grouping;
    qsizetype bytes = 0;
    for (int i = 0; i < kMessages; ++i) {
      TranscriptRenderer::Message m;
      // One message in three is our own: 0 is ours, 1 and 2 are the peer's, 3 is ours again, so
      // the peer's second message follows one from the same sender.
      m.own = i % 3 == 0;
      m.text = bodies[i];
      m.name = m.own ? QStringLiteral("Alice") : QStringLiteral("Bob <bob@example.com>");
      // The minute is padded to two digits: message 65 gives "10:05 AM".
      m.time = QStringLiteral("10:%1 AM").arg(i % 60, 2, 10, QLatin1Char('0'));
      m.avatarToken = QStringLiteral("peer");
      m.consecutive = grouping.take(m.own, false, QStringLiteral("bob@example.com"));
      bytes += renderer.messageFragment(m).size();
    }
    // Using the total size keeps the compiler from dropping the rendering as unused.
    benchmark::DoNotOptimize(bytes);
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_RenderMessages)->Unit(benchmark::kMillisecond);

void BM_HistoryAppend(benchmark::State& state) {
  // The library may call this function several times with different iteration counts. Each call
  // gets an empty folder, so restarting round at 0 does not meet old files.
  QTemporaryDir dir;
  HistoryStore store(QStringLiteral("alice"), QStringLiteral("example.com"), dir.path());
  store.setEmoticons(emoticons(), true);
  const QDateTime when(QDate(2026, 3, 14), QTime(10, 0));
  int round = 0;
  for (auto _ : state) {
    // A fresh chat each round, so the file does not grow across rounds.
    const QString peer = QStringLiteral("bob%1@example.com").arg(round++);
    for (int i = 0; i < kMessages; ++i) {
      // body(i) is built inside the timed loop here, so its cost is part of the result.
      if (!store.append(peer, {}, body(i), i % 2 ? QString() : peer, when)) {
        state.SkipWithError("append failed");
        // SkipWithError does not stop a loop that is already running, so the function has to
        // return.
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * kMessages);
}
BENCHMARK(BM_HistoryAppend)->Unit(benchmark::kMillisecond);

// The last lines of a day file of 10,000 lines: what opening a tab costs.
void BM_HistoryReadRecent(benchmark::State& state) {
  QTemporaryDir dir;
  HistoryStore store(QStringLiteral("alice"), QStringLiteral("example.com"), dir.path());
  const QString peer = QStringLiteral("bob@example.com");
  const QDateTime when(QDate(2026, 3, 14), QTime(10, 0));
  // Fills the history once, outside the timing; the same time stamp on every line keeps them on
  // one day.
  for (int i = 0; i < kMessages; ++i) store.append(peer, {}, body(i), peer, when);
  const int count = int(state.range(0));
  for (auto _ : state) {
    const QList<HistoryStore::Entry> got = store.recentMessages(peer, count);
    // A short result would make the reading look faster than it is, so it ends the run as an
    // error.
    if (got.size() != count) {
      state.SkipWithError("fewer lines than asked");
      return;
    }
    benchmark::DoNotOptimize(got.data());
  }
  state.SetItemsProcessed(state.iterations() * count);
}
// Each Arg is a separate run, read through state.range(0) as the number of lines to fetch.
BENCHMARK(BM_HistoryReadRecent)->Arg(5)->Arg(99)->Unit(benchmark::kMicrosecond);

}  // namespace
