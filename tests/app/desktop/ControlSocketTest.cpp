#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QFile>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "app/desktop/ControlSocket.h"
#include "tests/app/core/EventLoopWait.h"

namespace velto {
namespace {

// The client blocks; the server answers on this thread's event loop, so the
// client runs on a thread of its own.
std::optional<QString> sendFromThread(const QString& path, const QString& line) {
  std::optional<QString> reply;
  bool done = false;
  std::thread client([&] {
    reply = ControlSocket::send(path, line, 10000);
    done = true;
  });
  velto::test::processEventsUntil([&] { return done; });
  client.join();
  return reply;
}

struct Fixture {
  QTemporaryDir dir;
  QString path() const { return dir.path() + "/velto5-control"; }
  Fixture() { ::chmod(QFile::encodeName(dir.path()).constData(), 0700); }
};

TEST(ControlSocket, Table) {
  Fixture f;
  ControlSocket server(f.path());
  QString error;
  ASSERT_TRUE(server.listen(&error)) << error.toStdString();
  struct stat st{};
  ASSERT_EQ(::lstat(QFile::encodeName(f.path()).constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  bool loggedIn = false;
  server.setLoggedIn([&] { return loggedIn; });
  QSignalSpy commands(&server, &ControlSocket::commandReceived);
  QSignalSpy shows(&server, &ControlSocket::showRequested);

  struct Case {
    const char* name;
    bool loggedIn;
    QString line;
    QString reply;
    int commandsAfter;
  };
  const Case cases[] = {
      {"ping while logged out", false, "script PING", "ok PONG", 0},
      {"a dial while logged out", false, "script DIAL 555", "refused not logged in", 0},
      {"a call link while logged out", false, "open velto5:call?id=555", "refused not logged in", 0},
      {"a dial while logged in", true, "script DIAL 555", "ok", 1},
      {"a call link while logged in", true, "open velto5://call?id=555", "ok", 2},
      {"a malformed link", true, "open velto5:call?subject=x", "refused a call link needs an id", 2},
      {"another scheme", true, "open file:///etc/passwd", "refused not a link of this application", 2},
      {"an unknown request", true, "launch rockets", "refused unknown request", 2},
      {"an unknown script command", true, "script ping", "refused unknown command", 2},
      {"show", false, "show", "ok", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    loggedIn = c.loggedIn;
    const std::optional<QString> reply = sendFromThread(f.path(), c.line);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, c.reply);
    EXPECT_EQ(commands.count(), c.commandsAfter);
  }
  EXPECT_EQ(shows.count(), 1);
  ASSERT_EQ(commands.count(), 2);
  EXPECT_EQ(commands.at(0).at(0).value<AppCommand>().kind, AppCommand::Kind::Dial);
}

TEST(ControlSocket, RawBytesThatAreNotUtf8AreRefused) {
  Fixture f;
  ControlSocket server(f.path());
  ASSERT_TRUE(server.listen());
  server.setLoggedIn([] { return true; });
  QSignalSpy commands(&server, &ControlSocket::commandReceived);
  QByteArray reply;
  bool done = false;
  std::thread client([&] {
    QLocalSocket socket;
    socket.connectToServer(f.path());
    if (socket.waitForConnected(10000)) {
      socket.write("open velto5:call?id=\xff\xfe\n");
      while (!reply.contains('\n') && socket.waitForReadyRead(10000)) reply += socket.readAll();
    }
    done = true;
  });
  velto::test::processEventsUntil([&] { return done; });
  client.join();
  EXPECT_EQ(reply, "refused the command is not UTF-8\n");
  EXPECT_EQ(commands.count(), 0);
}

TEST(ControlSocket, AnOverlongLineIsRefused) {
  Fixture f;
  ControlSocket server(f.path());
  ASSERT_TRUE(server.listen());
  const std::optional<QString> reply = sendFromThread(f.path(), "open velto5:call?id=" + QString(20000, u'1'));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, "refused the command is too long");
}

TEST(ControlSocket, SecondServerIsRefusedAndALeftOverFileReplaced) {
  Fixture f;
  {
    ControlSocket first(f.path());
    ASSERT_TRUE(first.listen());
    ControlSocket second(f.path());
    QString error;
    EXPECT_FALSE(second.listen(&error));
    EXPECT_EQ(error, "another instance is running");
  }
  // A dead instance's socket file: nobody answers there.
  QFile::remove(f.path());
  {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(f.path());
    ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the file stays, as after a crash
  }
  ASSERT_TRUE(QFile::exists(f.path()));
  ControlSocket again(f.path());
  QString error;
  EXPECT_TRUE(again.listen(&error)) << error.toStdString();
}

TEST(ControlSocket, AFolderOpenToOthersIsRefused) {
  Fixture f;
  ::chmod(QFile::encodeName(f.dir.path()).constData(), 0755);
  ControlSocket server(f.path());
  QString error;
  EXPECT_FALSE(server.listen(&error));
  EXPECT_TRUE(error.contains("private folder"));
  EXPECT_FALSE(QFile::exists(f.path()));
}

TEST(ControlSocket, NoInstanceAnswersNothing) {
  Fixture f;
  EXPECT_FALSE(ControlSocket::send(f.path(), "show", 1000).has_value());
}

}  // namespace
}  // namespace velto
