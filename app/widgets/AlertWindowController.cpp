/*
 * Builds and shows a self-deleting warning window. open() creates it, sizes it, centres it and
 * only then shows it; the OK button runs accept(), which closes the dialog, and the
 * delete-on-close attribute frees it. The title and message live in their labels, from which
 * title() and message() read them back.
 */
#include "app/widgets/AlertWindowController.h"

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace velto {

namespace {

// The plain text format keeps markup in the given text from being interpreted; the user can select
// the text with the mouse to copy it.
QLabel* plainLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return label;
}

}  // namespace

AlertWindowController::AlertWindowController(const QString& title, const QString& message, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setWindowModality(Qt::NonModal);
  setWindowTitle(title);

  auto* icon = new QLabel(this);
  const int side = style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, this).pixmap(side, side));
  icon->setAlignment(Qt::AlignTop);

  mTitle = plainLabel(title, this);
  QFont bold = mTitle->font();
  bold.setBold(true);
  mTitle->setFont(bold);
  mMessage = plainLabel(message, this);

  auto* buttons = new QDialogButtonBox(this);
  mOk = buttons->addButton(tr("OK"), QDialogButtonBox::AcceptRole);
  mOk->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QGridLayout(this);
  layout->addWidget(icon, 0, 0, 2, 1);
  layout->addWidget(mTitle, 0, 1);
  layout->addWidget(mMessage, 1, 1);
  layout->addWidget(buttons, 2, 0, 1, 2);
  layout->setColumnStretch(1, 1);
  // The window follows the layout's size hint and cannot be resized by hand; the title's minimum
  // width of 320 keeps short alerts from becoming narrow.
  layout->setSizeConstraint(QLayout::SetFixedSize);
  mTitle->setMinimumWidth(320);
}

QPointer<AlertWindowController> AlertWindowController::open(const QString& title, const QString& message, QWidget* parent) {
  auto* alert = new AlertWindowController(title, message, parent);
  // Sized before it is centred, because the position is worked out from the window's width and
  // height. The parent's screen is preferred, so the alert appears where the user is working.
  alert->adjustSize();
  if (const QScreen* screen = parent ? parent->screen() : alert->screen()) {
    QRect frame = alert->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    alert->move(frame.topLeft());
  }
  alert->show();
  alert->raise();
  alert->activateWindow();
  return alert;
}

QString AlertWindowController::title() const { return mTitle->text(); }

QString AlertWindowController::message() const { return mMessage->text(); }

}  // namespace velto
