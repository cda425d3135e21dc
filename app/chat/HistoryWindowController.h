#pragma once

#include <QDate>
#include <QImage>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVariantMap>

#include <functional>
#include <optional>
#include <memory>

#include "app/chat/EmoticonList.h"
#include "app/core/chat/ChatHistoryIndex.h"

class QAction;
class QComboBox;
class QDateEdit;
class QListWidget;
class QMenu;

class QSplitter;
class QTreeWidget;

namespace velto {

class Settings;
class ContactDirectory;
class HistoryStore;
class HistoryWindowSplitView;
class SafeOpener;
class HistoryWindowVerticalSplitView;
class SplitViewResizeImage;
class ToolbarIntervalView;
class TranscriptProfile;
class TranscriptRenderer;
class TranscriptView;

// The chat history browser: the chats on the left ("All (n) Contacts"
// first), their days in a list, the chosen day in a transcript view. A day
// is read back from its file line by line and rendered from plain text by
// the transcript renderer, so stored markup is never trusted; a clicked link
// goes to the safe opener and the view keeps the day. The date
// interval narrows the days; Delete removes the selected days or chats
// (asking first for two or more), following no link; Ctrl+P prints the
// shown day to a PDF file. Each write of the store refreshes the lists
// once the writes pause. Main thread.
class HistoryWindowController : public QMainWindow {
  Q_OBJECT

 public:
  struct Parts {
    Settings* settings = nullptr;                  // required: style, place; outlives the window
    TranscriptProfile* transcripts = nullptr;      // required; outlives the window
    HistoryStore* store = nullptr;                 // required
    // The people of the chats: display names, whether each is a contact,
    // and the profiles (the user's own for the own id) whose picture, else
    // the default for its "gender", and full name the chat list shows.
    // Required; outlives the window.
    const ContactDirectory* contacts = nullptr;
    // Opens the days' links. Required; outlives the window.
    SafeOpener* opener = nullptr;
    std::function<QDate()> today;  // default: the local date
  };
  // The chat list's picture of a profile: its own, else the painted default
  // (2 in "gender": the woman's, else and without profile the man's).
  static QImage contactPicture(const std::optional<QVariantMap>& profile, qreal devicePixelRatio = 2.0);
  enum class ListKind { Chats, Days };

  explicit HistoryWindowController(Parts parts, QWidget* parent = nullptr);
  ~HistoryWindowController() override;

  void showWindow();
  // Shows the window with the one-to-one chat of `userId` chosen (ignoring
  // case), or nothing chosen when it has no history.
  void showWindowForJabberId(const QString& userId);

  // The interval by its menu index (ChatHistoryIndex::intervalFilter) and
  // the day the last three use.
  void setInterval(int index, const QDate& chosen = {});
  // Deletes what is selected in the list (asking first for two or more days).
  void deleteSelected(ListKind list);
  // The list Delete acts on: the one that had the focus last.
  ListKind activeList() const { return mActive; }
  bool printToPdf(const QString& path);

  QListWidget* chatsList() const { return mChats; }
  QTreeWidget* daysList() const { return mDays; }
  TranscriptView* dayView() const { return mView; }
  ToolbarIntervalView* intervalView() const { return mIntervalView; }
  HistoryWindowSplitView* daySplit() const { return mInner; }
  HistoryWindowVerticalSplitView* chatsSplit() const { return mOuter; }
  SplitViewResizeImage* splitGrip() const { return mGrip; }
  QComboBox* intervalBox() const { return mInterval; }
  QDateEdit* dayEdit() const { return mDayEdit; }
  QAction* deleteAction() const { return mDelete; }
  QAction* printAction() const { return mPrint; }
  QMessageBox* deleteSheet() const { return mSheet; }
  QMenu* contextMenu() const { return mContextMenu; }
  // The user id of the one selected chat or day, when it has "@".
  QString selectedUserId() const;
  // Lines of the shown day that were not the store's (shown as plain text).
  int skippedLines() const { return mSkipped; }

 signals:
  void viewProfileRequested(const QString& userId);
  void chatRequested(const QString& userId);
  void addContactRequested(const QString& userId);
  // The shown day is in the view (all its messages handed to it).
  void dayShown(const QString& path);
  // A refresh after the store's writes is done.
  void refreshed();
  void pdfPrinted(const QString& path, bool success);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void buildToolbar();
  void buildContextMenu();
  void rebuildChats();
  void rebuildDays();
  QList<ChatHistoryIndex::Chat> selectedChats() const;
  void showSelectedDay();
  void showDay(const QString& path);
  void storeWritten(const QString& chatFolder, const QString& dayFile, bool newFile);
  void refreshAfterWrites();
  void removeSelection(ListKind list);
  void updateActions();
  QString dayName(const ChatHistoryObject& day) const;
  QDate today() const;
  void saveFrame();

  Parts mParts;
  ChatHistoryIndex mIndex;
  EmoticonList mEmoticons;
  std::unique_ptr<TranscriptRenderer> mRenderer;
  QList<ChatHistoryIndex::Chat> mChatList;
  QList<ChatHistoryObject> mDayList;
  ChatHistoryIndex::Filter mFilter;
  ListKind mActive = ListKind::Chats;
  QString mShownPath;
  int mSkipped = 0;
  // The store's writes since the last refresh.
  QTimer mRefresh;
  bool mPendingNewFile = false;
  QSet<QString> mPendingFolders;

  QListWidget* mChats = nullptr;
  QTreeWidget* mDays = nullptr;
  TranscriptView* mView = nullptr;
  HistoryWindowVerticalSplitView* mOuter = nullptr;
  SplitViewResizeImage* mGrip = nullptr;
  HistoryWindowSplitView* mInner = nullptr;
  ToolbarIntervalView* mIntervalView = nullptr;
  QComboBox* mInterval = nullptr;
  QDateEdit* mDayEdit = nullptr;
  QAction* mDelete = nullptr;
  QAction* mPrint = nullptr;
  QMenu* mContextMenu = nullptr;
  QAction* mProfileAction = nullptr;
  QAction* mChatAction = nullptr;
  QAction* mAddAction = nullptr;
  QAction* mAddSeparator = nullptr;
  QPointer<QMessageBox> mSheet;
};

}  // namespace velto
