/*
 * Shows the conference number field and its button, and turns both a click and the Return key into
 * the same call() step. That step checks the SIP registration first, then the call state, then the
 * number, and ends in a signal, a message or a beep. The state comes from setCallState(), and the
 * session is a borrowed pointer that must stay valid while it is set.
 */
#include "app/calls/ConferenceViewController.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/calls/ConferenceFormatter.h"
#include "app/core/session/SessionState.h"

namespace velto {

ConferenceViewController::ConferenceViewController(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("conferenceView"));
  setAccessibleName(tr("Conference"));
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(16, 16, 16, 16);
  auto* text = new QLabel(tr("Join a conference: type its seven-digit number."), this);
  text->setWordWrap(true);
  text->setTextFormat(Qt::PlainText);
  mField = new QLineEdit(this);
  mField->setObjectName(QStringLiteral("m_conferenceNumberField"));
  mField->setAccessibleName(tr("Conference Number"));
  mField->setPlaceholderText(tr("555-1234"));
  mField->setValidator(new ConferenceFormatter(mField));
  mCall = new QPushButton(tr("Join Conference"), this);
  mCall->setObjectName(QStringLiteral("m_callButton"));
  mCall->setAccessibleName(tr("Join Conference"));
  box->addStretch();
  box->addWidget(text);
  box->addWidget(mField);
  box->addWidget(mCall, 0, Qt::AlignRight);
  mStart = new QPushButton(tr("Start a Conference\u2026"), this);
  mStart->setObjectName(QStringLiteral("conferenceStartButton"));
  mStart->setAccessibleName(tr("Start a Conference"));
  mStart->setAutoDefault(false);
  connect(mStart, &QPushButton::clicked, this, &ConferenceViewController::conferenceWindowRequested);
  box->addSpacing(12);
  box->addWidget(mStart, 0, Qt::AlignRight);
  box->addStretch();
  connect(mField, &QLineEdit::textChanged, this, [this] { setupButton(); });
  // A character the number cannot hold is refused with a beep.
  connect(mField, &QLineEdit::inputRejected, this, [] { QApplication::beep(); });
  // Return is the field's action whatever it holds (returnPressed waits for a whole number).
  mField->installEventFilter(this);
  // Shares call() with the Return key, so both ways follow the same checks.
  connect(mCall, &QPushButton::clicked, this, [this] { call(); });
  setupButton();
}

QString ConferenceViewController::bridgeDialString(const QString& conferenceNumber) {
  const QString prefix = QString::fromLatin1(kBridgePrefix);
  // Seven characters mean the dash was left out: "5551234" becomes "1-222-555-1234". Other lengths
  // are appended unchanged and unchecked, so the caller tests isComplete() first.
  if (conferenceNumber.size() == 7) return prefix + conferenceNumber.left(3) + QLatin1Char('-') + conferenceNumber.mid(3);
  return prefix + conferenceNumber;
}

bool ConferenceViewController::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mField && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    // Key_Return is the main key, Key_Enter the one on the keypad.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      call();
      // Consumes the key press, so the line edit does not handle it as well.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ConferenceViewController::call() {
  // Comes before the call state, so answering a ringing call also needs the registration.
  if (mSession && !mSession->sipClientRegistered()) {
    // One message at a time: a second attempt lifts the open one instead of stacking another.
    if (mMessage) {
      mMessage->raise();
      return;
    }
    auto* box = new QMessageBox(QMessageBox::NoIcon, QGuiApplication::applicationDisplayName(),
                                tr("You must be logged into SIP to perform this action."), QMessageBox::Ok, window());
    box->setTextFormat(Qt::PlainText);
    // Closing the box deletes it, which resets the guarded mMessage to null, so the next attempt
    // creates a new box.
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName(QStringLiteral("conferenceSipMessage"));
    mMessage = box;
    // open() returns at once, unlike exec(), so no nested event loop runs inside the key or click
    // handler.
    box->open();
    return;
  }
  // A running call is never ended from here: Return in the field is no hang-up key.
  if (mRunning) QApplication::beep();
  else if (mRinging) emit answerRequested();
  else if (ConferenceFormatter::isComplete(mField->text())) emit dialRequested(bridgeDialString(mField->text()));
  else QApplication::beep();
}

void ConferenceViewController::setCallState(bool callRunning, bool ringing) {
  mRunning = callRunning;
  mRinging = ringing;
  setupButton();
}

void ConferenceViewController::setupButton() {
  // Running wins over ringing: with both set the label is "Join Conference" and the button is
  // disabled.
  mCall->setText(mRinging && !mRunning ? tr("Answer") : tr("Join Conference"));
  mCall->setAccessibleName(mCall->text());
  // Does not look at the registration: without SIP the button stays usable, and call() explains
  // the refusal. Return bypasses this state, which is why call() tests everything again.
  mCall->setEnabled(!mRunning && (mRinging || ConferenceFormatter::isComplete(mField->text())));
}

}  // namespace velto
