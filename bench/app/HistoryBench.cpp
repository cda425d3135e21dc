/*
 * Writes one chat's day of 10,000 lines into a temporary store, then times a history window from
 * the selection of that day until its page holds the lines. The window is driven through the
 * selections of its chat and day lists, and the page is asked by script for its number of lines.
 * The store is filled before the window is made, so the lists have the day to show from the start.
 */
#include <QApplication>
#include <QListWidget>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTreeWidget>

#include <benchmark/benchmark.h>

#include "app/chat/HistoryWindowController.h"
#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "app/core/chat/HistoryStore.h"
#include "app/core/services/SafeOpener.h"
#include "bench/app/QtBenchMain.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/chat/TranscriptQuery.h"
#include "tests/app/support/FakeContactDirectory.h"

// The history browser opening one day of 10,000 lines the store wrote: the
// file read and parsed, every line rendered and handed to the page, until
// the page holds them all.

namespace {

constexpr int kHistoryBenchLines = 10000;

// A bench page is larger than a test's: a longer bound on each answer.
QVariant historyBenchAsk(velto::TranscriptView& view, const QString& script) {
  return chattests::ask(view, script, 120000);
}

void BM_HistoryDayOfTenThousandLinesOpened(benchmark::State& state) {
  QTemporaryDir root;
  velto::HistoryStore store(QStringLiteral("alice"), QStringLiteral("chat.example.net"), root.path());
  const QDate day(2026, 3, 14);
  for (int i = 0; i < kHistoryBenchLines; ++i) {
    store.append(QStringLiteral("bob@chat.example.net"), {},
                 QStringLiteral("message %1 with a link https://example.org/%1 and <b>text</b>").arg(i),
                 i % 3 ? QStringLiteral("bob@chat.example.net") : QString(),
                 QDateTime(day, QTime(10, i % 60, i % 60)));
  }
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  velto::TranscriptProfile profile(qEnvironmentVariable("VELTO_RESOURCES"));
  velto::FakeContactDirectory contacts;
  velto::FakeSafeOpener opener;
  velto::HistoryWindowController::Parts parts;
  parts.settings = &settings;
  parts.transcripts = &profile;
  parts.store = &store;
  parts.contacts = &contacts;
  parts.opener = &opener;
  // The parts are pointers to the locals above, which are declared first and so outlive the
  // window.
  velto::HistoryWindowController window(std::move(parts));
  window.resize(760, 520);
  window.show();
  // Two rows are expected though one chat was written; the chat is taken from row 1.
  if (window.chatsList()->count() != 2) return state.SkipWithError("the day is not listed");
  window.chatsList()->item(1)->setSelected(true);
  for (auto _ : state) {
    // Selecting a day that is already selected changes nothing and would open nothing, so the
    // selection is cleared first.
    window.daysList()->clearSelection();
    QApplication::processEvents();
    window.daysList()->topLevelItem(0)->setSelected(true);
    velto::TranscriptView& view = *window.dayView();
    if (!view.isReady()) {
      QSignalSpy ready(&view, &velto::TranscriptView::pageReady);
      if (!ready.wait(120000)) return state.SkipWithError("the day's page did not load");
    }
    // An element that matches both selectors is counted once.
    const int shown =
        historyBenchAsk(view, QStringLiteral("document.querySelectorAll('#contents .message, #contents .body').length"))
            .toInt();
    if (shown != kHistoryBenchLines) return state.SkipWithError("not every line reached the page");
  }
  state.SetItemsProcessed(state.iterations() * kHistoryBenchLines);
}
// Each of the three repetitions runs the whole function anew, with its own store and window, so no
// opening gains from an earlier one in the same window.
BENCHMARK(BM_HistoryDayOfTenThousandLinesOpened)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  return velto::bench::runInQApplication(argc, argv, "bench_app_history", velto::bench::QtBenchScreen::WebEngine,
                                         [] { velto::registerTranscriptScheme(); });
}
