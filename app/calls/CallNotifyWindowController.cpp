#include "app/calls/CallNotifyWindowController.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/calls/WindowPlacement.h"
#include "app/core/services/PeerText.h"
#include "app/widgets/Artwork.h"
#include "app/widgets/ImageConversions.h"
#include "app/widgets/PlainText.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

QLabel* incomingLine(QWidget* parent, const char* name, qreal scale, bool bold) {
  auto* label = new QLabel(parent);
  label->setObjectName(QString::fromLatin1(name));
  label->setTextFormat(Qt::PlainText);
  label->setStyleSheet(QStringLiteral("color: white;"));
  QFont font = label->font();
  font.setBold(bold);
  font.setPointSizeF(font.pointSizeF() * scale);
  label->setFont(font);
  label->setMinimumWidth(150);
  return label;
}

QPushButton* incomingButton(QWidget* parent, const QString& title, const char* name) {
  auto* button = new QPushButton(title, parent);
  button->setObjectName(QString::fromLatin1(name));
  button->setAccessibleName(title);
  button->setAutoDefault(false);
  button->setDefault(false);
  button->setFocusPolicy(Qt::NoFocus);
  button->setStyleSheet(QStringLiteral(
      "QPushButton { color: white; font-weight: bold; border: 2px solid white; border-radius: 12px;"
      " padding: 3px 14px; background: transparent; }"
      "QPushButton:hover { background: rgba(153, 153, 153, 128); }"));
  return button;
}

}  // namespace

CallNotifyWindowController::CallNotifyWindowController(Settings& settings, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      mSettings(settings) {
  setObjectName(QStringLiteral("CallNotifyWindow"));
  setAccessibleName(tr("Incoming Call"));
  setWindowTitle(tr("Incoming Call"));
  setAttribute(Qt::WA_TranslucentBackground);
  setAttribute(Qt::WA_ShowWithoutActivating);
  setFocusPolicy(Qt::NoFocus);

  mTitle = incomingLine(this, "titleTextField", 1.5, true);
  mTitle->setText(tr("Incoming Call"));
  mLine1 = incomingLine(this, "infoTextField1", 1.0, true);
  mLine2 = incomingLine(this, "infoTextField2", 0.9, true);
  mLine3 = incomingLine(this, "infoTextField3", 0.9, true);
  mLine4 = incomingLine(this, "infoTextField4", 0.9, false);
  mLine4->hide();
  mAvatar = new QLabel(this);
  mAvatar->setObjectName(QStringLiteral("avatarImage"));
  mAvatar->setTextFormat(Qt::PlainText);
  mAvatar->setAccessibleName(tr("Caller's Picture"));
  mAvatar->setFixedSize(kPictureSize, kPictureSize);
  mAccept = incomingButton(this, tr("Accept"), "acceptButton");
  mDecline = incomingButton(this, tr("Decline"), "declineButton");
  connect(mAccept, &QPushButton::clicked, this, [this] { emit accepted(); });
  connect(mDecline, &QPushButton::clicked, this, [this] { emit declined(); });

  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(14, 10, 14, 12);
  outer->addWidget(mTitle);
  auto* row = new QHBoxLayout;
  row->addWidget(mAvatar, 0, Qt::AlignTop);
  auto* lines = new QVBoxLayout;
  lines->setSpacing(2);
  lines->addWidget(mLine1);
  lines->addWidget(mLine2);
  lines->addWidget(mLine3);
  lines->addWidget(mLine4);
  lines->addStretch();
  row->addLayout(lines, 1);
  outer->addLayout(row);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(mDecline);
  buttons->addWidget(mAccept);
  outer->addLayout(buttons);

  mPicture = Artwork::shared().image(QStringLiteral("DefaultAvatar"), 1.0, QSizeF(kPictureSize, kPictureSize));
  mAvatar->setPixmap(QPixmap::fromImage(mPicture));
  setFixedSize(330, 150);
  placeDefault();
  const QByteArray saved = mSettings.frame(kFrameKey);
  if (!saved.isEmpty()) calls::restoreOnVisibleScreen(this, saved);
}

CallNotifyWindowController::~CallNotifyWindowController() = default;

void CallNotifyWindowController::placeDefault() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  move(area.right() - width() - 5 + 1, area.top() + 5);
}

void CallNotifyWindowController::setCaller(const QString& number) { mLine1->setText(PeerText::oneLine(number)); }

void CallNotifyWindowController::setSubjectLine(const QString& subjectLine) {
  mSubject = subjectLine;
  layoutLines();
}

void CallNotifyWindowController::setAccountLine(const QString& account) {
  mLine4->setText(account);
  mLine4->setVisible(!account.isEmpty());
}

void CallNotifyWindowController::setProfile(const QString& displayName, const QString& location, const QByteArray& picture) {
  const QString name = PeerText::oneLine(displayName);
  if (name.size() > 1 && name != QLatin1String("???")) mLine1->setText(name);
  if (!PeerText::oneLine(location).isEmpty()) mLocation = PeerText::oneLine(location);
  layoutLines();
  if (!picture.isEmpty()) {
    // A peer's picture: decoded under the limits, then scaled to the panel's size.
    widgets::images::Decoded decoded = widgets::images::decodeImage(picture);
    if (!decoded.image.isNull()) {
      widgets::images::standardizeResolution(decoded.image);
      mPicture = decoded.image.scaled(kPictureSize, kPictureSize, Qt::KeepAspectRatio, Qt::SmoothTransformation);
      mAvatar->setPixmap(QPixmap::fromImage(mPicture));
    }
  }
}

void CallNotifyWindowController::layoutLines() {
  if (!mLocation.isEmpty()) {
    mLine2->setText(mLocation);
    mLine3->setText(mSubject);
  } else {
    mLine2->setText(mSubject);
    mLine3->clear();
  }
}

void CallNotifyWindowController::showPanel() {
  const QRect clamped = calls::clampToVisibleScreen(geometry());
  if (clamped != geometry()) move(clamped.topLeft());
  show();
  raise();
}

QString CallNotifyWindowController::callerText() const { return mLine1->text(); }
QString CallNotifyWindowController::secondLine() const { return mLine2->text(); }
QString CallNotifyWindowController::thirdLine() const { return mLine3->text(); }
QString CallNotifyWindowController::accountText() const { return mLine4->isVisible() || !mLine4->isHidden() ? mLine4->text() : QString(); }

QString CallNotifyWindowController::locationText(const QString& city, const QString& state, const QString& country) {
  if (!city.isEmpty() && !state.isEmpty()) return QStringLiteral("%1, %2  %3").arg(city, state, country);
  if (!city.isEmpty() && !country.isEmpty()) return QStringLiteral("%1, %2").arg(city, country);
  if (!state.isEmpty() && !country.isEmpty()) return QStringLiteral("%1, %2").arg(state, country);
  if (!city.isEmpty()) return city;
  if (!state.isEmpty()) return state;
  return country;
}

void CallNotifyWindowController::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  painter.fillPath(path, QColor(0, 0, 0, 191));
}

void CallNotifyWindowController::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  mDragging = true;
  mDragOffset = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CallNotifyWindowController::mouseMoveEvent(QMouseEvent* event) {
  if (!mDragging) return;
  QPoint origin = event->globalPosition().toPoint() - mDragOffset;
  // The top edge stays on the screen.
  if (QScreen* screen = QGuiApplication::screenAt(event->globalPosition().toPoint()))
    origin.setY(qMax(origin.y(), screen->availableGeometry().top()));
  move(origin);
}

void CallNotifyWindowController::mouseReleaseEvent(QMouseEvent*) {
  if (!mDragging) return;
  mDragging = false;
  saveFrame();
}

void CallNotifyWindowController::saveFrame() { mSettings.setFrame(kFrameKey, saveGeometry()); }

}  // namespace velto
