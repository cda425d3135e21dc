/*
 * Finds or draws avatar pictures, opens and closes a login session, and turns text into file
 * names. Avatar lookups reduce a name to its last part, try two folders, then fall back to a
 * default file or a drawn figure. beginSession resets the shared LoginSession before it starts the
 * agents; endSession takes things down in a fixed order, windows before agents and caches near the
 * end, and beginSession calls it first when a session is still open.
 */
#include "app/core/lifecycle/VeltoCore.h"

#include <QDateTime>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>

#include <cmath>

#include "app/core/services/CLogger.h"
#include "app/core/services/CRHandler.h"
#include "app/core/session/ContactDisplayProxy.h"
#include "app/core/lifecycle/LoginDataRetrieval.h"
#include "app/core/session/LoginSession.h"
#include "app/core/session/Notifier.h"
#include "app/core/services/PeerText.h"
#include "app/core/bridge/SIPController.h"
#include "app/core/services/SessionCaches.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/lifecycle/UserAgentManager.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

// The last part of a name from the service: never a path.
std::optional<QString> baseName(const std::optional<QString>& name) {
  if (!name || name->isEmpty()) return std::nullopt;
  // "a/b.png" gives "b.png"; "a/" gives an empty part, which names no file.
  const QString base = name->section(QLatin1Char('/'), -1);
  if (base.isEmpty() || base == QLatin1String(".") || base == QLatin1String("..")) return std::nullopt;
  return base;
}

QString defaultFile(bool female) {
  return female ? QStringLiteral("default_female.png") : QStringLiteral("default_male.png");
}

}  // namespace

// ---- avatars ----

Avatars::Avatars(QString avatarsFolder, QString systemAvatarsFolder, DefaultPainter painter)
    : mAvatars(std::move(avatarsFolder)), mSystemAvatars(std::move(systemAvatarsFolder)), mPainter(std::move(painter)) {}

std::optional<QString> Avatars::avatarPath(const std::optional<QString>& name) const {
  const auto base = baseName(name);
  if (!base) return std::nullopt;
  for (const QString& folder : {mAvatars, mSystemAvatars}) {
    // An empty folder would turn the name into a path at the file system's root.
    if (folder.isEmpty()) continue;
    const QString path = folder + QLatin1Char('/') + *base;
    if (QFileInfo(path).isFile()) return path;
  }
  return std::nullopt;
}

QString Avatars::getAvatarURL(const std::optional<QString>& name, bool female) const {
  if (auto path = avatarPath(name)) return QStringLiteral("file://") + *path;
  const QString fallback = mAvatars + QLatin1Char('/') + defaultFile(female);
  return QFileInfo(fallback).isFile() ? QStringLiteral("file://") + fallback : QString();
}

QImage Avatars::drawDefaultAvatar(bool female, int size) {
  if (size <= 0) size = 128;
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor back = female ? QColor(0xe8, 0xd4, 0xe0) : QColor(0xd4, 0xdc, 0xe8);
  const QColor figure = female ? QColor(0x9a, 0x6a, 0x88) : QColor(0x5e, 0x74, 0x94);
  p.setPen(Qt::NoPen);
  p.setBrush(back);
  p.drawRoundedRect(QRectF(0, 0, size, size), size * 0.12, size * 0.12);
  p.setBrush(figure);
  const double s = size;
  p.drawEllipse(QPointF(s * 0.5, s * 0.38), s * 0.18, s * 0.18);
  QPainterPath shoulders;
  // The curve runs from 16% to 84% of the width along the bottom edge and peaks at 74.5% of the
  // height, below the head, which ends at 56%.
  shoulders.moveTo(s * 0.16, s);
  shoulders.cubicTo(s * 0.16, s * 0.66, s * 0.84, s * 0.66, s * 0.84, s);
  shoulders.closeSubpath();
  p.drawPath(shoulders);
  return image;
}

QImage Avatars::getAvatarImage(const std::optional<QString>& name, bool female, double size, QString* outPath) {
  // The fraction is cut off, so 48.9 and 48.2 share one cache entry; zero and negative sizes
  // become 0, which means unscaled.
  const int whole = size > 0 ? static_cast<int>(size) : 0;
  const auto base = baseName(name);
  const QString key = QStringLiteral("%1:%2:%3").arg(base.value_or(QString())).arg(female ? 1 : 0).arg(whole);
  if (auto it = mCache.constFind(key); it != mCache.constEnd()) {
    if (outPath) *outPath = it->path;
    return it->image;
  }
  QString path = avatarPath(base).value_or(mAvatars + QLatin1Char('/') + defaultFile(female));
  QImage image;
  if (QFileInfo(path).isFile()) image.load(path);
  // A file that exists but cannot be decoded comes here too, and the drawn picture then replaces
  // it with an empty path.
  if (image.isNull()) {
    // No picture file: draw the default at the size asked for.
    path.clear();
    const int drawn = whole > 0 ? whole : 128;
    image = mPainter ? mPainter(female, drawn) : drawDefaultAvatar(female, drawn);
    // A null picture is not cached, so the next call asks the painter again.
    if (image.isNull()) return image;
  }
  // Shrinks but never enlarges: 200x100 at size 48 becomes 48x24, while 32x32 stays as it is.
  if (whole > 0 && (image.width() > whole || image.height() > whole)) {
    image = image.scaled(whole, whole, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  mCache.insert(key, Entry{image, path});
  if (outPath) *outPath = path;
  return image;
}

QImage Avatars::GetAvatarImage(const std::optional<QVariantMap>& profile) {
  if (!profile) return QImage();
  const QVariant data = profile->value(QStringLiteral("avatar_binvalue"));
  if (data.isValid()) {
    QImage picture;
    // Bytes that do not decode fall through to the default picture.
    if (picture.loadFromData(data.toByteArray()) && !picture.isNull()) return picture;
  }
  return getAvatarImage(QString(), profile->value(QStringLiteral("gender")).toInt() == 2, 0);
}

// ---- the session ----

VeltoCore::VeltoCore(Parts parts, QObject* parent) : QObject(parent), mParts(std::move(parts)) {
  // beginSession calls this without a check, and calling an empty std::function throws.
  if (!mParts.updateCrashUserName) {
    mParts.updateCrashUserName = [](const std::optional<QString>& name) { CRHandler::UpdateUserName(true, name); };
  }
  mEngineSettings = std::make_unique<SessionPrefsRequests>(mParts.controller->runner());
}

VeltoCore::~VeltoCore() = default;

void VeltoCore::beginSession() {
  CLogger::Log(QStringLiteral("**BEGIN SESSION**"));
  // A session still open belongs to another login: it ends first.
  if (mWindows) endSession();
  mWindows = std::make_unique<SessionWindows>();

  LoginSession& session = *mParts.session;
  Settings& settings = *mParts.settings;

  // The contact-list filter the user left at the last session's end.
  ContactsDisplayMode filter = session.displayModel().contactsDisplayMode();
  filter.load(settings);
  session.displayModel().setDisplayMode(filter.value());

  QString ring = settings.stringValue(keys::kRingSound);
  // A bare name is taken from the sounds folder; one that starts with "/" is kept as a full path.
  if (!ring.isEmpty() && !ring.startsWith(QLatin1Char('/'))) ring = mParts.soundsFolder + QLatin1Char('/') + ring;
  // Off the main thread, ahead of the agents' start (a call needs both only once registered).
  if (!ring.isEmpty()) mEngineSettings->setRingSound(ring, nullptr, {});
  mEngineSettings->setAutoAnswer(settings.boolValue(keys::kAutoAnswer));
  settings.remove(keys::kContactsSelectedItem);
  mParts.updateCrashUserName(session.veltoUserName());

  // The LoginSession object is reused from login to login, so values left by the last call and
  // registration are cleared here. This must come before the agents start, or a fresh registration
  // could be overwritten with false.
  session.setStartSessionTime(QDateTime::currentDateTime());
  session.setIsCallActive(false);
  session.setCallMapAvailable(false);
  session.setCallEncrypted(false);
  session.setIsTollCall(false);
  session.setPeerQualityAvailable(false);
  session.setCallID(std::nullopt);
  session.setCallUserAgent(0);
  session.setCallNumber(std::nullopt);
  session.setCallSubject(std::nullopt);
  session.setVideoSupported(false);
  session.setHasVideoCamera(false);
  session.setSipClientRegistered(false);
  session.setXmppClientRegistered(false);

  emit sessionBegan();
  if (mParts.sounds) mParts.sounds->playSoundWithPrefsKey(keys::kLoginSound);
  mParts.userAgents->StartPrimaryUserAgents(true);
}

void VeltoCore::endSession() {
  CLogger::Log(QStringLiteral("**END SESSION**\n\n"));
  LoginSession& session = *mParts.session;
  // The filter is saved first, before the user's data may be unloaded.
  session.displayModel().contactsDisplayMode().save(*mParts.settings);
  const ClientStatus status = session.clientStatus();
  if (status == ClientStatus::Offline || status == ClientStatus::Authenticating || status == ClientStatus::Stopping)
    session.unloadUserData();
  // The login's windows go with it.
  mWindows.reset();
  // The windows go before the agents are asked to stop, so inSession() already answers false when
  // the shut-down begins.
  mParts.userAgents->ShutdownPrimaryUserAgents();
  mParts.retrieval->stopTimers();
  // Results still on their way belong to the session that ended.
  mParts.controller->endSession();
  clearSessionCaches();
  // Sent last, so listeners run after the pending results are dropped and the caches cleared.
  emit sessionEnded();
}

QString VeltoCore::sanitizeFilename(const std::optional<QString>& text, const QString& fallback) {
  // Characters that draw nothing go (direction controls would show
  // "invoice\u202Egnp.exe" as a picture's name); the others that cannot be
  // in a name become "_".
  QString out;
  const QString in = text.value_or(QString());
  for (qsizetype i = 0; i < in.size(); ++i) {
    const char16_t u = in.at(i).unicode();
    // A surrogate pair is judged as one code point, since neither half alone tells what the
    // character is; the extra ++i below skips its second half.
    const bool pair = in.at(i).isHighSurrogate() && i + 1 < in.size() && in.at(i + 1).isLowSurrogate();
    if (pair) {
      const char32_t c = QChar::surrogateToUcs4(in.at(i), in.at(i + 1));
      if (!PeerText::isInvisible(c)) out += in.sliced(i, 2);
      ++i;
    } else if (PeerText::isInvisible(u)) {
      continue;
    } else if (u == '/' || u < 0x20 || u == 0x7f || (u >= 0x80 && u < 0xa0) || PeerText::isLineBreak(u)) {
      out += QLatin1Char('_');
    } else {
      out += in.at(i);
    }
  }
  // Tested after the invisible characters are gone, so one placed before the dot cannot hide it:
  // U+202E followed by ".x" gives "_x".
  if (out.startsWith(QLatin1Char('.'))) out[0] = QLatin1Char('_');
  // At most 255 bytes of UTF-8, cut between characters (a surrogate pair is
  // one character of four bytes).
  qsizetype bytes = 0;
  for (qsizetype i = 0; i < out.size(); ++i) {
    const char16_t u = out.at(i).unicode();
    const bool pair = out.at(i).isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate();
    // Bytes the character takes in UTF-8; a lone surrogate counts as three.
    const int width = pair ? 4 : u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
    // With 100 characters of three bytes, 85 fill exactly 255 and the next would make 258, so the
    // text is cut at i = 85. The end is what goes, an extension included.
    if (bytes + width > 255) {
      out.truncate(i);
      break;
    }
    bytes += width;
    if (pair) ++i;
  }
  // The fallback is returned as given, without the steps above.
  if (out.isEmpty()) return fallback;
  return out;
}

}  // namespace velto
