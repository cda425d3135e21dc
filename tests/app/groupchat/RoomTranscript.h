#pragma once

#include <QString>
#include <QStringList>

#include "app/chat/TranscriptView.h"
#include "app/groupchat/MucChatView.h"
#include "tests/app/chat/ChatTestSupport.h"

namespace velto::roomtests {

// What the room's transcript holds, one entry a line: "sender: text" for a
// message (sender as its id, "*" before our own), the text of an admin line.
inline QString shownText(const MucChatView& view) {
  QStringList lines;
  for (const ChatObject::ShownEntry& e : view.shown())
    lines << (e.admin ? e.text : (e.own ? QStringLiteral("*") : QString()) + e.sender + QStringLiteral(": ") + e.text);
  return lines.join(QLatin1Char('\n'));
}

// The page's messages as the reader sees them (after every line added so far).
inline QString pageText(MucChatView& view) {
  if (!chattests::waitReady(*view.transcript())) return QStringLiteral("<page not ready>");
  return chattests::ask(*view.transcript(), QStringLiteral("document.getElementById('contents').innerText")).toString();
}

// How many elements the page's messages hold that match the selector.
inline int pageCount(MucChatView& view, const QString& selector) {
  if (!chattests::waitReady(*view.transcript())) return -1;
  return chattests::ask(*view.transcript(),
                        QStringLiteral("document.getElementById('contents').querySelectorAll(%1).length")
                            .arg(QStringLiteral("'") + selector + QStringLiteral("'")))
      .toInt();
}

}  // namespace velto::roomtests
