/*
 * Builds a form for one contact, fills it from the stored notes or the downloaded profile, and
 * sends the result as one request. Text, picture bytes and picture type travel together as
 * editcontact::Fields: setFields writes them to the window, fields() reads them back, and save and
 * setupRevertButton both work on what fields() returns. The group stays outside that set; it lives
 * in the pop-up and mGroupBefore, and save reads it separately. Requests and dialogs answer
 * through callbacks, so mSaving and the guarded pointers carry the state in between.
 */
#include "app/mainwindow/EditContactWindowController.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFile>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QImage>
#include <QLineEdit>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>

#include "app/core/rules/AddressBookImport.h"
#include "app/core/session/ContactDirectory.h"
#include "app/core/session/ContactListModel.h"
#include "app/core/session/ContactRequests.h"
#include "app/core/services/ContactNames.h"
#include "app/core/chat/CountryList.h"
#include "app/core/session/LoginSession.h"
#include "app/core/rules/ProfileObject.h"
#include "app/desktop/SpellCheckedField.h"

namespace velto {

namespace {

// 8388608 bytes, tested before the file is read into memory.
constexpr qint64 kEditPictureFileBytes = 8 * 1024 * 1024;
// Must not be 0: an item without data converts to 0, so every plain group would then be taken for
// this item.
constexpr int kEditNewGroupItem = 1;  // item data of "New Group…"

// The country names to choose from, sorted without case.
QStringList editContactCountryNames() {
  QStringList names;
  for (const Country& c : CountryList::shared().countries()) {
    const QString name = c.currentName();
    if (!name.isEmpty() && !names.contains(name)) names << name;
  }
  // A plain comparison that ignores case, not one by the rules of the user's language.
  std::sort(names.begin(), names.end(),
            [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; });
  return names;
}

}  // namespace

EditContactWindowController::EditContactWindowController(Parts parts, const QString& chatId, QWidget* parent)
    : QWidget(parent, Qt::Window), mParts(std::move(parts)), mChatId(chatId) {
  Q_ASSERT(mParts.contacts && mParts.requests);
  setObjectName(QStringLiteral("EditContactWindow"));
  setAccessibleName(tr("Edit Contact"));
  const std::optional<ParsedUserId> parsed = ContactNames::parseUserId(chatId);
  // An id in the session's own domain is titled by its user part alone. With the domain
  // example.org, an id parsed as user anna in Example.org gives "Contact - anna"; without a
  // session, or for another domain, the whole id is shown.
  const bool ownDomain = parsed && mParts.session &&
                         parsed->domain.compare(mParts.session->xmppDomain().value_or(QString()), Qt::CaseInsensitive) == 0;
  setWindowTitle(tr("Contact - %1").arg(ownDomain ? parsed->user : chatId));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  mPicture = new QLabel(this);
  mPicture->setFixedSize(64, 64);
  mPicture->setAccessibleName(tr("Picture"));
  auto* pictureColumn = new QVBoxLayout;
  pictureColumn->addWidget(mPicture);
  auto* choose = new QPushButton(tr("Choose\u2026"), this);
  choose->setAccessibleName(tr("Choose Picture"));
  pictureColumn->addWidget(choose);
  pictureColumn->addStretch();
  top->addLayout(pictureColumn);
  auto* form = new QFormLayout;
  // Makes one labelled row and ties its edits to setupRevertButton. That slot uses mRevert and all
  // the fields, so no text may be set through these rows until the whole window is built.
  auto field = [this, form](const QString& label) {
    auto* edit = new QLineEdit(this);
    edit->setAccessibleName(label);
    edit->setMaxLength(1023);
    form->addRow(label + QLatin1Char(':'), edit);
    connect(edit, &QLineEdit::textChanged, this, &EditContactWindowController::setupRevertButton);
    return edit;
  };
  mFirst = field(tr("First Name"));
  mLast = field(tr("Last Name"));
  mSip = field(tr("SIP"));
  mHome = field(tr("Home"));
  mMobile = field(tr("Mobile"));
  mCity = field(tr("City"));
  mState = field(tr("State"));
  mCountry = new QComboBox(this);
  mCountry->setEditable(true);
  // Enter in the field must not add the typed text to the list of countries.
  mCountry->setInsertPolicy(QComboBox::NoInsert);
  mCountry->setAccessibleName(tr("Country"));
  mCountry->addItems(editContactCountryNames());
  mCountry->lineEdit()->setMaxLength(1023);
  // Adding items to an empty combo box selects the first one, which would leave a country nobody
  // chose in the field.
  mCountry->setEditText(QString());
  form->addRow(tr("Country") + QLatin1Char(':'), mCountry);
  // Connected only after the list is filled and cleared, because both change the text and
  // setupRevertButton needs mDescription and mRevert, which are not yet created.
  connect(mCountry, &QComboBox::editTextChanged, this, &EditContactWindowController::setupRevertButton);
  mGroup = new QComboBox(this);
  mGroup->setAccessibleName(tr("Group"));
  form->addRow(tr("Group:"), mGroup);
  top->addLayout(form, 1);
  layout->addLayout(top);
  mDescription = new QPlainTextEdit(this);
  mDescription->setAccessibleName(tr("Description"));
  mDescription->setMaximumHeight(80);
  connect(mDescription, &QPlainTextEdit::textChanged, this, &EditContactWindowController::setupRevertButton);
  SpellCheckedField::attach(mDescription, mParts.spelling);
  layout->addWidget(mDescription);
  mError = new QLabel(this);
  // The message can contain a file path or the text of a failed request, so it must not be read as
  // markup.
  mError->setTextFormat(Qt::PlainText);
  mError->setWordWrap(true);
  mError->setStyleSheet(QStringLiteral("color: #b00000;"));
  mError->hide();
  layout->addWidget(mError);
  auto* buttons = new QHBoxLayout;
  mRevert = new QPushButton(tr("Revert"), this);
  buttons->addWidget(mRevert);
  buttons->addStretch();
  auto* cancel = new QPushButton(tr("Cancel"), this);
  mSave = new QPushButton(tr("Save"), this);
  mSave->setDefault(true);
  buttons->addWidget(cancel);
  buttons->addWidget(mSave);
  layout->addLayout(buttons);
  connect(mSave, &QPushButton::clicked, this, &EditContactWindowController::save);
  connect(cancel, &QPushButton::clicked, this, &QWidget::close);
  connect(mRevert, &QPushButton::clicked, this, &EditContactWindowController::revert);
  connect(choose, &QPushButton::clicked, this, [this] {
    auto* dialog = new QFileDialog(this, tr("Select"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(tr("Images (*.png *.jpg *.jpeg *.gif *.bmp *.tif *.tiff)"));
    dialog->setWindowModality(Qt::WindowModal);
    connect(dialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
      if (!choosePicture(path)) {
        mError->setText(tr("%1 is no picture that can be used.").arg(path));
        mError->show();
      }
    });
    // Returns at once; the choice comes later through fileSelected, and the dialog deletes itself
    // when it closes.
    dialog->open();
  });

  QString group;
  // Without a session or a list entry the group stays empty, which setupGroupButton takes as the
  // default group.
  if (mParts.session) {
    if (const ContactEntry* c = mParts.session->findContactByJabberId(chatId)) group = c->firstGroup();
  }
  setupGroupButton(group);
  // The activated signal comes from the user's choice and not from setCurrentIndex, so code that
  // changes the index has to keep mGroupBefore right itself.
  connect(mGroup, &QComboBox::activated, this, [this](int index) {
    if (mGroup->itemData(index).toInt() == kEditNewGroupItem) {
      addGroup();
    } else {
      mGroupBefore = index;
    }
  });
  // The cache keeps the notes already merged over the profile: merging them
  // again would bring back a number the notes cleared.
  std::optional<QVariantMap> shown = mParts.contacts->shadowProfile(chatId);
  // Notes that are missing or empty fall back to the contact's own profile.
  if (!shown || shown->isEmpty()) shown = mParts.contacts->downloadedProfile(chatId);
  // Comes after all widgets exist, since it writes to each field and ends by setting the state of
  // mRevert.
  setFields(editcontact::fieldsFrom(shown));
  resize(420, 420);
}

editcontact::Fields EditContactWindowController::fields() const {
  editcontact::Fields f;
  f.firstName = mFirst->text();
  f.lastName = mLast->text();
  f.sip = mSip->text();
  f.home = mHome->text();
  f.mobile = mMobile->text();
  f.city = mCity->text();
  f.state = mState->text();
  // In an editable combo box this is the typed text, whether or not it is in the list.
  f.country = mCountry->currentText();
  f.description = mDescription->toPlainText();
  // The bytes are kept apart from the label, which only holds a copy scaled for display.
  f.picture = mPictureBytes;
  f.pictureType = mPictureType;
  return f;
}

void EditContactWindowController::setFields(const editcontact::Fields& f) {
  mFirst->setText(f.firstName);
  mLast->setText(f.lastName);
  mSip->setText(f.sip);
  mHome->setText(f.home);
  mMobile->setText(f.mobile);
  mCity->setText(f.city);
  mState->setText(f.state);
  mCountry->setEditText(f.country);
  mDescription->setPlainText(f.description);
  mPictureBytes = f.picture;
  mPictureType = f.pictureType;
  showPicture();
  // The setters above may already have called this with the form half filled. This last call
  // compares the complete set, including the picture, which has no change signal of its own.
  setupRevertButton();
}

// Groups of the list ("Contacts" for the default one), a separator and "New Group…".
void EditContactWindowController::setupGroupButton(const QString& selected) {
  const QString contacts = ContactListModel::defaultGroupName();
  QStringList names;
  if (mParts.session) {
    for (const QString& name : mParts.session->contactModel().groupNames()) {
      // An empty name and "Contacts" both stand for the default group, so they are shown under one
      // title and the test below keeps it from appearing twice.
      const QString shown = name.isEmpty() || name == QStringLiteral("Contacts") ? contacts : name;
      if (!names.contains(shown)) names << shown;
    }
  }
  if (names.isEmpty()) names << contacts;
  mGroup->clear();
  mGroup->addItems(names);
  // The separator takes an index as well: with three groups at 0 to 2 it sits at 3 and "New
  // Group…" at 4.
  mGroup->insertSeparator(mGroup->count());
  mGroup->addItem(tr("New Group\u2026"), kEditNewGroupItem);
  const int at = mGroup->findText(selected.isEmpty() || selected == QStringLiteral("Contacts") ? contacts : selected);
  // A name that is not in the list selects the first group; acceptAddGroup notices this by
  // comparing the current text.
  mGroup->setCurrentIndex(at >= 0 ? at : 0);
  mGroupBefore = mGroup->currentIndex();
}

void EditContactWindowController::addGroup() {
  // One sheet at a time. The guarded pointer becomes null once the closed dialog is deleted, and
  // the next call then builds a new one.
  if (mAddGroupSheet) {
    mAddGroupSheet->raise();
    return;
  }
  auto* dialog = new QDialog(this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setObjectName(QStringLiteral("editContactAddGroupSheet"));
  dialog->setWindowTitle(tr("New Group"));
  dialog->setAccessibleName(tr("New Group"));
  dialog->setWindowModality(Qt::WindowModal);
  auto* layout = new QVBoxLayout(dialog);
  auto* label = new QLabel(tr("Enter a name for the new group:"), dialog);
  label->setTextFormat(Qt::PlainText);
  mAddGroupField = new QLineEdit(dialog);
  mAddGroupField->setAccessibleName(tr("Group Name"));
  mAddGroupField->setMaxLength(255);
  label->setBuddy(mAddGroupField);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
  layout->addWidget(label);
  layout->addWidget(mAddGroupField);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &EditContactWindowController::acceptAddGroup);
  connect(buttons, &QDialogButtonBox::rejected, this, &EditContactWindowController::declineAddGroup);
  // Closed by its window button or Escape: as Cancel.
  connect(dialog, &QDialog::rejected, this, [this] {
    // After declineAddGroup the index is already back and this does nothing. It acts when the
    // dialog was rejected without passing through there.
    if (mGroup->itemData(mGroup->currentIndex()).toInt() == kEditNewGroupItem) mGroup->setCurrentIndex(mGroupBefore);
  });
  mAddGroupSheet = dialog;
  dialog->open();
}

void EditContactWindowController::acceptAddGroup() {
  if (!mAddGroupSheet || !mAddGroupField) return;
  const QString name = mAddGroupField->text().trimmed();
  if (name.isEmpty()) {
    QApplication::beep();
    return;
  }
  // The session has to know the group first, because the next call rebuilds the pop-up from the
  // session's group names.
  if (mParts.session) mParts.session->addGroup(name);
  setupGroupButton(name);
  // A session without the list (not loaded) still offers the name for this save.
  if (mGroup->currentText() != name) {
    // Inserted without item data, so it is not taken for "New Group…". The insertion moves the
    // other items down by one, which is why mGroupBefore is set again.
    mGroup->insertItem(0, name);
    mGroup->setCurrentIndex(0);
    mGroupBefore = 0;
  }
  mAddGroupSheet->accept();
}

void EditContactWindowController::declineAddGroup() {
  mGroup->setCurrentIndex(mGroupBefore);
  if (mAddGroupSheet) mAddGroupSheet->reject();
}

void EditContactWindowController::showPicture() {
  // The bytes are wrapped in a profile with a single entry so that ProfileObject does the
  // decoding. Bytes that give no image lead to the default picture, whose factor 64/48, about
  // 1.33, takes 48 pixels to 64. The final scaling keeps proportions: 128 by 64 becomes 64 by 32.
  QImage image = ProfileObject::fromProfile(QVariantMap{{"avatar_binvalue", mPictureBytes}}).avatarImage;
  if (image.isNull()) image = ProfileObject::avatarDefault48(64.0 / 48);
  mPicture->setPixmap(QPixmap::fromImage(image.scaled(64, 64, Qt::KeepAspectRatio, Qt::SmoothTransformation)));
}

bool EditContactWindowController::choosePicture(const QString& path) {
  QFile file(path);
  // Each early return comes before the members are written, so a refused file leaves the earlier
  // picture in place.
  if (!file.open(QIODevice::ReadOnly) || file.size() > kEditPictureFileBytes) return false;
  const QByteArray png = addressbook::scaledPng(file.readAll());
  if (png.isEmpty()) return false;
  mPictureBytes = png;
  mPictureType = QStringLiteral("image/png");
  showPicture();
  setupRevertButton();
  return true;
}

void EditContactWindowController::setupRevertButton() {
  const std::optional<QVariantMap> own = mParts.contacts->downloadedProfile(mChatId);
  // Compares with the contact's own profile, not with what the window first showed. Notes that
  // differ from it therefore enable the button as soon as the window opens; without a downloaded
  // profile it stays disabled.
  mRevert->setEnabled(own && fields() != editcontact::fieldsFrom(own));
}

void EditContactWindowController::revert() {
  const std::optional<QVariantMap> own = mParts.contacts->downloadedProfile(mChatId);
  // Only refills the form: nothing is sent until save, and the chosen group is left alone.
  if (own) setFields(editcontact::fieldsFrom(own));
}

void EditContactWindowController::focusField(const QString& field) {
  if (field == QStringLiteral("home")) mHome->setFocus();
  else if (field == QStringLiteral("mobile")) mMobile->setFocus();
}

void EditContactWindowController::save() {
  // The disabled button does not stop a direct call to save(), so the flag keeps a second request
  // from starting before the first is answered.
  if (mSaving) return;
  const std::optional<QVariantMap> own = mParts.contacts->downloadedProfile(mChatId);
  const QVariantMap update = editcontact::buildUpdate(mChatId, fields(), own);
  const bool newGroupItem = mGroup->currentData().toInt() == kEditNewGroupItem;
  // While "New Group…" is the current item its title is no group name, so the group chosen before
  // is used.
  const QString title = newGroupItem ? mGroup->itemText(mGroupBefore) : mGroup->currentText();
  // Undoes the renaming in setupGroupButton: the default group is sent as "Contacts", whatever
  // title the pop-up shows.
  const QString group = title == ContactListModel::defaultGroupName() ? QStringLiteral("Contacts") : title;
  mSaving = true;
  mSave->setEnabled(false);
  mError->hide();
  // The window may be gone when the answer comes, so the callback holds a pointer that turns null
  // with it.
  QPointer<EditContactWindowController> self = this;
  mParts.requests->saveContact(update, group, this, [self](bool success, const QString& error) {
    if (!self) return;
    self->mSaving = false;
    self->mSave->setEnabled(true);
    if (success) {
      self->close();
      return;
    }
    // The edits stay for another try.
    self->mError->setText(tr("Your changes were not saved: %1").arg(error.isEmpty() ? tr("no answer") : error));
    self->mError->show();
  });
}

}  // namespace velto
