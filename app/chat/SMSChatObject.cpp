/*
 * Builds and runs an SMS conversation, with the transcript and message field on the left and the
 * recipients on the right. A recipient without a known price is priced first, and only the answer
 * to the newest request for that id puts it in the list. Sending checks the credit, makes one
 * request per recipient and shows the outcome when the last answer is in. mRecipients is kept
 * sorted and without duplicate ids, and the model is changed along with it. Answers may arrive
 * after the widget is gone, so their callbacks hold a QPointer.
 */
#include "app/chat/SMSChatObject.h"

#include <QDateTime>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLoggingCategory>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

#include "app/chat/SMSParticipantsModel.h"
#include "app/chat/TabbedChatWindowController.h"
#include "app/chat/TranscriptView.h"
#include "app/core/chat/ChatToolbarRules.h"
#include "app/core/session/SessionState.h"
#include "app/core/chat/CountryList.h"
#include "app/core/bridge/EngineRefusals.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/session/SmsRequests.h"
#include "app/core/chat/SmsSegments.h"
#include "app/core/chat/TranscriptRenderer.h"
#include "app/core/services/Settings.h"
#include "app/desktop/SpellCheckedField.h"
#include "app/widgets/PlainText.h"
#include "app/widgets/WindowFurniture.h"

namespace velto {

namespace {
Q_LOGGING_CATEGORY(lcSmsChat, "velto.chat.sms")

bool sameRecipient(const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

// The row carries no name: the model looks that up by id through the function given to it in the
// constructor.
SMSMucContactObject recipientRow(const SMSChatObject::Recipient& r) {
  SMSMucContactObject row;
  row.userId = r.chatId;
  row.mobileNumber = r.number;
  row.country = r.country;
  row.price = r.price;
  row.standaloneNumber = r.standalone;
  return row;
}
}  // namespace

SMSChatObject::SMSChatObject(Parts parts, QString chatId, QWidget* parent)
    : QWidget(parent), mParts(std::move(parts)), mChatId(std::move(chatId)) {
  Q_ASSERT(mParts.settings && mParts.transcripts);
  setObjectName(QStringLiteral("smsChat"));
  setAccessibleName(tr("SMS Chat"));
  // The title is the part of the id before the `@`, so `abc@host` shows `abc`; an id without one
  // is shown whole.
  setWindowTitle(mChatId.section(u'@', 0, 0));
  mEmoticons = EmoticonList::load(mParts.transcripts->resourcesFolder() + QStringLiteral("/Emoticons/EmoticonList.json"));
  std::optional<MessageStyle> style =
      MessageStyle::load(mParts.transcripts->resourcesFolder() + QStringLiteral("/Message Styles"),
                         mParts.settings->stringValue(keys::kChatMessageStyle, QStringLiteral("Bezier")),
                         mParts.settings->stringValue(keys::kChatMessageVariant));
  // A style that cannot be loaded falls back to a default-made one, so there is always a renderer
  // for the page and the lines.
  mRenderer = std::make_unique<TranscriptRenderer>(style.value_or(MessageStyle()), mEmoticons.table(),
                                                   mParts.settings->boolValue(keys::kShowEmoticons, true));

  mView = new TranscriptView(*mParts.transcripts);
  mView->setObjectName(QStringLiteral("smsTranscript"));
  mView->setAccessibleName(tr("Transcript"));
  // Bounded like a chat tab's; SMS chats are not stored, so what falls off stays gone.
  mView->setEntryLimit(TranscriptView::kChatEntryLimit);
  mView->loadPage(*mRenderer);
  mInput = new QPlainTextEdit;
  mInput->setObjectName(QStringLiteral("smsInput"));
  mInput->setAccessibleName(tr("Message"));
  mInput->setMaximumHeight(64);
  SpellCheckedField::attach(mInput, mParts.spelling);
  mCounter = new QLabel;
  mCounter->setObjectName(QStringLiteral("smsCounter"));
  mCounter->setTextFormat(Qt::PlainText);
  mSend = new QPushButton(tr("Send SMS"));
  mSend->setObjectName(QStringLiteral("smsSend"));
  auto* left = new QWidget;
  auto* leftLayout = new QVBoxLayout(left);
  leftLayout->setContentsMargins(0, 0, 0, 0);
  leftLayout->addWidget(mView, 1);
  // The field, counter and send button sit on the window's footer strip.
  auto* footer = new UnifiedWindowFooterView;
  footer->setObjectName(QStringLiteral("smsInputFooter"));
  auto* footerLayout = new QVBoxLayout(footer);
  footerLayout->setContentsMargins(6, 6, 6, 6);
  footerLayout->addWidget(mInput);
  auto* sendRow = new QHBoxLayout;
  sendRow->addWidget(mCounter, 1);
  sendRow->addWidget(mSend);
  footerLayout->addLayout(sendRow);
  leftLayout->addWidget(footer);

  // Names are read from mRecipients when the model asks, so mRecipients has to be changed before
  // the model is told, as putRecipient() and removeRecipient() do.
  mRecipientsModel = new SMSParticipantsModel(
      [this](const QString& id) {
        const Recipient* r = listed(id);
        return r ? r->name : QString();
      },
      {}, this);
  mRecipientsView = new QListView;
  mRecipientsView->setObjectName(QStringLiteral("smsRecipientsList"));
  mRecipientsView->setAccessibleName(tr("Recipients"));
  mRecipientsView->setModel(mRecipientsModel);
  mRecipientsView->setItemDelegate(new SMSMucContactCell(mRecipientsView));
  mRecipientsView->setSelectionMode(QAbstractItemView::ExtendedSelection);
  mRecipientsView->setEditTriggers(QAbstractItemView::NoEditTriggers);
  mRecipientsView->setUniformItemSizes(true);
  mRecipientsView->setFrameShape(QFrame::NoFrame);
  mRecipientsView->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  mRecipientsView->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
  mRecipientsView->verticalScrollBar()->setSingleStep(16);
  mRecipientsView->setContextMenuPolicy(Qt::CustomContextMenu);
  mRecipientMenu = new QMenu(this);
  mRecipientMenu->setObjectName(QStringLiteral("smsRecipientMenu"));
  mRemoveRecipient = mRecipientMenu->addAction(tr("Remove from SMS"));
  mRemoveRecipient->setObjectName(QStringLiteral("smsRemoveRecipient"));
  // Delete in the list does the same (the list's key filter).
  mRemoveRecipient->setShortcut(QKeySequence::Delete);
  // The widget context keeps Delete from acting across the whole window, where it would get in the
  // way of editing the message.
  mRemoveRecipient->setShortcutContext(Qt::WidgetShortcut);
  mRecipientsView->installEventFilter(this);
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
  rightLayout->addWidget(mRecipientsView, 1);
  // The credit line and the buttons on the recipients' footer strip.
  auto* rightFooter = new UnifiedWindowFooterView;
  rightFooter->setObjectName(QStringLiteral("smsRightFooter"));
  auto* rightFooterLayout = new QVBoxLayout(rightFooter);
  rightFooterLayout->setContentsMargins(6, 6, 6, 6);
  rightFooterLayout->addWidget(credit);
  rightFooterLayout->addWidget(mBuy);
  rightFooterLayout->addWidget(mAddRecipients);
  rightLayout->addWidget(rightFooter);
  auto* split = new QSplitter(Qt::Horizontal);
  split->setChildrenCollapsible(false);
  split->addWidget(left);
  split->addWidget(right);
  split->setStretchFactor(0, 1);
  split->setSizes({300, 180});
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(split);

  connect(mInput, &QPlainTextEdit::textChanged, this, &SMSChatObject::updateUi);
  connect(mSend, &QPushButton::clicked, this, [this] { sendText(); });
  connect(mBuy, &QPushButton::clicked, this, &SMSChatObject::buyCallOutRequested);
  connect(mAddRecipients, &QPushButton::clicked, this, &SMSChatObject::addRecipientsRequested);
  connect(mRemoveRecipient, &QAction::triggered, this, &SMSChatObject::removeSelectedRecipient);
  connect(mRecipientMenu, &QMenu::aboutToShow, this, &SMSChatObject::validateRecipientMenu);
  // The state is worked out before popup() as well as on aboutToShow, so the menu is laid out with
  // the action already shown or hidden.
  connect(mRecipientsView, &QWidget::customContextMenuRequested, this, [this](const QPoint& at) {
    validateRecipientMenu();
    mRecipientMenu->popup(mRecipientsView->viewport()->mapToGlobal(at));
  });
  connect(mRecipientsView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
          &SMSChatObject::validateRecipientMenu);
  resize(520, 380);
  updateUi();
  validateRecipientMenu();
}

// Members are destroyed before ~QWidget deletes the child widgets, so without these deletes the
// name lookup could read a list that no longer exists.
SMSChatObject::~SMSChatObject() {
  // The rows take their names from this chat's recipients: the list goes before them.
  delete mRecipientsView;
  delete mRecipientsModel;
}

// Finds a recipient by id without regard to case, or gives null. The pointer goes into mRecipients
// and holds only until that list changes.
const SMSChatObject::Recipient* SMSChatObject::listed(const QString& chatId) const {
  for (const Recipient& r : mRecipients)
    if (sameRecipient(r.chatId, chatId)) return &r;
  return nullptr;
}

// Gives the listed ids first, then those still waiting for a price. With `A` listed and prices
// pending for `a` and `b`, the result is `A`, `b`: a listed recipient being priced again is not
// named twice.
QStringList SMSChatObject::smsRecipients() const {
  QStringList ids;
  for (const Recipient& r : mRecipients) ids << r.chatId;
  // Those being priced to join (lower-cased; ids compare without case).
  for (auto it = mPriceTickets.cbegin(); it != mPriceTickets.cend(); ++it)
    if (!listed(it.key())) ids << it.key();
  return ids;
}

// Shows a notice as an admin line and the rest as messages. The sender's name falls back step by
// step: the recipient's name, then the number, then, for a sender not in the list, the part of the
// id before the `@`.
void SMSChatObject::showSmsLine(const ChatLine& line) {
  const QString time = TabbedChatWindowController::timeText(line.when);
  if (line.notice) {
    mView->appendFragment(mRenderer->adminFragment(line.text, time), false);
    return;
  }
  QString name = tr("Me");
  if (!line.own) {
    const Recipient* from = listed(line.senderId);
    name = from ? from->name : QString();
    if (name.isEmpty()) name = from ? from->number : line.senderId.section(u'@', 0, 0);
  }
  TranscriptRenderer::Message m;
  m.text = line.text;
  m.own = line.own;
  m.name = name;
  m.time = time;
  mView->appendFragment(mRenderer->messageFragment(m), false);
}

// Adds a recipient at once when the price is known or cannot be asked for; otherwise the recipient
// joins when the price answer arrives. Calling it again for the same id replaces the entry instead
// of adding a second.
void SMSChatObject::addRecipient(const Recipient& recipient) {
  if (recipient.chatId.isEmpty() || recipient.number.trimmed().isEmpty()) {
    showAlert(tr("%1 has no mobile number.").arg(recipient.name.isEmpty() ? recipient.chatId : recipient.name), false);
    return;
  }
  Recipient joining = recipient;
  if (joining.country.trimmed().isEmpty()) {
    if (const Country* country = CountryList::shared().findByNumber(joining.number)) joining.country = country->currentName();
  }
  // The price goes with the number.
  const Recipient* known = listed(joining.chatId);
  if (!joining.price && known && known->number.trimmed() == joining.number.trimmed()) joining.price = known->price;
  // Map keys compare with case while ids do not, so tickets are kept under the lower-cased id;
  // removeRecipient() must use the same form.
  const QString key = joining.chatId.toLower();
  if (joining.price || !mParts.requests) {
    // Drops a pending ticket, so that a late price answer cannot overwrite what is put in now.
    mPriceTickets.remove(key);
    putRecipient(joining);
    return;
  }
  // A new ticket replaces the older one for this id. If ticket 1 is out and the number is changed,
  // ticket 2 is stored, and the answer to 1 no longer matches and changes nothing in the list.
  const quint64 ticket = ++mNextTicket;
  mPriceTickets.insert(key, ticket);
  // Counts requests, not recipients: two requests for the same id count as 2 although one ticket
  // is kept.
  ++mPricing;
  smsRecipientsChanged();
  updateUi();
  QPointer<SMSChatObject> self(this);
  const QVariantMap asked{{QStringLiteral("sms_number"), smssegments::serviceNumber(joining.number)}};
  mParts.requests->RetrieveSMSPrice(asked, this, [self, joining, key, ticket](bool success, const QVariantMap& filled) {
    if (!self) return;
    bool number = false;
    // A missing or unreadable price leaves `number` false, so it counts as a failure and not as a
    // price of 0.
    const double price = filled.value(QStringLiteral("sms_price")).toDouble(&number);
    const bool ok = success && number;
    const QString error = success ? QString() : filled.value(QStringLiteral("sms_error")).toString();
    // Goes down for outdated answers too, since each request was counted when it was made;
    // otherwise sending would stay blocked.
    --self->mPricing;
    // A recipient removed meanwhile, or asked for again, ignores this answer.
    const bool current = self->mPriceTickets.value(key) == ticket;
    if (current) {
      self->mPriceTickets.remove(key);
      self->smsRecipientsChanged();
    }
    // A price of 0 is accepted, a negative one is refused like a failed request.
    if (current && ok && price >= 0) {
      Recipient priced = joining;
      priced.price = price;
      self->putRecipient(priced);
    } else if (current) {
      self->showAlert(tr("SMS not Avaliable to this Number/Country (%1)").arg(joining.number) +
                          (error.isEmpty() ? QString() : QStringLiteral("\n") + error),
                      false);
      self->updateUi();
    } else {
      self->updateUi();
    }
    if (self->requestsInFlight() == 0) emit self->requestsSettled();
  });
}

// Replaces the entry with the same id or inserts a new one in order. Ids are matched and sorted
// without case, so replacing in place cannot break the order.
void SMSChatObject::putRecipient(const Recipient& recipient) {
  const auto same = std::find_if(mRecipients.begin(), mRecipients.end(),
                                 [&](const Recipient& r) { return sameRecipient(r.chatId, recipient.chatId); });
  if (same != mRecipients.end()) {
    *same = recipient;
  } else {
    // The list's order, which is also the order the SMS go out in.
    const auto at = std::upper_bound(mRecipients.begin(), mRecipients.end(), recipient,
                                     [](const Recipient& a, const Recipient& b) {
                                       return a.chatId.compare(b.chatId, Qt::CaseInsensitive) < 0;
                                     });
    // With `a` and `c` listed, `B` goes in at index 1.
    mRecipients.insert(at, recipient);
  }
  mRecipientsModel->putRecipient(recipientRow(recipient));
  smsRecipientsChanged();
  updateUi();
  validateRecipientMenu();
}

// Also works for a recipient still being priced, who is in no list yet: without the ticket, the
// answer that comes later is ignored.
void SMSChatObject::removeRecipient(const QString& chatId) {
  mPriceTickets.remove(chatId.toLower());
  mRecipients.removeIf([&](const Recipient& r) { return sameRecipient(r.chatId, chatId); });
  mRecipientsModel->removeRecipient(chatId);
  smsRecipientsChanged();
  updateUi();
  validateRecipientMenu();
}

// Fills in the facts of this chat and leaves the decision to the shared menu rule. The participant
// is set only when exactly one row is selected.
void SMSChatObject::validateRecipientMenu() {
  const QModelIndexList rows = mRecipientsView->selectionModel()->selectedRows();
  ChatMenuFacts facts;
  facts.openConversations = 1;
  facts.groupOrSms = true;
  facts.isSms = true;
  facts.selectedRows = int(rows.size());
  if (rows.size() == 1) facts.participant = rows.first().data(SMSParticipantsModel::UserIdRole).toString();
  const ChatMenuState state = validateChatMenuAction(ChatMenuAction::RemoveFromSMS, facts);
  mRemoveRecipient->setEnabled(state.enabled);
  mRemoveRecipient->setVisible(state.visible);
}

// Checks the state again because the key filter gets here without opening the menu. first() needs
// a row, so this relies on the rule not enabling the action for an empty selection.
void SMSChatObject::removeSelectedRecipient() {
  validateRecipientMenu();
  if (!mRemoveRecipient->isEnabled()) return;
  const QModelIndexList rows = mRecipientsView->selectionModel()->selectedRows();
  removeRecipient(rows.first().data(SMSParticipantsModel::UserIdRole).toString());
}

// Brings the counter, field and send button in line with the text, the recipients and the open
// requests. It must be called after a change to any of these; text changes call it by signal.
void SMSChatObject::updateUi() {
  const QString text = mInput->toPlainText();
  // Counts the whole text, spaces at the ends included, in UTF-16 units, so an emoji outside the
  // basic plane counts as 2.
  mCounter->setText(smssegments::counterText(static_cast<int>(text.size())));
  mInput->setEnabled(!mRecipients.isEmpty());
  mSend->setEnabled(!mRecipients.isEmpty() && !text.trimmed().isEmpty() && requestsInFlight() == 0);
}

// Returns true when the requests have been made, not when the messages have arrived; the results
// come later through the callbacks. The conditions of the send button are tested again here, as
// the method can be called without it.
bool SMSChatObject::sendText() {
  const QString text = mInput->toPlainText();
  if (text.trimmed().isEmpty() || mRecipients.isEmpty() || requestsInFlight() > 0 || !mParts.requests) return false;
  QList<double> prices;
  // A recipient whose price is unknown counts as 0, so prices of 0.05 and unknown give a list of
  // 0.05 and 0.0.
  for (const Recipient& r : std::as_const(mRecipients)) prices << r.price.value_or(0.0);
  const double needed = smssegments::creditNeeded(static_cast<int>(text.size()), prices);
  if (!smssegments::coveredBy(needed, mParts.session ? mParts.session->balance() : std::nullopt)) {
    // Nothing goes out and the text stays for later.
    showAlert(tr("You do not have enough Call Out credit to send the SMS to recipient(s). Do you want to purchase "
                 "more Call Out now?"),
              true);
    return false;
  }
  QString from;
  if (mParts.session) {
    from = mParts.session->ownFullName();
    if (from.isEmpty()) from = mParts.session->veltoUserName().value_or(QString());
  }
  // A copy, because recipients can be added or removed while answers are awaited, and index i must
  // keep meaning the same one.
  const QList<Recipient> to = mRecipients;
  // Set to the full number before the first request, so that an answer arriving during the loop
  // cannot bring it to 0 early. For three recipients it goes 3, 2, 1, 0.
  mSending = static_cast<int>(to.size());
  updateUi();
  // Shared by the callbacks and kept alive by them after this method returns. It has its full size
  // from the start, so each answer fills its own slot and the outcome follows the recipients'
  // order, whatever order the answers come in.
  auto results = std::make_shared<QList<ChatSessions::SmsResult>>(to.size());
  QPointer<SMSChatObject> self(this);
  for (int i = 0; i < to.size(); ++i) {
    const Recipient r = to[i];
    auto answered = [self, results, i, r, text](bool ok, const QString& error) {
      if (!self) return;
      if (!ok) qCWarning(lcSmsChat) << "An SMS was not sent:" << error;
      (*results)[i] = {r.name.isEmpty() ? r.number : QStringLiteral("%1 (%2)").arg(r.name, r.number), ok,
                       ok ? QString() : enginerefusal::reasonFor(enginerefusal::Service::Sms, error)};
      // Only the last answer goes on; the earlier ones have stored their result and stop here.
      if (--self->mSending > 0) return;
      // All answered: what the conversations' rule shows; the text stays
      // unless something went out.
      const ChatSessions::SmsOutcome outcome =
          ChatSessions::smsSendOutcome(text, *results, QDateTime::currentDateTime());
      for (const ChatLine& line : outcome.lines) self->showSmsLine(line);
      if (outcome.taken) {
        self->mInput->clear();
        emit self->smsSent();
      }
      self->updateUi();
      emit self->requestsSettled();
    };
    // A typed number goes without a chat id.
    mParts.requests->SendSMS(from, smssegments::serviceNumber(r.number), text, r.standalone ? QString() : r.chatId, this,
                             std::move(answered));
  }
  return true;
}

// Shows one alert at a time, closing the one before. It does not wait for the user: open() returns
// at once, and a wish to buy credit is reported later through buyCallOutRequested().
void SMSChatObject::showAlert(const QString& text, bool offerPurchase) {
  if (mAlert) mAlert->close();
  // Made without text, because QMessageBox by default looks for markup in what it is given and
  // this text can hold contact names.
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
      // Any other way of closing the box, such as No or a newer alert taking its place, asks for
      // nothing.
      if (box->clickedButton() == static_cast<QAbstractButton*>(yes)) emit buyCallOutRequested();
    });
  } else {
    box->addButton(QMessageBox::Ok);
  }
  mAlert = box;
  box->open();
}

// Handles keys of the recipients list alone, since the filter is installed there; Delete and
// Backspace in the message field keep editing the text.
bool SMSChatObject::eventFilter(QObject* watched, QEvent* event) {
  // Return is a line of the message: a paid send only from the Send button.
  if (watched == mRecipientsView && event->type() == QEvent::KeyPress) {
    auto* key = static_cast<QKeyEvent*>(event);
    if (key->matches(QKeySequence::Delete) || key->key() == Qt::Key_Backspace) {
      removeSelectedRecipient();
      // The key is used up even when nothing could be removed, so the list does not handle it as
      // well.
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace velto
