/*
 * Builds a welcome window with a painted title, four action buttons each paired with an explaining
 * text, and a check box for showing the window at first login. The buttons do no work themselves:
 * a click runs a small method that emits a request signal for whoever is connected. The test call
 * alone is conditional, on a logged-in session. The check box mirrors one stored setting with the
 * opposite sense, so a stored true means an unchecked box. A change of that setting from elsewhere
 * flows back into the box through the settings' change signal.
 */
#include "app/assistants/GettingStartedWindowController.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "app/core/session/SessionState.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

// The title on a dark band: bold 22 points, light grey, centred, with a black
// shadow below and to the right.
class GettingStartedTitle : public QLabel {
 public:
  // The font is set on the label itself because paintEvent reads font() back. The minimum height
  // is one line of that font plus 24 pixels, which leaves the band some room around the text.
  explicit GettingStartedTitle(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    QFont bold = font();
    bold.setBold(true);
    bold.setPointSizeF(22);
    setFont(bold);
    setMinimumHeight(QFontMetrics(bold).height() + 24);
  }

 protected:
  // Replaces QLabel's own drawing entirely, so the label only stores the text and font. Order
  // matters: band, faint shadow, solid shadow, then the light text on top.
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    QLinearGradient band(0, 0, 0, height());
    band.setColorAt(0, QColor(58, 84, 122));
    band.setColorAt(1, QColor(28, 44, 72));
    p.fillRect(rect(), band);
    p.setFont(font());
    // A one-point blur: the shadow drawn around its place at low strength.
    p.setPen(QColor(0, 0, 0, 90));
    // The four offsets are the neighbours of (2, 2), one pixel left, right, above and below it.
    // Their overlapping strokes at alpha 90 of 255 form the soft edge around the solid shadow.
    for (const QPoint d : {QPoint(1, 2), QPoint(3, 2), QPoint(2, 1), QPoint(2, 3)})
      p.drawText(rect().translated(d), Qt::AlignCenter, text());
    p.setPen(Qt::black);
    p.drawText(rect().translated(2, 2), Qt::AlignCenter, text());
    p.setPen(QColor::fromRgbF(0.9, 0.9, 0.9, 1.0));
    p.drawText(rect(), Qt::AlignCenter, text());
  }
};

// Plain text keeps Qt from reading markup in a string, such as a process name containing angle
// brackets.
QLabel* gettingStartedText(const QString& text, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setText(text);
  return label;
}

}  // namespace

GettingStartedWindowController::GettingStartedWindowController(Parts parts, QWidget* parent)
    : QWidget(parent, Qt::Window), mParts(std::move(parts)) {
  const QString name = mParts.processName;
  setWindowTitle(tr("Getting Started"));
  setAccessibleName(tr("Getting Started"));
  // The outer layout has no side margins so that the title band reaches the window's edges; the
  // grid and the check box row bring their own 16 pixels.
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 12);
  mTitle = new GettingStartedTitle(this);
  mTitle->setText(tr("Welcome to %1").arg(name));
  mTitle->setAccessibleName(mTitle->text());
  layout->addWidget(mTitle);

  auto* grid = new QGridLayout;
  grid->setContentsMargins(16, 8, 16, 8);
  grid->setHorizontalSpacing(16);
  mTexts[0] = gettingStartedText(tr("Use these buttons to help you get started using %1:").arg(name), this);
  mTexts[1] = gettingStartedText(
      tr("Import contact information from your Address Book and find out if your contacts are already using %1.").arg(name),
      this);
  mTexts[2] = gettingStartedText(tr("Perform a search for other users currently using %1.").arg(name), this);
  mTexts[3] = gettingStartedText(
      tr("Personalize your account.  Add an avatar as well as alternative phone numbers where you can be reached."), this);
  mTexts[4] = gettingStartedText(tr("Call \u201CEcho Test\u201D.  Echo Test will help you make sure that your audio "
                                    "microphone and speakers are working correctly."),
                                 this);
  grid->addWidget(mTexts[0], 0, 0, 1, 2);
  auto* import = new QPushButton(tr("Import Contacts…"), this);
  auto* searchButton = new QPushButton(tr("Search…"), this);
  auto* profile = new QPushButton(tr("Edit Profile…"), this);
  mTestCall = new QPushButton(tr("Echo Test"), this);
  // The order must match mTexts: button i belongs to text i + 1, since mTexts[0] is the
  // introduction across row 0. Echo Test, index 3, thus gets mTexts[4] in grid row 4.
  QPushButton* buttons[] = {import, searchButton, profile, mTestCall};
  for (int i = 0; i < 4; ++i) {
    buttons[i]->setAccessibleDescription(mTexts[i + 1]->text());
    grid->addWidget(buttons[i], i + 1, 0, Qt::AlignTop);
    grid->addWidget(mTexts[i + 1], i + 1, 1);
  }
  grid->setColumnStretch(1, 1);
  layout->addLayout(grid);
  mShowButton = new QCheckBox(tr("Show this window when an account first logs in"), this);
  auto* bottom = new QVBoxLayout;
  bottom->setContentsMargins(16, 0, 16, 0);
  bottom->addWidget(mShowButton);
  layout->addLayout(bottom);
  layout->addStretch(1);

  connect(import, &QPushButton::clicked, this, &GettingStartedWindowController::importContacts);
  connect(searchButton, &QPushButton::clicked, this, &GettingStartedWindowController::search);
  connect(profile, &QPushButton::clicked, this, &GettingStartedWindowController::editProfile);
  connect(mTestCall, &QPushButton::clicked, this, &GettingStartedWindowController::makeTestCall);
  // Listens to clicked, which setChecked does not emit, so refreshing the box from the settings
  // never writes them again.
  connect(mShowButton, &QCheckBox::clicked, this, &GettingStartedWindowController::toggleShowWindow);
  if (mParts.settings) {
    connect(mParts.settings, &Settings::changed, this, [this](const QString& key) {
      if (key == QLatin1String(kShowKey)) setupShowWindow();
    });
  }
  // A plain QWidget does not close on Escape as a QDialog does, hence the shortcut.
  auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  connect(close, &QShortcut::activated, this, &QWidget::close);
  setupShowWindow();
  resize(560, sizeHint().height());
}

// The stored flag means "do not show", so the answer is its negation.
bool GettingStartedWindowController::showsAtFirstLogin(const Settings& settings) {
  return !settings.boolValue(QString::fromLatin1(kShowKey));
}

// Centres only while hidden, so calling this again brings the window forward without moving it
// from where the user put it.
void GettingStartedWindowController::showWindow() {
  if (!isVisible()) {
    if (QScreen* screen = QGuiApplication::primaryScreen()) move(screen->availableGeometry().center() - rect().center());
  }
  show();
  raise();
  activateWindow();
  mTestCall->setFocus(Qt::OtherFocusReason);
}

void GettingStartedWindowController::importContacts() { emit importContactsRequested(); }

void GettingStartedWindowController::search() { emit searchRequested(); }

void GettingStartedWindowController::editProfile() { emit editProfileRequested(); }

void GettingStartedWindowController::makeTestCall() {
  // The login state is read at click time, because the button stays enabled whatever the session
  // does; without a session or login the click has no effect.
  if (!mParts.session || !mParts.session->isLoggedIn()) return;
  emit testCallRequested();
}

void GettingStartedWindowController::toggleShowWindow() {
  if (mParts.settings) mParts.settings->setBool(QString::fromLatin1(kShowKey), !mShowButton->isChecked());
}

// Without settings the box is checked; the null test comes first so that the pointer is not
// dereferenced.
void GettingStartedWindowController::setupShowWindow() {
  mShowButton->setChecked(!mParts.settings || showsAtFirstLogin(*mParts.settings));
}

}  // namespace velto
