#pragma once

#include <QString>

#include "app/core/transfers/FileTransfers.h"

namespace velto {

// The texts of a transfers-window row and the rules behind its actions, as
// pure functions of a row (tested without a window). Any thread.
class FileTransferTexts {
 public:
  // "0 bytes", "%llu bytes", then "%.1f KB", MB, GB, TB in steps of 1024.
  static QString stringForFileSize(quint64 bytes);
  // " (%d KB/sec) - ... remaining" once more than 3 seconds went by since the
  // first bytes of a running transfer; "" otherwise, also when the count
  // reached or passed the size (nothing left to estimate).
  static QString timeText(const FileTransferObject& row, qint64 nowSecs);
  // "<done> of <size>" (when the size is known) followed by the time text.
  static QString sizeFieldText(const FileTransferObject& row, qint64 nowSecs);
  // Receiving “name” from “user”, Sending “name” to “user”, or the name
  // alone once the transfer ended.
  static QString rowTitle(const FileTransferObject& row);

  enum class OpenDecision { Refuse, Open, AskFirst };
  // Only a complete file received from a peer that is still there opens;
  // programs, scripts and desktop entries ask first.
  static OpenDecision openDecision(const FileTransferObject& row);
  static bool looksRunnable(const QString& path);

  // The sender as the request shows it: the profile's full name when it has
  // 2 characters or more, else the user part for our own chat domain, else
  // the whole bare id.
  static QString senderShown(const QString& jid, const QString& profileName, const QString& xmppDomain);
};

}  // namespace velto
