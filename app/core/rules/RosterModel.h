#pragma once

#include <QAbstractItemModel>
#include <QStringList>

#include <optional>
#include <vector>

#include "app/core/session/ContactEntry.h"
#include "app/core/services/SettingKeys.h"

namespace velto {

class Settings;

class ContactListModel;
class ContactShownNames;

// One group of the outline roster: its name, the contacts it shows and how
// many it has.
struct GroupObject {
  QString name;
  QStringList shown;  // chat ids in display order
  int total = 0;
  bool operator==(const GroupObject&) const = default;
};

// The outline roster: the session's contact list as groups with their
// contacts under them, a contact listed in every group it names (the
// default group without one). With "kGroupContacts" off the roster is one
// flat list of every group's contacts (a contact in two groups twice). A
// group shows its offline contacts only with "showOfflineContacts"; the
// group row knows how many it shows and how many it has. Contacts sort by
// presence (absent counts as offline), then chat id ignoring case; groups
// by name ignoring case.
// Follows the contact list model: a change that keeps every row where it
// was is one dataChanged, anything else a reset (views keep their state by
// chat id and group name, never by row).
// A contact drags out as its chat id (app/core/rules/ContactDrop.h) with the group
// it was dragged from; dropped on another group it moves there keeping its
// nickname and other groups. One readable file dropped on a contact is sent
// to it. Names, notes and group names show under PeerText's display rule;
// two contacts whose names look the same show their chat ids beside them.
// Main thread; the models and settings must outlive the roster.
class RosterModel : public QAbstractItemModel {
  Q_OBJECT

 public:
  enum Role {
    IsGroupRole = Qt::UserRole + 1,  // bool
    ChatIdRole,                      // contact
    GroupNameRole,                   // group: its name; contact: the group it is listed under (empty when flat)
    ShownCountRole,                  // group: contacts shown
    TotalCountRole,                  // group: all its contacts
    PresenceRole,                    // contact: presence number, 6 when absent
    StatusNoteRole,                  // contact: the note as one line (PeerText)
    // contact: display name, else nickname, else chat id's user part, as one
    // line (PeerText), with the chat id when another contact looks the same
    NameRole,
  };

  static constexpr const char* kShowOfflineKey = keys::kShowOfflineContacts;
  static constexpr const char* kGroupContactsKey = keys::kGroupContacts;
  static constexpr const char* kSourceGroupMimeType = "application/x-velto-roster-group";

  RosterModel(ContactListModel& contacts, Settings& settings, QObject* parent = nullptr);

  // Rereads both settings (a write through Settings already did: every
  // roster follows its changed(key)).
  void reloadPreferences();
  // Store the preference; every roster over the settings rebuilds.
  void setShowOfflineContacts(bool show);
  void setGroupContacts(bool group);
  bool showOfflineContacts() const { return mShowOffline; }
  bool groupContacts() const { return mGroupContacts; }
  // Contacts whose name or chat id holds the text (any case); empty: all.
  void setFilterText(const QString& text);

  bool isGroup(const QModelIndex& index) const;
  const ContactEntry* contactAt(const QModelIndex& index) const;
  QString groupNameAt(const QModelIndex& index) const;
  QModelIndex indexOfGroup(const QString& name) const;
  // The contact's row under a group (ignoring case), or its first row.
  QModelIndex indexOfContact(const QString& chatId, const QString& group = {}) const;
  ContactListModel& contactModel() const { return mContacts; }

  // QAbstractItemModel.
  QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
  QModelIndex parent(const QModelIndex& child) const override;
  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  QStringList mimeTypes() const override;
  QMimeData* mimeData(const QModelIndexList& indexes) const override;
  Qt::DropActions supportedDragActions() const override;
  Qt::DropActions supportedDropActions() const override;
  bool canDropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                       const QModelIndex& parent) const override;
  bool dropMimeData(const QMimeData* data, Qt::DropAction action, int row, int column,
                    const QModelIndex& parent) override;

 signals:
  void contactMoveRequested(const QString& chatId, const std::optional<QString>& nickName, const QStringList& groups);
  void fileSendRequested(const QString& path, const QString& chatId);
  void dropRefused(const QString& reason);

 private:
  struct Layout {
    std::vector<GroupObject> groups;
    QStringList flat;
    bool operator==(const Layout&) const = default;
  };

  Layout build() const;
  // `changed`: the chat ids whose entries changed, when known.
  void rebuildNow(const std::optional<QStringList>& changed = std::nullopt);
  bool sameShape(const Layout& a, const Layout& b) const;
  const QStringList* rowsOf(const QModelIndex& parent) const;
  QString chatIdAt(const QModelIndex& index) const;
  std::optional<QStringList> movedGroups(const QMimeData* data, const QModelIndex& target, QString* chatId,
                                         QString* nick) const;

  ContactListModel& mContacts;
  Settings& mSettings;
  bool mShowOffline = true;
  bool mGroupContacts = true;
  QString mFilter;
  Layout mLayout;
  ContactShownNames* mShownNames = nullptr;  // child
};

}  // namespace velto
