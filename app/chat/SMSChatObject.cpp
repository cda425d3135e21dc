#include "app/chat/SMSChatObject.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QLoggingCategory>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include "app/chat/TabbedChatWindowController.h"
#include "app/chat/TranscriptView.h"
#include "app/core/SmsSegments.h"
#include "app/core/TranscriptRenderer.h"
#include "app/widgets/PlainText.h"
#include "platform/Preferences.h"

namespace velto {

namespace {
Q_LOGGING_CATEGORY(lcSmsChat, "velto.chat.sms")
}

SMSChatObject::SMSChatObject(Parts parts, QString chatId, QWidget* parent)
    : QWidget(parent), mParts(std::move(parts)), mChatId(std::move(chatId)) {
  Q_ASSERT(mParts.preferences && mParts.transcripts);
  setObjectName(QStringLiteral("smsChat"));
  setAccessibleName(tr("SMS Chat"));
  setWindowTitle(mChatId.section(u'@', 0, 0));
  mEmoticons = EmoticonList::load(mParts.transcripts->resourcesFolder() + QStringLiteral("/Emoticons/EmoticonList.json"));
  std::optional<MessageStyle> style = MessageStyle::load(
      mParts.transcripts->resourcesFolder() + QStringLiteral("/Message Styles"),
      QString::fromStdString(mParts.preferences->stringValue("chatMessageStyle", "Bezier")),
      QString::fromStdString(mParts.preferences->stringValue("chatMessageVariant")));
  mRenderer = std::make_unique<TranscriptRenderer>(style.value_or(MessageStyle()), mEmoticons.table(),
                                                   mParts.preferences->boolValue("showEmoticons", true));

  mView = new TranscriptView(*mParts.transcripts);
  mView->setObjectName(QStringLiteral("smsTranscript"));
  mView->setAccessibleName(tr("Transcript"));
  mView->loadPage(*mRenderer);
  mInput = new QPlainTextEdit;
  mInput->setObjectName(QStringLiteral("smsInput"));
  mInput->setAccessibleName(tr("Message"));
  mInput->setMaximumHeight(64);
  mInput->installEventFilter(this);
  mCounter = new QLabel;
  mCounter->setObjectName(QStringLiteral("smsCounter"));
  mCounter->setTextFormat(Qt::PlainText);
  mSend = new QPushButton(tr("Send SMS"));
  mSend->setObjectName(QStringLiteral("smsSend"));
  auto* left = new QWidget;
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->addWidget(mView, 1);
  leftLayout->addWidget(mInput);
  auto* footer = new QHBoxLayout;
  footer->addWidget(mCounter, 1);
  footer->addWidget(mSend);
  leftLayout->addLayout(footer);

  mRecipientsList = new QListWidget;
  mRecipientsList->setObjectName(QStringLiteral("smsRecipientsList"));
  mRecipientsList->setAccessibleName(tr("Recipients"));
  auto* credit = new QLabel(tr("You need Call Out credit to send sms messages"));
  credit->setWordWrap(true);
  credit->setTextFormat(Qt::PlainText);
  mBuy = new QPushButton(tr("Buy Callout"));
  mBuy->setObjectName(QStringLiteral("smsBuy"));
  mAddRecipients = new QPushButton(tr("Add recipients to this SMS"));
  mAddRecipients->setObjectName(QStringLiteral("smsAddRecipients"));
  mAddRecipients->setToolTip(tr("Add recipients to this SMS"));
  auto* right = new QWidget;
  auto* rightLayout = new QVBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 0, 0);
  rightLayout->addWidget(mRecipientsList, 1);
  rightLayout->addWidget(credit);
  rightLayout->addWidget(mBuy);
  rightLayout->addWidget(mAddRecipients);
  auto* split = new QSplitter(Qt::Horizontal);
  split->setChildrenCollapsible(false);
  split->addWidget(left);
  split->addWidget(right);
  split->setStretchFactor(0, 1);
  split->setSizes({300, 180});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(6, 6, 6, 6);
  layout->addWidget(split);

  connect(mInput, &QPlainTextEdit::textChanged, this, &SMSChatObject::updateUi);
  connect(mSend, &QPushButton::clicked, this, [this] { sendText(); });
  connect(mBuy, &QPushButton::clicked, this, [this] {
    if (mParts.buyCallOut) mParts.buyCallOut();
  });
  connect(mAddRecipients, &QPushButton::clicked, this, [this] {
    if (mParts.addRecipients) mParts.addRecipients();
  });
  resize(520, 380);
  updateUi();
}

SMSChatObject::~SMSChatObject() = default;

void SMSChatObject::addRecipient(const Recipient& recipient) {
  if (recipient.chatId.isEmpty() || recipient.number.trimmed().isEmpty()) {
    showAlert(tr("%1 has no mobile number.").arg(recipient.name.isEmpty() ? recipient.chatId : recipient.name), false);
    return;
  }
  for (const Recipient& r : std::as_const(mRecipients)) {
    if (r.chatId.compare(recipient.chatId, Qt::CaseInsensitive) == 0) return;
  }
  if (recipient.price || !mParts.price) {
    mRecipients << recipient;
    rebuildRecipients();
    return;
  }
  ++mPricing;
  updateUi();
  QPointer<SMSChatObject> self(this);
  mParts.price(recipient, [self, recipient](bool ok, double price, const QString& error) {
    if (!self) return;
    --self->mPricing;
    if (ok && price >= 0) {
      Recipient priced = recipient;
      priced.price = price;
      bool known = false;
      for (const Recipient& r : std::as_const(self->mRecipients))
        known = known || r.chatId.compare(priced.chatId, Qt::CaseInsensitive) == 0;
      if (!known) self->mRecipients << priced;
      self->rebuildRecipients();
    } else {
      self->showAlert(tr("SMS not Avaliable to this Number/Country (%1)").arg(recipient.number) +
                          (error.isEmpty() ? QString() : QStringLiteral("\n") + error),
                      false);
      self->updateUi();
    }
    if (self->requestsInFlight() == 0) emit self->requestsSettled();
  });
}

void SMSChatObject::removeRecipient(const QString& chatId) {
  mRecipients.removeIf([&](const Recipient& r) { return r.chatId.compare(chatId, Qt::CaseInsensitive) == 0; });
  rebuildRecipients();
}

void SMSChatObject::rebuildRecipients() {
  mRecipientsList->clear();
  for (const Recipient& r : std::as_const(mRecipients)) {
    // Plain text: a contact's name shows as typed.
    auto* item = new QListWidgetItem(r.name.isEmpty() ? r.number : QStringLiteral("%1  %2").arg(r.name, r.number),
                                     mRecipientsList);
    item->setData(Qt::UserRole, r.chatId);
  }
  updateUi();
}

void SMSChatObject::updateUi() {
  const QString text = mInput->toPlainText();
  mCounter->setText(smssegments::counterText(static_cast<int>(text.size())));
  mInput->setEnabled(!mRecipients.isEmpty());
  mSend->setEnabled(!mRecipients.isEmpty() && !text.trimmed().isEmpty() && requestsInFlight() == 0);
}

void SMSChatObject::adminLine(const QString& text) {
  mView->appendFragment(mRenderer->adminFragment(text, TabbedChatWindowController::timeText(QDateTime::currentDateTime())),
                        false);
}

bool SMSChatObject::sendText() {
  const QString text = mInput->toPlainText();
  if (text.trimmed().isEmpty() || mRecipients.isEmpty() || requestsInFlight() > 0 || !mParts.send) return false;
  QList<double> prices;
  for (const Recipient& r : std::as_const(mRecipients)) prices << r.price.value_or(0.0);
  const double needed = smssegments::creditNeeded(static_cast<int>(text.size()), prices);
  if (!smssegments::coveredBy(needed, mParts.balance ? mParts.balance() : std::nullopt)) {
    // Nothing goes out and the text stays for later.
    showAlert(tr("You do not have enough Call Out credit to send the SMS to recipient(s). Do you want to purchase "
                 "more Call Out now?"),
              true);
    return false;
  }
  const QString from = mParts.senderName ? mParts.senderName() : QString();
  const QList<Recipient> to = mRecipients;
  mSending = static_cast<int>(to.size());
  updateUi();
  struct Results {
    int sent = 0;
    QStringList lines;
  };
  auto results = std::make_shared<Results>();
  results->lines.resize(to.size());
  QPointer<SMSChatObject> self(this);
  for (int i = 0; i < to.size(); ++i) {
    const Recipient r = to[i];
    mParts.send(from, r, text, [self, results, i, r, text](bool ok, const QString& error) {
      if (!self) return;
      const QString who = r.name.isEmpty() ? r.number : QStringLiteral("%1 (%2)").arg(r.name, r.number);
      if (ok) ++results->sent;
      else qCWarning(lcSmsChat) << "An SMS was not sent:" << error;
      results->lines[i] = ok ? tr("Sent to %1").arg(who)
                             : tr("Not sent to %1: %2").arg(who, error.isEmpty() ? tr("the service refused it") : error);
      if (--self->mSending > 0) return;
      // All answered: the message once, then each recipient's result in order.
      if (results->sent > 0) {
        TranscriptRenderer::Message m;
        m.text = text;
        m.own = true;
        m.name = tr("Me");
        m.time = TabbedChatWindowController::timeText(QDateTime::currentDateTime());
        self->mView->appendFragment(self->mRenderer->messageFragment(m), false);
      }
      for (const QString& line : std::as_const(results->lines)) self->adminLine(line);
      if (results->sent > 0) {
        self->mInput->clear();
        emit self->smsSent();
      }
      self->updateUi();
      emit self->requestsSettled();
    });
  }
  return true;
}

void SMSChatObject::showAlert(const QString& text, bool offerPurchase) {
  if (mAlert) mAlert->close();
  auto* box = new QMessageBox(QMessageBox::Warning, tr("Send SMS"), QString(), QMessageBox::NoButton, this);
  box->setObjectName(QStringLiteral("smsAlert"));
  box->setAttribute(Qt::WA_DeleteOnClose);
  widgets::setPlainText(box, text);
  box->setWindowModality(Qt::WindowModal);
  if (offerPurchase) {
    QPushButton* yes = box->addButton(tr("Yes"), QMessageBox::AcceptRole);
    box->addButton(tr("No"), QMessageBox::RejectRole);
    box->setDefaultButton(yes);
    connect(box, &QMessageBox::finished, this, [this, box, yes] {
      if (box->clickedButton() == static_cast<QAbstractButton*>(yes) && mParts.buyCallOut) mParts.buyCallOut();
    });
  } else {
    box->addButton(QMessageBox::Ok);
  }
  mAlert = box;
  box->open();
}

bool SMSChatObject::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mInput && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
      sendText();
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velto
