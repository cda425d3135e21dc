/*
 * Puts off making the checker until something asks for it, and turns the preference and the
 * dictionary's presence into one yes or no.
 */
#include "app/desktop/SpellChecking.h"

#include "app/core/services/Settings.h"
#include "app/desktop/SpellChecker.h"

namespace velto {

SpellChecking::SpellChecking(Settings& settings, MakeChecker makeChecker, QObject* parent)
    : QObject(parent), mSettings(settings), mMakeChecker(std::move(makeChecker)) {}

SpellChecking::~SpellChecking() = default;

SpellChecker* SpellChecking::checker() const {
  if (mMakeChecker) {
    mChecker = mMakeChecker();
    // Emptied even if no checker came back, so a failed load is not tried again.
    mMakeChecker = nullptr;
  }
  return mChecker.get();
}

bool SpellChecking::checkSpellingAsYouType() const {
  const SpellChecker* dictionary = checker();
  return dictionary && dictionary->isAvailable() && mSettings.boolValue(QString::fromLatin1(kPreferenceKey));
}

void SpellChecking::post() { emit updateSpellingCheckingPreference(); }

}  // namespace velto
