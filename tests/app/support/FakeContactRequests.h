#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/session/ContactRequests.h"

namespace velto {

// Contact additions the window tests inspect: every call is recorded and
// answered with `result`: at once, from the event loop with `answerLater`
// (as the runner answers), or not until `answer(i)` with `holdAnswers`.
// An answer reaches only a receiver that still lives. Profiles are stored
// at once (`profileResult`); phone-book ids are "pb-N@" `phoneBookDomain`,
// from the event loop, as the runner gives them.
struct FakeContactRequests : ContactRequests {
  struct Addition {
    std::optional<QString> jabberId;
    std::optional<QString> nickName;
    QStringList groups;
    bool inResponseToAddRequest = false;
    QPointer<QObject> receiver;
    Done done;
  };
  std::vector<Addition> additions;
  struct Save {
    QVariantMap update;
    QString group;
    QPointer<QObject> receiver;
    Done done;
  };
  std::vector<Save> saves;  // held until answerSave
  QStringList accepted;
  QStringList rejected;
  QList<QVariantMap> profiles;
  bool profileResult = true;
  QString phoneBookDomain = QStringLiteral("phonebook.velto.test");
  int nextPhoneBookId = 1;
  bool holdAnswers = false;
  bool answerLater = false;
  bool result = true;
  QString error;

  void addContact(const std::optional<QString>& jabberId, const std::optional<QString>& nickName,
                  const QStringList& groups, bool inResponseToAddRequest, QObject* receiver, Done done) override {
    additions.push_back({jabberId, nickName, groups, inResponseToAddRequest, receiver, std::move(done)});
    if (holdAnswers) return;
    const size_t i = additions.size() - 1;
    if (!answerLater) {
      answer(i);
    } else if (receiver) {
      QMetaObject::invokeMethod(receiver, [this, i] { answer(i); }, Qt::QueuedConnection);
    }
  }

  void acceptContact(const QString& userId) override { accepted << userId; }
  void rejectContact(const QString& userId) override { rejected << userId; }
  void uniqueNonJabberId(QObject* receiver, std::function<void(const QString&)> done) override {
    const QString id = QStringLiteral("pb-%1@%2").arg(nextPhoneBookId++).arg(phoneBookDomain);
    QPointer<QObject> to = receiver;
    QMetaObject::invokeMethod(receiver, [to, id, done = std::move(done)] {
      if (to && done) done(id);
    }, Qt::QueuedConnection);
  }
  void updateProfile(const QVariantMap& profile, QObject*, Done done) override {
    profiles << profile;
    if (done) done(profileResult, profileResult ? QString() : QStringLiteral("not stored"));
  }

  void saveContact(const QVariantMap& update, const QString& group, QObject* receiver, Done done) override {
    saves.push_back({update, group, receiver, std::move(done)});
  }
  void answerSave(size_t i, bool success, const QString& why) {
    Save& s = saves.at(i);
    if (s.done && s.receiver) std::exchange(s.done, {})(success, why);
  }

  // The chat ids asked for, in order.
  QStringList ids() const {
    QStringList out;
    for (const Addition& a : additions) out << a.jabberId.value_or(QString());
    return out;
  }
  void answer(size_t i) { answer(i, result, error); }
  void answer(size_t i, bool success, const QString& why) {
    Addition& a = additions.at(i);
    if (a.done && a.receiver) std::exchange(a.done, {})(success, why);
  }
};

}  // namespace velto
