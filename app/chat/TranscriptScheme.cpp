#include "app/chat/TranscriptScheme.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QWebEngineUrlRequestInfo>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "app/core/chat/TranscriptRenderer.h"

namespace velto {

Q_LOGGING_CATEGORY(lcTranscript, "velto.chat.transcript")

namespace {
// Style files are small; a larger file is not a style's.
constexpr qint64 kTranscriptMaxStyleFile = 4 * 1024 * 1024;
}  // namespace

void registerTranscriptScheme() {
  static bool done = false;
  if (done) return;
  done = true;
  // WebEngine adds this variable to the environment when its first view
  // starts, by then beside the engine's threads: adding one may move the
  // environment's table while another thread's getenv reads it (expat's
  // parsers read the environment). Set beforehand, the later set only swaps
  // the value in its slot.
  if (!qEnvironmentVariableIsSet("force_s3tc_enable")) qputenv("force_s3tc_enable", "true");
  QWebEngineUrlScheme scheme(kTranscriptScheme);
  // A standard scheme ("velto-res:kind/rest" reads as host "kind", path
  // "/rest"), so a page's subresources and relative style paths load. Secure
  // (the page is a secure context). Not a "local" scheme: local pages are
  // kept from local subresources by the profile's file-access setting,
  // which stays off; no page of another scheme ever loads (the interceptor).
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
  scheme.setFlags(QWebEngineUrlScheme::SecureScheme);
  QWebEngineUrlScheme::registerScheme(scheme);
}

QString chatResourcesFolder() {
  const QString env = qEnvironmentVariable("VELTO_RESOURCES");
  if (!env.isEmpty() && QFileInfo(env + QStringLiteral("/ChatWindowTemplate.html")).isFile()) return env;
  const QString build = QStringLiteral(VELTO_RESOURCE_DIR);
  if (QFileInfo(build + QStringLiteral("/ChatWindowTemplate.html")).isFile()) return build;
  return QStringLiteral(VELTO_INSTALLED_RESOURCES);
}

TranscriptSchemeHandler::TranscriptSchemeHandler(QString resourcesFolder, QObject* parent)
    : QWebEngineUrlSchemeHandler(parent), mResourcesFolder(std::move(resourcesFolder)) {}

QByteArray TranscriptSchemeHandler::mimeFor(const QString& fileName) {
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  if (suffix == QLatin1String("css")) return "text/css";
  if (suffix == QLatin1String("js")) return "text/javascript";
  if (suffix == QLatin1String("png")) return "image/png";
  if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg")) return "image/jpeg";
  if (suffix == QLatin1String("gif")) return "image/gif";
  if (suffix == QLatin1String("svg")) return "image/svg+xml";
  if (suffix == QLatin1String("woff2")) return "font/woff2";
  return "application/octet-stream";
}

namespace {

std::optional<TranscriptSchemeHandler::Resource> transcriptReadInside(const QString& folder, const QString& relative) {
  if (folder.isEmpty() || relative.isEmpty()) return std::nullopt;
  // No "..", no absolute path, no hidden file; then the real path must still
  // lie inside the folder (a link pointing out of it is refused too).
  const QStringList parts = relative.split(QLatin1Char('/'));
  for (const QString& part : parts) {
    if (part.isEmpty() || part.startsWith(QLatin1Char('.')) || part.contains(QLatin1Char('\\'))) return std::nullopt;
  }
  const QString base = QFileInfo(folder).canonicalFilePath();
  const QFileInfo file(folder + QLatin1Char('/') + relative);
  const QString real = file.canonicalFilePath();
  if (base.isEmpty() || real.isEmpty() || !real.startsWith(base + QLatin1Char('/')) || !file.isFile()) {
    return std::nullopt;
  }
  if (file.size() > kTranscriptMaxStyleFile) return std::nullopt;
  QFile f(real);
  if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
  return TranscriptSchemeHandler::Resource{TranscriptSchemeHandler::mimeFor(real), f.readAll()};
}

}  // namespace

std::optional<TranscriptSchemeHandler::Resource> TranscriptSchemeHandler::resolve(const QString& path) const {
  if (path == QLatin1String("app/transcript.js")) return transcriptReadInside(mResourcesFolder, QStringLiteral("transcript.js"));
  const qsizetype slash = path.indexOf(QLatin1Char('/'));
  if (slash <= 0) return std::nullopt;
  const QString kind = path.left(slash);
  const QString rest = path.mid(slash + 1);
  if (kind == QLatin1String("style")) return transcriptReadInside(mStyleFolder, rest);
  if (!TranscriptRenderer::isToken(rest)) return std::nullopt;
  if (kind == QLatin1String("page")) {
    const auto it = mPages.constFind(rest);
    if (it == mPages.constEnd()) return std::nullopt;
    return Resource{"text/html", *it};
  }
  if (kind == QLatin1String("avatar")) {
    const auto it = mAvatars.constFind(rest);
    if (it == mAvatars.constEnd()) return std::nullopt;
    return *it;
  }
  if (kind == QLatin1String("emoticon") && mEmoticons) return mEmoticons(rest);
  return std::nullopt;
}

void TranscriptSchemeHandler::requestStarted(QWebEngineUrlRequestJob* job) {
  const QUrl url = job->requestUrl();
  if (job->requestMethod() != "GET") {
    job->fail(QWebEngineUrlRequestJob::RequestDenied);
    return;
  }
  // "velto-res://style/variants/Blue.css" is "style/variants/Blue.css";
  // "velto-res://emoticon/smile" is "emoticon/smile".
  QString path = url.host() + url.path();
  if (path.endsWith(QLatin1Char('/'))) path.chop(1);
  const std::optional<Resource> found = url.query().isEmpty() && url.fragment().isEmpty() ? resolve(path) : std::nullopt;
  if (!found) {
    qCInfo(lcTranscript) << "Transcript resource not found:" << path.left(80);
    job->fail(QWebEngineUrlRequestJob::UrlNotFound);
    return;
  }
  // The job reads the buffer later; it goes with the job.
  auto* buffer = new QBuffer(job);
  buffer->setData(found->data);
  buffer->open(QIODevice::ReadOnly);
  job->reply(found->mime, buffer);
}

void TranscriptInterceptor::interceptRequest(QWebEngineUrlRequestInfo& info) {
  const QString scheme = info.requestUrl().scheme();
  QMutexLocker lock(&mMutex);
  if (scheme == QLatin1String(kTranscriptScheme)) {
    ++mAllowed;
    return;
  }
  info.block(true);
  mRefused.append(scheme);
  // The scheme only: a link may carry what the peer typed.
  qCWarning(lcTranscript) << "Transcript request refused, scheme" << scheme;
}

QStringList TranscriptInterceptor::refusedSchemes() const {
  QMutexLocker lock(&mMutex);
  return mRefused;
}

int TranscriptInterceptor::allowedCount() const {
  QMutexLocker lock(&mMutex);
  return mAllowed;
}

}  // namespace velto
