#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

#include "app/core/rules/EditContactUpdate.h"

namespace velto {

class ContactDirectory;
class ContactRequests;
class LoginSession;
class Settings;
class SpellChecking;

// The user's own notes on a contact: names, numbers, address, description,
// picture and group, kept as the contact's shadow profile. Save sends what
// differs from the contact's own profile and its group, waits for both
// answers and closes only when both were taken; a refusal is shown in the
// window and the typed fields stay. Pictures come from a file dialog (image
// types only), decoded under a limit and stored as PNG of at most 64
// pixels. Every text from outside is plain. One window per chat id
// (WindowRegistry); main thread.
class EditContactWindowController : public QWidget {
  Q_OBJECT

 public:
  using Done = std::function<void(bool success, const QString& error)>;
  struct Parts {
    LoginSession* session = nullptr;
    Settings* settings = nullptr;
    // The contact's downloaded profile and the user's notes (required).
    const ContactDirectory* contacts = nullptr;
    // Sends the notes and the group (required).
    ContactRequests* requests = nullptr;
    SpellChecking* spelling = nullptr;  // the description's; none: no checking
  };

  EditContactWindowController(Parts parts, const QString& chatId, QWidget* parent = nullptr);

  const QString& chatId() const { return mChatId; }
  editcontact::Fields fields() const;
  void setFields(const editcontact::Fields& fields);
  // A picture file: false (picture unchanged) when it is no image or too large.
  bool choosePicture(const QString& path);
  void save();
  void revert();
  void focusField(const QString& field);  // "home" or "mobile"

  QLineEdit* firstNameField() const { return mFirst; }
  QPlainTextEdit* descriptionField() const { return mDescription; }
  QLineEdit* lastNameField() const { return mLast; }
  QLineEdit* sipField() const { return mSip; }
  QLineEdit* homeField() const { return mHome; }
  QLineEdit* mobileField() const { return mMobile; }
  QComboBox* groupPopup() const { return mGroup; }
  // Editable: any text, with the country names to pick from.
  QComboBox* countryBox() const { return mCountry; }
  // The group pop-up's last item opens the window-modal "New Group" sheet;
  // its name must not be empty (a beep, the sheet stays); OK adds the empty
  // group to the list and selects it, Cancel goes back to the group chosen
  // before. Null while the sheet is not open.
  QDialog* addGroupSheet() const { return mAddGroupSheet; }
  QLineEdit* addGroupField() const { return mAddGroupField; }
  void addGroup();
  void acceptAddGroup();
  void declineAddGroup();
  QPushButton* saveButton() const { return mSave; }
  QPushButton* revertButton() const { return mRevert; }
  QLabel* errorLabel() const { return mError; }
  QLabel* pictureLabel() const { return mPicture; }

 private:
  void setupRevertButton();
  void setupGroupButton(const QString& selected);
  void showPicture();

  Parts mParts;
  QString mChatId;
  QLineEdit* mFirst = nullptr;
  QLineEdit* mLast = nullptr;
  QLineEdit* mSip = nullptr;
  QLineEdit* mHome = nullptr;
  QLineEdit* mMobile = nullptr;
  QLineEdit* mCity = nullptr;
  QLineEdit* mState = nullptr;
  QComboBox* mCountry = nullptr;
  QPlainTextEdit* mDescription = nullptr;
  QComboBox* mGroup = nullptr;
  int mGroupBefore = 0;  // the group chosen before "New Group…"
  QPointer<QDialog> mAddGroupSheet;
  QPointer<QLineEdit> mAddGroupField;
  QLabel* mPicture = nullptr;
  QLabel* mError = nullptr;
  QPushButton* mSave = nullptr;
  QPushButton* mRevert = nullptr;
  QByteArray mPictureBytes;
  QString mPictureType;
  bool mSaving = false;
};

}  // namespace velto
