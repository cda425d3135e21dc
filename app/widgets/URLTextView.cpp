/*
 * Turns addresses in plain text into anchors and follows a mouse press on one of them until
 * release. Setting the text splits it into words, and those that pass the link check get an anchor
 * format holding the encoded address. A press finds the whole anchor under the pointer and keeps
 * its range in mTracked; while that is set, moves and the release are handled here instead of by
 * QTextBrowser. Mouse and keyboard both end in activate(), which checks the address again before
 * emitting openLink.
 */
#include "app/widgets/URLTextView.h"

#include <QAbstractTextDocumentLayout>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTextFragment>

#include <vector>

namespace velto {

namespace {

QTextCharFormat linkFormat(const QUrl& url, const QColor& colour) {
  QTextCharFormat format;
  format.setAnchor(true);
  // The fully encoded form is what the release handler later parses back in strict mode.
  format.setAnchorHref(url.toString(QUrl::FullyEncoded));
  format.setForeground(colour);
  format.setFontUnderline(true);
  return format;
}

// The whole link around document position `pos` (the character that starts
// there), or a null cursor when that character is no link.
QTextCursor linkRangeAt(QTextDocument* document, int pos) {
  const QTextBlock block = document->findBlock(pos);
  if (!block.isValid()) return {};
  std::vector<QTextFragment> fragments;
  for (auto it = block.begin(); !it.atEnd(); ++it) {
    if (it.fragment().isValid()) fragments.push_back(it.fragment());
  }
  // The fragment count stands for "not found".
  size_t hit = fragments.size();
  for (size_t i = 0; i < fragments.size(); ++i) {
    if (fragments[i].contains(pos)) hit = i;
  }
  if (hit == fragments.size()) return {};
  const QString href = fragments[hit].charFormat().anchorHref();
  if (!fragments[hit].charFormat().isAnchor() || href.isEmpty()) return {};
  const auto sameLink = [&](const QTextFragment& f) { return f.charFormat().isAnchor() && f.charFormat().anchorHref() == href; };
  // One link can be split into several fragments when its characters differ in format, so the
  // range grows over neighbours with the same address. Fragments at 4 (length 10) and 14 (length
  // 6) give the range 4 to 20, end excluded. It stays within one block.
  size_t first = hit;
  size_t last = hit;
  while (first > 0 && sameLink(fragments[first - 1])) --first;
  while (last + 1 < fragments.size() && sameLink(fragments[last + 1])) ++last;
  QTextCursor range(document);
  range.setPosition(fragments[first].position());
  // The moving end goes last: QTextCursor::charFormat() reads the character before the position,
  // so it must stand at the link's end for mousePressEvent() to read the link's own address.
  range.setPosition(fragments[last].position() + fragments[last].length(), QTextCursor::KeepAnchor);
  return range;
}

}  // namespace

bool isOpenableLink(const QUrl& url) {
  if (!url.isValid()) return false;
  const QString scheme = url.scheme().toLower();
  if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) return !url.host().isEmpty();
  if (scheme == QLatin1String("mailto")) return !url.path().isEmpty();
  return false;
}

std::optional<QUrl> linkForWord(const QString& word) {
  QString address;
  if (word.contains(QLatin1String("://")) || word.startsWith(QLatin1String("mailto:"))) {
    address = word;
  } else if (word.startsWith(QLatin1String("www."))) {
    address = QLatin1String("http://") + word;
  } else {
    return std::nullopt;
  }
  // Strict parsing refuses a malformed word instead of repairing it, so it stays plain text.
  const QUrl url(address, QUrl::StrictMode);
  if (!isOpenableLink(url)) return std::nullopt;
  return url;
}

void detectURLs(QTextDocument& document, const QColor& colour) {
  const QString text = document.toPlainText();  // one character per document position
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  qsizetype at = 0;
  while (at < text.size()) {
    while (at < text.size() && text.at(at).isSpace()) ++at;
    const qsizetype start = at;
    while (at < text.size() && !text.at(at).isSpace()) ++at;
    // Reached when only white space was left at the end of the text.
    if (at == start) break;
    const auto url = linkForWord(text.mid(start, at - start));
    if (!url) continue;
    cursor.setPosition(static_cast<int>(start));
    cursor.setPosition(static_cast<int>(at), QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(linkFormat(*url, colour));
  }
  cursor.endEditBlock();
}

URLTextView::URLTextView(QWidget* parent) : QTextBrowser(parent) {
  // With both off the browser neither navigates nor opens anything, but still emits anchorClicked.
  setOpenLinks(false);
  setOpenExternalLinks(false);
  // Return on a link reached with Tab comes here too.
  connect(this, &QTextBrowser::anchorClicked, this, &URLTextView::activate);
}

QColor URLTextView::pressedLinkColour() { return QColor(255, 128, 0); }

QColor URLTextView::clickedLinkColour() { return QColor::fromRgbF(0.1f, 0.3f, 0.8f, 1.0f); }

void URLTextView::setLinkedText(const QString& text, const QColor& linkColour) {
  // Drops a press in progress before its text is replaced; later moves and the release then go to
  // QTextBrowser.
  mTracked = QTextCursor();
  setPlainText(text);
  // Switched off before the links are marked, so that formatting and the later recolouring are not
  // recorded as undo steps.
  document()->setUndoRedoEnabled(false);
  detectURLs(*document(), linkColour);
}

void URLTextView::activate(const QUrl& url) {
  // Checks here as well as in linkForWord(), because an anchor can also enter the document by a
  // way other than detectURLs().
  if (isOpenableLink(url)) emit openLink(url);
}

bool URLTextView::overTrackedLink(const QPoint& viewportPos) const {
  if (mTracked.isNull()) return false;
  // Adds the scroll offsets to get document coordinates: y = 20 in a view scrolled by 100 is 120
  // in the document.
  const QPointF contentsPos = QPointF(viewportPos) + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
  const int pos = document()->documentLayout()->hitTest(contentsPos, Qt::ExactHit);
  // A miss gives -1, which is below any selection start and so counts as outside.
  return pos >= mTracked.selectionStart() && pos < mTracked.selectionEnd();
}

void URLTextView::colourTrackedLink(const QColor& colour) {
  QTextCharFormat format;
  // Merging a format with just a foreground leaves the anchor, its address and the underline in
  // place.
  format.setForeground(colour);
  mTracked.mergeCharFormat(format);
}

void URLTextView::mousePressEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && mTracked.isNull()) {
    const QPointF contentsPos = event->position() + QPointF(horizontalScrollBar()->value(), verticalScrollBar()->value());
    // An exact hit: a click beside the end of a line is no click on its link.
    const int pos = document()->documentLayout()->hitTest(contentsPos, Qt::ExactHit);
    if (pos >= 0) mTracked = linkRangeAt(document(), pos);
    if (!mTracked.isNull()) {
      mTrackedHref = mTracked.charFormat().anchorHref();
      colourTrackedLink(pressedLinkColour());
      mHighlighted = true;
      event->accept();
      // Returns without calling QTextBrowser, so a press on a link starts no text selection.
      return;
    }
  }
  QTextBrowser::mousePressEvent(event);
}

void URLTextView::mouseMoveEvent(QMouseEvent* event) {
  if (mTracked.isNull()) {
    QTextBrowser::mouseMoveEvent(event);
    return;
  }
  const bool over = overTrackedLink(event->position().toPoint());
  // Recolours just when the pointer crosses the link's edge, not on every move.
  if (over && !mHighlighted) colourTrackedLink(pressedLinkColour());
  if (!over && mHighlighted) colourTrackedLink(clickedLinkColour());
  mHighlighted = over;
  event->accept();
}

void URLTextView::mouseReleaseEvent(QMouseEvent* event) {
  if (mTracked.isNull()) {
    QTextBrowser::mouseReleaseEvent(event);
    return;
  }
  const bool over = overTrackedLink(event->position().toPoint());
  const QUrl url(mTrackedHref, QUrl::StrictMode);
  // The hit test above and this recolouring need mTracked, so it is cleared after them. The signal
  // goes out last, when the tracking state is already reset, so a slot may set new text in this
  // view.
  colourTrackedLink(clickedLinkColour());
  mTracked = QTextCursor();
  mHighlighted = false;
  event->accept();
  if (over) activate(url);
}

}  // namespace velto
