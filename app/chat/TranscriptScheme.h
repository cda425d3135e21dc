#pragma once

#include <QByteArray>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QString>
#include <QStringList>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

#include <functional>

namespace velto {

Q_DECLARE_LOGGING_CATEGORY(lcTranscript)  // "velto.chat.transcript"

// The transcripts' own scheme, "velto-res:": the page itself, its script,
// the style's files, emoticons and avatars, each by path or opaque token.
inline constexpr char kTranscriptScheme[] = "velto-res";

// Registers the scheme with WebEngine, and sets beforehand what WebEngine
// adds to the environment later. Must run before the QApplication is made,
// while no other thread runs.
void registerTranscriptScheme();

// The folder of the chat resources (message styles, page template, script,
// emoticon list): $VELTO_RESOURCES, else the build tree's, else the installed one.
QString chatResourcesFolder();

// Serves "velto-res://" requests (a standard scheme: the first part is the host):
//   app/transcript.js        the page's script (from the resources folder)
//   style/<path>             a file inside the current style's folder
//   page/<token>             a page a view registered
//   emoticon/<token>         a picture from the emoticon provider
//   avatar/<token>           picture bytes a view registered
// Anything else, a path that leaves the style folder, or a method other than
// GET fails as not found. Main thread (WebEngine calls it there).
class TranscriptSchemeHandler : public QWebEngineUrlSchemeHandler {
  Q_OBJECT

 public:
  struct Resource {
    QByteArray mime;
    QByteArray data;
  };
  using EmoticonProvider = std::function<std::optional<Resource>(const QString& token)>;

  explicit TranscriptSchemeHandler(QString resourcesFolder, QObject* parent = nullptr);

  void setStyleFolder(const QString& folder) { mStyleFolder = folder; }
  void setEmoticonProvider(EmoticonProvider provider) { mEmoticons = std::move(provider); }
  void setPage(const QString& token, const QString& html) { mPages.insert(token, html.toUtf8()); }
  void removePage(const QString& token) { mPages.remove(token); }
  void setAvatar(const QString& token, Resource picture) { mAvatars.insert(token, std::move(picture)); }
  void removeAvatar(const QString& token) { mAvatars.remove(token); }

  // What a path would be answered with; nothing for a refused path. Public
  // for the tests of the path rules.
  std::optional<Resource> resolve(const QString& path) const;

  void requestStarted(QWebEngineUrlRequestJob* job) override;

  static QByteArray mimeFor(const QString& fileName);

 private:
  QString mResourcesFolder;
  QString mStyleFolder;
  EmoticonProvider mEmoticons;
  QHash<QString, QByteArray> mPages;
  QHash<QString, Resource> mAvatars;
};

// Refuses every request of another scheme than ours (http, file, data, ...),
// so a transcript can never reach the network or the disk; remembers the
// schemes it refused, for the log and the tests.
class TranscriptInterceptor : public QWebEngineUrlRequestInterceptor {
  Q_OBJECT

 public:
  using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
  void interceptRequest(QWebEngineUrlRequestInfo& info) override;
  QStringList refusedSchemes() const;
  int allowedCount() const;

 private:
  mutable QMutex mMutex;
  QStringList mRefused;
  int mAllowed = 0;
};

}  // namespace velto
