#pragma once

#include <QMetaType>
#include <QString>

#include <functional>

namespace velto {

// A command from outside: "show", a link of our scheme or "sip:", or a
// script command. Parsed only; the shell asks the user before it acts on one.
struct AppCommand {
  enum class Kind { None, Call, AddContact, SendMessage, Ping, Dial, Chat, Show };

  Kind kind = Kind::None;
  QString number;    // Call: the number or "sip:" address
  QString subject;   // Call: may be empty
  int agent = 0;     // Call: the user agent that places it
  QString id;        // AddContact, SendMessage: the chat id (domain added by withChatDomain)
  QString group;     // AddContact
  QString message;   // SendMessage
  QString error;     // why the command was refused; empty when it is usable

  bool ok() const { return error.isEmpty() && kind != Kind::None; }
  // Everything but "show", "PING" and "CHAT" acts for the logged-in user.
  bool needsLogin() const;
  // Adds "@" and the chat domain to an id without one.
  AppCommand withChatDomain(const QString& domain) const;
  // What the user is asked to allow, as plain text.
  QString describe() const;
};

// The application's own link scheme.
inline constexpr const char* kUrlScheme = "velto5";

// A link: "<scheme>:call?...", "<scheme>:add?...", "<scheme>:sendMessage?..."
// (one leading "//" after the colon is skipped), or "sip:..." ("sip://"
// becomes "sip:"). Anything else comes back with an error.
AppCommand parseUrlCommand(const QString& url, const QString& scheme = QString::fromLatin1(kUrlScheme));
// The script command: "PING", "DIAL <name>", "CHAT", compared exactly.
AppCommand parseScriptCommand(const QString& text);
// A control line, as a second start sends it: "show", "open <link>" or
// "script <command>".
AppCommand parseControlLine(const QString& line);

// Where the answer to a command goes once it acted (or could not): "ok",
// "ok <result>" or "refused <reason>".
using CommandReply = std::function<void(const QString& answer)>;

}  // namespace velto

Q_DECLARE_METATYPE(velto::AppCommand)
