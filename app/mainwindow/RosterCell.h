#pragma once

#include <QImage>
#include <QSizeF>
#include <QStyledItemDelegate>

#include <functional>

namespace velto {

class Settings;

// Paints the rows of the outline roster (RosterModel): a group as a grey
// band with its name and its shown and total counts; a contact with its
// presence picture, the 16-point avatar (with "kShowAvatars"), its name and
// note as plain text (the model's one-line texts, the id beside a lookalike
// name) and, on the row under the pointer, a menu button.
// The hover row is kept as chat id and group name, so it survives a model
// reset. Selection is the view's gradient; the cell paints no background
// of its own there. Main thread.
class RosterCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  static constexpr int kGroupHeight = 20;
  static constexpr int kContactHeight = 22;
  static QSizeF menuButtonSize() { return {12, 12}; }

  explicit RosterCell(Settings& settings, QObject* parent = nullptr);

  // The 16-point avatar of a chat id (null: none).
  void setAvatarLookup(std::function<QImage(const QString& chatId)> lookup) { mAvatar = std::move(lookup); }

  void setTracked(const QString& chatId, const QString& group, bool overButton);
  void clearTracked() { setTracked({}, {}, false); }
  void setMenuButtonDown(bool down) { mButtonDown = down; }
  bool isTracked(const QModelIndex& index) const;
  QString trackedChatId() const { return mTrackedChatId; }
  bool mouseOverMenuButton() const { return mOverButton; }
  bool menuButtonDown() const { return mButtonDown; }
  // Whether the row shows its menu button (online contact under the pointer).
  bool showsMenuButton(const QModelIndex& index) const;
  static QRectF menuButtonRect(const QRectF& cell);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

 private:
  void paintGroup(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const;
  void paintContact(QPainter& p, const QStyleOptionViewItem& option, const QModelIndex& index) const;

  Settings& mSettings;
  std::function<QImage(const QString&)> mAvatar;
  QString mTrackedChatId;
  QString mTrackedGroup;
  bool mOverButton = false;
  bool mButtonDown = false;
};

// Adds the roster's own pictures (menu button states, invisible presence)
// to the shared artwork; safe to call more than once.
void registerRosterArtwork();

}  // namespace velto
