/*
 * Adapts the core's notices and sounds to the desktop's controllers, translating the kind of
 * notice and taking the markup escapes out of its texts on the way.
 */
#include "app/shell/DesktopAdapters.h"

#include "app/desktop/DesktopNotificationController.h"
#include "app/desktop/DesktopSounds.h"

namespace velto {

namespace {

NoticeKind kindOf(Notice::Kind kind) {
  switch (kind) {
    case Notice::Kind::ContactCameOnline: return NoticeKind::ContactCameOnline;
    case Notice::Kind::ContactWentOffline: return NoticeKind::ContactWentOffline;
    case Notice::Kind::ContactBecomesAvailable: return NoticeKind::ContactBecomesAvailable;
    case Notice::Kind::ContactWentAway: return NoticeKind::ContactWentAway;
    case Notice::Kind::ContactIsDND: return NoticeKind::ContactIsDND;
    case Notice::Kind::ContactWentIdle: return NoticeKind::ContactWentIdle;
    case Notice::Kind::ContactIsOnThePhone: return NoticeKind::ContactIsOnThePhone;
  }
  // Reached just by a value outside the enumeration, as each listed kind returns above.
  return NoticeKind::ContactCameOnline;
}

}  // namespace

QString unescapeNoticeText(const QString& escaped) {
  QString out;
  out.reserve(escaped.size());
  // One pass from left to right, so nothing is unescaped twice: in "&amp;lt;" the first five
  // characters give "&", then "lt;" is copied, and the result is "&lt;" and not "<".
  for (qsizetype i = 0; i < escaped.size();) {
    bool matched = false;
    for (const auto& [entity, c] : {std::pair{QLatin1String("&amp;"), u'&'}, std::pair{QLatin1String("&lt;"), u'<'},
                                    std::pair{QLatin1String("&gt;"), u'>'}, std::pair{QLatin1String("&quot;"), u'"'}}) {
      if (QStringView(escaped).mid(i).startsWith(entity)) {
        out += QChar(c);
        i += entity.size();
        matched = true;
        break;
      }
    }
    // An ampersand that starts none of the four entities is copied as it is.
    if (!matched) out += escaped.at(i++);
  }
  return out;
}

void DesktopNotifier::post(const Notice& notice) {
  // The image is a function that may be unset; the notice then goes out with a null image.
  const QImage icon = notice.image ? notice.image() : QImage();
  mNotices.post(kindOf(notice.kind), unescapeNoticeText(notice.contactName), unescapeNoticeText(notice.note), icon);
}

void DesktopSoundPlayer::playSoundWithPrefsKey(const QString& prefsKey) { mSounds.playSoundWithPrefsKey(prefsKey); }

}  // namespace velto
