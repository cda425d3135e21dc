/*
 * Fills a profile card from a map of peer data and turns clicks on it into calls and opened links.
 * The constructor builds the widgets once and asks the directory for the profile; if it is not
 * there yet, profileReceived fills the card later. Both ways end in setupProfile, which may run
 * again for a newer profile and then replaces what the card shows. The click handlers read
 * mHomepage and mNumbers, so these have to change together with the buttons that show them.
 */
#include "app/mainwindow/ProfileWindowController.h"

#include <QCloseEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/core/rules/BusinessCard.h"
#include "app/core/services/CallRatesCache.h"
#include "app/core/session/ContactDirectory.h"
#include "app/core/services/ContactNames.h"
#include "app/core/session/LoginSession.h"
#include "app/core/services/PeerText.h"
#include "app/core/rules/ProfileObject.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/services/Settings.h"
#include "app/widgets/PlainText.h"
#include "app/widgets/URLTextView.h"
#include "app/widgets/VeltoLinkButton.h"

namespace velto {

namespace {

const char* kProfileWindowFrameKey = keys::kProfileWindowFrame;

// The homepage as a link: a bare address gets "http://"; only what the
// opener may open (http, https with a host, mailto) is linked at all.
QUrl profileHomepage(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return {};
  QString link = trimmed;
  const bool hasScheme = trimmed.contains(QStringLiteral("://")) || trimmed.startsWith(QStringLiteral("mailto:"), Qt::CaseInsensitive) ||
                         QUrl(trimmed).scheme().size() > 1;
  if (!hasScheme) link = QStringLiteral("http://") + trimmed;
  // Strict parsing rejects malformed text where the tolerant mode would repair it. Either refusal
  // gives an empty QUrl, which setupProfile takes as the sign to show plain text.
  const QUrl url(link, QUrl::StrictMode);
  return url.isValid() && isOpenableLink(url) ? url : QUrl();
}

// For text that comes from the peer: a QLabel left to itself guesses the format and would render
// markup found in a name. The text can still be selected and copied.
QLabel* profilePlainLabel(QWidget* parent) {
  auto* l = new QLabel(parent);
  l->setTextFormat(Qt::PlainText);
  l->setTextInteractionFlags(Qt::TextSelectableByMouse);
  return l;
}

}  // namespace

// The directory is the one required part. Without settings the frame is not kept, without an
// opener links do nothing, and without a session no id counts as one of our own domain.
ProfileWindowController::ProfileWindowController(Parts parts, const QString& userId, QWidget* parent)
    : QWidget(parent, Qt::Window), mParts(std::move(parts)), mUserId(userId) {
  Q_ASSERT(mParts.contacts);
  setObjectName(QStringLiteral("ProfileWindow"));
  setAccessibleName(tr("Profile"));
  setWindowTitle(tr("Profile"));
  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  mAvatar = new QLabel(this);
  mAvatar->setFixedSize(64, 64);
  mAvatar->setAccessibleName(tr("Picture"));
  top->addWidget(mAvatar, 0, Qt::AlignTop);
  auto* heading = new QVBoxLayout;
  mName = profilePlainLabel(this);
  mName->setAccessibleName(tr("Name"));
  QFont bold = mName->font();
  bold.setBold(true);
  mName->setFont(bold);
  mName->setWordWrap(true);
  mLocation = profilePlainLabel(this);
  mLocation->setAccessibleName(tr("Location"));
  mHomepageButton = new VeltoLinkButton(this);
  mHomepageButton->setAccessibleName(tr("Homepage"));
  // Both homepage widgets start hidden, and setupProfile shows at most one of them: the button for
  // a link, the label for other text.
  mHomepageButton->setEnabled(false);
  mHomepageButton->hide();
  mHomepageText = profilePlainLabel(this);
  mHomepageText->setAccessibleName(tr("Homepage"));
  mHomepageText->hide();
  heading->addWidget(mName);
  heading->addWidget(mLocation);
  heading->addWidget(mHomepageButton, 0, Qt::AlignLeft);
  heading->addWidget(mHomepageText);
  heading->addStretch();
  top->addLayout(heading, 1);
  layout->addLayout(top);
  connect(mHomepageButton, &QPushButton::clicked, this, [this] {
    if (mParts.opener && !mHomepage.isEmpty()) mParts.opener->open(mHomepage);
  });

  auto* grid = new QGridLayout;
  grid->setHorizontalSpacing(4);
  // Rows 0, 1 and 2 are SIP, home and mobile. setupProfile passes the same indexes to setupLine,
  // so the order here and there must agree.
  for (int line = 0; line < 3; ++line) {
    mNumberLabels[line] = profilePlainLabel(this);
    mNumberButtons[line] = new VeltoLinkButton(this);
    mNumberButtons[line]->hide();
    grid->addWidget(mNumberLabels[line], line, 0);
    grid->addWidget(mNumberButtons[line], line, 1, Qt::AlignLeft);
    // The row is captured and not a number, so a click calls what setupLine stored last and a
    // refill needs no new connection.
    connect(mNumberButtons[line], &QPushButton::clicked, this, [this, line] {
      if (!mNumbers[line].isEmpty()) emit callRequested(mNumbers[line]);
    });
  }
  mNumberButtons[0]->setAccessibleName(tr("SIP Number"));
  mNumberButtons[1]->setAccessibleName(tr("Home Phone"));
  mNumberButtons[2]->setAccessibleName(tr("Mobile Phone"));
  mLanguage = profilePlainLabel(this);
  mSex = profilePlainLabel(this);
  mBirthday = profilePlainLabel(this);
  grid->addWidget(mLanguage, 3, 0, 1, 2);
  grid->addWidget(mSex, 4, 0, 1, 2);
  grid->addWidget(mBirthday, 5, 0, 1, 2);
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);

  mDescription = new URLTextView(this);
  mDescription->setAccessibleName(tr("Description"));
  mDescription->setMinimumHeight(80);
  layout->addWidget(mDescription, 1);
  connect(mDescription, &URLTextView::openLink, this, [this](const QUrl& url) {
    if (mParts.opener) mParts.opener->open(url);
  });
  mProgress = profilePlainLabel(this);
  mProgress->setAccessibleName(tr("Progress"));
  mProgress->setText(tr("Fetching profile\u2026"));
  layout->addWidget(mProgress);

  resize(340, 420);
  // A saved frame overrides the default size, so this has to follow resize().
  if (mParts.settings) {
    const QByteArray frame = mParts.settings->frame(kProfileWindowFrameKey);
    if (!frame.isEmpty()) restoreGeometry(frame);
  }
  // Comes last because setupProfile writes to the widgets built above. With no profile yet, the
  // progress line stays.
  if (const std::optional<QVariantMap> profile = mParts.contacts->displayProfile(mUserId)) setupProfile(*profile);
}

ProfileWindowController::~ProfileWindowController() = default;

// The key is the same for every user, so the next profile window opens with the place and size of
// the one closed last.
void ProfileWindowController::closeEvent(QCloseEvent* event) {
  if (mParts.settings)
    mParts.settings->setFrame(kProfileWindowFrameKey, saveGeometry());
  QWidget::closeEvent(event);
}

// The notice carries an id only: another user's is ignored, and the profile itself is read back
// from the directory. If that yields nothing, the card stays as it was.
void ProfileWindowController::profileReceived(const QString& chatId) {
  if (chatId.compare(mUserId, Qt::CaseInsensitive) != 0) return;
  if (const std::optional<QVariantMap> profile = mParts.contacts->displayProfile(mUserId)) setupProfile(*profile);
}

// Fills one row of the number grid. `shown` is what the button says and `number` what a click asks
// to call; they are separate arguments and only `number` decides whether there is a button. An
// empty one leaves the label alone, as in "Home phone: n/a".
void ProfileWindowController::setupLine(int line, const QString& label, const QString& shown, const QString& number,
                              const QString& tip, bool bold) {
  // Stored before the early return, so a row that becomes empty also forgets its old number.
  mNumbers[line] = number;
  VeltoLinkButton* button = mNumberButtons[line];
  if (number.isEmpty()) {
    button->hide();
    mNumberLabels[line]->setText(label + tr("n/a"));
    return;
  }
  mNumberLabels[line]->setText(label);
  widgets::setPlainText(button, PeerText::oneLine(shown));
  button->setToolTip(tip);
  button->setIsBold(bold);
  button->show();
}

void ProfileWindowController::setupProfile(const QVariantMap& profile) {
  LoginSession* s = mParts.session;
  const std::optional<ParsedUserId> parsed = ContactNames::parseUserId(mUserId);
  const QString user = parsed ? parsed->user : mUserId;
  // Users of the session's own domain are shown by their short name: with the session on home,
  // anna@home becomes anna, while anna@other keeps the whole id. An id that cannot be parsed is
  // shown as it is.
  const bool ownDomain =
      parsed && s && parsed->domain.compare(s->xmppDomain().value_or(QString()), Qt::CaseInsensitive) == 0;
  const QString shownId = ownDomain ? user : mUserId;
  // Everything on the card is the peer's own text: one line each (the
  // description keeps its lines), each name in a sentence of ours isolated.
  // Window titles are plain text.
  const QString fullName = PeerText::oneLine(ContactNames::fullNameForProfile(profile).value_or(QString()));
  // A full name of one character counts as none; the title then falls back to the user part and
  // the card to the id.
  if (fullName.size() > 1) {
    setWindowTitle(tr("Profile - %1").arg(PeerText::isolated(fullName)));
    mName->setText(QStringLiteral("%1 (%2)").arg(PeerText::isolated(fullName), PeerText::isolated(shownId)));
  } else {
    setWindowTitle(tr("Profile - %1").arg(PeerText::isolated(user)));
    mName->setText(PeerText::oneLine(shownId));
  }
  mLocation->setText(businesscard::location(ContactNames::addressForProfile(profile)));
  mLocation->setVisible(!mLocation->text().isEmpty());

  const QString url = profile.value(QStringLiteral("url")).toString().trimmed();
  mHomepage = profileHomepage(url);
  if (!mHomepage.isEmpty()) {
    widgets::setPlainText(mHomepageButton, PeerText::oneLine(mHomepage.toString()));
    mHomepageButton->setEnabled(true);
    mHomepageButton->show();
    mHomepageText->hide();
  } else {
    // Another scheme: shown as text, never opened.
    mHomepageButton->hide();
    mHomepageButton->setEnabled(false);
    mHomepageText->setText(PeerText::oneLine(url));
    // An empty address leaves both homepage widgets hidden.
    mHomepageText->setVisible(!url.isEmpty());
  }

  // Affects only the tips and the bold type; the buttons ask for the call either way.
  const bool plan = s && s->showZTLUserInterface();
  const ProfilePhoneNumbers numbers = ContactNames::phoneNumbersForProfile(profile);
  const QString& sip = numbers.sip;
  if (!sip.isEmpty()) {
    const QString label = ownDomain ? tr("%1 ID: ").arg(mParts.processName) : QString();
    // For our own domain the button shows and calls the user part, not the SIP number from the
    // profile, behind a label such as "Velto5 ID: ". A foreign number stands whole and without a
    // label.
    setupLine(0, label, ownDomain ? user : sip, ownDomain ? user : sip, plan ? tr("Free Call") : tr("Click to Call"), plan);
  } else {
    setupLine(0, tr("SIP: "), QString(), QString(), QString(), false);
  }
  const struct {
    int line;
    // Refers into `numbers`, which therefore has to live as long as this table.
    const QString& number;
    const char* label;
  } phones[] = {{1, numbers.home, "Home phone: "}, {2, numbers.mobile, "Mobile phone: "}};
  for (const auto& p : phones) {
    const QString& number = p.number;
    QString tip = tr("Click to Call");
    bool bold = false;
    if (plan && !number.isEmpty()) {
      tip = tr("Requires Call Out Credits");
      // The rate is compared as text: exactly "0" is free, while "0.00" or a missing rate keeps
      // the tip about credits.
      if (CallRatesCache::sharedInstance().callOutRateForNumber(number) == QStringLiteral("0")) {
        tip = tr("Free Call");
        bold = true;
      }
    }
    setupLine(p.line, tr(p.label), number, number, tip, bold);
  }

  // A missing or unreadable value becomes 0 and, like any number other than 1 and 2, shows as n/a.
  const int gender = profile.value(QStringLiteral("gender")).toInt();
  mSex->setText(tr("Sex: ") + (gender == 1 ? tr("Male") : gender == 2 ? tr("Female") : tr("n/a")));
  const QString language = PeerText::oneLine(profile.value(QStringLiteral("language")).toString());
  mLanguage->setText(tr("Language: ") + (language.isEmpty() ? tr("n/a") : language));
  const QString birthday = PeerText::oneLine(profile.value(QStringLiteral("birthday")).toString());
  mBirthday->setText(tr("Birthday: ") + (birthday.isEmpty() ? tr("n/a") : birthday));
  mDescription->setLinkedText(PeerText::body(profile.value(QStringLiteral("description")).toString()),
                              QColor(0, 0, 238));

  // The picture was decoded under the profile object's limits; none: the default.
  const ProfileObject object = ProfileObject::fromProfile(profile);
  const qreal ratio = devicePixelRatioF();
  // The factor 64 / 48 brings a 48 point picture to the label's size: at ratio 2 it is about 2.67,
  // and 48 times that is 128 pixels.
  QImage avatar = object.avatarImage.isNull() ? ProfileObject::avatarDefault48(ratio * 64 / 48) : object.avatarImage;
  // Scaled to device pixels and then tagged with the ratio: 128 pixels at ratio 2 fill 64 points
  // sharply, and without the tag they would be taken for 128 points. A picture that is not square
  // keeps its shape.
  avatar = avatar.scaled(QSize(64, 64) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  avatar.setDevicePixelRatio(ratio);
  mAvatar->setPixmap(QPixmap::fromImage(avatar));
  mProgress->clear();
  mProgress->hide();
}

}  // namespace velto
