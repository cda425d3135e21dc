#pragma once

#include <QPushButton>

namespace velto {

// Push buttons drawn by our own bezel artwork (a left cap, a stretched
// middle and a right cap) instead of the style's. Main thread only.

// A grey 20-pixel bezel with its title in the small font, set 5 pixels to
// the right; while pressed the bezel darkens and the alternate title and
// icon, when set, show instead.
class GreyButton : public QPushButton {
  Q_OBJECT

 public:
  explicit GreyButton(const QString& text = {}, QWidget* parent = nullptr);

  void setAlternateText(const QString& text);
  QString alternateText() const { return mAlternateText; }
  void setAlternateIcon(const QIcon& icon);
  // The title (and icon) drawn now: the alternate ones while pressed.
  QString shownText() const;

  QSize sizeHint() const override;

  static constexpr int kBezelHeight = 20;
  static constexpr int kCapWidth = 6;
  static constexpr int kTitleShift = 5;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString mAlternateText;
  QIcon mAlternateIcon;
};

// A tool button: a 22-pixel bezel centred in its height and inset by half a
// cap at each end, with a 13-pixel title. It redraws when its window gains
// or loses the focus.
class VXToolsButton : public QPushButton {
  Q_OBJECT

 public:
  explicit VXToolsButton(const QString& text = {}, QWidget* parent = nullptr);

  QSize sizeHint() const override;

  static constexpr int kBezelHeight = 22;
  static constexpr int kCapWidth = 6;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;
};

}  // namespace velto
