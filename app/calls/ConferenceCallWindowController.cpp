/*
 * Builds and keeps the single conference call window: a painted header, two lists and a row of
 * buttons. A shared guarded pointer holds the instance, so creation, lookup and disposal go
 * through one place, and a window deleted elsewhere reads as null. Start and Cancel close the
 * window, which hides it without deleting it, so the next sharedInstance() returns the same
 * object. Hiding stores the geometry in the settings, and the constructor reads it back. The
 * Settings object is held by reference and must outlive the window.
 */
#include "app/calls/ConferenceCallWindowController.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QStandardItemModel>
#include <QTableView>
#include <QVBoxLayout>

#include "app/calls/WindowPlacement.h"
#include "app/widgets/Artwork.h"
#include "app/widgets/PlainViews.h"
#include "app/core/services/Settings.h"

namespace velto {

namespace {

constexpr const char* kConferenceCallImage = "ConferenceCall";

// QPointer turns null by itself when the widget is destroyed, even by a plain delete;
// sharedInstance() then builds a new window instead of returning a dangling one.
QPointer<ConferenceCallWindowController>& conferenceCallShared() {
  static QPointer<ConferenceCallWindowController> instance;
  return instance;
}

// Three heads round a table, painted at any size.
void registerConferenceCallArtwork() {
  Artwork& art = Artwork::shared();
  // Each content view registers the image when constructed; the first one adds it, later ones
  // return here.
  if (art.contains(QString::fromLatin1(kConferenceCallImage))) return;
  art.add(QString::fromLatin1(kConferenceCallImage), QSizeF(64, 64), [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    // The picture is laid out on a 64-unit square and scaled by the width: in a rectangle 128
    // wide, u is 2 and a head of radius 7 is drawn with radius 14.
    const qreal u = r.width() / 64;
    p.setPen(Qt::NoPen);
    const QColor heads[] = {QColor(70, 130, 220), QColor(80, 170, 110), QColor(220, 140, 60)};
    const QPointF centres[] = {{20, 22}, {44, 22}, {32, 14}};
    // Painted from last to first, so the middle head, the higher one, lies behind the two in
    // front.
    for (int i = 2; i >= 0; --i) {
      const QPointF c(r.left() + centres[i].x() * u, r.top() + centres[i].y() * u);
      p.setBrush(heads[i]);
      p.drawEllipse(c, 7 * u, 7 * u);
      p.drawRoundedRect(QRectF(c.x() - 10 * u, c.y() + 9 * u, 20 * u, 16 * u), 6 * u, 6 * u);
    }
    // The table comes last because it overlaps the front bodies: they run from y 31 to 47, and the
    // table starts at 44.
    p.setBrush(QColor(120, 126, 138));
    p.drawRoundedRect(QRectF(r.left() + 6 * u, r.top() + 44 * u, 52 * u, 10 * u), 4 * u, 4 * u);
  });
}

QTableView* conferenceTable(QWidget* parent, const char* name, const QString& heading) {
  // setModel() takes no ownership, so the model gets the same parent as the table and is freed
  // with it.
  auto* model = new QStandardItemModel(0, 1, parent);
  model->setHorizontalHeaderLabels({heading});
  auto* table = new QTableView(parent);
  table->setObjectName(QString::fromLatin1(name));
  table->setAccessibleName(heading);
  table->setModel(model);
  table->setSelectionBehavior(QAbstractItemView::SelectRows);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->horizontalHeader()->setStretchLastSection(true);
  table->verticalHeader()->hide();
  return table;
}

}  // namespace

ConferenceCallContentView::ConferenceCallContentView(QWidget* parent) : QWidget(parent) {
  registerConferenceCallArtwork();
  setObjectName(QStringLiteral("ConferenceCallContentView"));
}

// Reads the size from the artwork registry, which relies on the constructor having registered the
// image.
QSize ConferenceCallContentView::sizeHint() const {
  return Artwork::shared().size(QString::fromLatin1(kConferenceCallImage)).toSize();
}

void ConferenceCallContentView::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QSizeF size = Artwork::shared().size(QString::fromLatin1(kConferenceCallImage));
  Artwork::shared().draw(p, QString::fromLatin1(kConferenceCallImage), QRectF(QPointF(0, 0), size));
}

ConferenceCallWindowController* ConferenceCallWindowController::sharedInstance(Settings& settings) {
  // The settings argument counts only when the window is made here; later calls return the
  // existing window, which keeps the settings it was built with.
  if (!conferenceCallShared()) conferenceCallShared() = new ConferenceCallWindowController(settings);
  return conferenceCallShared();
}

ConferenceCallWindowController* ConferenceCallWindowController::existingInstance() { return conferenceCallShared(); }

void ConferenceCallWindowController::dispose() {
  if (ConferenceCallWindowController* window = conferenceCallShared().data()) {
    // Cleared before the delete, so existingInstance() gives null while the destructor runs.
    conferenceCallShared() = nullptr;
    delete window;
  }
}

ConferenceCallWindowController::ConferenceCallWindowController(Settings& settings)
    : QWidget(nullptr, Qt::Window), mSettings(settings) {
  setObjectName(QStringLiteral("ConferenceCallWindow"));
  setWindowTitle(tr("Conference Call"));
  setAccessibleName(tr("Conference Call"));
  auto* box = new QVBoxLayout(this);

  mHeader = new ColorBoxView(this);
  mHeader->setObjectName(QStringLiteral("headerBoxView"));
  mHeader->setFillColor(QColor(232, 238, 248));
  mHeader->setFrameColor(QColor(170, 180, 196));
  mHeader->setRadius(4);
  auto* header = new QHBoxLayout(mHeader);
  header->addWidget(new ConferenceCallContentView(mHeader), 0, Qt::AlignTop);
  auto* titles = new QVBoxLayout;
  mTitle = new QLabel(tr("Conference Call"), mHeader);
  mTitle->setObjectName(QStringLiteral("titleTextField"));
  mTitle->setTextFormat(Qt::PlainText);
  QFont bold = mTitle->font();
  bold.setBold(true);
  // Relative to the label's own font: 10 points become 13.
  bold.setPointSizeF(bold.pointSizeF() * 1.3);
  mTitle->setFont(bold);
  mSubTitle = new QLabel(tr("Choose the contacts to call together."), mHeader);
  mSubTitle->setObjectName(QStringLiteral("subTitleTextField"));
  mSubTitle->setTextFormat(Qt::PlainText);
  mSubTitle->setWordWrap(true);
  titles->addWidget(mTitle);
  titles->addWidget(mSubTitle);
  titles->addStretch();
  header->addLayout(titles, 1);
  box->addWidget(mHeader);

  auto* lists = new QHBoxLayout;
  mContacts = conferenceTable(this, "contactListTableView", tr("Contacts"));
  mConference = conferenceTable(this, "conferenceTableView", tr("In the Conference"));
  auto* middle = new QVBoxLayout;
  mAdd = new QPushButton(tr("Add"), this);
  mAdd->setObjectName(QStringLiteral("addButton"));
  mAdd->setAccessibleName(tr("Add to the Conference"));
  mRemove = new QPushButton(tr("Remove"), this);
  mRemove->setObjectName(QStringLiteral("removeButton"));
  mRemove->setAccessibleName(tr("Remove from the Conference"));
  // The window moves no one between its lists: the buttons say so rather than take a click.
  for (QPushButton* b : {mAdd, mRemove}) {
    b->setAutoDefault(false);
    b->setEnabled(false);
    b->setToolTip(tr("Not available in this window"));
  }
  middle->addStretch();
  middle->addWidget(mAdd);
  middle->addWidget(mRemove);
  middle->addStretch();
  // Equal stretch gives both lists the same share of the spare width, while the button column
  // between them keeps its natural width.
  lists->addWidget(mContacts, 1);
  lists->addLayout(middle);
  lists->addWidget(mConference, 1);
  box->addLayout(lists, 1);

  auto* buttons = new QHBoxLayout;
  mCancel = new QPushButton(tr("Cancel"), this);
  mCancel->setObjectName(QStringLiteral("cancelButton"));
  mCancel->setAccessibleName(tr("Cancel"));
  mCancel->setAutoDefault(false);
  mStart = new QPushButton(tr("Start"), this);
  mStart->setObjectName(QStringLiteral("startButton"));
  mStart->setAccessibleName(tr("Start the Conference"));
  mStart->setDefault(true);
  buttons->addStretch();
  buttons->addWidget(mCancel);
  buttons->addWidget(mStart);
  box->addLayout(buttons);

  connect(mAdd, &QPushButton::clicked, this, [this] { add(); });
  connect(mRemove, &QPushButton::clicked, this, [this] { remove(); });
  connect(mStart, &QPushButton::clicked, this, [this] { start(); });
  connect(mCancel, &QPushButton::clicked, this, [this] { cancel(); });

  // Sets the default size first, because the fallback below reads it through size().
  resize(480, 340);
  const QByteArray saved = mSettings.frame(kFrameKey);
  if (saved.isEmpty() || !calls::restoreOnVisibleScreen(this, saved)) {
    // Reached when nothing is saved or the restore reports failure. Without a primary screen the
    // frame stays at the origin; either way it passes through clampToVisibleScreen() before it is
    // applied.
    QRect frame(QPoint(0, 0), size());
    if (QScreen* screen = QGuiApplication::primaryScreen()) frame.moveCenter(screen->availableGeometry().center());
    setGeometry(calls::clampToVisibleScreen(frame));
  }
}

ConferenceCallWindowController::~ConferenceCallWindowController() {
  // A window still visible must be saved here: by the time the base destructor hides it, this
  // class's hideEvent() override can no longer be called. A window already hidden stored its frame
  // at that moment.
  if (isVisible()) saveFrame();
  // After dispose() the pointer is already null and this does nothing; on a direct delete it stops
  // others from getting a half-destroyed window.
  if (conferenceCallShared() == this) conferenceCallShared() = nullptr;
}

// show() alone does not lift a window that is already open behind others, hence the raise and the
// activation.
void ConferenceCallWindowController::showWindow() {
  show();
  raise();
  activateWindow();
}

// close() hides the window, which leads to hideEvent() and so saves the frame.
void ConferenceCallWindowController::start() { close(); }
void ConferenceCallWindowController::cancel() { close(); }

void ConferenceCallWindowController::hideEvent(QHideEvent* event) {
  saveFrame();
  QWidget::hideEvent(event);
}

// saveGeometry() packs the position, size and maximized state into the bytes that the constructor
// hands to restoreOnVisibleScreen().
void ConferenceCallWindowController::saveFrame() {
  mSettings.setFrame(kFrameKey, saveGeometry());
}

}  // namespace velto
