#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <deque>
#include <ostream>
#include <utility>
#include <vector>

#include "app/core/presence/PresenceRequests.h"

namespace velto {

// Presence requests the tests inspect: every presence sent (its answer held
// until answerAll, as the runner's would come later, and given only while
// its receiver lives) and every do-not-disturb change.
struct FakePresenceRequests : PresenceRequests {
  struct Sent {
    int state;
    QString note;
    bool operator==(const Sent&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const Sent& s) {
      return os << "{" << s.state << ", \"" << s.note.toStdString() << "\"}";
    }
  };
  std::vector<Sent> sent;
  std::deque<std::pair<QPointer<QObject>, Done>> pending;
  std::vector<std::pair<bool, unsigned>> dnd;

  void setPresenceState(ContactPresence state, const QString& note, QObject* receiver, Done done) override {
    sent.push_back({int(state), note});
    pending.emplace_back(receiver, std::move(done));
  }
  void setDoNotDisturb(bool on, unsigned userAgentId) override { dnd.emplace_back(on, userAgentId); }

  // In the order sent; answers to a receiver that went are dropped.
  void answerAll(bool success = true, const QString& error = {}) {
    while (!pending.empty()) {
      auto [receiver, done] = std::move(pending.front());
      pending.pop_front();
      if (receiver && done) done(success, error);
    }
  }
};

}  // namespace velto
