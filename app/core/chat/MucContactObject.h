#pragma once

#include <QString>
#include <QStringList>

#include <optional>

#include "engine/core/KorvaneEventTypes.h"

namespace velto {

// One participant of a group chat: the chat id without resource, the
// resource (the nickname the room gives the occupant), whether the person
// was invited and has not joined yet, and the last typing state (composing
// and paused show; anything else shows nothing).
struct MucContactObject {
  QString userId;
  QString resource;
  bool pending = false;
  korvane::KORV_PRESENCE_CHAT_STATE presenceChatState = korvane::KORVCS_ACTIVE;

  // The room's order: joined before pending, then by id without regard to case.
  static bool sortParticipants(const MucContactObject& a, const MucContactObject& b);
};

// An SMS recipient in an SMS chat. A price never fetched is unknown, not a
// negative amount.
struct SMSMucContactObject : MucContactObject {
  std::optional<double> price;  // dollars per segment
  QString mobileNumber;
  QString country;
  bool standaloneNumber = false;

  // A number, a numeric text or nothing; anything unreadable or negative is unknown.
  void setPrice(const std::optional<QString>& value);
  // "SMS Price: $0.05 each", or "SMS Price: price unknown".
  QString priceText() const;
  static bool sortSMSParticipants(const SMSMucContactObject& a, const SMSMucContactObject& b);
};

// What an SMS recipient's row shows, line by line (all plain text): the
// name (the profile's full name, else the id's user part; empty when there
// is none), the mobile number or "Unknown", the country or "Unspecified",
// the price text. `missing` holds the log lines for what was not there.
struct SMSRecipientRowText {
  QString name;
  QString number;
  QString country;
  QString price;
  QStringList missing;

  static SMSRecipientRowText of(const SMSMucContactObject& recipient, const QString& fullName);
};

}  // namespace velto
