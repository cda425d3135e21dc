#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velto {

class Settings;

// The add-contact prompts waiting to be shown, one at a time: people who
// asked to see the user's presence (type 0) and peers of a finished call
// (type 1). Ids the user declined are kept per account under
// "rejectedContacts <user>" (a bare user name stands for the own domain)
// and never asked again. Both lists are bounded: at most kMaxQueued waiting
// prompts (a flood of strangers' requests cannot grow it; later ones are
// dropped and counted) and kMaxRejected declined ids (the oldest go first).
// Pure apart from the settings; main thread.
class ContactPromptQueue {
 public:
  static constexpr int kMaxQueued = 50;
  static constexpr int kMaxRejected = 500;
  enum class Type { AddRequest = 0, AfterCall = 1 };
  struct Item {
    QString userId;
    Type type = Type::AddRequest;
  };
  struct Context {
    QString sipUserName;  // the account the declined ids belong to
    QString xmppDomain;
    QString ownJabberId;
    std::function<bool(const QString& chatId)> isContact;
  };
  // What showing the next prompt does with each item taken.
  struct Next {
    std::optional<Item> show;    // the prompt to show now
    QStringList acceptAtOnce;    // requests from people already in the list
  };

  ContactPromptQueue(Settings& settings, Context context);

  // False when the id was declined before, is shown or waiting already, or
  // the queue is full.
  bool enqueue(const QString& userId, Type type);
  // Takes items until one is to be shown (nothing while one is showing).
  Next takeNext();
  const std::optional<Item>& current() const { return mCurrent; }
  void finishCurrent() { mCurrent.reset(); }
  // Declines the current prompt: its id joins the declined list.
  std::optional<QString> declineCurrent();
  int waiting() const { return int(mQueue.size()); }
  int dropped() const { return mDropped; }
  QStringList rejected() const;
  bool isRejected(const QString& userId) const;
  void setContext(Context context) { mContext = std::move(context); }

 private:
  QString rejectedKey() const;
  void storeRejected(const QStringList& ids);

  Settings& mSettings;
  Context mContext;
  QList<Item> mQueue;
  std::optional<Item> mCurrent;
  int mDropped = 0;
};

}  // namespace velto
