#pragma once

#include <QLineEdit>

#include <array>

#include "app/prefs/PrefsPaneBase.h"

namespace velto {

class Settings;

// The "Dialing" pane: the texts of the six speed-dial shortcuts
// ("shortcut1" .. "shortcut6" for ! $ % ^ & *), each stored as it is typed.
// Main thread only.
class DialingPrefsPane : public PrefsPaneBase {
  Q_OBJECT

 public:
  explicit DialingPrefsPane(PrefsContext context, QObject* parent = nullptr);

  QString paneName() const override { return QStringLiteral("Dialing"); }
  QString paneTitle() const override { return tr("Dialing"); }
  QString paneToolTip() const override { return tr("Change dialing settings"); }

  // The dial string with the stored shortcuts expanded (addresses with "@"
  // unchanged): what the call panel and the conference view dial.
  static QString expandDialString(const QString& dial, const Settings& settings);

  QLineEdit* shortcutField(int index) const { return mFields.at(index); }  // 0-based

 protected:
  void buildView(QWidget* view) override;

 private:
  std::array<QLineEdit*, 6> mFields{};
};

}  // namespace velto
