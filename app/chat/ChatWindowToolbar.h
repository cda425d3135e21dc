#pragma once

#include <QAction>
#include <QMenu>
#include <QToolBar>
#include <QToolButton>

#include <array>

#include "app/core/ChatToolbarRules.h"

namespace velto {

class EmoticonList;

// The chat window's toolbar ("ChatWindowToolbar2"): fixed items in a fixed
// order (Profile, Call, Video Call, Send File, Emoticon, then History, Group
// Chat, Print at the far end), each with its label as accessible name and
// painted artwork. It decides nothing: validate() applies ChatToolbarRules
// to the facts the window gives, and a click comes out as `triggered`.
// The emoticon item opens a menu of the list's faces; a choice comes out as
// `emoticonChosen` with its first code. Main thread.
class ChatWindowToolbar : public QToolBar {
  Q_OBJECT

 public:
  explicit ChatWindowToolbar(const EmoticonList& emoticons, QWidget* parent = nullptr);

  QAction* itemAction(ChatToolbarItem item) const { return mActions[size_t(item)]; }
  QToolButton* itemButton(ChatToolbarItem item) const;
  QMenu* emoticonMenu() const { return mEmoticonMenu; }
  // Enables each item by the rules; the emoticon item needs a conversation.
  void validate(const ChatToolbarFacts& facts);

  // The painted picture of an item.
  static QIcon itemIcon(ChatToolbarItem item);

 signals:
  void triggered(velto::ChatToolbarItem item);
  void emoticonChosen(const QString& code);

 private:
  std::array<QAction*, 8> mActions{};
  QMenu* mEmoticonMenu = nullptr;
};

}  // namespace velto
