#pragma once

#include <QObject>

#include <memory>

namespace velto {

class Settings;
class SpellChecker;

// The program's spell checking: the one dictionary every text field asks,
// the user default "checkSpellingAsYouType", and the notification
// "updateSpellingCheckingPreference" the fields follow. The menus post it
// (the composition root connects them to post()); the windows only ever see
// this object. Settings outlive it; main thread.
class SpellChecking : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kPreferenceKey = "checkSpellingAsYouType";

  // No checker, or one without a dictionary: checking stays off.
  SpellChecking(Settings& settings, std::unique_ptr<SpellChecker> checker, QObject* parent = nullptr);
  ~SpellChecking() override;

  // The user default, and a dictionary to check with.
  bool checkSpellingAsYouType() const;
  SpellChecker* checker() const { return mChecker.get(); }

  // The default was toggled: every field applies it.
  void post();

 signals:
  void updateSpellingCheckingPreference();

 private:
  Settings& mSettings;
  std::unique_ptr<SpellChecker> mChecker;
};

}  // namespace velto
