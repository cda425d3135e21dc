/*
 * Shows a handful of stored connection and diagnostic settings in a form and writes a change back
 * as soon as the user makes it; there is no apply step. buildView creates the widgets, fills them
 * from Settings and then connects them. A port takes a longer way: portEdited asks portProblem
 * first and stores the number when no problem comes back. Settings is the shared state, and
 * clashes are judged against it, not against the text in the fields.
 */
#include "app/prefs/AdvancedPrefsPane.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QRegularExpressionValidator>
#include <QLabel>
#include <QLineEdit>

#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"

namespace velto {
namespace {
// The ports that must differ from each other. The video port has no field in this pane, but its
// stored value still blocks the same number for SIP and audio.
const char* const kAdvancedPortKeys[] = {keys::kSipPort, keys::kAudioRTPPort, keys::kVideoRTPPort};
}

AdvancedPrefsPane::AdvancedPrefsPane(PrefsContext context, QObject* parent)
    : PrefsPaneBase(std::move(context), QStringLiteral("AdvancedPrefsPane"), parent) {}

void AdvancedPrefsPane::buildView(QWidget* view) {
  Settings& settings = *context().settings;
  auto* form = new QFormLayout(view);
  form->setContentsMargins(20, 20, 20, 20);
  form->setVerticalSpacing(10);

  mTransport = new QComboBox(view);
  mTransport->setAccessibleName(tr("Local ports"));
  mTransport->addItem(tr("Choose ports automatically"));
  mTransport->addItem(tr("Use these ports"));
  form->addRow(tr("Local ports:"), mTransport);
  auto portField = [&](const QString& name) {
    auto* field = new QLineEdit(view);
    field->setAccessibleName(name);
    // Digits only; an empty or out-of-range port still ends the edit, so it
    // is refused with a message instead of lingering unsaved in the field.
    field->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,5}")), field));
    // Five digits are enough for 65535 but also let 99999 through, so the range is left to
    // portProblem.
    field->setMaxLength(5);
    field->setMaximumWidth(90);
    return field;
  };
  mSipPort = portField(tr("SIP port"));
  mAudioPort = portField(tr("Audio port"));
  form->addRow(tr("SIP port:"), mSipPort);
  form->addRow(tr("Audio port:"), mAudioPort);
  mInfo = new QLabel(view);
  mInfo->setWordWrap(true);
  mInfo->setTextFormat(Qt::PlainText);
  // Room for two lines is reserved even while the text is empty, so showNotice can switch it
  // without moving the rows below.
  mInfo->setFixedHeight(mInfo->fontMetrics().lineSpacing() * 2 + 4);
  form->addRow(mInfo);
  mMessage = makeMessageLine(view);
  form->addRow(mMessage);

  mDebugging = new QCheckBox(tr("Write diagnostic logs"), view);
  mDebugging->setAccessibleName(mDebugging->text());
  form->addRow(tr("Diagnostics:"), mDebugging);
  mDtmf = new QComboBox(view);
  mDtmf->setAccessibleName(tr("Touch tones"));
  // The index is the stored value: 0 automatic, 1 out of band, 2 in band.
  mDtmf->addItem(tr("Automatic"));
  mDtmf->addItem(tr("Out of band (RFC 2833)"));
  mDtmf->addItem(tr("In band (audio)"));
  form->addRow(tr("Touch tones:"), mDtmf);
  mSystemMenu = new QCheckBox(tr("Show the menu in the system tray"), view);
  mSystemMenu->setAccessibleName(mSystemMenu->text());
  form->addRow(tr("Tray:"), mSystemMenu);

  const bool custom = settings.boolValue(keys::kEnableCustomTransport);
  mTransport->setCurrentIndex(custom ? 1 : 0);
  // With automatic ports the fields show the defaults, whatever is stored.
  mSipPort->setText(QString::number(custom ? settings.intValue(keys::kSipPort) : kDefaultSipPort));
  mAudioPort->setText(QString::number(custom ? settings.intValue(keys::kAudioRTPPort) : kDefaultAudioPort));
  mSipPort->setEnabled(custom);
  mAudioPort->setEnabled(custom);
  showNotice(custom);
  // Every level above 0 shows as ticked and stays stored until the box is clicked: a stored 3 is
  // ticked, unticking writes 0 and ticking again writes 8.
  mDebugging->setChecked(settings.intValue(keys::kDebugLevel) > 0);
  const int dtmf = settings.intValue(keys::kDtmfTonesType);
  // A stored value outside the list, such as 5, shows as the first entry; the setting itself
  // changes when the user picks one.
  mDtmf->setCurrentIndex(dtmf >= 0 && dtmf < mDtmf->count() ? dtmf : 0);
  mSystemMenu->setChecked(settings.boolValue(keys::kShowSystemMenu));

  // activated comes from a user's choice, not from setCurrentIndex, so filling the form stores
  // nothing.
  connect(mTransport, &QComboBox::activated, this, [this](int item) { changeTransportType(item); });
  // setText does not emit editingFinished, so portEdited can put the old port back without calling
  // itself again.
  connect(mSipPort, &QLineEdit::editingFinished, this, [this] { portEdited(mSipPort, keys::kSipPort); });
  connect(mAudioPort, &QLineEdit::editingFinished, this, [this] { portEdited(mAudioPort, keys::kAudioRTPPort); });
  connect(mDebugging, &QCheckBox::clicked, this,
          [this](bool on) { context().settings->setInt(keys::kDebugLevel, on ? 8 : 0); });
  connect(mDtmf, &QComboBox::activated, this,
          [this](int item) { context().settings->setInt(keys::kDtmfTonesType, item); });
  // The tray follows the setting at once.
  connect(mSystemMenu, &QCheckBox::clicked, this,
          [this](bool on) { context().settings->setBool(keys::kShowSystemMenu, on); });
}

// Fixed ports start from what is stored, while automatic ports overwrite the stored numbers with
// the defaults. Going to automatic and back therefore leaves 64064 and 5004, not the user's
// earlier ports.
void AdvancedPrefsPane::changeTransportType(int item) {
  Settings& settings = *context().settings;
  showMessage(mMessage, QString());
  if (item == 1) {
    settings.setBool(keys::kEnableCustomTransport, true);
    mSipPort->setText(QString::number(settings.intValue(keys::kSipPort)));
    mAudioPort->setText(QString::number(settings.intValue(keys::kAudioRTPPort)));
  } else {
    settings.setBool(keys::kEnableCustomTransport, false);
    settings.setInt(keys::kSipPort, kDefaultSipPort);
    settings.setInt(keys::kAudioRTPPort, kDefaultAudioPort);
    mSipPort->setText(QString::number(kDefaultSipPort));
    mAudioPort->setText(QString::number(kDefaultAudioPort));
  }
  mSipPort->setEnabled(item == 1);
  mAudioPort->setEnabled(item == 1);
  showNotice(item == 1);
}

void AdvancedPrefsPane::showNotice(bool on) {
  // Emptied, not hidden: the pane keeps its size.
  mInfo->setText(on ? tr("Fixed ports are used from the next login on. Your firewall must let them through.")
                    : QString());
}

// Checks form, range and clashes in that order and reports the first problem. Empty text fails the
// conversion, 80 fails the range, and 5004 for SIP is refused while the stored audio port is 5004.
QString AdvancedPrefsPane::portProblem(const QString& key, const QString& text) const {
  bool ok = false;
  const int port = text.trimmed().toInt(&ok);
  if (!ok || port < kMinPort || port > kMaxPort) {
    return tr("A port is a number from %1 to %2.").arg(kMinPort).arg(kMaxPort);
  }
  for (const char* other : kAdvancedPortKeys) {
    // A port is not compared with its own stored value, or confirming an unchanged field would be
    // refused.
    if (key == QLatin1String(other)) continue;
    if (context().settings->intValue(QLatin1String(other)) == port) {
      return tr("Port %1 is already used for another kind of traffic: choose another.").arg(port);
    }
  }
  return QString();
}

void AdvancedPrefsPane::portEdited(QLineEdit* field, const QString& key) {
  const QString problem = portProblem(key, field->text());
  if (!problem.isEmpty()) {
    // Nothing stored changes; the field shows what holds.
    showMessage(mMessage, problem);
    field->setText(QString::number(context().settings->intValue(key)));
    return;
  }
  showMessage(mMessage, QString());
  // portProblem has accepted this same trimmed text, so the conversion cannot fail here.
  context().settings->setInt(key, field->text().trimmed().toInt());
}

}  // namespace velto
