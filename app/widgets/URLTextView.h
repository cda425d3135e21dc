#pragma once

#include <QColor>
#include <QTextBrowser>
#include <QTextCursor>
#include <QUrl>

#include <optional>

class QTextDocument;

namespace velto {

// The link a word of plain text stands for, or nothing. Words are separated
// by white space only, so trailing punctuation stays inside the word. Only
// web and mail addresses are links: a word that starts with "http://",
// "https://" or "mailto:" is taken as it stands, one that starts with "www."
// (lower case) as "http://" + word. Any other scheme (file:, ftp:, a
// program's own) stays plain text, since these texts come from peers and the
// service.
std::optional<QUrl> linkForWord(const QString& word);

// Whether a link may be opened from a text view: http and https with a host,
// mailto with an address.
bool isOpenableLink(const QUrl& url);

// Marks every address in the document's plain text as a link (an anchor in
// its character format, never markup) drawn in `colour`. Main thread.
void detectURLs(QTextDocument& document, const QColor& colour);

// Read-only text whose web and mail addresses can be clicked (or reached with
// Tab and opened with Return). The view opens nothing itself: an allowed
// link the user activates is emitted by openLink, which the window connects
// to the application's opener; any other anchor is ignored. Pressing on a
// link shows it orange until the button is released; releasing over it
// opens it, anywhere else opens nothing, and the link is left in the
// clicked-link blue either way. Main thread only.
class URLTextView : public QTextBrowser {
  Q_OBJECT

 public:
  explicit URLTextView(QWidget* parent = nullptr);

  // Shows `text` as plain text with its addresses as links in `linkColour`.
  void setLinkedText(const QString& text, const QColor& linkColour);

  static QColor pressedLinkColour();
  static QColor clickedLinkColour();

 signals:
  // An allowed link the user clicked or activated from the keyboard.
  void openLink(const QUrl& url);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  void activate(const QUrl& url);
  bool overTrackedLink(const QPoint& viewportPos) const;
  void colourTrackedLink(const QColor& colour);

  QTextCursor mTracked;  // the pressed link's range while the button is down
  QString mTrackedHref;
  bool mHighlighted = false;
};

}  // namespace velto
