#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/session/ChatRequests.h"

namespace velto {

// Chat requests the window tests inspect: every call is recorded. A message
// is answered at once with `result` unless `holdAnswers` is set; then
// `answer(i)` answers the i-th held one (while its receiver lives).
struct FakeChatRequests : ChatRequests {
  struct Message {
    QString text;
    std::optional<QString> userId;
    std::optional<QString> roomId;
    QPointer<QObject> receiver;
    Done done;
  };
  struct State {
    korvane::KORV_PRESENCE_CHAT_STATE state = korvane::KORVCS_ACTIVE;
    std::optional<QString> userId;
    std::optional<QString> roomId;
  };
  std::vector<Message> messages;
  std::vector<State> states;
  std::vector<QString> leftRooms;
  bool holdAnswers = false;
  bool result = true;
  QString error;

  void sendMessage(const QString& text, const std::optional<QString>& userId, const std::optional<QString>& roomId,
                   QObject* receiver, Done done) override {
    messages.push_back({text, userId, roomId, receiver, std::move(done)});
    if (!holdAnswers) answer(messages.size() - 1);
  }
  void sendChatState(korvane::KORV_PRESENCE_CHAT_STATE state, const std::optional<QString>& userId,
                     const std::optional<QString>& roomId) override {
    states.push_back({state, userId, roomId});
  }
  void leaveMultiUserChat(const QString& roomId, QObject*, std::function<void()> done) override {
    leftRooms.push_back(roomId);
    if (done) done();
  }

  void answer(size_t i) { answer(i, result, error); }
  void answer(size_t i, bool success, const QString& why) {
    Message& m = messages.at(i);
    if (m.done && m.receiver) std::exchange(m.done, {})(success, why);
  }
};

}  // namespace velto
