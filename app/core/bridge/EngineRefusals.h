#pragma once

#include <QString>

namespace velto {

// The user reads what happened in our words; an engine's error text (its
// function names, its internal states) goes to the log. Each answer is a
// short phrase that finishes a window's own sentence ("Add contact failed,
// error %1.").
namespace enginerefusal {

// Where the refused request went.
enum class Service {
  ChatServer,  // roster changes, rooms
  WebService,  // the account's settings on the service (voicemail, forwarding)
  Sms,         // a text message through the service
};

// Our phrase for an engine's refusal of a request to `service`.
QString reasonFor(Service service, const QString& engineText);

}  // namespace enginerefusal
}  // namespace velto
