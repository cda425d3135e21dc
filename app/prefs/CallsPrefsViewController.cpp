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

#include "app/core/CLogger.h"
#include "app/core/LoginSession.h"
#include "app/desktop/Settings.h"
#include "app/prefs/PreferencesWindowController.h"

namespace velto {

using korvane::Value;

namespace {

const QString kCallsKeyActivateVoicemail = QStringLiteral("kActivateVoicemail");
const QString kCallsKeyActivateSms = QStringLiteral("kActivateSMS");
const QString kCallsKeySmsAddress = QStringLiteral("kSMSAddress");
const QString kCallsKeyEmail = QStringLiteral("kVoicemailEmailAddress");
const QString kCallsKeyDescription = QStringLiteral("kVoicemailDescription");
const QString kCallsKeyRecordEnabled = QStringLiteral("kVoicemailRecordEnabled");
const QString kCallsKeyForwardingType = QStringLiteral("kCallForwardingType");
const QString kCallsKeyForwardingNumber = QStringLiteral("kCallForwardingNumber");

QString callsText(const Value& value) {
  return value.isString() ? QString::fromStdString(value.toString()) : QString();
}

bool callsFlag(const Value& value) { return (value.isBool() || value.isInt()) && value.toBool(); }

// The service's verdict on one answer: "" when it was taken, else why not.
QString callsFailure(const Value& answer) {
  if (!answer.isDict()) return CallsPrefsViewController::tr("The service gave no answer.");
  const Value* err = answer.find("response_err");
  if (!err || err->toInt() == 0) return QString();
  const QString message = callsText(answer["response_msg"]);
  return message.isEmpty() ? CallsPrefsViewController::tr("The service refused (error %1).").arg(err->toInt())
                           : message;
}

// A typed target: a number (spaces, dashes, dots and brackets dropped, an
// optional leading +) or a member's name.
std::optional<QString> callsForwardingTarget(const QString& typed) {
  QString text = typed.trimmed();
  static const QRegularExpression name(QStringLiteral("^[A-Za-z][A-Za-z0-9._-]{0,63}$"));
  if (name.match(text).hasMatch()) return text;
  text.remove(QRegularExpression(QStringLiteral("[\\s().-]")));
  static const QRegularExpression number(QStringLiteral("^\\+?[0-9]{3,20}$"));
  if (number.match(text).hasMatch()) return text;
  return std::nullopt;
}

// The number as the service showed it: the member's name, the formatted
// number, or the number as stored.
QString callsShownNumber(const Value& settings) {
  for (const char* key : {"alt_velto_name", "alt_number_formatted", "alt_number"}) {
    const QString text = callsText(settings[key]);
    if (!text.isEmpty()) return text;
  }
  return QString();
}

}  // namespace

CallsPrefsViewController::CallsPrefsViewController(PrefsContext context, QObject* parent)
    : PrefsPaneBase(std::move(context), QStringLiteral("DialingPrefsPane"), parent) {}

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
  mGreetings->setPlaceholderText(tr("No greeting chosen"));
  vform->addRow(tr("Greeting:"), mGreetings);
  mDescription = new QLabel(voicemail);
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
  for (int t = 0; t < 3; ++t) {
    mTypeButtons[t] = new QRadioButton(labels[t], forwarding);
    mTypeButtons[t]->setAccessibleName(labels[t]);
    group->addButton(mTypeButtons[t], t);
    fbox->addWidget(mTypeButtons[t]);
  }
  auto* numberRow = new QFormLayout;
  mNumber = new QLineEdit(forwarding);
  mNumber->setAccessibleName(tr("Number or member name"));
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

  setVoicemailEnabled(false);
  setForwardingEnabled(false);

  connect(mTabs, &QTabWidget::currentChanged, this, [this] { setupForTabSelection(); });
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
  connect(mGreetings, &QComboBox::activated, this, [this](int index) {
    selectGreeting(index);
    mVoicemail.markChanged();
  });
  connect(mPreview, &QPushButton::clicked, this, [this] {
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

void CallsPrefsViewController::selectSubPane(int subPane) {
  paneView();
  if (subPane == kVoicemailTab || subPane == kForwardingTab) mTabs->setCurrentIndex(subPane - 1);
}

QString CallsPrefsViewController::loggedInUser() const {
  if (!context().loggedIn() || !context().session->sipUserName()) return QString();
  return *context().session->sipUserName();
}

void CallsPrefsViewController::setupForTabSelection() {
  paneView();
  const QString user = loggedInUser();
  if (user.isEmpty() || !context().runner) return;
  // Values held for an earlier user are never shown nor sent for this one.
  if (!mVoicemail.user().isEmpty() && mVoicemail.user() != user) mVoicemail.reset();
  if (!mForwarding.user().isEmpty() && mForwarding.user() != user) mForwarding.reset();
  const int tab = mTabs->currentIndex() + 1;
  if (tab == kVoicemailTab && mVoicemail.needsDownload(user)) startVoicemailDownload(user);
  if (tab == kForwardingTab && mForwarding.needsDownload(user)) startForwardingDownload(user);
}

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
  mTypeButtons[0]->setChecked(true);
  mNumber->clear();
  mVoicemailProgress->setVisible(false);
  mForwardingProgress->setVisible(false);
  showMessage(mVoicemailMessage, QString());
  showMessage(mForwardingMessage, QString());
  setVoicemailEnabled(false);
  setForwardingEnabled(false);
}

void CallsPrefsViewController::setVoicemailEnabled(bool enabled) {
  for (QWidget* w : std::initializer_list<QWidget*>{mVoicemailOn, mGreetings, mSmsOn, mSmsAddress}) {
    w->setEnabled(enabled);
  }
  const int index = mGreetings->currentIndex();
  const bool entry = enabled && index >= 0 && size_t(index) < mGreetingList.size();
  mPreview->setEnabled(entry && !callsText(mGreetingList.toList()[index]["voicemail_file_sip"]).isEmpty());
  mRecord->setEnabled(entry && !callsText(mGreetingList.toList()[index]["record_sip"]).isEmpty());
}

void CallsPrefsViewController::setForwardingEnabled(bool enabled) {
  for (QRadioButton* b : mTypeButtons) b->setEnabled(enabled);
  mNumber->setEnabled(enabled && shownForwardingType() != kNoForwarding);
}

int CallsPrefsViewController::shownForwardingType() const {
  for (int t = 0; t < 3; ++t) {
    if (mTypeButtons[t]->isChecked()) return t;
  }
  return kNoForwarding;
}

void CallsPrefsViewController::startVoicemailDownload(const QString& user) {
  const quint64 generation = mVoicemail.startDownload(user);
  setVoicemailEnabled(false);
  showMessage(mVoicemailMessage, QString());
  mVoicemailProgress->setVisible(true);
  context().runner->runSession(
      RequestRunner::Lane::Pool, this,
      [](EngineFacade& facade) {
        // The greetings and the settings travel together: one without the other is no answer.
        WebReply files = facade.downloadVoicemailFileList();
        if (!files) return RequestResult::from(WebReply());
        WebReply settings = facade.downloadVoicemailSettings();
        if (!settings) return RequestResult::from(WebReply());
        return RequestResult::from(WebReply(Value::Dict{{"files", (*files)["files"]}, {"settings", *settings}}));
      },
      [this, generation](const RequestResult& result) {
        const QString failure = result.response ? callsFailure((*result.response)["settings"])
                                                : tr("The voicemail settings could not be downloaded.");
        const auto arrival = mVoicemail.finishDownload(generation, loggedInUser(), failure.isEmpty());
        if (arrival == ServerSettingsGroup::Arrival::Dropped) return;
        mVoicemailProgress->setVisible(false);
        if (arrival == ServerSettingsGroup::Arrival::Failed) {
          CLogger::Log(QStringLiteral("Voicemail settings download failed: %1").arg(failure));
          showMessage(mVoicemailMessage, tr("Voicemail settings are not available now: %1").arg(failure));
        } else {
          applyVoicemail((*result.response)["files"], (*result.response)["settings"]);
        }
        emit voicemailDownloadFinished(arrival == ServerSettingsGroup::Arrival::Applied);
      });
}

void CallsPrefsViewController::applyVoicemail(const Value& files, const Value& settings) {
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
  for (size_t i = 0; i < mGreetingList.size() && chosen < 0; ++i) {
    const Value& entry = mGreetingList.toList()[i];
    if ((!file.isEmpty() && callsText(entry["voicemail_file"]) == file) ||
        (file.isEmpty() && !title.isEmpty() && callsText(entry["title"]) == title)) {
      chosen = int(i);
    }
  }
  mGreetings->setCurrentIndex(chosen);
  selectGreeting(chosen);
  setVoicemailEnabled(true);
}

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
  context().runner->runSession(
      RequestRunner::Lane::Pool, this,
      [](EngineFacade& facade) {
        WebReply forwarding = facade.downloadCallForwardingSettings();
        WebReply hunting = facade.downloadCallHuntingSettings();
        if (!forwarding || !hunting) return RequestResult::from(WebReply());
        return RequestResult::from(
            WebReply(Value::Dict{{"forwardingSettings", *forwarding}, {"huntingSettings", *hunting}}));
      },
      [this, generation](const RequestResult& result) {
        QString failure = tr("The forwarding settings could not be downloaded.");
        if (result.response) {
          failure = callsFailure((*result.response)["forwardingSettings"]);
          if (failure.isEmpty()) failure = callsFailure((*result.response)["huntingSettings"]);
        }
        const auto arrival = mForwarding.finishDownload(generation, loggedInUser(), failure.isEmpty());
        if (arrival == ServerSettingsGroup::Arrival::Dropped) return;
        mForwardingProgress->setVisible(false);
        if (arrival == ServerSettingsGroup::Arrival::Failed) {
          CLogger::Log(QStringLiteral("Forwarding settings download failed: %1").arg(failure));
          showMessage(mForwardingMessage, tr("Forwarding settings are not available now: %1").arg(failure));
        } else {
          applyForwarding((*result.response)["forwardingSettings"], (*result.response)["huntingSettings"]);
        }
        emit forwardingDownloadFinished(arrival == ServerSettingsGroup::Arrival::Applied);
      });
}

void CallsPrefsViewController::applyForwarding(const Value& forwarding, const Value& hunting) {
  mDownloadedForwardingOn = callsFlag(forwarding["call_forwarding_on"]);
  mDownloadedHuntingOn = callsFlag(hunting["call_hunting_on"]);
  mDownloadedForwardingNumber = callsText(forwarding["alt_number"]);
  mDownloadedHuntingNumber = callsText(hunting["alt_number"]);
  // Forwarding wins when the service has both on.
  int type = kNoForwarding;
  mShownNumber.clear();
  mShownRawNumber.clear();
  if (mDownloadedForwardingOn) {
    type = kForwarding;
    mShownNumber = callsShownNumber(forwarding);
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
  setForwardingEnabled(true);
}

void CallsPrefsViewController::forwardingEdited() {
  context().settings->setInt(kCallsKeyForwardingType, shownForwardingType());
  context().settings->setString(kCallsKeyForwardingNumber, mNumber->text());
  mNumber->setEnabled(shownForwardingType() != kNoForwarding);
  showMessage(mForwardingMessage, QString());
  mForwarding.markChanged();
}

void CallsPrefsViewController::syncAllToServer() {
  if (!context().runner || !mTabs) return;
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
      target = mShownRawNumber;
    } else {
      const auto typed = callsForwardingTarget(mNumber->text());
      if (!typed) {
        showMessage(mForwardingMessage, tr("\"%1\" is not a number or member name; forwarding was not changed.")
                                            .arg(mNumber->text()));
        return;
      }
      target = *typed;
    }
  }
  const bool forwardOn = type == kForwarding, huntOn = type == kHunting;
  // Only the pairs that differ from the service's are sent.
  const bool sendForwarding =
      forwardOn != mDownloadedForwardingOn || (forwardOn && target != mDownloadedForwardingNumber);
  const bool sendHunting = huntOn != mDownloadedHuntingOn || (huntOn && target != mDownloadedHuntingNumber);
  const quint64 generation = mForwarding.startUpload();
  ++mUploadsInFlight;
  context().runner->runSession(
      RequestRunner::Lane::Pool, this,
      [=](EngineFacade& facade) {
        // Off goes first, so the service never has both on.
        QString failure;
        auto send = [&](bool pair, bool forwarding) {
          if (!pair || !failure.isEmpty()) return;
          WebReply r = forwarding ? facade.updateCallForwardingSettings(forwardOn, forwardOn ? target : QString())
                                  : facade.updateCallHuntingSettings(huntOn, huntOn ? target : QString());
          failure = callsFailure(r ? *r : Value());
        };
        if (forwardOn) {
          send(sendHunting, false);
          send(sendForwarding, true);
        } else {
          send(sendForwarding, true);
          send(sendHunting, false);
        }
        RequestResult out;
        out.success = failure.isEmpty();
        out.error = failure;
        return out;
      },
      [this, generation](const RequestResult& result) {
        --mUploadsInFlight;
        if (!mForwarding.finishUpload(generation, result.success)) return;
        if (!result.success) {
          CLogger::Log(QStringLiteral("Forwarding settings upload failed: %1").arg(result.error));
          showMessage(mForwardingMessage, tr("Forwarding settings were not saved: %1").arg(result.error));
        }
        emit uploadFinished(kForwardingTab, result.success);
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
  if (index >= 0 && size_t(index) < mGreetingList.size()) settings.set("file", mGreetingList.toList()[index]);
  const quint64 generation = mVoicemail.startUpload();
  ++mUploadsInFlight;
  context().runner->runSession(
      RequestRunner::Lane::Pool, this,
      [settings](EngineFacade& facade) {
        WebReply r = facade.updateVoicemailSettings(settings);
        RequestResult out;
        out.error = r ? callsFailure(*r) : tr("The current voicemail settings could not be read.");
        out.success = out.error.isEmpty();
        return out;
      },
      [this, generation](const RequestResult& result) {
        --mUploadsInFlight;
        if (!mVoicemail.finishUpload(generation, result.success)) return;
        if (!result.success) {
          CLogger::Log(QStringLiteral("Voicemail settings upload failed: %1").arg(result.error));
          showMessage(mVoicemailMessage, tr("Voicemail settings were not saved: %1").arg(result.error));
        }
        emit uploadFinished(kVoicemailTab, result.success);
      });
}

void installCallsPrefsPane(PreferencesWindowController& window, const PrefsContext& context) {
  auto pane = std::make_unique<CallsPrefsViewController>(context);
  QObject::connect(&window, &PreferencesWindowController::prefsNeedServerSync, pane.get(),
                   &CallsPrefsViewController::syncAllToServer);
  window.installPane(std::move(pane));
}

}  // namespace velto
