#pragma once

#include <QDate>
#include <QObject>
#include <QString>

#include <functional>

#include "app/core/chat/HistoryStore.h"
#include "app/core/chat/TranscriptRenderer.h"

namespace velto {

class TranscriptView;

// Brings a bounded chat transcript's older messages back from the history.
// Each entry the view adds is placed at the history's end at that moment
// (a received line is written there next, a sent one later), so what lies
// before an entry's place was shown before it. When the view asks for the
// entries before a place, up to kLinesPerFetch stored lines before it are
// read, across day files, and handed to the view in the historical style.
// Owned by the view (its parent); the store must outlive it. Main thread.
class TranscriptBackfill : public QObject {
  Q_OBJECT

 public:
  struct Render {
    // A stored message as a fragment; `grouping` runs over one fetch.
    std::function<QString(const HistoryStore::Entry& entry, TranscriptGrouping& grouping)> message;
    // The line put between two days of a fetch.
    std::function<QString(const QDate& day)> day;
  };

  TranscriptBackfill(TranscriptView& view, const HistoryStore& store, QString userId, QString roomId, Render render);

  // Reads the lines before `point` (a place the view was given) and hands
  // them to the view; a place that is not one ends the asking.
  void fetchBefore(const QString& point);

  static constexpr int kLinesPerFetch = 100;
  static constexpr qint64 kBytesPerFetch = 1024 * 1024;

 private:
  TranscriptView& mView;
  const HistoryStore& mStore;
  QString mUserId;
  QString mRoomId;
  Render mRender;
};

}  // namespace velto
