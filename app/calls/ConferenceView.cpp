/*
 * Shows the conference number field with one button whose meaning follows the call state. Edits in
 * the field and calls to setCallState() both end in setupButton(), which sets the button's label
 * and whether it can be pressed. A click is turned into a hang-up, answer or dial signal, so the
 * view itself places no call.
 */
#include "app/calls/ConferenceView.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/calls/ConferenceFormatter.h"

namespace velto {

ConferenceView::ConferenceView(QWidget* parent) : QWidget(parent) {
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
  connect(mStart, &QPushButton::clicked, this, &ConferenceView::conferenceWindowRequested);
  box->addSpacing(12);
  box->addWidget(mStart, 0, Qt::AlignRight);
  box->addStretch();
  connect(mField, &QLineEdit::textChanged, this, [this] { setupButton(); });
  // With a validator set, returnPressed is emitted only for an Acceptable text, and click() does
  // nothing on a disabled button.
  connect(mField, &QLineEdit::returnPressed, mCall, &QPushButton::click);
  connect(mCall, &QPushButton::clicked, this, [this] {
    // The state is read at the time of the click, and running wins over ringing: with both set,
    // the button hangs up. This order must match the labels in setupButton().
    if (mRunning) emit hangUpRequested();
    else if (mRinging) emit answerRequested();
    else if (ConferenceFormatter::isComplete(mField->text()))
      emit dialRequested(QString::fromLatin1(kBridgePrefix) + mField->text());
    else QApplication::beep();
  });
  // Needed once here, since no textChanged has arrived yet and the empty field must leave the
  // button disabled.
  setupButton();
}

void ConferenceView::setCallState(bool callRunning, bool ringing) {
  mRunning = callRunning;
  mRinging = ringing;
  setupButton();
}

void ConferenceView::setupButton() {
  mCall->setText(mRunning ? tr("End Call") : mRinging ? tr("Answer") : tr("Join Conference"));
  mCall->setAccessibleName(mCall->text());
  // During a call the button stays enabled whatever the field holds, so that the call can be ended
  // or answered.
  mCall->setEnabled(mRunning || mRinging || ConferenceFormatter::isComplete(mField->text()));
}

}  // namespace velto
