#pragma once

#include <QFileDevice>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

namespace velto {

// Small helpers the application adds to Qt: directory paths, two string
// tests, and handing work to the main thread from any thread.

// Creates each missing directory of `path` in turn (with `permissions` when
// given). True when `path` is a directory afterwards; false when a creation
// fails, also when a component is a file.
// Threads: any.
bool createDirectoriesAtPath(const QString& path,
                             std::optional<QFileDevice::Permissions> permissions = std::nullopt);

// True for none and for the empty text.
inline bool isEmpty(const std::optional<QString>& text) { return !text || text->isEmpty(); }
inline bool isEmpty(const QString& text) { return text.isEmpty(); }

// The text before its first "@": the whole text without one, "" when it
// begins with "@".
QString stringByTrimmingDomain(const QString& text);

// Runs `task` on the main thread: at once when called there, else queued
// without waiting. The second form drops the task when `context` (a pointer
// made on the main thread) is gone by then.
// Threads: any. A waiting form for workers is RequestRunner::postOnMainThreadAndWait.
void postOnMainThread(std::function<void()> task);
void postOnMainThread(const QPointer<QObject>& context, std::function<void()> task);

}  // namespace velto
