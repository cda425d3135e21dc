/*
 * Answers a session's questions straight from public fields, so a test sets a field and the next
 * call sees it. Nothing is derived or cross-checked: by default the session is logged in yet has
 * no own id and neither client registered, and a test that needs a consistent state must set each
 * part. The contact and id lookups are the exception, scanning their lists in order at each call.
 */
#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "app/core/session/ContactEntry.h"
#include "app/core/session/SessionState.h"

namespace velto {

// A session the window tests set by hand. Online and SMS ids are matched
// by prefix and suffix ("bob@", "@sms.example.org"), case as given.
struct FakeSessionState : SessionState {
  bool loggedIn = true;
  std::optional<QString> ownId;
  std::optional<QString> domain;
  std::optional<QString> userName;
  std::optional<QString> sipUser;
  QList<ContactEntry> contacts;  // ids compared without case; names and numbers by nick name or SIP URI
  QStringList groups;
  bool sipRegistered = false;
  bool xmppRegistered = false;
  bool callActive = false;
  QStringList onlinePrefixes;
  QStringList smsSuffixes;
  std::optional<SecondaryAccount> secondary;
  QString callContactName;
  bool callPeerIsContact = false;
  bool planInterface = false;
  bool camera = true;  // the machine the windows are tested on has one
  std::optional<QString> credit;
  QString fullName;

  bool isLoggedIn() const override { return loggedIn; }
  std::optional<QString> jabberId() const override { return ownId; }
  // Hands out the field itself, not a copy: a caller that keeps the reference sees later changes
  // and must not outlive this object.
  const std::optional<QString>& xmppDomain() const override { return domain; }
  const std::optional<QString>& veltoUserName() const override { return userName; }
  const std::optional<QString>& sipUserName() const override { return sipUser; }
  // The first match wins. The pointer leads into `contacts`, so changing that list can leave it
  // dangling.
  const ContactEntry* findContactByJabberId(const QString& chatId) const override {
    for (const ContactEntry& e : contacts)
      if (e.jabberId.compare(chatId, Qt::CaseInsensitive) == 0) return &e;
    return nullptr;
  }
  const ContactEntry* findContactByNameOrNumber(const QString& text) const override {
    // Without this, empty text would match a contact whose nick name or SIP URI is empty.
    if (text.isEmpty()) return nullptr;
    for (const ContactEntry& e : contacts)
      if (e.nickName == text || e.sipUri == text) return &e;
    return nullptr;
  }
  QStringList contactGroupNames() const override { return groups; }
  bool sipClientRegistered() const override { return sipRegistered; }
  bool xmppClientRegistered() const override { return xmppRegistered; }
  bool isCallActive() const override { return callActive; }
  bool isContactOnline(const QString& chatId) const override {
    for (const QString& p : onlinePrefixes)
      if (chatId.startsWith(p)) return true;
    return false;
  }
  std::optional<SecondaryAccount> secondaryAccount() const override { return secondary; }
  QString currentCallContactName() const override { return callContactName; }
  bool currentCallPeerIsContact() const override { return callPeerIsContact; }
  bool showZTLUserInterface() const override { return planInterface; }
  bool hasVideoCamera() const override { return camera; }
  const std::optional<QString>& balance() const override { return credit; }
  QString ownFullName() const override { return fullName; }
  // An empty list means no id is an SMS one.
  bool isSmsChatId(const QString& chatId) const override {
    for (const QString& s : smsSuffixes)
      if (chatId.endsWith(s)) return true;
    return false;
  }
};

}  // namespace velto
