/*
 * Measures made-up I420 frames at three depths: the converter alone, a view called directly, and
 * the route from a notification posted on a second thread to the painted view. On that route
 * videoFrameReady only names the stream, and the main thread then takes the waiting frame from the
 * mailbox and renders it. Resident memory is sampled while the main thread pumps events. The
 * memory figures are reported as counters and not checked against a limit.
 */
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <unistd.h>

#include "app/core/bridge/EngineEvents.h"
#include "app/core/bridge/I420Image.h"
#include "app/video/VideoCallView.h"
#include "bench/app/QtBenchMain.h"
#include "engine/facade/KorvaneNotifications.h"
#include "engine/facade/NotificationCenter.h"

// The video path of the call window: an I420 frame converted to a picture,
// a frame converted and painted into the view, and a minute's worth of 30
// frames a second through the engine events' mailbox into a view whose paint
// is slow (memory must stay flat: only the newest frame waits).

namespace {

// Picked by the benchmark's argument: Arg(0) is 352x288 and Arg(1) is 640x480.
const int kVideoSizes[][2] = {{352, 288}, {640, 480}};

// I420 has one full-size luma plane and two chroma planes of a quarter each, hence the factor 3 /
// 2: 640x480 takes 460,800 bytes.
QByteArray testFrame(int width, int height, int seed) {
  QByteArray frame(width * height * 3 / 2, 0);
  // With seed 1 the bytes start 1, 32, 63. Another seed shifts every byte, so frames with seeds 1
  // and 2 differ everywhere.
  for (int i = 0; i < frame.size(); ++i) frame[i] = char((i * 31 + seed) & 0xff);
  return frame;
}

// The second number in statm is the resident size in pages; with 4096-byte pages, 1000 of them
// give 4000. The result is 0 when the file cannot be opened or read.
long residentKilobytes() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

void BM_ConvertI420(benchmark::State& state) {
  const int w = kVideoSizes[state.range(0)][0];
  const int h = kVideoSizes[state.range(0)][1];
  const QByteArray frame = testFrame(w, h, 1);
  QImage image;
  for (auto _ : state) {
    const bool ok = velto::convertI420(reinterpret_cast<const uchar*>(frame.constData()), frame.size(), w, h, image);
    benchmark::DoNotOptimize(ok);
    benchmark::DoNotOptimize(image.constBits());
  }
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertI420)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_ConvertAndPaint(benchmark::State& state) {
  const int w = kVideoSizes[state.range(0)][0];
  const int h = kVideoSizes[state.range(0)][1];
  const QByteArray frames[2] = {testFrame(w, h, 1), testFrame(w, h, 2)};
  VideoCallView view;
  view.resize(640, 480);
  view.start();
  QImage target(view.size(), QImage::Format_RGB32);
  int n = 0;
  for (auto _ : state) {
    // The lowest bit of the counter switches between the two frames, so consecutive paints never
    // show the same one.
    view.renderFrameBuffer(frames[n++ & 1], w, h);
    view.render(&target);
  }
  if (view.paintedFrames() == 0) state.SkipWithError("no frame painted");
  state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " into 640x480");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ConvertAndPaint)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// A view whose paint takes 100 ms, three frame times.
class SlowVideoCallView : public VideoCallView {
 protected:
  // The sleep holds up the main thread, which is also the one that takes frames, so new ones keep
  // arriving while none is collected.
  void paintEvent(QPaintEvent* event) override {
    VideoCallView::paintEvent(event);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
};

// VELTO_BENCH_VIDEO_SECONDS (default 60) of VGA at 30 frames a second from
// an engine thread; the main thread paints each frame it takes.
void BM_ThirtyFramesASecondWithASlowPaint(benchmark::State& state) {
  const char* chosen = std::getenv("VELTO_BENCH_VIDEO_SECONDS");
  // atoi gives 0 for text that is not a number, so an unset, unreadable, zero or negative value
  // falls back to 60.
  const int seconds = chosen && std::atoi(chosen) > 0 ? std::atoi(chosen) : 60;
  const int total = 30 * seconds;
  for (auto _ : state) {
    korvane::NotificationCenter center;
    // Only its address is used: EngineEvents is given it, and the posts below name it as their
    // sender.
    static const int sender = 0;
    velto::EngineEvents events(center, &sender);
    SlowVideoCallView view;
    view.resize(640, 480);
    view.start();
    QImage target(view.size(), QImage::Format_RGB32);
    // The frame is fetched when the signal is handled, not when it was sent, so it can be a newer
    // one than the signal announced. An empty result is passed over.
    QObject::connect(&events, &velto::EngineEvents::videoFrameReady, &view, [&](bool local) {
      if (auto frame = events.takeFrame(local ? velto::FrameMailbox::Stream::Local : velto::FrameMailbox::Stream::Remote)) {
        view.renderFrame(*frame);
        view.render(&target);
      }
    });
    const QByteArray frame = testFrame(640, 480, 3);
    const korvane::Value::Bytes bytes(frame.begin(), frame.end());
    std::atomic<bool> done{false};
    const long before = residentKilobytes();
    long peak = before;
    long afterFirstSecond = 0;
    std::thread media([&] {
      auto next = std::chrono::steady_clock::now();
      for (int i = 0; i < total; ++i) {
        center.post(korvane::KorvaneRenderFrameNotification, &sender,
                    korvane::Value::Dict{{"kKVFrame", bytes}, {"kKVSize", int(bytes.size())}, {"kKVLocal", false},
                                         {"kKVWidth", 640}, {"kKVHeight", 480}});
        // Each deadline is counted from the previous one, so time spent in post() does not add up
        // to a slower rate. Thirty steps of 33,333 microseconds make 999,990, just under a second.
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
      }
      done = true;
    });
    QElapsedTimer clock;
    clock.start();
    while (!done) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
      peak = std::max(peak, residentKilobytes());
      // Read once, after the first second, as the level to compare with. A run that ends sooner
      // leaves it 0.
      if (!afterFirstSecond && clock.elapsed() > 1000) afterFirstSecond = residentKilobytes();
    }
    media.join();
    // A signal for the last frames may still be queued after the join; handling it here lets them
    // count as painted.
    QCoreApplication::processEvents();
    const long after = residentKilobytes();
    state.counters["frames_sent"] = total;
    state.counters["frames_painted"] = double(view.paintedFrames());
    state.counters["frames_replaced"] = double(events.frames().replaced(velto::FrameMailbox::Stream::Remote));
    state.counters["rss_kb_after_1s"] = double(afterFirstSecond);
    state.counters["rss_kb_end"] = double(after);
    // Falls back to the reading from before the run when there is none after a second. For
    // example, a peak of 101,500 over 100,000 gives 1,500.
    state.counters["rss_kb_peak_growth_after_1s"] = double(peak - (afterFirstSecond ? afterFirstSecond : before));
    if (view.paintedFrames() == 0) state.SkipWithError("no frame painted");
  }
}
BENCHMARK(BM_ThirtyFramesASecondWithASlowPaint)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  return velto::bench::runInQApplication(argc, argv, "bench_app_video", velto::bench::QtBenchScreen::Offscreen);
}
