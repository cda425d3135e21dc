/*
 * Turns chat messages into HTML through the templates of a message style. MessageStyle::load reads
 * the style folder, TranscriptGrouping tells whether a message continues the previous one, and
 * TranscriptRenderer fills the matching template. Peer text passes through bodyHtml, which splits
 * it into words and escapes whatever it puts out, while fill inserts values without scanning them
 * again. page builds the surrounding document from a page template and the style's header and
 * footer.
 */
#include "app/core/chat/TranscriptRenderer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QXmlStreamReader>

#include "app/core/services/PeerText.h"

namespace velto {
namespace {

// load stores file i in templates[i], so the order here decides which slot each template lands in.
const char* const kTemplateFiles[9] = {
    "msg_in.html",    "msg_in_next.html",  "msg_in_historical.html",  "msg_in_next_historical.html",
    "msg_out.html",   "msg_out_next.html", "msg_out_historical.html", "msg_out_next_historical.html",
    "msg_admin.html",
};

// Style files are ours and small; a cap keeps a damaged install from filling memory.
constexpr qint64 kMaxStyleFileBytes = 256 * 1024;

// A missing, oversized or empty file all come back as an empty string, so a style lacking one
// template still loads and that template renders as nothing.
QString readText(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxStyleFileBytes) return {};
  return QString::fromUtf8(file.readAll());
}

// In a plist a key and its value are sibling elements, so the flag carries over from one to the
// other. Each key sets it anew, which keeps the string of a different key from being taken. No
// such key, or broken XML before it, gives an empty string.
QString defaultVariant(const QString& folder) {
  QFile file(folder + QStringLiteral("/Info.plist"));
  if (!file.open(QIODevice::ReadOnly) || file.size() > kMaxStyleFileBytes) return {};
  QXmlStreamReader xml(&file);
  bool next = false;
  while (!xml.atEnd() && !xml.hasError()) {
    xml.readNext();
    if (!xml.isStartElement()) continue;
    if (xml.name() == QLatin1String("key")) {
      next = xml.readElementText() == QLatin1String("DefaultVariant");
    } else if (next && xml.name() == QLatin1String("string")) {
      return xml.readElementText();
    }
  }
  return {};
}

bool isLineSpace(QChar c) { return c.isSpace(); }

// The word must equal a code exactly, case included. The first entry with that code decides: if
// its token is refused, later entries are not tried.
const EmoticonEntry* emoticonFor(QStringView word, const EmoticonTable& table) {
  for (const EmoticonEntry& e : table) {
    for (const QString& code : e.codes) {
      // Tokens end up in URLs of the page: only those of our own alphabet.
      if (code == word) return TranscriptRenderer::isToken(e.token) ? &e : nullptr;
    }
  }
  return nullptr;
}

// Quotes are escaped too, because bodyHtml also writes the result into double-quoted attributes.
// Working character by character keeps the ampersands it produces from being escaped again.
void appendEscaped(QString& out, QStringView text) {
  for (QChar c : text) {
    switch (c.unicode()) {
      case '&':
        out += QLatin1String("&amp;");
        break;
      case '<':
        out += QLatin1String("&lt;");
        break;
      case '>':
        out += QLatin1String("&gt;");
        break;
      case '"':
        out += QLatin1String("&quot;");
        break;
      case '\'':
        out += QLatin1String("&#39;");
        break;
      default:
        out += c;
    }
  }
}

}  // namespace

// An unknown or unacceptable name falls back to the "Simple" style, and style.name then says so.
// The result is empty only when that folder is missing as well.
std::optional<MessageStyle> MessageStyle::load(const QString& stylesFolder, const QString& name,
                                               const QString& variant) {
  MessageStyle style;
  style.name = name;
  auto folderOf = [&](const QString& n) {
    return stylesFolder + QLatin1Char('/') + n + QStringLiteral(".veltoMessageStyle");
  };
  // A name is one folder name, never a path.
  const bool plain = !name.isEmpty() && !name.contains(QLatin1Char('/')) && !name.startsWith(QLatin1Char('.'));
  style.folder = folderOf(name);
  if (!plain || !QFileInfo(style.folder).isDir()) {
    style.name = QStringLiteral("Simple");
    style.folder = folderOf(style.name);
    if (!QFileInfo(style.folder).isDir()) return std::nullopt;
  }
  // Looks in style.folder at the time of the call, so it must run after the fallback above has
  // settled the folder.
  auto cssExists = [&](const QString& v) {
    return !v.isEmpty() && !v.contains(QLatin1Char('/')) && !v.startsWith(QLatin1Char('.')) &&
           QFileInfo::exists(style.folder + QStringLiteral("/variants/") + v + QStringLiteral(".css"));
  };
  style.variant = cssExists(variant) ? variant : defaultVariant(style.folder);
  style.header = readText(style.folder + QStringLiteral("/header.html"));
  style.footer = readText(style.folder + QStringLiteral("/footer.html"));
  for (size_t i = 0; i < style.templates.size(); ++i) {
    style.templates[i] = readText(style.folder + QLatin1Char('/') + QLatin1String(kTemplateFiles[i]));
  }
  return style;
}

// Updates the remembered sender with each call, so call it once per message, in display order.
// Received messages from "Ann" and then "ann" give false, then true; an own message in between
// changes the kind from 1 to 2 and breaks the run. History and live messages have different kinds,
// so a run does not cross from one to the other.
bool TranscriptGrouping::take(bool own, bool historical, const QString& sender) {
  const int kind = own ? (historical ? 4 : 2) : (historical ? 3 : 1);
  const bool next = kind == mKind && (own || QString::compare(sender, mSender, Qt::CaseInsensitive) == 0);
  mKind = kind;
  mSender = own ? QString() : sender;
  return next;
}

TranscriptRenderer::TranscriptRenderer(MessageStyle style, EmoticonTable emoticons, bool showEmoticons)
    : mStyle(std::move(style)), mShowEmoticons(showEmoticons) {
  for (EmoticonEntry& e : emoticons) {
    // Entries without codes could match no word. The table is a by-value parameter, so its entries
    // can be moved out.
    if (isToken(e.token) && !e.codes.isEmpty()) mEmoticons.append(std::move(e));
  }
}

QString TranscriptRenderer::escapeHtml(QStringView text) {
  QString out;
  out.reserve(text.size() + text.size() / 8);
  appendEscaped(out, text);
  return out;
}

// Accepts 1 to 64 ASCII letters, digits, "-" or "_", so a token needs no escaping inside a URL, an
// attribute or an element id.
bool TranscriptRenderer::isToken(QStringView token) {
  if (token.isEmpty() || token.size() > 64) return false;
  for (QChar c : token) {
    const char16_t u = c.unicode();
    if (!((u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-' || u == '_'))
      return false;
  }
  return true;
}

// Only words with one of these lower-case prefixes become links, so a "javascript:" word stays
// text. Strict parsing then rejects malformed URLs, and a web link also needs a host, a mail link
// a path. The encoded URL is returned for the href alone; the reader still sees the word as typed.
std::optional<QString> TranscriptRenderer::linkFor(QStringView word) {
  QUrl url;
  if (word.startsWith(u"www.")) {
    url = QUrl(QStringLiteral("http://") + word.toString(), QUrl::StrictMode);
  } else if (word.startsWith(u"http://") || word.startsWith(u"https://") || word.startsWith(u"mailto:")) {
    url = QUrl(word.toString(), QUrl::StrictMode);
  } else {
    return std::nullopt;
  }
  if (!url.isValid()) return std::nullopt;
  const QString scheme = url.scheme();
  if (scheme == QLatin1String("mailto")) {
    if (url.path().isEmpty()) return std::nullopt;
  } else if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || url.host().isEmpty()) {
    return std::nullopt;
  }
  return url.toString(QUrl::FullyEncoded);
}

// Alternates between single white space characters and whole words, with i moving forward in each
// branch. A word is tried as an emoticon first, then as a link, and is otherwise escaped. Since
// whole words are compared, a code glued to other text, as in "hi:)", stays text unless the table
// lists that very word.
QString TranscriptRenderer::bodyHtml(QStringView text, const EmoticonTable& emoticons, bool showEmoticons) {
  QString out;
  out.reserve(text.size() + text.size() / 4);
  qsizetype i = 0;
  const qsizetype n = text.size();
  while (i < n) {
    if (isLineSpace(text[i])) {
      // A run of white space: line breaks become "<br />", "\r\n" once.
      const QChar c = text[i];
      // Handled ahead of the general line break test so that "\r\n" advances by 2 and gives one
      // break instead of two.
      if (c == u'\r') {
        out += QLatin1String("<br />");
        i += (i + 1 < n && text[i + 1] == u'\n') ? 2 : 1;
      } else if (PeerText::isLineBreak(c.unicode())) {
        out += QLatin1String("<br />");
        ++i;
      } else {
        out += c;
        ++i;
      }
      continue;
    }
    qsizetype end = i;
    while (end < n && !isLineSpace(text[end])) ++end;
    const QStringView word = text.sliced(i, end - i);
    i = end;
    if (showEmoticons) {
      if (const EmoticonEntry* e = emoticonFor(word, emoticons)) {
        out += QLatin1String("<img class=\"emoticon\" src=\"velto-res://emoticon/");
        out += e->token;
        out += QLatin1String("\" alt=\"");
        appendEscaped(out, word);
        out += QStringLiteral("\" width=\"%1\" height=\"%2\" />").arg(e->width).arg(e->height);
        continue;
      }
    }
    if (const std::optional<QString> link = linkFor(word)) {
      out += QLatin1String("<a href=\"");
      appendEscaped(out, *link);
      out += QLatin1String("\">");
      appendEscaped(out, word);
      out += QLatin1String("</a>");
      continue;
    }
    appendEscaped(out, word);
  }
  return out;
}

// Replaces placeholders in one pass over the template. Inserted values are not searched, so a
// message that says "%time%" shows those very characters. A percent sign that starts no known key,
// as in "width: 50%", is copied and the scan goes on one character later.
QString TranscriptRenderer::fill(QStringView tmpl, const QList<std::pair<QString, QString>>& values) {
  QString out;
  out.reserve(tmpl.size() + 256);
  qsizetype i = 0;
  while (i < tmpl.size()) {
    const qsizetype at = tmpl.indexOf(u'%', i);
    if (at < 0) {
      out += tmpl.sliced(i);
      break;
    }
    out += tmpl.sliced(i, at - i);
    bool matched = false;
    for (const auto& [key, value] : values) {
      if (tmpl.sliced(at).startsWith(key)) {
        out += value;
        i = at + key.size();
        matched = true;
        break;
      }
    }
    if (!matched) {
      out += u'%';
      i = at + 1;
    }
  }
  return out;
}

QString TranscriptRenderer::messageFragment(const Message& m) const {
  TemplateKind kind;
  if (m.own) {
    kind = m.historical ? (m.consecutive ? TemplateKind::InNextHistorical : TemplateKind::InHistorical)
                        : (m.consecutive ? TemplateKind::InNext : TemplateKind::In);
  } else {
    kind = m.historical ? (m.consecutive ? TemplateKind::OutNextHistorical : TemplateKind::OutHistorical)
                        : (m.consecutive ? TemplateKind::OutNext : TemplateKind::Out);
  }
  // Without a valid token the avatar placeholder is replaced by nothing.
  const QString avatar = isToken(m.avatarToken) ? QStringLiteral("velto-res://avatar/") + m.avatarToken : QString();
  // Name and body each in an isolate of their own: a peer's text takes its
  // own direction and cannot reorder the line around it.
  const QString entry = fill(mStyle.templateFor(kind),
              {{QStringLiteral("%name%"), QStringLiteral("<bdi>") + escapeHtml(PeerText::oneLine(m.name)) +
                                              QStringLiteral("</bdi>")},
               {QStringLiteral("%message%"), QStringLiteral("<bdi class=\"text\">") +
                                                 bodyHtml(PeerText::body(m.text), mEmoticons, mShowEmoticons) +
                                                 QStringLiteral("</bdi>")},
                                         {QStringLiteral("%time%"), escapeHtml(m.time)},
                                         {QStringLiteral("%avatar%"), avatar}});
  // Only an own live message with a valid entry id gets the wrapper, whose element id lets the
  // page find that entry later. The check also keeps the unescaped id within token characters.
  if (!m.own || m.historical || !isToken(m.entryId)) return entry;
  QString out = QStringLiteral("<div id=\"") + entryElementId(m.entryId) + QStringLiteral("\" class=\"entry");
  if (m.pendingText.isEmpty()) return out + QStringLiteral("\">") + entry + QStringLiteral("</div>");
  return out + QStringLiteral(" pending\">") + entry + QStringLiteral("<span class=\"entry-status\">") +
         escapeHtml(m.pendingText) + QStringLiteral("</span></div>");
}

// Does not check the id itself; messageFragment tests it with isToken first.
QString TranscriptRenderer::entryElementId(const QString& entryId) { return QStringLiteral("entry-") + entryId; }

// The text is escaped only: no links, emoticons or line break tags are made from it.
QString TranscriptRenderer::adminFragment(const QString& text, const QString& time) const {
  return fill(mStyle.templateFor(TemplateKind::Admin),
              {{QStringLiteral("%message%"), escapeHtml(text)}, {QStringLiteral("%time%"), escapeHtml(time)}});
}

// Markers are filled by position: base URL, variant stylesheet path, header, footer. The first two
// are escaped as values, while header and footer go in as the markup they are. Reordering the
// markers in the page template would therefore put values in the wrong places.
QString TranscriptRenderer::page(const QString& pageTemplate, const QString& styleBaseUrl) const {
  const QString args[4] = {escapeHtml(styleBaseUrl),
                           escapeHtml(QStringLiteral("variants/") + mStyle.variant + QStringLiteral(".css")),
                           mStyle.header, mStyle.footer};
  QString out;
  int next = 0;
  qsizetype i = 0;
  while (i < pageTemplate.size()) {
    const qsizetype at = pageTemplate.indexOf(QLatin1String("%@"), i);
    // Once all four values are used, the rest is copied as it stands, further markers included,
    // which also keeps the index inside args.
    if (at < 0 || next == 4) {
      out += QStringView(pageTemplate).sliced(i);
      break;
    }
    out += QStringView(pageTemplate).sliced(i, at - i);
    out += args[next++];
    i = at + 2;
  }
  return out;
}

}  // namespace velto
