#pragma once

#include <QEventLoop>
#include <QTimer>
#include <QVariant>

#include "app/chat/TranscriptView.h"

namespace chattests {

// Runs a query on the page and waits for its answer (bounded: WebEngine
// always answers, a stuck renderer fails the caller rather than hanging it).
inline QVariant ask(velto::TranscriptView& view, const QString& script, int boundMs = 60000) {
  QVariant answer;
  bool got = false;
  QEventLoop loop;
  view.query(script, [&](const QVariant& v) {
    answer = v;
    got = true;
    loop.quit();
  });
  QTimer::singleShot(boundMs, &loop, &QEventLoop::quit);
  if (!got) loop.exec();
  return answer;
}

}  // namespace chattests
