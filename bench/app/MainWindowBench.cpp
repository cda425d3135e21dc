/*
 * Paints the main window into images over a made-up account and times the work around it. Account
 * builds the preferences, settings, session and directory, and its window() makes controllers that
 * point into them, so an Account has to outlive its windows. The scroll and note benchmarks keep
 * one window and change it in the loop, while the two that show a view make a new window each time
 * over one account. The arrival benchmark needs an empty contact list each time, so it rebuilds
 * the account as well, with the timer stopped.
 */
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTreeView>

#include <memory>

#include "app/core/session/ContactListModel.h"
#include "app/core/session/LoginSession.h"
#include "app/mainwindow/ContactListController.h"
#include "app/mainwindow/MainWindowController.h"
#include "app/mainwindow/RosterViewController.h"
#include "bench/app/QtBenchMain.h"
#include "app/core/services/Settings.h"
#include "platform/FakePreferences.h"
#include "tests/app/support/SessionFakeProfiles.h"

// The main window over a large account (5,000 contacts in 50 groups, one in
// ten in two): one scroll step of the contact list painted, the window made
// and first painted after login with that roster, and the roster arriving at
// the window already shown.

namespace {

using velto::ContactEntry;
using velto::ContactPresence;
using velto::LoginSession;
using velto::MainWindowController;

constexpr int kContacts = 5000;
constexpr int kGroups = 50;

void app() {}

// Every value follows from the index, so each run measures the same roster.
QList<ContactEntry> roster() {
  QList<ContactEntry> out;
  out.reserve(kContacts);
  using P = ContactPresence;
  // Offline fills three of the six places, so about half of the contacts are offline.
  const ContactPresence states[] = {P::Available, P::Idle, P::Away, P::Offline, P::Offline, P::Offline};
  for (int i = 0; i < kContacts; ++i) {
    ContactEntry e;
    // 7919 shares no factor with 5000, so n takes each value from 0 to 4999 exactly once, in
    // scattered order: i = 1 gives 2919 and i = 2 gives 838. Ids are therefore unique and the list
    // does not arrive sorted.
    const int n = (i * 7919) % kContacts;
    e.jabberId = QStringLiteral("user%1@chat.example.net").arg(n);
    // For n = 2919 the remainder by 26 is 7, which gives "Person H 2919".
    e.nickName = QStringLiteral("Person %1 %2").arg(QChar(u'A' + n % 26)).arg(n);
    // The first group gets 100 contacts for each of the 50 names. Contact i = 120 goes into Group
    // 20 here and into Group 12 by the rule below.
    e.groups = QStringList{QStringLiteral("Group %1").arg(i % kGroups)};
    // One in ten is in a second group as well (a row under each).
    if (i % 10 == 0) e.groups.append(QStringLiteral("Group %1").arg((i / 10) % kGroups));
    e.state = states[i % 6];
    e.statusSort = e.state;
    // One contact in four has a note, the others an empty string.
    e.statusNote = i % 4 ? QString() : QStringLiteral("note %1").arg(i);
    out.append(std::move(e));
  }
  return out;
}

// The order of the members matters: settings refers to prefs, session is made from settings and
// directory from session, and they are destroyed in reverse.
struct Account {
  QTemporaryDir dir;
  platform::FakePreferences prefs;
  velto::Settings settings{prefs};
  std::unique_ptr<LoginSession> session;
  // The session's contacts, no profiles.
  std::unique_ptr<velto::SessionFakeProfiles> directory;

  explicit Account(bool withRoster = true) {
    // Set before the session is made, so that data paths resolved from this variable lead into the
    // temporary directory. The variable belongs to the whole process, and the next Account points
    // it elsewhere.
    qputenv("XDG_DATA_HOME", dir.path().toUtf8());
    session = std::make_unique<LoginSession>(settings);
    session->setSipUserName(QStringLiteral("alice"));
    session->setVeltoUserName(QStringLiteral("alice"));
    session->setXmppDomain(QStringLiteral("chat.example.net"));
    session->updateXmppRegisteredState(true);
    session->loadUserData();
    session->setClientStatus(velto::ClientStatus::LoggedIn);
    // Without the roster the contact list is left for the caller to fill once a window is up.
    if (withRoster) session->updateContacts(roster());
    directory = std::make_unique<velto::SessionFakeProfiles>(*session);
  }

  // The parts are plain pointers into this Account, so the window must be destroyed first. The
  // fixed size keeps the painted area equal between runs.
  std::unique_ptr<MainWindowController> window() {
    MainWindowController::Parts parts;
    parts.session = session.get();
    parts.settings = &settings;
    parts.contacts = directory.get();
    auto w = std::make_unique<MainWindowController>(std::move(parts));
    w->resize(330, 600);
    return w;
  }
};

void BM_ContactListScrollStep(benchmark::State& state) {
  app();
  Account account;
  auto window = account.window();
  window->showWindow();
  window->setCurrentView(MainWindowController::Contacts);
  // Lets the pending show and layout events run, so that the viewport has its size before the
  // canvas is made from it.
  QApplication::processEvents();
  QTreeView& tree = *window->contactsView()->tree();
  QScrollBar& bar = *tree.verticalScrollBar();
  QImage canvas(tree.viewport()->size(), QImage::Format_ARGB32_Premultiplied);
  int value = 0;
  for (auto _ : state) {
    // Wraps to the top when the next step would pass the end: with a maximum of 200 the values run
    // 69, 138, 0, 69.
    value = value + 69 > bar.maximum() ? 0 : value + 69;  // three contact rows
    bar.setValue(value);
    tree.viewport()->render(&canvas);
    benchmark::DoNotOptimize(canvas.constBits());
  }
  // With nothing to scroll, the loop would have painted the same picture each time, so the run is
  // reported as an error.
  if (bar.maximum() <= 0) state.SkipWithError("the list does not scroll");
}
BENCHMARK(BM_ContactListScrollStep)->Unit(benchmark::kMillisecond);

void BM_MainWindowShownWithLargeRoster(benchmark::State& state) {
  app();
  Account account;
  for (auto _ : state) {
    // The window is made and destroyed inside the iteration, and both are part of the time.
    auto window = account.window();
    window->showWindow();
    window->setCurrentView(MainWindowController::Contacts);
    QImage canvas(window->size(), QImage::Format_ARGB32_Premultiplied);
    window->render(&canvas);
    benchmark::DoNotOptimize(canvas.constBits());
  }
}
BENCHMARK(BM_MainWindowShownWithLargeRoster)->Unit(benchmark::kMillisecond);

// After login the window is up on Contacts before the roster comes: the
// whole roster arrives (the session's list, the display order, the rows)
// and the window paints it.
void BM_RosterArrivesAtTheShownWindow(benchmark::State& state) {
  app();
  // Made once outside the loop, so that building the entries is not measured.
  const QList<ContactEntry> entries = roster();
  for (auto _ : state) {
    state.PauseTiming();
    auto account = std::make_unique<Account>(false);
    auto window = account->window();
    window->showWindow();
    window->setCurrentView(MainWindowController::Contacts);
    // Finishes showing the empty window while the timer is stopped; otherwise that work would be
    // counted as part of the arrival.
    QApplication::processEvents();
    QImage canvas(window->size(), QImage::Format_ARGB32_Premultiplied);
    state.ResumeTiming();
    account->session->updateContacts(entries);
    // Work that the update left in the event queue belongs to the arrival and runs inside the
    // timing.
    QApplication::processEvents();
    window->render(&canvas);
    benchmark::DoNotOptimize(canvas.constBits());
    state.PauseTiming();
    // A roster that got lost would otherwise show up as a very fast result.
    if (account->session->contactModel().contactCount() != kContacts) state.SkipWithError("the roster did not arrive");
    // The window goes before the account whose session, settings and directory it points to.
    window.reset();
    account.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_RosterArrivesAtTheShownWindow)->Unit(benchmark::kMillisecond);
// The outline roster over the same account: switched to and painted, and
// one contact's note changed (the roster rebuilds and repaints).
void BM_RosterViewShownWithLargeRoster(benchmark::State& state) {
  app();
  Account account;
  for (auto _ : state) {
    auto window = account.window();
    window->showWindow();
    window->switchToRosterView();
    QImage canvas(window->size(), QImage::Format_ARGB32_Premultiplied);
    window->render(&canvas);
    benchmark::DoNotOptimize(canvas.constBits());
  }
}
BENCHMARK(BM_RosterViewShownWithLargeRoster)->Unit(benchmark::kMillisecond);

void BM_RosterNoteChange(benchmark::State& state) {
  app();
  Account account;
  auto window = account.window();
  window->showWindow();
  window->switchToRosterView();
  // This local name hides the roster() function within the benchmark.
  QWidget& roster = *window->rosterView();
  QImage canvas(roster.size(), QImage::Format_ARGB32_Premultiplied);
  int n = 0;
  for (auto _ : state) {
    // user17 exists because n in roster() takes every value below 5000. The growing counter gives
    // the note a new text each time, so there is always a real change to show.
    account.session->contactModel().updateContact(QStringLiteral("user17@chat.example.net"),
                                                   [&n](ContactEntry& e) { e.statusNote = QString::number(++n); });
    roster.render(&canvas);
    benchmark::DoNotOptimize(canvas.constBits());
  }
}
BENCHMARK(BM_RosterNoteChange)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return velto::bench::runInQApplication(argc, argv, "bench_app_mainwindow", velto::bench::QtBenchScreen::Offscreen);
}
