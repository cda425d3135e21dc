/*
 * Drives a live page in a TranscriptView with messages rendered to fragments by
 * TranscriptRenderer. Appending does not wait for the page, so the benchmarks follow it with
 * transcriptAsk, which runs a script in the page and returns with its answer. Both benchmarks load
 * the message style from the directory named by VELTO_RESOURCES and report an error when the style
 * or the page does not load.
 */
#include <QApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "app/core/chat/TranscriptRenderer.h"
#include "bench/app/QtBenchMain.h"
#include "tests/app/chat/TranscriptQuery.h"

// A live transcript over WebEngine: 10,000 messages appended in batches of
// 500 (each batch waits for the page to have taken it), and a scroll to the
// end of the full transcript.

namespace {

using velto::TranscriptProfile;
using velto::TranscriptRenderer;
using velto::TranscriptView;

constexpr int kTranscriptMessages = 10000;
constexpr int kTranscriptBatch = 500;

// A bench page is larger than a test's: a longer bound on each answer.
QVariant transcriptAsk(TranscriptView& view, const QString& script) { return chattests::ask(view, script, 120000); }

// Empty when the style cannot be loaded, which the callers turn into a skipped run. The one
// emoticon, ":)", is the one the append benchmark writes into each message.
std::optional<TranscriptRenderer> transcriptRenderer() {
  std::optional<velto::MessageStyle> style =
      velto::MessageStyle::load(qEnvironmentVariable("VELTO_RESOURCES") + QStringLiteral("/Message Styles"),
                                QStringLiteral("Bezier"), QStringLiteral("Blue"));
  if (!style) return std::nullopt;
  return TranscriptRenderer(std::move(*style), {{{QStringLiteral(":)")}, QStringLiteral("smile"), 19, 19}}, true);
}

// isReady is asked first because a spy made after pageReady was emitted would miss it and wait the
// full 120 seconds. The wait runs an event loop, and its result is false on a timeout.
bool transcriptLoaded(TranscriptView& view) {
  if (view.isReady()) return true;
  QSignalSpy ready(&view, &TranscriptView::pageReady);
  return ready.wait(120000);
}

void BM_TranscriptAppendInBatches(benchmark::State& state) {
  const std::optional<TranscriptRenderer> renderer = transcriptRenderer();
  if (!renderer) return state.SkipWithError("no Bezier style under VELTO_RESOURCES");
  TranscriptProfile profile(qEnvironmentVariable("VELTO_RESOURCES"));
  // All fragments are rendered ahead of the loop, so the time is that of appending and not of
  // rendering.
  QStringList fragments;
  for (int i = 0; i < kTranscriptMessages; ++i) {
    TranscriptRenderer::Message m;
    m.text = QStringLiteral("message %1 with a link https://example.org/%1 and :) <b>text</b>").arg(i);
    // Message 0 is alice's own, 1 and 2 are from bob, 3 is alice's again.
    m.name = i % 3 ? QStringLiteral("bob") : QStringLiteral("alice");
    m.own = i % 3 == 0;
    // The minutes are padded to two digits and wrap after an hour: i = 65 gives "10:05 AM".
    m.time = QStringLiteral("10:%1 AM").arg(i % 60, 2, 10, QLatin1Char('0'));
    fragments << renderer->messageFragment(m);
  }
  for (auto _ : state) {
    // Each iteration starts from a new, empty page, and loading it stays out of the time.
    state.PauseTiming();
    TranscriptView view(profile);
    view.resize(420, 520);
    view.show();
    view.loadPage(*renderer);
    if (!transcriptLoaded(view)) return state.SkipWithError("the transcript page did not load");
    state.ResumeTiming();
    for (int i = 0; i < kTranscriptMessages; ++i) {
      view.appendFragment(fragments[i], false);
      // The answer itself is of no interest, only its arrival. Counting from i + 1 puts the first
      // wait after message 500 (i = 499) and the last after message 10,000, so no append is left
      // without a wait behind it.
      if ((i + 1) % kTranscriptBatch == 0) transcriptAsk(view, QStringLiteral("1"));
    }
    // Counted in the page's own document, so a lost message fails the run. The query is still
    // inside the timing.
    const int shown = transcriptAsk(view, QStringLiteral("document.querySelectorAll('#contents .msg').length")).toInt();
    if (shown != kTranscriptMessages) return state.SkipWithError("not every message reached the page");
    state.PauseTiming();
    // The scroll to the end of the full transcript.
    const int top = transcriptAsk(view, QStringLiteral("scrollToBottom(); (document.scrollingElement || "
                                                       "document.documentElement).scrollTop"))
                        .toInt();
    benchmark::DoNotOptimize(top);
    // The library stops the timer itself when the loop ends, so it has to be running again by
    // then.
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kTranscriptMessages);
}
BENCHMARK(BM_TranscriptAppendInBatches)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);

void BM_TranscriptScrollFullPage(benchmark::State& state) {
  const std::optional<TranscriptRenderer> renderer = transcriptRenderer();
  if (!renderer) return state.SkipWithError("no Bezier style under VELTO_RESOURCES");
  TranscriptProfile profile(qEnvironmentVariable("VELTO_RESOURCES"));
  TranscriptView view(profile);
  view.resize(420, 520);
  view.show();
  view.loadPage(*renderer);
  for (int i = 0; i < kTranscriptMessages; ++i) {
    TranscriptRenderer::Message m;
    m.text = QStringLiteral("message %1").arg(i);
    m.name = QStringLiteral("bob");
    view.appendFragment(renderer->messageFragment(m), false);
  }
  if (!transcriptLoaded(view)) return state.SkipWithError("the transcript page did not load");
  // Waits for the page once more, so that the appends above are not left for the first timed
  // scroll.
  transcriptAsk(view, QStringLiteral("1"));
  // Alternating the direction gives each iteration a real distance to cover; the reported time is
  // a mean of both ways.
  bool up = true;
  for (auto _ : state) {
    // To the top and back to the end, each answered once laid out.
    const int top = transcriptAsk(view, up ? QStringLiteral("window.scrollTo(0, 0); document.documentElement.scrollTop")
                                           : QStringLiteral("scrollToBottom(); document.documentElement.scrollTop"))
                        .toInt();
    benchmark::DoNotOptimize(top);
    up = !up;
  }
}
BENCHMARK(BM_TranscriptScrollFullPage)->Unit(benchmark::kMillisecond);

}  // namespace

// WebEngine wants custom URL schemes registered before the application object exists, hence the
// callback.
int main(int argc, char** argv) {
  return velto::bench::runInQApplication(argc, argv, "bench_app_transcript", velto::bench::QtBenchScreen::WebEngine,
                                         [] { velto::registerTranscriptScheme(); });
}
