/*
 * Runs a real control socket in a temporary folder and talks to it from client threads, while the
 * server answers on the test's own event loop. A line is parsed, checked against the login state,
 * and either answered by the server itself or handed on as a signal with a request number. The
 * receiver answers with that number, at once or later, and the request stays pending until then,
 * or until the client leaves, the deadline passes or the server is destroyed. Further tests cover
 * unreadable or overlong input, socket files left behind, and folder permissions.
 */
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

#include <atomic>
#include <cstring>
#include <vector>
#include <thread>

#include "app/desktop/ControlSocket.h"
#include "tests/app/core/EventLoopWait.h"
#include "tests/app/support/FakeSessionState.h"

namespace velto {
namespace {

// The client blocks; the server answers on this thread's event loop, so the
// client runs on a thread of its own.
class Client {
 public:
  // Path and line are captured by value, because the thread may start after the caller's strings
  // have changed.
  Client(const QString& path, const QString& line)
      : mThread([this, path, line] {
          mReply = ControlSocket::send(path, line, 10000, 60000, &mReached);
          // Set last: the atomic store publishes the reply and the reached flag written before it
          // to whoever sees it as true.
          mDone = true;
        }) {}
  // The join does not turn the event loop, so a server on this thread can't answer during it.
  // Collect reply() first, or the destructor blocks until send() returns by itself.
  ~Client() { mThread.join(); }
  // Turns the event loop while it waits, which is what lets the server on this thread read the
  // line and answer it.
  std::optional<QString> reply() {
    velto::test::processEventsUntil([&] { return mDone.load(); });
    return mReply;
  }
  bool done() const { return mDone; }
  // A plain bool written by the client thread, so read it after reply() has seen the thread
  // finish.
  bool reached() const { return mReached; }

 private:
  std::optional<QString> mReply;
  bool mReached = false;
  std::atomic<bool> mDone{false};
  // Has to stay the last member: the thread starts as soon as it is constructed and writes to the
  // members above, which must be initialised by then.
  std::thread mThread;
};

// The temporary client lives to the end of the full expression, so its thread is joined after the
// reply has been taken and before the function returns.
std::optional<QString> sendFromThread(const QString& path, const QString& line) { return Client(path, line).reply(); }

// What a receiver was handed.
struct Received {
  // The number the server gave the request; reply() needs it to find the waiting client.
  quint64 request = 0;
  AppCommand command;
};

struct Fixture {
  QTemporaryDir dir;
  QString path() const { return dir.path() + "/velto5-control"; }
  // The server refuses a folder that others can enter, so the mode is set outright.
  Fixture() { ::chmod(QFile::encodeName(dir.path()).constData(), 0700); }
};

TEST(ControlSocket, Table) {
  Fixture f;
  ControlSocket server(f.path());
  QString error;
  ASSERT_TRUE(server.listen(&error)) << error.toStdString();
  struct stat st{};
  // lstat looks at the path itself and would not follow a symbolic link to a socket elsewhere.
  ASSERT_EQ(::lstat(QFile::encodeName(f.path()).constData(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  FakeSessionState session;
  session.loggedIn = false;
  server.setSession(&session);
  // The receiver answers at once here, with what it was handed.
  std::vector<AppCommand> commands;
  // Answers from inside the signal, so the request must already be registered when the signal is
  // emitted.
  QObject::connect(&server, &ControlSocket::commandReceived, &server,
                   [&](quint64 request, const AppCommand& command) {
                     commands.push_back(command);
                     server.reply(request, QStringLiteral("ok acted"));
                   });

  struct Case {
    const char* name;
    bool loggedIn;
    QString line;
    QString reply;
    // A running total over the rows, not a count per row. It stays the same where the server
    // answers or refuses by itself: the four refusals after the second link leave it at 2, and
    // show raises it to 3.
    size_t commandsAfter;
  };
  const Case cases[] = {
      {"ping while logged out", false, "script PING", "ok PONG", 0},
      {"a dial while logged out", false, "script DIAL 555", "refused not logged in", 0},
      {"a call link while logged out", false, "open velto5:call?id=555", "refused not logged in", 0},
      {"a dial while logged in", true, "script DIAL 555", "ok acted", 1},
      {"a call link while logged in", true, "open velto5://call?id=555", "ok acted", 2},
      {"a malformed link", true, "open velto5:call?subject=x", "refused a call link needs an id", 2},
      {"another scheme", true, "open file:///etc/passwd", "refused not a link of this application", 2},
      {"an unknown request", true, "launch rockets", "refused unknown request", 2},
      {"an unknown script command", true, "script ping", "refused unknown command", 2},
      {"show while logged out", false, "show", "ok acted", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The server must consult the session for each line, since the state changes between rows
    // while the server stays the same.
    session.loggedIn = c.loggedIn;
    const std::optional<QString> reply = sendFromThread(f.path(), c.line);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, c.reply);
    EXPECT_EQ(commands.size(), c.commandsAfter);
  }
  // Asserted, since the indexing below would run past the end otherwise.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].kind, AppCommand::Kind::Dial);
  EXPECT_EQ(commands[1].kind, AppCommand::Kind::Call);
  EXPECT_EQ(commands[2].kind, AppCommand::Kind::Show);
  EXPECT_EQ(server.pendingCount(), 0);
}

// The answer waits for the receiver, however long it takes: what it reports,
// success with a result or a refusal with its reason, is the client's line.
TEST(ControlSocket, AnswersWhenTheReceiverReports) {
  FakeSessionState session;  // logged in
  Fixture f;
  ControlSocket server(f.path());
  ASSERT_TRUE(server.listen());
  server.setSession(&session);
  std::vector<Received> received;
  QObject::connect(&server, &ControlSocket::commandReceived, &server,
                   [&](quint64 request, const AppCommand& command) { received.push_back({request, command}); });

  const QString answers[] = {"ok", "ok 42", "refused the user declined"};
  for (const QString& answer : answers) {
    SCOPED_TRACE(answer.toStdString());
    // Emptied for each round, so that the first element is this round's request.
    received.clear();
    Client client(f.path(), "open velto5:add?id=bob");
    ASSERT_TRUE(velto::test::processEventsUntil([&] { return !received.empty(); }));
    // Nothing was written yet: the client still waits.
    EXPECT_FALSE(client.done());
    // The request counts as pending from the moment it is handed over until it is answered.
    EXPECT_EQ(server.pendingCount(), 1);
    EXPECT_EQ(received[0].command.kind, AppCommand::Kind::AddContact);
    EXPECT_TRUE(server.reply(received[0].request, answer));
    // Once only.
    EXPECT_FALSE(server.reply(received[0].request, "ok again"));
    const std::optional<QString> reply = client.reply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, answer);
    EXPECT_EQ(server.pendingCount(), 0);
  }
}

// A client that hangs up before its answer: the request is dropped and a
// late answer goes nowhere.
TEST(ControlSocket, AClientGoneEarlyIsNotAnswered) {
  FakeSessionState session;  // logged in
  Fixture f;
  ControlSocket server(f.path());
  ASSERT_TRUE(server.listen());
  server.setSession(&session);
  std::vector<Received> received;
  QObject::connect(&server, &ControlSocket::commandReceived, &server,
                   [&](quint64 request, const AppCommand& command) { received.push_back({request, command}); });
  // The two flags keep both sides in step: the client holds its connection until the command has
  // been handed over, and the test learns when the client is finished.
  std::atomic<bool> handedOver{false};
  std::atomic<bool> gone{false};
  // Uses a bare socket, because ControlSocket::send() would wait for the answer instead of hanging
  // up.
  std::thread client([&] {
    QLocalSocket socket;
    socket.connectToServer(f.path());
    if (socket.waitForConnected(10000)) {
      socket.write("script DIAL 555\n");
      socket.waitForBytesWritten(10000);
      while (!handedOver) std::this_thread::yield();
      socket.abort();
    }
    gone = true;
  });
  // Also ends when the client is finished, so a failed connection does not use up the whole wait.
  const bool got = velto::test::processEventsUntil([&] { return !received.empty() || gone; });
  // Set whatever the wait gave, because the client spins until it sees it. The result of the wait
  // is checked after the join, as leaving the test with a joinable std::thread would terminate the
  // program.
  handedOver = true;
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return gone.load(); }));
  client.join();
  ASSERT_TRUE(got);
  ASSERT_EQ(received.size(), 1u);
  // The server learns of the hang-up through its event loop, so the pending count drops only after
  // some turns.
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return server.pendingCount() == 0; }));
  EXPECT_FALSE(server.reply(received[0].request, "ok"));
}

// A command nobody answers in time is refused at the server's deadline, and
// the answer that comes later goes nowhere; a server that goes away says so
// to whoever still waits.
TEST(ControlSocket, UnansweredCommandsAreRefusedAtTheDeadlineOrWhenTheServerGoes) {
  FakeSessionState session;  // logged in
  Fixture f;
  // Held by pointer so that the test can destroy the server while a client is waiting.
  auto server = std::make_unique<ControlSocket>(f.path());
  ASSERT_TRUE(server->listen());
  server->setSession(&session);
  std::vector<Received> received;
  QObject::connect(server.get(), &ControlSocket::commandReceived, server.get(),
                   [&](quint64 request, const AppCommand& command) { received.push_back({request, command}); });

  // Short enough to let the deadline pass within the test; nobody answers the command that
  // follows.
  server->setReplyDeadline(200);
  const std::optional<QString> late = sendFromThread(f.path(), "script DIAL 555");
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(*late, "refused no answer in time");
  // The command did reach the receiver, so the refusal comes from the deadline and not from the
  // login check.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_FALSE(server->reply(received[0].request, "ok"));
  EXPECT_EQ(server->pendingCount(), 0);

  // Back to the normal deadline, otherwise the second client could be refused by the 200 ms
  // instead of by the server going away.
  server->setReplyDeadline(ControlSocket::kReplyDeadlineMs);
  Client client(f.path(), "script DIAL 555");
  // Two, because the list still holds the request that timed out.
  ASSERT_TRUE(velto::test::processEventsUntil([&] { return received.size() == 2; }));
  server.reset();
  const std::optional<QString> quitting = client.reply();
  ASSERT_TRUE(quitting.has_value());
  EXPECT_EQ(*quitting, "refused the program is quitting");
  // Tells a server that was there and quit from one that could not be reached at all.
  EXPECT_TRUE(client.reached());
}

TEST(ControlSocket, RawBytesThatAreNotUtf8AreRefused) {
  FakeSessionState session;  // logged in
  Fixture f;
  ControlSocket server(f.path());
  ASSERT_TRUE(server.listen());
  server.setSession(&session);
  QSignalSpy commands(&server, &ControlSocket::commandReceived);
  QByteArray reply;
  bool done = false;
  // Writes the bytes itself, because send() takes a QString, and these two bytes are not valid
  // UTF-8 text.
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
  // The line must be refused before it becomes a command, rather than passed on with replacement
  // characters.
  EXPECT_EQ(commands.count(), 0);
}

TEST(ControlSocket, AnOverlongLineIsRefused) {
  Fixture f;
  ControlSocket server(f.path());
  ASSERT_TRUE(server.listen());
  // The 20000 digits make the line too long. No session is set, so the length has to be refused
  // before the login state matters.
  const std::optional<QString> reply = sendFromThread(f.path(), "open velto5:call?id=" + QString(20000, u'1'));
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, "refused the command is too long");
}

TEST(ControlSocket, SecondServerIsRefusedAndALeftOverFileReplaced) {
  Fixture f;
  {
    ControlSocket first(f.path());
    ASSERT_TRUE(first.listen());
    // The first server is still listening on the path, so the second must leave it alone and say
    // why.
    ControlSocket second(f.path());
    QString error;
    EXPECT_FALSE(second.listen(&error));
    EXPECT_EQ(error, "another instance is running");
  }
  // A dead instance's socket file: nobody answers there.
  QFile::remove(f.path());
  {
    // Builds the left-over by hand: bind() creates the socket file, and closing the descriptor
    // does not remove it. The path had to be cleared beforehand, since bind() fails on one that
    // exists.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(f.path());
    // Strictly less, which leaves room for the terminating zero that the zero-initialised address
    // already holds.
    ASSERT_LT(size_t(name.size()), sizeof address.sun_path);
    std::memcpy(address.sun_path, name.constData(), size_t(name.size()));
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);  // the file stays, as after a crash
  }
  // Makes sure the stale file is really there; without it the last listen() would prove nothing.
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
  // The refusal must come before the socket is created, or at least leave no file behind.
  EXPECT_FALSE(QFile::exists(f.path()));
}

TEST(ControlSocket, NoInstanceAnswersNothing) {
  Fixture f;
  // Starts as true, so that false afterwards proves send() wrote it. With no socket file there is
  // neither a reply nor a connection.
  bool reached = true;
  EXPECT_FALSE(ControlSocket::send(f.path(), "show", 1000, 1000, &reached).has_value());
  EXPECT_FALSE(reached);
}

}  // namespace
}  // namespace velto
