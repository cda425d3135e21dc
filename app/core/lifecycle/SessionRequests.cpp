/*
 * Turns each user action into one job: values are converted and captured on the calling thread, a
 * lambda calls the engine facade on a worker, and a completion reports back. Two shared helpers
 * cover web answers and plain commands; both note the current user name first and compare it again
 * in the completion through accepted(). Operations that must be reported even without their window
 * name this object as receiver and keep a QPointer to the window. Blocked-caller changes also
 * write the returned list into the session, so their completions update state before telling
 * anyone.
 */
#include "app/core/lifecycle/SessionRequests.h"

#include <QPointer>

#include <algorithm>
#include <memory>
#include <utility>

#include "app/core/services/CLogger.h"
#include "app/core/services/CallRatesCache.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/bridge/ValueVariant.h"

namespace velto {

using korvane::Value;

namespace {


// Completion for requests nobody waits for: success and failure both end here without a report. It
// is used together with a null receiver.
void nothing(const RequestResult&) {}

}  // namespace

// Keeps references and owns neither object. Both must outlive this one, because completions that
// arrive later still read mSession.
SessionRequests::SessionRequests(SIPController& controller, LoginSession& session, QObject* parent)
    : QObject(parent), mController(controller), mSession(session) {}

// Decides whether an answer still belongs to the present user. It needs a login, a current name
// and a captured name that are equal, so two missing names do not count as a match. A request made
// as "anna" that ends after "ben" logged in gives false. Names are compared, not logins: by this
// check alone, an answer passes if the same user has logged in again.
bool SessionRequests::accepted(const std::optional<QString>& sipUserName) const {
  return mSession.isLoggedIn() && mSession.sipUserName() && sipUserName &&
         *mSession.sipUserName() == *sipUserName;
}

// Common path of the web operations. `op` runs on a worker and its reply is reduced to one
// payload, the value under `payloadKey`, together with the error number and text. With
// `deliverFailures` false a failed request ends without calling `done`; every caller here passes
// true, so their windows can stop waiting.
void SessionRequests::webRequest(const char* payloadKey, bool deliverFailures, QObject* receiver,
                                 std::function<WebReply(EngineFacade&)> op, WebDone done) {
  // Read now, not in the completion: by then the session may hold another name, and comparing that
  // with itself would prove nothing.
  const std::optional<QString> user = mSession.sipUserName();
  // A copy of its own, so the completion does not depend on how long the caller's pointer stays
  // valid.
  const std::string key = payloadKey;
  mController.runner().runSession(
      RequestRunner::Lane::Pool, receiver, [op = std::move(op)](EngineFacade& f) { return RequestResult::from(op(f)); },
      [this, user, key, deliverFailures, done = std::move(done)](const RequestResult& r) {
        // A refused request skips the user check. It carries no data of any user, and its window
        // still has to learn that nothing will come.
        if (!r.refused && !accepted(user)) return;
        WebAnswer answer;
        answer.responseError = r.responseError();
        // A refused request has its reason in `error`; otherwise the text is the one from the
        // service's answer.
        answer.responseMessage = r.refused ? r.error : r.responseMessage();
        // Without a response the payload stays an invalid QVariant, whose toList() is an empty
        // list, so callers can convert it without testing first.
        if (r.response) answer.payload = toVariant((*r.response)[key]);
        if (answer.responseError != 0 && !deliverFailures) return;
        if (done) done(answer);
      });
}

// The counterpart of webRequest for operations where only success and an error text matter.
// Failures are always passed on; the one silent end is an answer that accepted() turns down.
// `work` runs on a worker and must therefore carry copies of what it needs and not read mSession.
void SessionRequests::sessionCommand(QObject* receiver, RequestRunner::Work work, CommandDone done) {
  const std::optional<QString> user = mSession.sipUserName();
  mController.runner().runSession(RequestRunner::Lane::Pool, receiver, std::move(work),
                                  [this, user, done = std::move(done)](const RequestResult& r) {
                                    if (!r.refused && !accepted(user)) return;
                                    if (done) done(r.success, r.error);
                                  });
}

void SessionRequests::downloadWhitePagesWithSearch(const QString& search, bool exactMatch, QObject* receiver,
                                                   WebDone done) {
  webRequest("entries", true, receiver,
             [search, exactMatch](EngineFacade& f) { return f.downloadWhitePagesWithSearch(search, exactMatch); },
             std::move(done));
}

void SessionRequests::downloadWhitePagesWithEmailAddresses(const QStringList& addresses, QObject* receiver,
                                                           WebDone done) {
  webRequest("entries", true, receiver,
             [addresses](EngineFacade& f) { return f.downloadWhitePagesWithEmailAddresses(addresses); },
             std::move(done));
}

void SessionRequests::tellFriends(const QStringList& recipients, const QString& fromEmailAddress,
                                  const QString& subject, const QString& body, const QString& veltoName,
                                  const QString& fullName, QObject* receiver, WebDone done) {
  // Built before the job starts and captured by value, so the worker never touches the caller's
  // list. An empty `recipients` still sends a request, with an empty list.
  Value list{Value::List{}};
  for (const QString& r : recipients) list.append(Value(r.toStdString()));
  webRequest("response_msg", true, receiver,
             [list, fromEmailAddress, subject, body, veltoName, fullName](EngineFacade& f) {
               return f.tellFriends(list, fromEmailAddress, subject, body, veltoName, fullName);
             },
             std::move(done));
}

void SessionRequests::tzlNudge(const QStringList& users, QObject* receiver, WebDone done) {
  Value list{Value::List{}};
  for (const QString& u : users) list.append(Value(u.toStdString()));
  webRequest("response_msg", true, receiver, [list](EngineFacade& f) { return f.tzlNudge(list); }, std::move(done));
}

// The raw form, which hands over the service's answer as it is. The other two rate functions are
// layered on it: the next one parses and caches, and downloadCallOutRate picks one number out of
// that result.
void SessionRequests::downloadCallOutRates(const QStringList& numbers, QObject* receiver, WebDone done) {
  Value list{Value::List{}};
  for (const QString& n : numbers) list.append(Value(n.toStdString()));
  // A failure completes too: the window shows it instead of waiting.
  webRequest("entries", true, receiver, [list](EngineFacade& f) { return f.downloadCallOutRates(list); },
             std::move(done));
}

void SessionRequests::downloadCallOutRates(const QStringList& numbers, QObject* receiver,
                                           std::function<void(const QList<businesscard::CallOutRate>&)> done) {
  // The lambda's parameter type selects the overload: taking a WebAnswer, it fits only the WebDone
  // form. Changing that parameter to the rate list would make this function call itself.
  downloadCallOutRates(numbers, receiver, [done = std::move(done)](const WebAnswer& answer) {
    QList<businesscard::CallOutRate> rates;
    // An error leaves `rates` empty, so the loop below writes nothing and rates cached earlier
    // stay as they were.
    if (answer.responseError == 0) rates = businesscard::callOutRates(answer.payload.toList());
    // The cache is filled before `done` runs, so a window may read it from inside its callback.
    for (const businesscard::CallOutRate& rate : rates) CallRatesCache::sharedInstance().setCallOutRate(rate.costPerMinute, rate.number);
    if (done) done(rates);
  });
}

void SessionRequests::downloadCallOutRate(const QString& number, QObject* receiver,
                                          std::function<void(std::optional<QString>)> done) {
  // Here the lambda takes a rate list, which selects the parsing overload and so brings the
  // caching with it.
  downloadCallOutRates(QStringList{number}, receiver,
                       [number, done = std::move(done)](const QList<businesscard::CallOutRate>& rates) {
                         std::optional<QString> found;
                         // The texts must be identical: if "+12" was asked for and the service
                         // answers with "0012", the result is none, although that rate was cached
                         // under "0012". Should a number come twice, the last rate wins.
                         for (const businesscard::CallOutRate& rate : rates)
                           if (rate.number == number) found = rate.costPerMinute;
                         if (done) done(found);
                       });
}

void SessionRequests::getIsUserActive(const QString& userId, QObject* receiver, WebDone done) {
  webRequest("isActive", true, receiver, [userId](EngineFacade& f) { return f.getIsUserActive(userId); },
             std::move(done));
}

// The contact or account id travels twice, inside the dictionary and as a separate argument taken
// from its "jabber_id" entry. A profile without that entry sends an empty id.
void SessionRequests::updateProfile(const QVariantMap& profile, QObject* receiver, CommandDone done) {
  const Value dict = fromVariant(profile);
  const QString jid = profile.value(QStringLiteral("jabber_id")).toString();
  sessionCommand(
      receiver, [dict, jid](EngineFacade& f) { return RequestResult::from(f.updateProfile(dict, jid)); },
      std::move(done));
}

// Making an id and adding the contact happen in one job, so no second trip through the main thread
// is needed between them.
void SessionRequests::addContact(const std::optional<QString>& jabberId, const std::optional<QString>& nickName,
                                 const QStringList& groups, bool inResponseToAddRequest, QObject* receiver,
                                 CommandDone done) {
  Value groupList{Value::List{}};
  for (const QString& g : groups) groupList.append(Value(g.toStdString()));
  sessionCommand(
      receiver,
      [jabberId, nickName, groupList, inResponseToAddRequest](EngineFacade& f) {
        // The id is requested from the engine here because this is the worker; the caller's thread
        // does not wait for it. A given id is used unchanged, even an empty one, which the next
        // step stops.
        const QString jid = jabberId ? *jabberId : f.getUniqueNonJabberId();
        // Ends before the facade is asked to add anything; `done` receives false and "no contact
        // id".
        if (jid.isEmpty()) return RequestResult{false, QStringLiteral("no contact id"), {}, {}, false};
        return RequestResult::from(f.addContact(jid, nickName, groupList, inResponseToAddRequest));
      },
      std::move(done));
}

void SessionRequests::removeContact(const QString& userId, QObject* receiver, CommandDone done) {
  sessionCommand(
      receiver, [userId](EngineFacade& f) { return RequestResult::from(f.removeContact(userId)); }, std::move(done));
}

// Sends without reporting a result. No group gives an empty list, while a group that is an empty
// string gives a list with one empty entry; the two are different requests.
void SessionRequests::updateContact(const QString& userId, const std::optional<QString>& nickName,
                                    const std::optional<QString>& group) {
  Value groups{Value::List{}};
  if (group) groups.append(Value(group->toStdString()));
  mController.runner().runSession(
      RequestRunner::Lane::Pool, nullptr,
      [userId, nickName, groups](EngineFacade& f) { return RequestResult::from(f.updateContact(userId, nickName, groups)); },
      nothing);
}

// Starts two independent requests and joins their answers. They may finish in either order, since
// only the count decides when `done` is called.
void SessionRequests::saveContact(const QVariantMap& update, const QString& group, QObject* receiver,
                                  CommandDone done) {
  // State shared by both completions. It lives in a shared_ptr because this function returns long
  // before the answers come, and each completion keeps its own reference. The counter needs no
  // lock, as completions run on the main thread.
  struct Join {
    int waiting = 2;
    bool ok = true;
    QString error;
    CommandDone done;
  };
  auto join = std::make_shared<Join>();
  join->done = std::move(done);
  auto answer = [join](bool success, const QString& error) {
    // Only the first failure is kept. If the profile fails with "a" and then the group with "b",
    // `done` gets false and "a"; if one fails and the other succeeds, the result is still false.
    if (!success && join->ok) {
      join->ok = false;
      join->error = error;
    }
    // Counts down on success and failure alike: 2 becomes 1 at the first answer, and 0 at the
    // second, which calls `done`.
    if (--join->waiting == 0 && join->done) join->done(join->ok, join->error);
  };
  // `answer` is copied here and again below; both copies point to the same Join, so they share one
  // count.
  updateProfile(update, receiver, answer);
  const QString jid = update.value(QStringLiteral("jabber_id")).toString();
  Value groups{Value::List{}};
  // Always exactly one entry, also when `group` is empty.
  groups.append(Value(group.toStdString()));
  // Goes to the runner directly because updateContact above discards its result, and the join
  // needs an answer from both requests.
  mController.runner().runSession(
      RequestRunner::Lane::Pool, receiver,
      [jid, groups](EngineFacade& f) { return RequestResult::from(f.updateContact(jid, std::nullopt, groups)); },
      [answer](const RequestResult& r) { answer(r.success && !r.refused, r.error); });
}

// Sends the list as given, so the caller has to include the groups the contact is to keep, not
// only the new one.
void SessionRequests::updateContactGroups(const QString& userId, const std::optional<QString>& nickName,
                                          const QStringList& groups) {
  Value list{Value::List{}};
  for (const QString& group : groups) list.append(Value(group.toStdString()));
  mController.runner().runSession(
      RequestRunner::Lane::Pool, nullptr,
      [userId, nickName, list](EngineFacade& f) { return RequestResult::from(f.updateContact(userId, nickName, list)); },
      nothing);
}

// Takes no user name and makes no accepted() check, unlike the session requests, so the outcome is
// told whoever is logged in when it arrives.
void SessionRequests::changePassword(const QString& password, QObject* receiver, CommandDone done) {
  mController.runner().runCommand(
      RequestRunner::Lane::Pool, receiver,
      [password](EngineFacade& f) { return RequestResult::from(f.changePassword(password)); },
      [done = std::move(done)](const RequestResult& r) {
        if (done) done(r.success, r.error);
      });
}

void SessionRequests::acceptContact(const QString& userId) {
  mController.runner().runSession(
      RequestRunner::Lane::Pool, nullptr,
      [userId](EngineFacade& f) { return RequestResult::from(f.presenceSubscribe(userId)); }, nothing);
}

void SessionRequests::rejectContact(const QString& userId) {
  mController.runner().runSession(
      RequestRunner::Lane::Pool, nullptr,
      [userId](EngineFacade& f) { return RequestResult::from(f.presenceRejectSubscribeRequest(userId)); }, nothing);
}

// Only reserves an id and adds no contact. The caller sees just the id, so a refused request and
// an engine without an id look the same: both give an empty string.
void SessionRequests::uniqueNonJabberId(QObject* receiver, std::function<void(const QString& id)> done) {
  const std::optional<QString> user = mSession.sipUserName();
  mController.runner().runSession(
      RequestRunner::Lane::Pool, receiver,
      [](EngineFacade& f) {
        RequestResult r;
        r.id = f.getUniqueNonJabberId();
        r.success = !r.id.isEmpty();
        return r;
      },
      [this, user, done = std::move(done)](const RequestResult& r) {
        if (!r.refused && !accepted(user)) return;
        if (done) done(r.refused ? QString() : r.id);
      });
}

void SessionRequests::deleteAlert(const QString& md5) {
  mController.runner().runSession(
      RequestRunner::Lane::Pool, nullptr, [md5](EngineFacade& f) { return RequestResult::from(f.deleteAlert(md5)); },
      nothing);
}

void SessionRequests::markAlertAsRead(const QString& md5) {
  mController.runner().runSession(
      RequestRunner::Lane::Pool, nullptr,
      [md5](EngineFacade& f) { return RequestResult::from(f.markAlertAsRead(md5)); }, nothing);
}

// Shared by additions and removals. The answer holds the complete new list, which replaces the
// session's; nothing is merged locally. The order on failure is log, signal, a new download if it
// was a removal, then the caller's `done`.
void SessionRequests::blockedCallerChange(RequestRunner::Work work, bool removal, QObject* receiver,
                                          CommandDone done) {
  const std::optional<QString> user = mSession.sipUserName();
  // Remembered separately because a null QPointer has two meanings: no receiver was named, so
  // `done` may still run, or the receiver was destroyed, so it must not.
  const bool hasReceiver = receiver != nullptr;
  QPointer<QObject> told = receiver;
  // This object is the receiver, not the window. The session's list and the failure signal are
  // thus handled even if the window closed in the meantime.
  mController.runner().runSession(RequestRunner::Lane::Pool, this, std::move(work),
                                  [this, user, removal, hasReceiver, told, done](const RequestResult& r) {
                                    // Captures by reference, which is fine only because it is used
                                    // within this completion and never stored.
                                    const auto tell = [&](bool ok, const QString& message) {
                                      if (done && (!hasReceiver || told)) done(ok, message);
                                    };
                                    // Tested before the refusal here, so the outcome of a change
                                    // made under another login is neither logged nor signalled,
                                    // and cannot overwrite the present user's list.
                                    if (!accepted(user)) return;
                                    if (r.refused || r.responseError() != 0) {
                                      QString message = r.refused ? r.error : r.responseMessage();
                                      // Gives the signal and the log a readable text even when
                                      // neither the runner nor the service supplied one.
                                      if (message.isEmpty()) message = tr("The service did not answer.");
                                      CLogger::Log(QStringLiteral("Failed to change blocked caller list, err = %1.  %2")
                                                       .arg(r.responseError())
                                                       .arg(message));
                                      emit blockedCallerChangeFailed(message);
                                      if (removal) refetchBlockedCallers();
                                      tell(false, message);
                                      return;  // the stored list stays
                                    }
                                    QList<QVariantMap> list;
                                    for (const QVariant& item : toVariant((*r.response)["list"]).toList()) {
                                      list.append(item.toMap());
                                    }
                                    // Stored before `tell`, so a callback that reads the session
                                    // already finds the new list.
                                    mSession.updateBlockedCallers(list);
                                    tell(true, QString());
                                  });
}

// Restores the true list after a failed removal. It ends quietly on failure and does not go
// through blockedCallerChange, so a service that keeps failing cannot start a chain of downloads.
void SessionRequests::refetchBlockedCallers() {
  const std::optional<QString> user = mSession.sipUserName();
  mController.runner().runSession(
      RequestRunner::Lane::Pool, this,
      [](EngineFacade& f) { return RequestResult::from(f.downloadBlockedCallerList(std::nullopt)); },
      [this, user](const RequestResult& r) {
        if (r.refused || !accepted(user) || r.responseError() != 0) return;
        QList<QVariantMap> list;
        for (const QVariant& item : toVariant((*r.response)["list"]).toList()) list.append(item.toMap());
        mSession.updateBlockedCallers(list);
      });
}

void SessionRequests::addBlockedCaller(const QString& nameOrNumber) {
  // Read on the main thread and captured as a plain bool, since the worker must not read the
  // session. Two quick additions to an empty list both see it empty, and both switch blocking on.
  const bool enableFirst = mSession.blockedCallers().isEmpty();
  blockedCallerChange([nameOrNumber, enableFirst](EngineFacade& f) {
    if (enableFirst) f.setBlockedCallerListEnabled(true);
    return RequestResult::from(f.addBlockedCaller(nameOrNumber));
  }, false);
}

void SessionRequests::addBlockedCaller(const QString& nameOrNumber, QObject* receiver, CommandDone done) {
  const bool enableFirst = mSession.blockedCallers().isEmpty();
  blockedCallerChange(
      [nameOrNumber, enableFirst](EngineFacade& f) {
        // Runs in the same job and before the addition, so blocking is requested ahead of the
        // first entry. The reply returned below is that of the addition alone.
        if (enableFirst) f.setBlockedCallerListEnabled(true);
        return RequestResult::from(f.addBlockedCaller(nameOrNumber));
      },
      false, receiver, std::move(done));
}

// Passes `removal` as true, which makes a failure download the list again.
void SessionRequests::deleteBlockedCaller(const QString& nameOrNumber) {
  blockedCallerChange(
      [nameOrNumber](EngineFacade& f) { return RequestResult::from(f.deleteBlockedCaller(nameOrNumber)); }, true);
}

// ---- group chat, chat states, volumes, SMS, call items ----

void SessionRequests::joinMultiUserChat(const QString& roomId, QObject* receiver, CommandDone done) {
  mController.runner().runCommand(
      RequestRunner::Lane::Pool, receiver,
      [roomId](EngineFacade& f) { return RequestResult::from(f.joinMultiUserChat(roomId, std::nullopt)); },
      [done = std::move(done)](const RequestResult& r) {
        if (done) done(r.success, r.error);
      });
}

void SessionRequests::createMultiUserChat(const QString& roomId, QObject* receiver, CommandDone done) {
  mController.runner().runCommand(
      RequestRunner::Lane::Pool, receiver,
      [roomId](EngineFacade& f) { return RequestResult::from(f.createMultiUserChat(roomId, std::nullopt)); },
      [done = std::move(done)](const RequestResult& r) {
        if (done) done(r.success, r.error);
      });
}

// `done` runs whether or not the engine agreed, and is not told which: the window can go on
// closing in both cases.
void SessionRequests::leaveMultiUserChat(const QString& roomId, QObject* receiver, std::function<void()> done) {
  mController.runner().runCommand(
      RequestRunner::Lane::Pool, receiver,
      [roomId](EngineFacade& f) { return RequestResult::from(f.leaveMultiUserChat(roomId, std::nullopt)); },
      [done = std::move(done)](const RequestResult&) {
        if (done) done();
      });
}

void SessionRequests::inviteToMultiUserChat(const QString& roomId, const QStringList& invitees,
                                            const std::optional<QString>& reason, QObject* receiver,
                                            std::function<void()> done) {
  mController.runner().runCommand(
      RequestRunner::Lane::Pool, receiver,
      [roomId, invitees, reason](EngineFacade& f) {
        // The single replies are not collected, so `done` means that the loop has ended, not that
        // every invitation was accepted. An empty list completes as well.
        for (const QString& invitee : invitees) f.inviteToMultiUserChat(roomId, invitee, reason);
        return RequestResult{true, {}, {}, {}, false};
      },
      [done = std::move(done)](const RequestResult&) {
        if (done) done();
      });
}

// Shares the serial chat-state lane with messages and typing states, so a later state cannot
// overtake an earlier one. A refusal is reported as a failure.
void SessionRequests::setPresenceState(ContactPresence state, const QString& note, QObject* receiver, CommandDone done) {
  mController.runner().runSession(
      RequestRunner::Lane::ChatStates, receiver,
      [state, note](EngineFacade& f) { return RequestResult::from(f.setPresenceState(int(state), note)); },
      [done = std::move(done)](const RequestResult& r) {
        if (done) done(r.success && !r.refused, r.error);
      });
}

// Has no window to tell, so this object receives the result and a failure shows up only in the
// log, with the wanted setting and the user agent.
void SessionRequests::setDoNotDisturb(bool on, unsigned userAgentId) {
  mController.runner().runSession(
      RequestRunner::Lane::Pool, this,
      [on, userAgentId](EngineFacade& f) { return RequestResult::from(f.setDoNotDisturb(on, userAgentId)); },
      [on, userAgentId](const RequestResult& r) {
        if (!r.success) {
          CLogger::Log(QStringLiteral("Do not disturb %1 for user agent %2 not set: %3")
                           .arg(on ? QStringLiteral("on") : QStringLiteral("off"))
                           .arg(userAgentId)
                           .arg(r.error));
        }
      });
}

// Uses the command path, so the result is not tied to the login. This object is the receiver; the
// window is told afterwards if it still exists.
void SessionRequests::sendMessage(const QString& message, const std::optional<QString>& userId,
                                  const std::optional<QString>& groupChatId, QObject* receiver, CommandDone done) {
  // Used for the log and the signal only; the facade gets both optionals unchanged. The user id
  // wins over the group chat, and with neither the text is empty.
  const QString to = userId.value_or(groupChatId.value_or(QString()));
  QPointer<QObject> window(receiver);
  // Same distinction as for blocked callers: true with a null `window` means the window has gone
  // and `done` must be skipped, while false means `done` needs no window.
  const bool hadWindow = receiver != nullptr;
  mController.runner().runCommand(
      RequestRunner::Lane::ChatStates, this,
      [message, userId, groupChatId](EngineFacade& f) {
        return RequestResult::from(f.sendMessage(message, userId, groupChatId));
      },
      [this, to, message, window, hadWindow, done = std::move(done)](const RequestResult& r) {
        if (!r.success) {
          const QString error = r.error.isEmpty() ? QStringLiteral("the message was not sent") : r.error;
          CLogger::Log(QStringLiteral("Message to %1 not sent: %2").arg(to, error));
          // Emitted before `done` and without looking at the window, so the unsent text is still
          // handed on when the chat was closed.
          emit messageNotSent(to, message, error);
          if (done && (!hadWindow || window)) done(false, error);
          return;
        }
        if (done && (!hadWindow || window)) done(true, QString());
      });
}

void SessionRequests::sendChatState(korvane::KORV_PRESENCE_CHAT_STATE state, const std::optional<QString>& userId,
                                    const std::optional<QString>& groupChatId) {
  mController.runner().runCommand(
      RequestRunner::Lane::ChatStates, this,
      [state, userId, groupChatId](EngineFacade& f) {
        return RequestResult::from(f.sendChatState(state, userId, groupChatId));
      },
      [](const RequestResult& r) {
        if (!r.success && !r.error.isEmpty()) CLogger::Log(r.error);
      });
}

// Limits first, then scales with whole numbers: 150 becomes 100 and gives 255, -5 becomes 0, and
// 50 gives 50 * 255 / 100 = 127. Multiplying before dividing matters, since 50 / 100 alone would
// be 0.
void SessionRequests::setVolume(int device, std::optional<int> percent) {
  if (!percent) return;
  const int value = scaledVolume(std::clamp(*percent, 0, 100));
  mController.runner().runCommand(
      RequestRunner::Lane::Preferences, nullptr,
      [device, value](EngineFacade& f) {
        const EngineReply reply = f.setVolume(device, value);
        // Logged inside the job, on the worker, because the completion passed below is empty.
        if (!reply.success) CLogger::Log(QStringLiteral("audio settings: volume %1 failed: %2").arg(device).arg(reply.error));
        return RequestResult::from(reply);
      },
      {});
}

// Device 0 is the output and 1, below, the input; the log line shows this number.
void SessionRequests::SetOutputVolume(std::optional<int> percent) { setVolume(0, percent); }

void SessionRequests::SetInputVolume(std::optional<int> percent) { setVolume(1, percent); }

// The facade writes its result into the dictionary it is given, so that dictionary, not the reply,
// becomes the response.
void SessionRequests::RetrieveSMSPrice(const QVariantMap& contact, QObject* receiver, PriceDone done) {
  const Value dict = fromVariant(contact);
  const std::optional<QString> user = mSession.sipUserName();
  mController.runner().runSession(
      RequestRunner::Lane::Pool, receiver,
      [dict](EngineFacade& f) {
        // A working copy is needed: what a lambda captures by value is const inside it, and the
        // call fills in its argument.
        Value filled = dict;
        RequestResult r = RequestResult::from(f.retrieveSmsPrice(filled));
        r.response = std::move(filled);
        return r;
      },
      [this, user, done = std::move(done)](const RequestResult& r) {
        if (!r.refused && !accepted(user)) return;
        // The map is passed on also when `success` is false, so callers must look at the flag
        // before using a price. Without any response they get an empty map.
        if (done) done(r.success, r.response ? toVariant(*r.response).toMap() : QVariantMap());
      });
}

void SessionRequests::SendSMS(const QString& fromName, const QString& toNumber, const QString& message,
                              const QString& toJid, QObject* receiver, CommandDone done) {
  mController.runner().runCommand(
      RequestRunner::Lane::Pool, receiver,
      [=](EngineFacade& f) { return RequestResult::from(f.sendSms(fromName, toNumber, message, toJid)); },
      [done = std::move(done)](const RequestResult& r) {
        if (done) done(r.success, r.error);
      });
}

// The converted item is captured by both lambdas: the worker sends it, and the completion
// describes it in the log if deletion failed.
void SessionRequests::DeleteCallItem(const QVariantMap& item, QObject* receiver, std::function<void(bool)> done) {
  const Value value = fromVariant(item);
  mController.runner().runSession(
      RequestRunner::Lane::Pool, receiver, [value](EngineFacade& f) { return RequestResult::from(f.deleteCallItem(value)); },
      [value, done = std::move(done)](const RequestResult& r) {
        if (!r.success) CLogger::Log(QStringLiteral("Failed to delete call item: %1").arg(QString::fromStdString(value.describe())));
        if (done) done(r.success);
      });
}

// Returns a function the session can keep and call later. It holds `this`, so it must not be
// called after this object is destroyed.
LoginSession::CallDeleteRequest SessionRequests::callDeleteRequest() {
  return [this](const QList<CallListItem>& items, std::function<void(const QList<bool>&)> done) {
    QList<Value> values;
    // Converted before the job is posted, because `items` is only a reference to the caller's
    // list.
    for (const CallListItem& item : items) values.append(fromVariant(item.toRecord()));
    mController.runner().runSession(
        RequestRunner::Lane::Pool, this,
        [values](EngineFacade& f) {
          Value flags{Value::List{}};
          // Deletes one after another and records each result in the same position. A failed item
          // does not stop the rest, which is why the job as a whole reports success.
          for (const Value& v : values) flags.append(Value(f.deleteCallItem(v).success));
          RequestResult r{true, {}, {}, std::move(flags), false};
          return r;
        },
        [count = items.size(), done = std::move(done)](const RequestResult& r) {
          QList<bool> deleted;
          // Runs over the number of items asked for, not the flags received, so `done` gets one
          // entry per item in the original order. For three items and a refused job without a
          // response the result is false, false, false.
          for (qsizetype i = 0; i < count; ++i) {
            const bool ok = r.response && static_cast<size_t>(i) < r.response->size() &&
                            r.response->toList()[static_cast<size_t>(i)].toBool();
            deleted.append(ok);
          }
          if (done) done(deleted);
        });
  };
}

}  // namespace velto
