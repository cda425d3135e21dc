/*
 * Shows the account's voicemail and forwarding settings in two tabs, fills them from the service
 * and sends back what the user changed. Showing a tab starts the download its group needs; the
 * answer passes through downloadArrived, and applyVoicemail or applyForwarding then fills the
 * controls and the stored settings. User edits write the stored settings and mark the group
 * changed, and syncAllToServer later builds the uploads from the controls. Each request carries a
 * generation number from its ServerSettingsGroup, by which an outdated answer is told apart and
 * dropped. The controls exist only once buildView has run, which reset and syncAllToServer check
 * for.
 */
#include "app/prefs/CallsPrefsViewController.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

#include <optional>

#include "app/core/services/CLogger.h"
#include "app/core/session/LoginSession.h"
#include "app/core/lifecycle/PrefsRequests.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/prefs/PreferencesWindowController.h"

namespace velto {

using korvane::Value;

namespace {

// The code here only writes these keys. Uploads are built from the controls and the held answers,
// so changing a stored value alone sends nothing.
const QString kCallsKeyActivateVoicemail = keys::kActivateVoicemail;
const QString kCallsKeyActivateSms = keys::kActivateSms;
const QString kCallsKeySmsAddress = keys::kSmsAddress;
const QString kCallsKeyEmail = keys::kVoicemailEmailAddress;
const QString kCallsKeyDescription = keys::kVoicemailDescription;
const QString kCallsKeyRecordEnabled = keys::kVoicemailRecordEnabled;
const QString kCallsKeyForwardingType = keys::kCallForwardingType;
const QString kCallsKeyForwardingNumber = keys::kCallForwardingNumber;

// A value of another type, such as a number, reads as empty text, so callers test isEmpty() and
// need no type check of their own.
QString callsText(const Value& value) {
  return value.isString() ? QString::fromStdString(value.toString()) : QString();
}

// The type is tested before the conversion, so a flag may come as a bool or an integer, while a
// string such as "1" counts as off.
bool callsFlag(const Value& value) { return (value.isBool() || value.isInt()) && value.toBool(); }

// The service's verdict on one answer, for the log: "" when it was taken,
// else why not (its own message when it gave one). The user is told in our
// words only (callsShownFailure).
QString callsFailure(const Value& answer) {
  // Callers pass a default Value when there was no reply, and it ends here as well.
  if (!answer.isDict()) return QStringLiteral("no answer from the service");
  const Value* err = answer.find("response_err");
  // A dictionary without "response_err" counts as taken, just like one whose code is 0.
  if (!err || err->toInt() == 0) return QString();
  const QString message = callsText(answer["response_msg"]);
  // Code 5 with the message "busy" gives "error 5: busy"; without a message it gives "error 5".
  return message.isEmpty() ? QStringLiteral("error %1").arg(err->toInt())
                           : QStringLiteral("error %1: %2").arg(err->toInt()).arg(message);
}

// What the user is told of an answer that was not taken.
QString callsShownFailure(const Value& answer) {
  // Meant for answers that callsFailure has already found not taken: a dictionary then means a
  // refusal, anything else means no usable answer.
  return answer.isDict() ? CallsPrefsViewController::tr("the service refused the request")
                         : CallsPrefsViewController::tr("the service did not answer");
}

// A typed target: a number (spaces, dashes, dots and brackets dropped, an
// optional leading +) or a member's name.
std::optional<QString> callsForwardingTarget(const QString& typed) {
  QString text = typed.trimmed();
  // The name is tested before any character is removed, because names may hold dots and dashes:
  // "ann.lee-2" has to come back whole. A name starts with a letter, so no number is caught here.
  static const QRegularExpression name(QStringLiteral("^[A-Za-z][A-Za-z0-9._-]{0,63}$"));
  if (name.match(text).hasMatch()) return text;
  // "+1 (555) 010-0199" becomes "+15550100199".
  text.remove(QRegularExpression(QStringLiteral("[\\s().-]")));
  // Three to twenty digits after the optional plus, so "12" is refused and "200" is taken.
  static const QRegularExpression number(QStringLiteral("^\\+?[0-9]{3,20}$"));
  if (number.match(text).hasMatch()) return text;
  // Empty input and anything else that fits neither form ends here, and the caller then sends
  // nothing.
  return std::nullopt;
}

// The number as the service showed it: the member's name, the formatted
// number, or the number as stored.
QString callsShownNumber(const Value& settings) {
  // The order is the preference: the first key with a non-empty text wins.
  for (const char* key : {"alt_velto_name", "alt_number_formatted", "alt_number"}) {
    const QString text = callsText(settings[key]);
    if (!text.isEmpty()) return text;
  }
  return QString();
}

}  // namespace

CallsPrefsViewController::CallsPrefsViewController(PrefsContext context, QObject* parent)
    : PrefsPaneBase(std::move(context), QStringLiteral("DialingPrefsPane"), parent) {}

// Each control gets a Qt parent that deletes it, so the raw member pointers are never deleted by
// hand. Signals are connected last, after the controls have their first state.
void CallsPrefsViewController::buildView(QWidget* view) {
  auto* outer = new QVBoxLayout(view);
  outer->setContentsMargins(16, 16, 16, 16);
  mTabs = new QTabWidget(view);
  mTabs->setAccessibleName(tr("Calls settings"));
  mTabs->tabBar()->setAccessibleName(tr("Voicemail or forwarding"));
  // Tab reaches the tab bar itself (the tab widget only hands focus on to it).
  mTabs->setFocusPolicy(Qt::NoFocus);
  mTabs->tabBar()->setFocusPolicy(Qt::TabFocus);
  outer->addWidget(mTabs);

  // --- voicemail ---
  auto* voicemail = new QWidget(mTabs);
  auto* vform = new QFormLayout(voicemail);
  mVoicemailOn = new QCheckBox(tr("Take calls I miss as voicemail"), voicemail);
  mVoicemailOn->setAccessibleName(tr("Voicemail on"));
  vform->addRow(mVoicemailOn);
  mGreetings = new QComboBox(voicemail);
  mGreetings->setAccessibleName(tr("Greeting"));
  mGreetings->setMinimumWidth(220);
  // Seen while the current index is -1, which applyVoicemail sets when no entry matches the
  // account's greeting.
  mGreetings->setPlaceholderText(tr("No greeting chosen"));
  vform->addRow(tr("Greeting:"), mGreetings);
  mDescription = new QLabel(voicemail);
  // The text comes from the service; as plain text, any markup in it is shown literally instead of
  // being rendered.
  mDescription->setTextFormat(Qt::PlainText);
  mDescription->setWordWrap(true);
  vform->addRow(QString(), mDescription);
  auto* buttons = new QHBoxLayout;
  mPreview = new QPushButton(tr("Listen"), voicemail);
  mPreview->setAccessibleName(tr("Listen to the greeting"));
  mRecord = new QPushButton(tr("Record"), voicemail);
  mRecord->setAccessibleName(tr("Record the greeting"));
  buttons->addWidget(mPreview);
  buttons->addWidget(mRecord);
  buttons->addStretch(1);
  vform->addRow(QString(), buttons);
  mEmail = new QLabel(voicemail);
  mEmail->setTextFormat(Qt::PlainText);
  mEmail->setAccessibleName(tr("E-mail notice address"));
  vform->addRow(tr("E-mail notice to:"), mEmail);
  mSmsOn = new QCheckBox(tr("Send me an SMS for each voicemail"), voicemail);
  mSmsOn->setAccessibleName(tr("SMS notice on"));
  vform->addRow(mSmsOn);
  mSmsAddress = new QLineEdit(voicemail);
  mSmsAddress->setAccessibleName(tr("SMS notice number"));
  mSmsAddress->setMaxLength(32);
  vform->addRow(tr("SMS to:"), mSmsAddress);
  mVoicemailProgress = new QProgressBar(voicemail);
  // An empty range makes Qt show a busy indicator, as the download reports no progress in steps.
  mVoicemailProgress->setRange(0, 0);
  mVoicemailProgress->setAccessibleName(tr("Downloading voicemail settings"));
  mVoicemailProgress->setVisible(false);
  vform->addRow(mVoicemailProgress);
  mVoicemailMessage = makeMessageLine(voicemail);
  vform->addRow(mVoicemailMessage);
  mTabs->addTab(voicemail, tr("Voicemail"));

  // --- forwarding ---
  auto* forwarding = new QWidget(mTabs);
  auto* fbox = new QVBoxLayout(forwarding);
  auto* group = new QButtonGroup(forwarding);
  const QString labels[3] = {tr("Ring only here"), tr("Ring here and at the number (hunting)"),
                             tr("Forward every call to the number")};
  // The index serves as button id and as ForwardingType value, so the labels must stay in the
  // order of that enum: 0 none, 1 hunting, 2 forwarding.
  for (int t = 0; t < 3; ++t) {
    mTypeButtons[t] = new QRadioButton(labels[t], forwarding);
    mTypeButtons[t]->setAccessibleName(labels[t]);
    group->addButton(mTypeButtons[t], t);
    fbox->addWidget(mTypeButtons[t]);
  }
  auto* numberRow = new QFormLayout;
  mNumber = new QLineEdit(forwarding);
  mNumber->setAccessibleName(tr("Number or member name"));
  // Equals the longest member name callsForwardingTarget accepts: one letter and 63 more
  // characters.
  mNumber->setMaxLength(64);
  mNumber->setMinimumWidth(220);
  numberRow->addRow(tr("Number:"), mNumber);
  fbox->addLayout(numberRow);
  mForwardingProgress = new QProgressBar(forwarding);
  mForwardingProgress->setRange(0, 0);
  mForwardingProgress->setAccessibleName(tr("Downloading forwarding settings"));
  mForwardingProgress->setVisible(false);
  fbox->addWidget(mForwardingProgress);
  mForwardingMessage = makeMessageLine(forwarding);
  fbox->addWidget(mForwardingMessage);
  fbox->addStretch(1);
  mTabs->addTab(forwarding, tr("Forwarding"));

  // Both groups stay disabled until a download is applied, so the user cannot edit values that
  // were never fetched.
  setVoicemailEnabled(false);
  setForwardingEnabled(false);

  // Connected after the tabs are added: adding the first tab already emits currentChanged, which
  // would call setupForTabSelection in the middle of building the view.
  connect(mTabs, &QTabWidget::currentChanged, this, [this] { setupForTabSelection(); });
  // The clicked, textEdited, activated and idClicked signals used here fire for user actions only.
  // Filling the controls from applyVoicemail, applyForwarding or reset therefore does not mark a
  // group changed. With toggled or textChanged, each download would look like an edit and be
  // uploaded again.
  connect(mVoicemailOn, &QCheckBox::clicked, this, [this](bool on) {
    context().settings->setBool(kCallsKeyActivateVoicemail, on);
    mVoicemail.markChanged();
  });
  connect(mSmsOn, &QCheckBox::clicked, this, [this](bool on) {
    context().settings->setInt(kCallsKeyActivateSms, on ? 1 : 0);
    mVoicemail.markChanged();
  });
  connect(mSmsAddress, &QLineEdit::textEdited, this, [this](const QString& text) {
    context().settings->setString(kCallsKeySmsAddress, text);
    mVoicemail.markChanged();
  });
  // The description and the two buttons follow the new entry before the group is marked changed.
  connect(mGreetings, &QComboBox::activated, this, [this](int index) {
    selectGreeting(index);
    mVoicemail.markChanged();
  });
  connect(mPreview, &QPushButton::clicked, this, [this] {
    // Combo rows are added in the order of mGreetingList, so one index addresses both. It is -1
    // when nothing is chosen.
    const int index = mGreetings->currentIndex();
    if (index < 0 || size_t(index) >= mGreetingList.size()) return;
    const QString number = callsText(mGreetingList.toList()[index]["voicemail_file_sip"]);
    if (!number.isEmpty()) emit callNumberRequested(number);
  });
  connect(mRecord, &QPushButton::clicked, this, [this] {
    const int index = mGreetings->currentIndex();
    if (index < 0 || size_t(index) >= mGreetingList.size()) return;
    const QString number = callsText(mGreetingList.toList()[index]["record_sip"]);
    if (!number.isEmpty()) emit callNumberRequested(number);
  });
  connect(group, &QButtonGroup::idClicked, this, [this](int) { forwardingEdited(); });
  connect(mNumber, &QLineEdit::textEdited, this, [this](const QString&) { forwardingEdited(); });
}

// Sub-pane numbers start at 1 and tab indexes at 0, so kForwardingTab (2) selects index 1. The
// view has to exist first, as mTabs is used at once. Other numbers leave the tab as it is. A real
// change of tab also runs setupForTabSelection through currentChanged.
void CallsPrefsViewController::selectSubPane(int subPane) {
  paneView();
  if (subPane == kVoicemailTab || subPane == kForwardingTab) mTabs->setCurrentIndex(subPane - 1);
}

// An empty string stands for "nobody logged in" or "no user name yet"; setupForTabSelection treats
// both as nothing to do.
QString CallsPrefsViewController::loggedInUser() const {
  if (!context().loggedIn() || !context().session->sipUserName()) return QString();
  return *context().session->sipUserName();
}

void CallsPrefsViewController::setupForTabSelection() {
  paneView();
  const QString user = loggedInUser();
  // Without a user or a request runner the tabs keep what they show, and no download starts.
  if (user.isEmpty() || !context().requests) return;
  // Values held for an earlier user are never shown nor sent for this one.
  if (!mVoicemail.user().isEmpty() && mVoicemail.user() != user) mVoicemail.reset();
  // Both groups are checked, not just the one on show, because syncAllToServer also uploads from
  // the hidden tab.
  if (!mForwarding.user().isEmpty() && mForwarding.user() != user) mForwarding.reset();
  const int tab = mTabs->currentIndex() + 1;
  if (tab == kVoicemailTab && mVoicemail.needsDownload(user)) startVoicemailDownload(user);
  if (tab == kForwardingTab && mForwarding.needsDownload(user)) startForwardingDownload(user);
}

// The groups are reset first, then the stored settings, then the controls. The stored part runs
// even if the pane was never shown.
void CallsPrefsViewController::reset() {
  mVoicemail.reset();
  mForwarding.reset();
  Settings& s = *context().settings;
  s.setBool(kCallsKeyActivateVoicemail, false);
  s.setInt(kCallsKeyActivateSms, 0);
  s.setString(kCallsKeySmsAddress, QString());
  s.setString(kCallsKeyDescription, QString());
  s.setInt(kCallsKeyRecordEnabled, 0);
  s.setInt(kCallsKeyForwardingType, 0);
  s.setString(kCallsKeyForwardingNumber, QString());
  if (!mTabs) return;
  mGreetings->clear();
  mGreetingList = Value();
  mVoicemailOn->setChecked(false);
  mSmsOn->setChecked(false);
  mSmsAddress->clear();
  mDescription->clear();
  mEmail->clear();
  // The radio buttons are in one exclusive group, so checking the first unchecks the others;
  // calling setChecked(false) on the checked one would not work there.
  mTypeButtons[0]->setChecked(true);
  mNumber->clear();
  mVoicemailProgress->setVisible(false);
  mForwardingProgress->setVisible(false);
  showMessage(mVoicemailMessage, QString());
  showMessage(mForwardingMessage, QString());
  // Comes after the clearing, since the enabling code reads the current greeting and the chosen
  // type.
  setVoicemailEnabled(false);
  setForwardingEnabled(false);
}

// Listen and Record need more than the flag: a chosen entry that carries the matching number. Call
// this once the greeting list and the current index are set, or the buttons reflect the earlier
// choice.
void CallsPrefsViewController::setVoicemailEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{mVoicemailOn, mGreetings, mSmsOn, mSmsAddress}) {
    w->setEnabled(enabled);
  }
  const int index = mGreetings->currentIndex();
  const bool entry = enabled && index >= 0 && size_t(index) < mGreetingList.size();
  mPreview->setEnabled(entry && !callsText(mGreetingList.toList()[index]["voicemail_file_sip"]).isEmpty());
  mRecord->setEnabled(entry && !callsText(mGreetingList.toList()[index]["record_sip"]).isEmpty());
}

// The number matters only for hunting and forwarding, so its field stays disabled for "Ring only
// here". The type button must be checked before this is called.
void CallsPrefsViewController::setForwardingEnabled(bool enabled) {
  for (QRadioButton* b : mTypeButtons) b->setEnabled(enabled);
  mNumber->setEnabled(enabled && shownForwardingType() != kNoForwarding);
}

// No button is checked between buildView and the first download or reset; that reads as no
// forwarding.
int CallsPrefsViewController::shownForwardingType() const {
  for (int t = 0; t < 3; ++t) {
    if (mTypeButtons[t]->isChecked()) return t;
  }
  return kNoForwarding;
}

void CallsPrefsViewController::startVoicemailDownload(const QString& user) {
  // The number is captured by the callback and identifies this download among later ones.
  const quint64 generation = mVoicemail.startDownload(user);
  setVoicemailEnabled(false);
  showMessage(mVoicemailMessage, QString());
  mVoicemailProgress->setVisible(true);
  context().requests->downloadVoicemail(this, [this, generation](const WebReply& answer) {
    // A missing reply becomes a default Value, which callsFailure reports as no answer.
    const Value settings = answer ? (*answer)["settings"] : Value();
    const auto arrival = downloadArrived(mVoicemail, generation, settings, mVoicemailProgress, mVoicemailMessage,
                                         QStringLiteral("Voicemail"), tr("Voicemail settings are not available now: %1."));
    if (arrival == ServerSettingsGroup::Arrival::Dropped) return;
    // Dereferencing the answer relies on Applied being returned only for a successful download:
    // success needs a dictionary, and that can only come from a reply that is present.
    if (arrival == ServerSettingsGroup::Arrival::Applied) applyVoicemail((*answer)["files"], settings);
    emit voicemailDownloadFinished(arrival == ServerSettingsGroup::Arrival::Applied);
  });
}

ServerSettingsGroup::Arrival CallsPrefsViewController::downloadArrived(ServerSettingsGroup& group, quint64 generation,
                                                                       const Value& reported, QProgressBar* progress,
                                                                       QLabel* message, const QString& logName,
                                                                       const QString& shown) {
  const QString failure = callsFailure(reported);
  // The user is asked for again on arrival instead of being captured at the start, so the group
  // can compare the two and notice a login or logout in between.
  const auto arrival = group.finishDownload(generation, loggedInUser(), failure.isEmpty());
  // Returns before the progress bar is touched, because the bar may by now belong to a newer
  // download.
  if (arrival == ServerSettingsGroup::Arrival::Dropped) return arrival;
  progress->setVisible(false);
  if (arrival == ServerSettingsGroup::Arrival::Failed) {
    CLogger::Log(QStringLiteral("%1 settings download failed: %2").arg(logName, failure));
    showMessage(message, shown.arg(callsShownFailure(reported)));
  }
  return arrival;
}

void CallsPrefsViewController::applyVoicemail(const Value& files, const Value& settings) {
  // If "files" is not a list, an empty one takes its place, so the loops below simply find no
  // greetings.
  mGreetingList = files.isList() ? files : Value(Value::List());
  mGreetings->clear();
  for (const Value& entry : mGreetingList.toList()) mGreetings->addItem(callsText(entry["title"]));
  const bool on = callsFlag(settings["voicemail_on"]);
  const bool sms = callsFlag(settings["sms_on"]);
  const QString smsAddress = callsText(settings["sms_address"]);
  mEmailAddress = callsText(settings["email_address"]);
  Settings& s = *context().settings;
  s.setBool(kCallsKeyActivateVoicemail, on);
  s.setInt(kCallsKeyActivateSms, sms ? 1 : 0);
  s.setString(kCallsKeySmsAddress, smsAddress);
  s.setString(kCallsKeyEmail, mEmailAddress);
  mVoicemailOn->setChecked(on);
  mSmsOn->setChecked(sms);
  mSmsAddress->setText(smsAddress);
  mEmail->setText(mEmailAddress.isEmpty() ? tr("(none)") : mEmailAddress);
  // The current greeting by its file (titles need not be unique), else by title.
  const QString file = callsText(settings["file"]["voicemail_file"]);
  const QString title = callsText(settings["file"]["title"]);
  int chosen = -1;
  // The first match ends the loop, so with duplicates the earliest entry wins. Titles are compared
  // only when the service named no file: a named file that is not in the list chooses nothing,
  // even if a title fits.
  for (size_t i = 0; i < mGreetingList.size() && chosen < 0; ++i) {
    const Value& entry = mGreetingList.toList()[i];
    if ((!file.isEmpty() && callsText(entry["voicemail_file"]) == file) ||
        (file.isEmpty() && !title.isEmpty() && callsText(entry["title"]) == title)) {
      chosen = int(i);
    }
  }
  mGreetings->setCurrentIndex(chosen);
  // Called by hand because setCurrentIndex does not emit activated.
  selectGreeting(chosen);
  setVoicemailEnabled(true);
}

// An index outside the list, such as -1, works with an empty entry: the stored description is
// emptied, the record flag becomes 0 and both buttons are disabled.
void CallsPrefsViewController::selectGreeting(int index) {
  const bool valid = index >= 0 && size_t(index) < mGreetingList.size();
  const Value entry = valid ? mGreetingList.toList()[index] : Value();
  const QString description = callsText(entry["description"]);
  const bool recordable = !callsText(entry["record_sip"]).isEmpty();
  context().settings->setString(kCallsKeyDescription, description);
  context().settings->setInt(kCallsKeyRecordEnabled, recordable ? 1 : 0);
  if (!mDescription) return;
  mDescription->setText(description);
  mPreview->setEnabled(valid && !callsText(entry["voicemail_file_sip"]).isEmpty());
  mRecord->setEnabled(valid && recordable);
}

void CallsPrefsViewController::startForwardingDownload(const QString& user) {
  const quint64 generation = mForwarding.startDownload(user);
  setForwardingEnabled(false);
  showMessage(mForwardingMessage, QString());
  mForwardingProgress->setVisible(true);
  // One reply carries two answers, and both have to be taken before anything is applied.
  context().requests->downloadForwarding(this, [this, generation](const WebReply& answer) {
    const Value forwarding = answer ? (*answer)["forwardingSettings"] : Value();
    const Value hunting = answer ? (*answer)["huntingSettings"] : Value();
    // The first answer not taken is the one reported.
    const Value& reported = callsFailure(forwarding).isEmpty() ? hunting : forwarding;
    // If forwarding was taken, hunting decides: its failure is reported, and its success means
    // that both were taken.
    const auto arrival =
        downloadArrived(mForwarding, generation, reported, mForwardingProgress, mForwardingMessage,
                        QStringLiteral("Forwarding"), tr("Forwarding settings are not available now: %1."));
    if (arrival == ServerSettingsGroup::Arrival::Dropped) return;
    if (arrival == ServerSettingsGroup::Arrival::Applied) applyForwarding(forwarding, hunting);
    emit forwardingDownloadFinished(arrival == ServerSettingsGroup::Arrival::Applied);
  });
}

void CallsPrefsViewController::applyForwarding(const Value& forwarding, const Value& hunting) {
  // These four values are the baseline against which syncCallForwardingSettings decides what to
  // send.
  mDownloadedForwardingOn = callsFlag(forwarding["call_forwarding_on"]);
  mDownloadedHuntingOn = callsFlag(hunting["call_hunting_on"]);
  mDownloadedForwardingNumber = callsText(forwarding["alt_number"]);
  mDownloadedHuntingNumber = callsText(hunting["alt_number"]);
  // Forwarding wins when the service has both on.
  int type = kNoForwarding;
  // Cleared first, so that with both switches off no remembered number is left to be mistaken for
  // an untouched one.
  mShownNumber.clear();
  mShownRawNumber.clear();
  if (mDownloadedForwardingOn) {
    type = kForwarding;
    mShownNumber = callsShownNumber(forwarding);
    // The two can differ: a member's name or a formatted number is shown, while "alt_number" is
    // kept for sending back.
    mShownRawNumber = mDownloadedForwardingNumber;
  } else if (mDownloadedHuntingOn) {
    type = kHunting;
    mShownNumber = callsShownNumber(hunting);
    mShownRawNumber = mDownloadedHuntingNumber;
  }
  context().settings->setInt(kCallsKeyForwardingType, type);
  context().settings->setString(kCallsKeyForwardingNumber, mShownNumber);
  mTypeButtons[type]->setChecked(true);
  mNumber->setText(mShownNumber);
  // Runs after the type button is checked, which decides whether the number field is enabled.
  setForwardingEnabled(true);
}

// The text is stored as typed, even half finished; it is checked only at upload. A message about
// an earlier upload is removed, as it no longer fits the edited values.
void CallsPrefsViewController::forwardingEdited() {
  context().settings->setInt(kCallsKeyForwardingType, shownForwardingType());
  context().settings->setString(kCallsKeyForwardingNumber, mNumber->text());
  mNumber->setEnabled(shownForwardingType() != kNoForwarding);
  showMessage(mForwardingMessage, QString());
  mForwarding.markChanged();
}

void CallsPrefsViewController::syncAllToServer() {
  // Without a view nothing was downloaded or edited here, and the uploads read their values from
  // the controls.
  if (!context().requests || !mTabs) return;
  syncCallForwardingSettings();
  syncVoicemailSettings();
}

void CallsPrefsViewController::syncCallForwardingSettings() {
  const QString user = loggedInUser();
  if (!mForwarding.needsUpload(user)) return;
  const int type = shownForwardingType();
  QString target;
  if (type != kNoForwarding) {
    // An untouched number goes back as the service stored it, never as it was shown.
    if (mNumber->text() == mShownNumber && !mShownRawNumber.isEmpty()) {
      // With "(555) 010-0199" shown for a stored "5550100199", the stored form is sent. Sending
      // the shown text could make an unchanged number look changed in the comparison below.
      target = mShownRawNumber;
    } else {
      const auto typed = callsForwardingTarget(mNumber->text());
      if (!typed) {
        showMessage(mForwardingMessage, tr("\"%1\" is not a number or member name; forwarding was not changed.")
                                            .arg(mNumber->text()));
        // Leaves before startUpload, so no request is sent and the upload count stays as it was.
        return;
      }
      target = *typed;
    }
  }
  // The type is a single value, so at most one of the two switches is on. For "Ring only here"
  // both are off and the target is empty.
  ForwardingChange change;
  change.forwardingOn = type == kForwarding;
  change.huntingOn = type == kHunting;
  change.target = target;
  // Only the pairs that differ from the service's are sent.
  change.sendForwarding = change.forwardingOn != mDownloadedForwardingOn ||
                          (change.forwardingOn && target != mDownloadedForwardingNumber);
  // Going from hunting at 200 to forwarding to 200 sends both pairs: forwarding turns on and
  // hunting turns off. A pair that is off now and was off before is not sent, whatever the target.
  change.sendHunting =
      change.huntingOn != mDownloadedHuntingOn || (change.huntingOn && target != mDownloadedHuntingNumber);
  const quint64 generation = mForwarding.startUpload();
  ++mUploadsInFlight;
  context().requests->updateForwarding(change, this, [this, generation](bool taken, const WebReply& refusal) {
    // Counted down before the generation is checked, so that a dropped answer also leaves the
    // count right.
    --mUploadsInFlight;
    if (!mForwarding.finishUpload(generation, taken)) return;
    if (!taken) {
      const Value answer = refusal ? *refusal : Value();
      CLogger::Log(QStringLiteral("Forwarding settings upload failed: %1").arg(callsFailure(answer)));
      showMessage(mForwardingMessage, tr("Forwarding settings were not saved: %1.").arg(callsShownFailure(answer)));
    }
    emit uploadFinished(kForwardingTab, taken);
  });
}

void CallsPrefsViewController::syncVoicemailSettings() {
  const QString user = loggedInUser();
  if (!mVoicemail.needsUpload(user)) return;
  const int index = mGreetings->currentIndex();
  // Only the keys this pane shows; the facade keeps the service's others
  // (attachments, formats, the e-mail address) as they are.
  Value settings = Value::Dict{{"voicemail_on", mVoicemailOn->isChecked()},
                               {"sms_on", mSmsOn->isChecked()},
                               {"sms_address", mSmsAddress->text().trimmed().toStdString()}};
  // The whole entry goes back as "file", just as it was downloaded. With no greeting chosen the
  // key is left out instead of being sent empty.
  if (index >= 0 && size_t(index) < mGreetingList.size()) settings.set("file", mGreetingList.toList()[index]);
  const quint64 generation = mVoicemail.startUpload();
  ++mUploadsInFlight;
  context().requests->updateVoicemailSettings(settings, this, [this, generation](const WebReply& reply) {
    --mUploadsInFlight;
    const Value answer = reply ? *reply : Value();
    const QString failure = callsFailure(answer);
    // An answer the group no longer accepts ends here, with no message and no signal.
    if (!mVoicemail.finishUpload(generation, failure.isEmpty())) return;
    if (!failure.isEmpty()) {
      CLogger::Log(QStringLiteral("Voicemail settings upload failed: %1").arg(failure));
      showMessage(mVoicemailMessage, tr("Voicemail settings were not saved: %1.").arg(callsShownFailure(answer)));
    }
    emit uploadFinished(kVoicemailTab, failure.isEmpty());
  });
}

void installCallsPrefsPane(PreferencesWindowController& window, const PrefsContext& context) {
  auto pane = std::make_unique<CallsPrefsViewController>(context);
  // Connected while the local pointer still holds the pane; moving the unique_ptr afterwards does
  // not move the object, so the connection stays valid. Qt removes it when either side is
  // destroyed.
  QObject::connect(&window, &PreferencesWindowController::prefsNeedServerSync, pane.get(),
                   &CallsPrefsViewController::syncAllToServer);
  window.installPane(std::move(pane));
}

}  // namespace velto
