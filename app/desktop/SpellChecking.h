#pragma once

#include <QObject>

#include <functional>
#include <memory>

#include "app/core/services/SettingKeys.h"

namespace velto {

class Settings;
class SpellChecker;

// The program's spell checking: the one dictionary every text field asks,
// the user default "checkSpellingAsYouType", and the notification
// "updateSpellingCheckingPreference" the fields follow. The menus post it
// (the composition root connects them to post()); the windows only ever see
// this object. The dictionary loads when a field first asks for it, not at
// the program's start. Settings outlive it; main thread.
class SpellChecking : public QObject {
  Q_OBJECT

 public:
  static constexpr const char* kPreferenceKey = keys::kCheckSpellingAsYouType;

  using MakeChecker = std::function<std::unique_ptr<SpellChecker>()>;

  // Called once, at the first need; no checker, or one without a
  // dictionary: checking stays off.
  SpellChecking(Settings& settings, MakeChecker makeChecker, QObject* parent = nullptr);
  ~SpellChecking() override;

  // The user default, and a dictionary to check with.
  bool checkSpellingAsYouType() const;
  SpellChecker* checker() const;

  // The default was toggled: every field applies it.
  void post();

 signals:
  void updateSpellingCheckingPreference();

 private:
  Settings& mSettings;
  // Made on the first ask, from a const reader too.
  mutable MakeChecker mMakeChecker;  // emptied once called
  mutable std::unique_ptr<SpellChecker> mChecker;
};

}  // namespace velto
