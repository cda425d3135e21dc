#include "app/desktop/SpellChecking.h"

#include "app/desktop/Settings.h"
#include "app/desktop/SpellChecker.h"

namespace velto {

SpellChecking::SpellChecking(Settings& settings, std::unique_ptr<SpellChecker> checker, QObject* parent)
    : QObject(parent), mSettings(settings), mChecker(std::move(checker)) {}

SpellChecking::~SpellChecking() = default;

bool SpellChecking::checkSpellingAsYouType() const {
  return mChecker && mChecker->isAvailable() && mSettings.boolValue(QString::fromLatin1(kPreferenceKey));
}

void SpellChecking::post() { emit updateSpellingCheckingPreference(); }

}  // namespace velto
