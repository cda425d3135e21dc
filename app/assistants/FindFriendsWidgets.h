#pragma once

#include <QFrame>
#include <QHash>
#include <QImage>
#include <QRectF>
#include <QString>
#include <QStyledItemDelegate>

// The find-friends wizard's small widgets: the light panel behind each step,
// the two table cells (a network's icon and name, an account's user name),
// the masked password cell and the network-icon look-up. Main thread only.
namespace velto {

// A light panel: white at 80 % with a grey one-pixel outline, behind a step.
class WizardBox : public QFrame {
  Q_OBJECT

 public:
  explicit WizardBox(QWidget* parent = nullptr);
  // The outlined rectangle inside a box of `bounds`.
  static QRectF panelRect(const QRectF& bounds);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// Network icons by network name. The service names its networks as it likes
// ("msn", "ICQ"); icons are stored and looked up under the name in capitals,
// so either spelling finds the icon. "AB" is the address book's.
class NetworkImageValueTransformer {
 public:
  NetworkImageValueTransformer();
  // Keeps the first icon stored for a name.
  void add(const QString& network, const QImage& image);
  // The icon, or a null image.
  QImage transformedValue(const QString& network) const;
  bool contains(const QString& network) const { return mImages.contains(network.toUpper()); }

  // The address book's icon, painted.
  static QImage addressBookImage(int size = 24);

 private:
  QHash<QString, QImage> mImages;
};

// A network's icon (the model's decoration, a QImage) 4 points from the left
// and its name (the display text) 4 points right of the icon, both centred
// vertically; the name in the highlighted-text colour only while the row is
// selected in the active window.
class FindFriendsNetworkCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  // Where the name goes in a cell of `frame` after an icon of `iconSize`
  // (none: width 0) for a text `textHeight` high.
  static QRectF textRect(const QRectF& frame, const QSizeF& iconSize, qreal textHeight);
  static bool drawsHighlighted(const QStyleOptionViewItem& option);

  void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// An account's user name in black, whatever the row's state; edited in a
// plain line.
class FindFriendsUserNameCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

 protected:
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

// A password column: the model shows a mask; the editor starts empty and
// echoes nothing readable.
class FindFriendsPasswordCell : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
};

}  // namespace velto
