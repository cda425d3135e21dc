#include <unistd.h>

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
#include "app/core/HistoryStore.h"
#include "bench/support/BenchRun.h"
#include "platform/FakePreferences.h"

// The history browser opening one day of 10,000 lines the store wrote: the
// file read and parsed, every line rendered and handed to the page, until
// the page holds them all.

namespace {

constexpr int kHistoryBenchLines = 10000;

QVariant historyBenchAsk(velto::TranscriptView& view, const QString& script) {
  QVariant answer;
  bool got = false;
  QEventLoop loop;
  view.query(script, [&](const QVariant& v) {
    answer = v;
    got = true;
    loop.quit();
  });
  QTimer::singleShot(120000, &loop, &QEventLoop::quit);
  if (!got) loop.exec();
  return answer;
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
  velto::TranscriptProfile profile(qEnvironmentVariable("VELTO_RESOURCES"));
  velto::HistoryWindowController::Parts parts;
  parts.preferences = &prefs;
  parts.transcripts = &profile;
  parts.store = &store;
  velto::HistoryWindowController window(std::move(parts));
  window.resize(760, 520);
  window.show();
  if (window.chatsList()->count() != 2) return state.SkipWithError("the day is not listed");
  window.chatsList()->item(1)->setSelected(true);
  for (auto _ : state) {
    window.daysList()->clearSelection();
    QApplication::processEvents();
    window.daysList()->topLevelItem(0)->setSelected(true);
    velto::TranscriptView& view = *window.dayView();
    if (!view.isReady()) {
      QSignalSpy ready(&view, &velto::TranscriptView::pageReady);
      if (!ready.wait(120000)) return state.SkipWithError("the day's page did not load");
    }
    const int shown =
        historyBenchAsk(view, QStringLiteral("document.querySelectorAll('#contents .message, #contents .body').length"))
            .toInt();
    if (shown != kHistoryBenchLines) return state.SkipWithError("not every line reached the page");
  }
  state.SetItemsProcessed(state.iterations() * kHistoryBenchLines);
}
BENCHMARK(BM_HistoryDayOfTenThousandLinesOpened)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  velto::bench::initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // As the chat window tests: WebEngine as root on a virtual display.
  if (::geteuid() == 0 && !qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX")) {
    qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
  }
  if (!qEnvironmentVariableIsSet("QTWEBENGINE_CHROMIUM_FLAGS")) {
    qputenv("QTWEBENGINE_CHROMIUM_FLAGS", "--disable-gpu --disable-gpu-compositing");
  }
  if (!qEnvironmentVariableIsSet("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
  if (!qEnvironmentVariableIsSet("QT_DISABLE_SHADER_DISK_CACHE")) qputenv("QT_DISABLE_SHADER_DISK_CACHE", "1");
  velto::registerTranscriptScheme();
  int qtArgc = 1;
  char name[] = "bench_app_history";
  char* qtArgv[] = {name, nullptr};
  int status = 0;
  {
    QApplication application(qtArgc, qtArgv);
    status = velto::bench::runBenchmarks();
  }
  benchmark::Shutdown();
  return status;
}
