/*
 * Wraps an SMS chat widget as a tab description for the chat window, with a port that tells the
 * toolbar whom it acts on and puts emoticons into the field. The port only watches the widget:
 * once that is gone it names nobody and inserts nothing.
 */
#include "app/chat/SmsChatTab.h"

#include <QItemSelectionModel>
#include <QListView>
#include <QPlainTextEdit>
#include <QPointer>

#include "app/chat/SMSChatObject.h"
#include "app/chat/SMSParticipantsModel.h"

namespace velto {

namespace {

class SmsTab final : public HostedChatPort {
 public:
  explicit SmsTab(SMSChatObject* chat) : mChat(chat) {}

  QString person() const override {
    if (!mChat) return QString();
    const QList<SMSChatObject::Recipient> all = mChat->recipients();
    QStringList ids;
    for (const SMSChatObject::Recipient& r : all) ids.append(r.chatId);
    const QModelIndexList rows = mChat->recipientsView()->selectionModel()->selectedRows();
    // No selection and several selected rows both give an empty id; the choice then rests on the
    // full list of ids.
    const QString selected =
        rows.size() == 1 ? rows.first().data(SMSParticipantsModel::UserIdRole).toString() : QString();
    return chatToolbarPerson(selected, QString(), true, ids).value_or(QString());
  }
  void insertEmoticon(const QString& code) override {
    if (!mChat) return;
    QPlainTextEdit* field = mChat->inputField();
    const QString text = field->toPlainText();
    field->moveCursor(QTextCursor::End);
    // "hi" becomes "hi :)", while an empty field or one ending in white space gets the code alone.
    field->insertPlainText(!text.isEmpty() && !text.back().isSpace() ? QLatin1Char(' ') + code : code);
    field->setFocus();
  }

 private:
  QPointer<SMSChatObject> mChat;
};

}  // namespace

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
  tab.port = std::make_shared<SmsTab>(chat);
  return tab;
}

}  // namespace velto
