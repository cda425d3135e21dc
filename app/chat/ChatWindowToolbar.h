#pragma once

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <array>

#include "app/core/chat/ChatToolbarRules.h"

namespace velto {

class EmoticonList;
class PopUpImage;

// The chat window's toolbar ("ChatWindowToolbar2"): fixed items in a fixed
// order (Profile, Call, Video Call, Send File, Emoticon, then History, Group
// Chat, Print at the far end), each with its label as accessible name and
// painted artwork. It decides nothing: validate() applies ChatToolbarRules
// to the facts the window gives, and a click comes out as `triggered`.
// The emoticon item is a pop-up image button with an arrow (its label under
// it) whose menu holds the list's faces; a choice comes out as
// `emoticonChosen` with its first code. Main thread.
class ChatWindowToolbar : public QToolBar {
  Q_OBJECT

 public:
  explicit ChatWindowToolbar(const EmoticonList& emoticons, QWidget* parent = nullptr);

  QAction* itemAction(ChatToolbarItem item) const { return mActions[size_t(item)]; }
  QToolButton* itemButton(ChatToolbarItem item) const;
  QMenu* emoticonMenu() const { return mEmoticonMenu; }
  PopUpImage* emoticonButton() const { return mEmoticonButton; }
  // Enables each item by the rules; the emoticon item needs a conversation.
  void validate(const ChatToolbarFacts& facts);

  // The painted picture of an item.
  static QIcon itemIcon(ChatToolbarItem item);

 signals:
  void triggered(velto::ChatToolbarItem item);
  void emoticonChosen(const QString& code);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* makeEmoticonItem(const QString& label, const QString& tip);

  std::array<QAction*, 8> mActions{};
  QMenu* mEmoticonMenu = nullptr;
  PopUpImage* mEmoticonButton = nullptr;
  QWidget* mEmoticonLabel = nullptr;
};

// Runs a toolbar item on a conversation's controller, which has the
// commands showProfile, call(video), sendFile, startMultiChat, showHistory
// and printDocument. The emoticon item does nothing here: its menu gives a code.
template <class Commands>
void runToolbarItem(ChatToolbarItem item, Commands& commands) {
  using I = ChatToolbarItem;
  switch (item) {
    case I::Profile: commands.showProfile(); return;
    case I::Call: commands.call(false); return;
    case I::VideoCall: commands.call(true); return;
    case I::SendFile: commands.sendFile(); return;
    case I::GroupChat: commands.startMultiChat(); return;
    case I::History: commands.showHistory(); return;
    case I::Print: commands.printDocument(); return;
    case I::Emoticon: return;
  }
}

}  // namespace velto
