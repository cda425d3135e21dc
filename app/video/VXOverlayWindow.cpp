/*
 * Covers a video view with an opaque child that asks a yes-or-no question and hands the answer to
 * the attached prompt model. The model drives visibility: its promptShownChanged shows or hides
 * the overlay, while the buttons only emit signals that attach() connects to the model. A click
 * therefore does not hide the overlay by itself. An event filter on the parent keeps the size in
 * step.
 */
#include "app/video/VXOverlayWindow.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/core/calls/RemoteVideoPrompt.h"
#include "app/video/NoVideoView.h"
#include "app/video/VideoArtwork.h"
#include "app/widgets/Artwork.h"

VXOverlayWindow::VXOverlayWindow(QWidget* boundingView)
    : QWidget(boundingView), mPanel(new NoVideoView(this)) {
  // The artwork must be registered before the panel's image is fetched by name below.
  registerVideoArtwork();
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAccessibleName(tr("Receive incoming video?"));
  mPanel->setImage(Artwork::shared().image(QStringLiteral("VideoPromptCamera"), devicePixelRatioF()));
  mReject = new QPushButton(tr("Reject"), this);
  mAccept = new QPushButton(tr("Accept"), this);
  mReject->setAccessibleName(tr("Reject incoming video"));
  mAccept->setAccessibleName(tr("Accept incoming video"));
  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  buttons->addWidget(mReject);
  buttons->addWidget(mAccept);
  buttons->addStretch();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 24, 16, 24);
  column->addStretch(1);
  column->addWidget(mPanel, 4);
  column->addSpacing(12);
  column->addLayout(buttons);
  column->addStretch(1);
  connect(mAccept, &QPushButton::clicked, this, &VXOverlayWindow::acceptClicked);
  connect(mReject, &QPushButton::clicked, this, &VXOverlayWindow::rejectClicked);
  if (boundingView) boundingView->installEventFilter(this);
  // The filter reports later resizes only, so the parent's present size is taken over here.
  cover();
  // An explicit hide() keeps Qt from showing this child along with its parent.
  hide();
}

void VXOverlayWindow::attach(velto::RemoteVideoPrompt* prompt) {
  mPrompt = prompt;
  if (!prompt) return;
  connect(prompt, &velto::RemoteVideoPrompt::promptShownChanged, this, [this](bool shown) {
    cover();
    setVisible(shown);
    // Puts the question above sibling children of the same view, which could otherwise cover it.
    if (shown) raise();
  });
  connect(this, &VXOverlayWindow::acceptClicked, prompt, &velto::RemoteVideoPrompt::accept);
  connect(this, &VXOverlayWindow::rejectClicked, prompt, &velto::RemoteVideoPrompt::reject);
  // The signal tells of changes only, so the model's present state is applied once here.
  setVisible(prompt->isPromptShown());
}

void VXOverlayWindow::cover() {
  if (parentWidget()) setGeometry(parentWidget()->rect());
}

bool VXOverlayWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize) cover();
  return QWidget::eventFilter(watched, event);
}

void VXOverlayWindow::mousePressEvent(QMouseEvent* event) { event->accept(); }

void VXOverlayWindow::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.fillRect(rect(), Qt::black);
}
