#include "app/chat/SmsChatTab.h"

#include <QItemSelectionModel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>

#include "app/chat/SMSChatObject.h"
#include "app/chat/SMSParticipantsModel.h"

namespace velto {

HostedChat smsChatTab(SMSChatObject* chat) {
  HostedChat tab;
  tab.kind = HostedChat::Kind::Sms;
  tab.chatId = chat->chatId();
  tab.title = chat->chatId();
  const qsizetype at = tab.chatId.indexOf(QLatin1Char('@'));
  tab.windowTitle = at > 0 ? tab.chatId.left(at) : tab.chatId;
  tab.page = chat;
  tab.focus = chat->inputField();
  tab.transcript = chat->transcript();
  tab.sms = chat;
  QPointer<SMSChatObject> guard = chat;
  tab.person = [guard] {
    if (!guard) return QString();
    const QList<SMSChatObject::Recipient> all = guard->recipients();
    QStringList ids;
    for (const SMSChatObject::Recipient& r : all) ids.append(r.chatId);
    const QModelIndexList rows = guard->recipientsView()->selectionModel()->selectedRows();
    const QString selected =
        rows.size() == 1 ? rows.first().data(SMSParticipantsModel::UserIdRole).toString() : QString();
    return chatToolbarPerson(selected, QString(), true, ids).value_or(QString());
  };
  tab.insertEmoticon = [guard](const QString& code) {
    if (!guard) return;
    QPlainTextEdit* field = guard->inputField();
    const QString text = field->toPlainText();
    field->moveCursor(QTextCursor::End);
    field->insertPlainText(!text.isEmpty() && !text.back().isSpace() ? QLatin1Char(' ') + code : code);
    field->setFocus();
  };
  return tab;
}

}  // namespace velto
