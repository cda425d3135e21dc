// The transfers window's texts and rules as functions of a row.
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "app/transfers/FileTransferTexts.h"

namespace velto {
namespace {

// Units step by 1024, not 1000, and show one decimal from KB up: 1023 is still plain bytes, 1024
// is "1.0 KB", and 1536 * 1024 is 1536 KB, so "1.5 MB". A count of one keeps the plural "bytes".
TEST(FileTransferTexts, SizeTexts) {
  const struct {
    quint64 bytes;
    const char* text;
  } cases[] = {{0, "0 bytes"},          {1, "1 bytes"},         {1023, "1023 bytes"},
               {1024, "1.0 KB"},        {1536 * 1024, "1.5 MB"}, {3ull << 30, "3.0 GB"},
               {5ull << 40, "5.0 TB"}};
  for (const auto& c : cases) EXPECT_EQ(FileTransferTexts::stringForFileSize(c.bytes), c.text) << c.bytes;
}

// The rate is bytes over elapsed seconds, the time left is the remaining bytes over that rate.
// 1000 * 1024 bytes in 10 s is 100 KB/sec; the other 9461760 bytes at 102400 a second take 92 s,
// shown as 1:32. For 100 MB at 1 KB/sec, 102390 s remain, hence 28:26:30. Under a minute, as with
// 10 s, the text says seconds. Sizes are unsigned, so size minus bytes would wrap when a peer
// understates the size; such rows must give an empty text.
TEST(FileTransferTexts, TimeEstimates) {
  const struct {
    quint64 size, bytes;
    qint64 elapsed;
    FileTransferObject::Type type;
    const char* text;
  } cases[] = {
      {10485760, 1000 * 1024, 10, FileTransferObject::Receiving, " (100 KB/sec) - 1:32 remaining"},
      {10485760, 1000 * 1024, 3, FileTransferObject::Receiving, ""},  // the first 3 seconds show nothing
      {10485760, 1000 * 1024, 10, FileTransferObject::Finished, ""},
      {10485760, 0, 10, FileTransferObject::Receiving, ""},
      {20 * 1024, 10 * 1024, 10, FileTransferObject::Sending, " (1 KB/sec) - 10 seconds remaining"},
      {100ull << 20, 10 * 1024, 10, FileTransferObject::Sending, " (1 KB/sec) - 28:26:30 remaining"},
      // More bytes than the size (a peer's wrong size): no wrapped estimate.
      {1000, 5000, 10, FileTransferObject::Receiving, ""},
      {5000, 5000, 10, FileTransferObject::Receiving, ""},
      {0, 5000, 10, FileTransferObject::Receiving, ""},
  };
  for (const auto& c : cases) {
    FileTransferObject row;
    row.fileSize = c.size;
    row.bytesTransferred = c.bytes;
    row.type = c.type;
    // The start is fixed at 1000 and the current time is passed in, so elapsed is exact and no
    // clock is read.
    row.startSecs = 1000;
    EXPECT_EQ(FileTransferTexts::timeText(row, 1000 + c.elapsed), c.text) << c.size << " " << c.bytes;
  }
  FileTransferObject row;
  row.fileSize = 10485760;
  row.bytesTransferred = 1000 * 1024;
  row.type = FileTransferObject::Receiving;
  row.startSecs = 1000;
  // The estimate brings its own leading space, so the field is just the two sizes followed by it.
  // 1000 * 1024 bytes stays in KB because it is below 1024 KB.
  EXPECT_EQ(FileTransferTexts::sizeFieldText(row, 1010), "1000.0 KB of 10.0 MB (100 KB/sec) - 1:32 remaining");
}

TEST(FileTransferTexts, OnlyCompleteReceivedFilesOpenAndProgramsAsk) {
  QTemporaryDir dir;
  // Writes a file and returns its path. The owner's execute bit is added only on request, so a
  // case can tell a program known by its mode from one known by its content.
  auto make = [&](const QString& name, const QByteArray& bytes, bool exec) {
    QFile f(dir.path() + "/" + name);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    f.close();
    if (exec) f.setPermissions(f.permissions() | QFile::ExeOwner);
    return f.fileName();
  };
  const QString photo = make("photo.jpg", "\xff\xd8\xff\xe0 not much of a picture", false);
  const QString entry = make("run-me.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n", false);
  const QString script = make("notes", "#!/bin/sh\necho hi\n", true);
  const QString disguised = make("innocent.txt", "#!/bin/sh\necho hi\n", false);
  using D = FileTransferTexts::OpenDecision;
  const struct {
    QString path;
    FileTransferObject::State state;
    bool incoming;
    D decision;
  } cases[] = {
      {photo, FileTransferObject::Complete, true, D::Open},
      {photo, FileTransferObject::Cancelled, true, D::Refuse},  // a partial file
      {photo, FileTransferObject::Failed, true, D::Refuse},
      {photo, FileTransferObject::Running, true, D::Refuse},
      {photo, FileTransferObject::Complete, false, D::Refuse},  // our own file sent
      {dir.path() + "/gone.jpg", FileTransferObject::Complete, true, D::Refuse},
      {entry, FileTransferObject::Complete, true, D::AskFirst},
      {script, FileTransferObject::Complete, true, D::AskFirst},
      {disguised, FileTransferObject::Complete, true, D::AskFirst},  // a script by its content
  };
  // The row is filled by hand, but openDecision also depends on the file at its path: the last
  // four cases share state and direction and differ only in what is on disk.
  for (const auto& c : cases) {
    FileTransferObject row;
    row.filePath = c.path;
    row.state = c.state;
    row.incoming = c.incoming;
    EXPECT_EQ(FileTransferTexts::openDecision(row), c.decision) << c.path.toStdString() << " " << int(c.state);
  }
}

TEST(FileTransferTexts, RowTitlesIsolateThePeersNames) {
  FileTransferObject row;
  row.type = FileTransferObject::Receiving;
  row.remoteUserId = QStringLiteral("bob@example.org/pc");
  // U+202E would make a reader see the tail "gnp.exe" backwards, so the name would look like
  // "invoiceexe.png". The title drops it and the paragraph separator, then wraps the name in
  // U+2068 and U+2069 so it cannot affect the text around it.
  row.fileName = QString::fromUcs4(U"invoice\u202Egnp.exe\u2029");
  EXPECT_EQ(FileTransferTexts::rowTitle(row),
            QString::fromUcs4(U"Receiving \u201C\u2068invoicegnp.exe\u2069\u201D from \u201C\u2068bob\u2069\u201D"));
  row.type = FileTransferObject::Sending;
  // Markup is neither stripped nor escaped here, so whatever shows the title has to treat it as
  // plain text.
  row.fileName = QStringLiteral("<b>plain.txt");
  EXPECT_EQ(FileTransferTexts::rowTitle(row),
            QString::fromUcs4(U"Sending \u201C\u2068<b>plain.txt\u2069\u201D to \u201C\u2068bob\u2069\u201D"));
}

// The id is shortened to its user part only on the own domain given as the third argument. A
// profile name is cleaned first and judged afterwards: two zero width spaces and an "x" leave one
// character, which is too short, so the id is shown instead.
TEST(FileTransferTexts, SenderShown) {
  const struct {
    const char* jid;
    const char* profile;
    const char* shown;
  } cases[] = {
      {"bob@example.org/pc", "", "bob"},                        // own domain, no profile name
      {"bob@elsewhere.net/pc", "", "bob@elsewhere.net"},        // another domain: the id
      {"bob@example.org/pc", "B", "bob"},                       // one character is no name
      {"bob@example.org/pc", "Bob Lee", "Bob Lee (bob@example.org)"},  // a name always with its id
      {"eve@elsewhere.net/pc", "al\u200Bice\u202E\n", "alice (eve@elsewhere.net)"},  // hidden and reordering gone
      {"eve@elsewhere.net/pc", "\u200B\u200Bx", "eve@elsewhere.net"},  // nothing shown is no name
      {"BOB@EXAMPLE.ORG", "", "bob"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(FileTransferTexts::senderShown(c.jid, c.profile, "example.org"), c.shown) << c.jid;
}

}  // namespace
}  // namespace velto
