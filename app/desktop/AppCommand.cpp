/*
 * Turns links, script commands and control lines into AppCommand values and carries none of them
 * out. parseControlLine() strips the leading word and passes the rest to parseUrlCommand() or
 * parseScriptCommand(). A refusal is a fresh command with only the error set, so no half-filled
 * fields leave a parser. needsLogin(), withChatDomain() and describe() work on the parsed result
 * afterwards.
 */
#include "app/desktop/AppCommand.h"

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QUrl>

namespace velto {

namespace {

struct Parameter {
  QString name;
  QString raw;
};

// "a=b&c=d": names compare case-insensitively; a part without "=" carries
// no value and is skipped.
QList<Parameter> parameters(const QString& text) {
  QList<Parameter> result;
  for (const QString& part : text.split(u'&', Qt::SkipEmptyParts)) {
    const qsizetype eq = part.indexOf(u'=');
    // Zero is excluded as well, so "=x", which has no name, is dropped, while "a=" is kept with an
    // empty value.
    if (eq <= 0) continue;
    // The split is at the first "=", so "id=a=b" gives the value "a=b". Values stay
    // percent-encoded here; decoding them before the split would let an escaped "&" or "=" act as
    // a separator.
    result.append({part.left(eq), part.mid(eq + 1)});
  }
  return result;
}

// The first of several equal names wins. The pointer leads into the list, so the list must outlive
// it.
const Parameter* find(const QList<Parameter>& list, const char* name) {
  for (const Parameter& p : list) {
    if (p.name.compare(QLatin1String(name), Qt::CaseInsensitive) == 0) return &p;
  }
  return nullptr;
}

// A "+" stays a plus and does not become a space, so "+49" in a call id survives.
QString unescaped(const QString& raw) { return QUrl::fromPercentEncoding(raw.toUtf8()); }

bool startsWith(const QString& text, const char* prefix) {
  return text.startsWith(QLatin1String(prefix), Qt::CaseInsensitive);
}

AppCommand refused(const QString& why) {
  AppCommand command;
  command.error = why;
  return command;
}

bool hasControl(const QString& text) {
  for (const QChar c : text) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7f) return true;
  }
  return false;
}

}  // namespace

bool AppCommand::needsLogin() const {
  // Written as a list of exceptions, so a newly added kind needs a login until it is named here.
  return kind != Kind::Ping && kind != Kind::Chat && kind != Kind::Show && kind != Kind::None;
}

AppCommand AppCommand::withChatDomain(const QString& domain) const {
  AppCommand copy = *this;
  if ((kind == Kind::AddContact || kind == Kind::SendMessage) && !copy.id.contains(u'@')) copy.id += u'@' + domain;
  return copy;
}

QString AppCommand::describe() const {
  switch (kind) {
    case Kind::Call:
      // Both values go into one arg() call, so a "%2" inside the number is not taken for a
      // placeholder.
      return subject.isEmpty() ? QStringLiteral("Call %1").arg(number)
                               : QStringLiteral("Call %1 (subject: %2)").arg(number, subject);
    case Kind::Dial:
      return QStringLiteral("Call %1").arg(number);
    case Kind::AddContact:
      return QStringLiteral("Add %1 to the group %2").arg(id, group);
    case Kind::SendMessage:
      return QStringLiteral("Send the message \"%1\" to %2").arg(message, id);
    case Kind::Ping:
    case Kind::Chat:
    case Kind::Show:
    case Kind::None:
      break;
  }
  return {};
}

AppCommand parseUrlCommand(const QString& url, const QString& scheme) {
  if (url.size() > 8192) return refused(QStringLiteral("the link is too long"));
  if (hasControl(url)) return refused(QStringLiteral("the link holds a control character"));

  // An empty scheme turns off the application's own links and leaves only "sip:". Once the scheme
  // matches, each path below returns, so such a link never reaches the sip branch.
  if (!scheme.isEmpty() && url.startsWith(scheme + u':', Qt::CaseInsensitive)) {
    QString rest = url.mid(scheme.size() + 1);
    if (rest.startsWith(QStringLiteral("//"))) rest.remove(0, 2);
    AppCommand command;
    if (startsWith(rest, "call?")) {
      // The offset is the length of the prefix just matched, "call?" being 5 characters; the
      // branches below use 4 and 12 in the same way. Change prefix and offset together.
      const QList<Parameter> list = parameters(rest.mid(5));
      const Parameter* id = find(list, "id");
      if (!id || unescaped(id->raw).isEmpty()) return refused(QStringLiteral("a call link needs an id"));
      command.kind = AppCommand::Kind::Call;
      command.number = unescaped(id->raw);
      if (const Parameter* subject = find(list, "subject")) command.subject = unescaped(subject->raw);
      if (const Parameter* agent = find(list, "agent")) {
        bool ok = false;
        command.agent = unescaped(agent->raw).toInt(&ok);
        // Without the parameter the agent stays 0. A given one must be a whole number from 0 to 4,
        // so "agent=5" and "agent=" refuse the whole link.
        if (!ok || command.agent < 0 || command.agent > 4) return refused(QStringLiteral("no such user agent"));
      }
    } else if (startsWith(rest, "add?")) {
      const QList<Parameter> list = parameters(rest.mid(4));
      const Parameter* id = find(list, "id");
      if (!id || id->raw.isEmpty()) return refused(QStringLiteral("an add link needs an id"));
      command.kind = AppCommand::Kind::AddContact;
      command.id = id->raw;
      if (const Parameter* group = find(list, "group")) command.group = unescaped(group->raw);
    } else if (startsWith(rest, "sendMessage?")) {
      const QList<Parameter> list = parameters(rest.mid(12));
      const Parameter* id = find(list, "id");
      const Parameter* message = find(list, "message");
      // The message must be present but may be empty: "message=" passes, while a bare "message"
      // was already skipped by parameters().
      if (!id || id->raw.isEmpty() || !message) return refused(QStringLiteral("a message link needs an id and a message"));
      command.kind = AppCommand::Kind::SendMessage;
      command.id = id->raw;
      // At most one prefix is removed: "xmpp:ann" becomes "ann". A bare "xmpp:" leaves nothing,
      // which is why the id is tested for emptiness again after the loop.
      for (const char* prefix : {"xmpp:", "jabber:", "jid:"}) {
        if (startsWith(command.id, prefix)) {
          command.id.remove(0, qsizetype(qstrlen(prefix)));
          break;
        }
      }
      if (command.id.isEmpty()) return refused(QStringLiteral("a message link needs an id and a message"));
      command.message = unescaped(message->raw);
    } else {
      return refused(QStringLiteral("unknown link: %1").arg(rest.section(u'?', 0, 0).left(40)));
    }
    // The check at the top saw the text still encoded; "%0A" in a number or group becomes a line
    // feed only through decoding.
    if (hasControl(command.number) || hasControl(command.id) || hasControl(command.group)) {
      return refused(QStringLiteral("the link holds a control character"));
    }
    return command;
  }

  if (startsWith(url, "sip:")) {
    AppCommand command;
    command.kind = AppCommand::Kind::Call;
    command.number = startsWith(url, "sip://") ? QStringLiteral("sip:") + url.mid(6) : url;
    if (command.number.size() <= 4) return refused(QStringLiteral("a sip link needs an address"));
    return command;
  }
  return refused(QStringLiteral("not a link of this application"));
}

AppCommand parseScriptCommand(const QString& text) {
  AppCommand command;
  if (text == QStringLiteral("PING")) {
    command.kind = AppCommand::Kind::Ping;
  } else if (text == QStringLiteral("CHAT")) {
    command.kind = AppCommand::Kind::Chat;
  } else if (text.startsWith(QStringLiteral("DIAL ")) && text.size() > 5) {
    command.kind = AppCommand::Kind::Dial;
    // "DIAL 100" gives "100". A "DIAL " with nothing after it fails the size test above and ends
    // as an unknown command.
    command.number = text.mid(5);
    if (hasControl(command.number)) return refused(QStringLiteral("the command holds a control character"));
  } else {
    return refused(QStringLiteral("unknown command"));
  }
  return command;
}

// Words are matched exactly and the line is not trimmed, so the caller must pass it without its
// line ending.
AppCommand parseControlLine(const QString& line) {
  if (line == QStringLiteral("show")) {
    AppCommand command;
    command.kind = AppCommand::Kind::Show;
    return command;
  }
  if (line.startsWith(QStringLiteral("open "))) return parseUrlCommand(line.mid(5));
  if (line.startsWith(QStringLiteral("script "))) return parseScriptCommand(line.mid(7));
  return refused(QStringLiteral("unknown request"));
}

}  // namespace velto
