/*
 * Answers the view's olderWanted signal with one batch from the store, rendered into fragments and
 * a parallel list of places.
 */
#include "app/chat/TranscriptBackfill.h"

#include <QStringList>

#include "app/chat/TranscriptView.h"

namespace velto {

TranscriptBackfill::TranscriptBackfill(TranscriptView& view, const HistoryStore& store, QString userId,
                                       QString roomId, Render render)
    : QObject(&view),
      mView(view),
      mStore(store),
      mUserId(std::move(userId)),
      mRoomId(std::move(roomId)),
      mRender(std::move(render)) {
  mView.setPointSource([this] { return HistoryStore::pointText(mStore.endPoint(mUserId, mRoomId)); });
  connect(&mView, &TranscriptView::olderWanted, this, &TranscriptBackfill::fetchBefore);
}

void TranscriptBackfill::fetchBefore(const QString& point) {
  const std::optional<HistoryStore::Point> before = HistoryStore::parsePoint(point);
  if (!before) {
    // An empty batch with false still answers the request, so the view is not left waiting.
    mView.prependFragments({}, {}, false);
    return;
  }
  const QList<HistoryStore::Entry> entries =
      mStore.messagesBefore(mUserId, mRoomId, *before, kLinesPerFetch, kBytesPerFetch);
  QStringList fragments;
  QStringList points;
  TranscriptGrouping grouping;
  for (qsizetype i = 0; i < entries.size(); ++i) {
    const HistoryStore::Entry& e = entries[i];
    // Entries on days 3, 3 and 4 give four fragments: two messages, the line for day 4, its
    // message. The first entry gets no day line, having none before it to compare with.
    if (i > 0 && e.at.day != entries[i - 1].at.day && mRender.day) {
      grouping.admin();
      fragments << mRender.day(e.at.day);
      // The day line shares the place of the message after it, keeping both lists equally long.
      points << HistoryStore::pointText(e.at);
    }
    fragments << mRender.message(e, grouping);
    points << HistoryStore::pointText(e.at);
  }
  // None: nothing older within reach, and the page stops asking.
  mView.prependFragments(fragments, points, !entries.isEmpty());
}

}  // namespace velto
