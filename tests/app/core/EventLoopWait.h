#pragma once

#include <QCoreApplication>
#include <QEventLoop>

#include <chrono>
#include <functional>
#include <thread>

namespace velto::test {

// Runs the main thread's event loop until `done` holds; false at the deadline.
inline bool processEventsUntil(const std::function<bool()>& done,
                               std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs the event loop until `spy` (a QSignalSpy) has seen `count` signals;
// false at the deadline.
template <typename Spy>
bool waitForSignals(Spy& spy, int count = 1, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  return processEventsUntil([&] { return spy.count() >= count; }, deadline);
}

}  // namespace velto::test
