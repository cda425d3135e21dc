#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <array>
#include <optional>

namespace velto {

// One emoticon: its text codes and the opaque token the transcript's own
// scheme serves its picture under ("velto-res://emoticon/<token>").
struct EmoticonEntry {
  QStringList codes;
  QString token;
  int width = 0;
  int height = 0;
};
using EmoticonTable = QList<EmoticonEntry>;

// The nine message templates of a style, in the order of their files.
enum class TemplateKind {
  In,  // our own messages use the "msg_in" files
  InNext,
  InHistorical,
  InNextHistorical,
  Out,  // a peer's messages the "msg_out" files
  OutNext,
  OutHistorical,
  OutNextHistorical,
  Admin,
};

// A message style as read from "<styles>/<name>.veltoMessageStyle": its
// templates, header, footer and the chosen variant's style sheet path.
// Missing files give empty texts.
struct MessageStyle {
  QString name;     // the style actually used ("Simple" when the asked one is missing)
  QString folder;   // its folder
  QString variant;  // the variant actually used
  QString header;
  QString footer;
  std::array<QString, 9> templates;

  const QString& templateFor(TemplateKind kind) const { return templates[static_cast<size_t>(kind)]; }
  // The style named `name` under `stylesFolder`, else "Simple"; nothing when
  // neither exists. An unknown variant gives the style's "DefaultVariant".
  static std::optional<MessageStyle> load(const QString& stylesFolder, const QString& name,
                                          const QString& variant = {});
};

// Which entry a transcript showed last: a new message from the same sender
// of the same kind (live or history) uses the "next" templates.
class TranscriptGrouping {
 public:
  // True when this message follows the last one as part of its run; records it.
  bool take(bool own, bool historical, const QString& sender);
  void admin() { mKind = 0, mSender.clear(); }
  void reset() { admin(); }

 private:
  int mKind = 0;  // 0 nothing or admin, 1 peer, 2 own, 3 peer history, 4 own history
  QString mSender;
};

// Turns transcript entries into HTML fragments of a style. Pure: no files,
// no widgets. Every text of a peer (names, bodies, notices) is escaped once,
// links are made only for http, https, "www." and mailto through QUrl, and
// emoticons become pictures by token, so nothing a peer types can add
// markup, script or another URL scheme to the page.
class TranscriptRenderer {
 public:
  struct Message {
    QString text;         // as typed (plain text)
    QString name;         // the display name (plain text)
    QString time;         // already formatted (plain text)
    QString avatarToken;  // empty for none
    bool own = false;
    bool historical = false;
    bool consecutive = false;
    // A live message of the user's own: the entry is wrapped in an element
    // with this id (a token; anything else gives no wrapper) that the page
    // marks when the send's answer comes. With `pendingText` it starts
    // pending, that text (plain) telling so.
    QString entryId;
    QString pendingText;
  };

  TranscriptRenderer(MessageStyle style, EmoticonTable emoticons, bool showEmoticons = true);

  const MessageStyle& style() const { return mStyle; }
  // An entry's element id for a message's `entryId` ("entry-<id>").
  static QString entryElementId(const QString& entryId);
  QString messageFragment(const Message& m) const;
  // An admin line (day change, presence, joins): escaped, no links.
  QString adminFragment(const QString& text, const QString& time) const;
  // The page from the page template's four "%@" (style base URL, style sheet
  // path, header, footer), filled in one pass.
  QString page(const QString& pageTemplate, const QString& styleBaseUrl) const;

  // "&", "<", ">", '"' and "'" as entities.
  static QString escapeHtml(QStringView text);
  // The body: text runs escaped once, links and emoticons made from whole
  // words, line breaks as "<br />".
  static QString bodyHtml(QStringView text, const EmoticonTable& emoticons, bool showEmoticons);
  // The link a word makes, or nothing.
  static std::optional<QString> linkFor(QStringView word);
  // Replaces "%name%"-style placeholders of `values` in one pass: text filled
  // in is never scanned again.
  static QString fill(QStringView tmpl, const QList<std::pair<QString, QString>>& values);
  // True for the characters a token may hold.
  static bool isToken(QStringView token);

 private:
  MessageStyle mStyle;
  EmoticonTable mEmoticons;
  bool mShowEmoticons;
};

}  // namespace velto
