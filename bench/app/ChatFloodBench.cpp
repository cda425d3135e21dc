/*
 * Feeds a real chat window from a timer, measures how long its page takes to show the last
 * message, and reads the memory of the renderer processes from /proc. The bench's own code runs on
 * one thread: the feeder and the sampler are timers that fire only while an event loop turns,
 * which waitMs and the waits for the page see to. The page is loaded and has answered a script
 * before the clock starts, and is then polled by script until the last message is there.
 */
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <map>

#include "app/chat/ChatTabView.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "app/core/chat/HistoryStore.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/Settings.h"
#include "bench/app/QtBenchMain.h"
#include "platform/FakePreferences.h"
#include "tests/app/chat/TranscriptQuery.h"
#include "tests/app/support/FakeChatRequests.h"
#include "tests/app/support/FakeContactDirectory.h"
#include "tests/app/support/FakeSessionState.h"

// A flood into one open tab of the real chat window: one peer's messages at
// 5,000 a second (50 every 10 ms), each shown and written to the history as
// the session's handler hands it over. Reports the time from the first
// message to the last one on the page, and the resident memory of
// WebEngine's renderer before, at its peak and some time after the flood
// (VELTO_BENCH_FLOOD_MESSAGES, default 10,000; VELTO_BENCH_FLOOD_SETTLE_SECONDS,
// default 30; VELTO_BENCH_FLOOD_RELOAD, below).

namespace {

using velto::TabbedChatWindowController;

// Unset, unreadable, zero and negative values all give the fallback, so a settle time of 0 means
// 30 seconds and not none.
int envInt(const char* name, int fallback) {
  bool ok = false;
  const int v = qEnvironmentVariableIntValue(name, &ok);
  return ok && v > 0 ? v : fallback;
}

// The resident memory of every WebEngine renderer under this process, in
// kilobytes (the renderers are children of its zygote, itself our child).
qint64 rendererRssKb() {
  std::map<int, int> parents;
  std::map<int, bool> renderer;
  // Processes can end between the listing and the reads, so one that cannot be read is passed over
  // and is no error.
  for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool ok = false;
    const int pid = name.toInt(&ok);
    if (!ok) continue;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) continue;
    const QByteArray line = stat.readAll();
    // The command name stands in brackets and may itself hold spaces or brackets, so the split
    // starts after the last one. "42 (a) b) S 7 1" leaves "S 7 1", where field 1 is the parent, 7.
    const qsizetype close = line.lastIndexOf(')');
    if (close < 0) continue;
    const QList<QByteArray> fields = line.mid(close + 2).split(' ');
    if (fields.size() < 2) continue;
    parents[pid] = fields[1].toInt();
    QFile cmd(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (cmd.open(QIODevice::ReadOnly)) renderer[pid] = cmd.readAll().contains("--type=renderer");
  }
  const int self = int(::getpid());
  qint64 total = 0;
  for (const auto& [pid, isRenderer] : renderer) {
    if (!isRenderer) continue;
    bool ours = false;
    // Climbs from the renderer towards this process. An unknown parent reads as 0 and ends the
    // climb; the limit of 16 ends it if the entries, not read at one instant, form a ring.
    for (int p = parents[pid], hops = 0; p > 1 && hops < 16; p = parents[p], ++hops) {
      if (p == self) {
        ours = true;
        break;
      }
    }
    if (!ours) continue;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) continue;
    for (const QByteArray& l : status.readAll().split('\n')) {
      // "VmRSS:  204800 kB" gives 204800. Pages that renderers share are counted once for each of
      // them.
      if (l.startsWith("VmRSS:")) total += l.mid(6).trimmed().split(' ').value(0).toLongLong();
    }
  }
  return total;
}

// Unlike a sleep, this lets timers and signals run, so the feeder's and sampler's slots are called
// from inside it.
void waitMs(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

void BM_ChatWindowFlood(benchmark::State& state) {
  const int count = envInt("VELTO_BENCH_FLOOD_MESSAGES", 10000);
  const int settleSeconds = envInt("VELTO_BENCH_FLOOD_SETTLE_SECONDS", 30);
  QTemporaryDir data;
  if (!data.isValid()) return state.SkipWithError("no temporary folder");
  velto::TranscriptProfile profile(qEnvironmentVariable("VELTO_RESOURCES"));
  velto::HistoryStore history(QStringLiteral("alice"), QStringLiteral("example.org"), data.path());
  platform::FakePreferences prefs;
  velto::Settings settings(prefs);
  velto::FakeSessionState session;
  session.ownId = QStringLiteral("alice@example.org");
  velto::FakeContactDirectory contacts;
  velto::FakeChatRequests requests;
  velto::FakeSafeOpener opener;
  const QString peer = QStringLiteral("bob@example.org");
  for (auto _ : state) {
    state.PauseTiming();
    TabbedChatWindowController::Parts parts{.settings = settings, .transcripts = profile,
                                            .session = session, .contacts = contacts,
                                            .requests = requests, .opener = opener};
    // Passed as a pointer, so the store has to outlive the window; it is declared outside the loop
    // for that.
    parts.history = &history;
    TabbedChatWindowController window(std::move(parts));
    window.resize(520, 600);
    velto::ChatTabView* chat = window.showChatForUser(peer);
    velto::TranscriptView& view = *chat->transcript();
    // A page that is ready already would not signal again, and the wait would run out its two
    // minutes.
    if (!view.isReady()) {
      QSignalSpy ready(&view, &velto::TranscriptView::pageReady);
      if (!ready.wait(120000)) return state.SkipWithError("the transcript page did not load");
    }
    // An answer to any script shows that the page takes scripts; the second after it lets loading
    // die down before the base figure is read.
    chattests::ask(view, QStringLiteral("1"), 120000);
    waitMs(1000);
    const qint64 before = rendererRssKb();
    qint64 peak = before;
    // A peak shorter than 100 ms can be missed. The sampling runs on the same thread as the
    // feeding, so its cost is part of the time shown.
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { peak = std::max(peak, rendererRssKb()); });
    sampler.start(100);
    state.ResumeTiming();

    QElapsedTimer clock;
    clock.start();
    int sent = 0;
    QTimer feeder;
    QObject::connect(&feeder, &QTimer::timeout, [&] {
      // For a count of 120 the ticks send 50, 50 and 20. If a tick takes longer than 10 ms the
      // rate drops, as a QTimer does not make up for missed ticks.
      for (int i = 0; i < 50 && sent < count; ++i, ++sent) {
        window.receiveMessage(QStringLiteral("flood message %1 with a link https://example.org/%1 and :)").arg(sent),
                              peer + QStringLiteral("/desk"), QString(), QString(), false);
      }
      if (sent >= count) feeder.stop();
    });
    feeder.start(10);
    // The page says when the last one is on it.
    const QString last = QStringLiteral("flood message %1 ").arg(count - 1);
    // Gives an empty string while the page has no contents, so the poll goes on instead of
    // failing.
    const QString probe = QStringLiteral("(function () { const c = document.getElementById('contents'); "
                                         "const e = c && c.lastElementChild; return e ? e.textContent : ''; })()");
    bool shown = false;
    while (!shown && clock.elapsed() < 600000) {
      waitMs(20);
      // No script is sent while messages are still being fed, so the polling does not slow the
      // page during the flood.
      if (sent < count) continue;
      shown = chattests::ask(view, probe, 120000).toString().contains(last);
    }
    // Includes the feeding, about 2,000 ms for 10,000 messages (200 ticks of 10 ms), and up to one
    // poll of 20 ms and its answer.
    const qint64 shownMs = clock.elapsed();
    state.PauseTiming();
    if (!shown) return state.SkipWithError("the last message never reached the page");
    // The sampler runs on until the settle time is over, so a later rise, also one from the reload
    // below, still lifts the peak.
    peak = std::max(peak, rendererRssKb());
    // VELTO_BENCH_FLOOD_RELOAD=1: the page is made anew after the flood (as a
    // style change does), to compare what that gives back.
    if (qEnvironmentVariableIntValue("VELTO_BENCH_FLOOD_RELOAD") == 1) {
      waitMs(2000);
      // The view reference is used again after this, so the reload has to keep the same
      // TranscriptView.
      window.reloadStyle();
      QSignalSpy ready(&view, &velto::TranscriptView::pageReady);
      if (!view.isReady() && !ready.wait(120000)) return state.SkipWithError("the reloaded page did not load");
    }
    waitMs(settleSeconds * 1000);
    sampler.stop();
    const qint64 after = rendererRssKb();
    // Only reported: fewer messages on the page than were sent is no error here.
    const int onPage = chattests::ask(view, QStringLiteral("document.querySelectorAll('#contents .msg').length"), 120000).toInt();
    state.counters["shown_ms"] = double(shownMs);
    state.counters["rss_before_MB"] = double(before) / 1024.0;
    state.counters["rss_peak_MB"] = double(peak) / 1024.0;
    state.counters["rss_after_MB"] = double(after) / 1024.0;
    state.counters["on_page"] = onPage;
    state.counters["messages"] = count;
    state.ResumeTiming();
  }
}
// Real time, because the renderers' work is not in this process's CPU time. One pass only: the
// counters are overwritten and the history is kept from pass to pass.
BENCHMARK(BM_ChatWindowFlood)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  return velto::bench::runInQApplication(argc, argv, "bench_app_chat_flood", velto::bench::QtBenchScreen::WebEngine,
                                         [] { velto::registerTranscriptScheme(); });
}
