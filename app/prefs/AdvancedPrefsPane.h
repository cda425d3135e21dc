#pragma once

#include "app/prefs/PrefsPaneBase.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace velto {

// The "Advanced" pane: fixed local ports for SIP and audio (used at the
// next start of the user agents), diagnostic logging ("debugLevel" 8 or 0),
// the DTMF mode and the tray menu. A port is taken only from 1024 to 65535
// and different from the other two ports ("sipPort", "audioRTPPort",
// "videoRTPPort"); anything else is refused at the field with a message and
// the stored port stays. Main thread only.
class AdvancedPrefsPane : public PrefsPaneBase {
  Q_OBJECT

 public:
  static constexpr int kDefaultSipPort = 64064;
  static constexpr int kDefaultAudioPort = 5004;
  static constexpr int kMinPort = 1024;
  static constexpr int kMaxPort = 65535;

  explicit AdvancedPrefsPane(PrefsContext context, QObject* parent = nullptr);

  QString paneName() const override { return QStringLiteral("Advanced"); }
  QString paneTitle() const override { return tr("Advanced"); }
  QString paneToolTip() const override { return tr("Change advanced settings"); }

  QComboBox* transportTypePopUpButton() const { return mTransport; }
  QLineEdit* sipPortTextField() const { return mSipPort; }
  QLineEdit* audioPortTextField() const { return mAudioPort; }
  QLabel* infoTextField() const { return mInfo; }
  QLabel* messageLine() const { return mMessage; }
  QCheckBox* debuggingButton() const { return mDebugging; }
  QComboBox* dtmfTonesButton() const { return mDtmf; }
  QCheckBox* showSystemMenuButton() const { return mSystemMenu; }

  // Why a port would be refused; empty when it is taken.
  QString portProblem(const QString& key, const QString& text) const;

 protected:
  void buildView(QWidget* view) override;

 private:
  void changeTransportType(int item);
  void showNotice(bool on);
  void portEdited(QLineEdit* field, const QString& key);

  QComboBox* mTransport = nullptr;
  QLineEdit* mSipPort = nullptr;
  QLineEdit* mAudioPort = nullptr;
  QLabel* mInfo = nullptr;
  QLabel* mMessage = nullptr;
  QCheckBox* mDebugging = nullptr;
  QComboBox* mDtmf = nullptr;
  QCheckBox* mSystemMenu = nullptr;
};

}  // namespace velto
