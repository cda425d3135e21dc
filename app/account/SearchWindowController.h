#pragma once

#include <QMainWindow>

class QAction;
class QLabel;
class QLineEdit;
class QProgressBar;
class QTableView;

namespace velto {

class SessionState;
class MemberSearchModel;
class MemberSearchSortProxy;
class SessionRequests;
class Settings;

// The member directory search: a text (Return searches), the members found
// with their names, place and numbers, and Profile, Add and Call for the
// selected one. A failed search shows the service's message, not a count.
// Call dials an own-network member by name, others by their SIP, home or
// mobile number; it is enabled while no call is active (refreshCallState on
// each call-state change). Owned by the login's SessionWindows; its place is
// remembered ("SearchWindow Frame").
//
// Threads: main thread only; the search runs on the runner.
class SearchWindowController : public QMainWindow {
  Q_OBJECT

 public:
  SearchWindowController(const SessionState& session, SessionRequests& requests, Settings& settings, QWidget* parent = nullptr);
  ~SearchWindowController() override;

  void showWindow();
  // Clears the rows and searches; an empty text starts nothing.
  void searchMembers(const QString& text);
  void showProfile();
  void add();
  void call();
  // Re-runs the toolbar's enable rules (a call started or ended).
  void refreshCallState() { validateToolbarItems(); }
  // The number Call dials for a row: the user part for a member of the own
  // chat domain, else the SIP, home or mobile number; empty when none.
  static QString dialStringForRow(const QVariantMap& row, const QString& ownChatDomain);

  QLineEdit* searchField() const { return mSearchField; }
  QTableView* table() const { return mTable; }
  MemberSearchModel* model() const { return mModel; }
  QLabel* statusText() const { return mStatus; }
  QAction* profileAction() const { return mProfile; }
  QAction* addAction() const { return mAdd; }
  QAction* callAction() const { return mCall; }
  bool isSearching() const { return mSearching; }

 signals:
  void profileRequested(const QString& jabberId);
  void addContactRequested(const QString& jabberId);
  void callRequested(const QString& number);

 protected:
  void hideEvent(QHideEvent* event) override;

 private:
  QList<QVariantMap> selectedRows() const;
  void validateToolbarItems();

  const SessionState& mSession;
  SessionRequests& mRequests;
  Settings& mSettings;
  MemberSearchModel* mModel;
  MemberSearchSortProxy* mProxy;
  QTableView* mTable;
  QLineEdit* mSearchField;
  QProgressBar* mProgress;
  QAction* mProgressItem;
  QLabel* mStatus;
  QAction* mProfile;
  QAction* mAdd;
  QAction* mCall;
  bool mSearching = false;
};

}  // namespace velto
