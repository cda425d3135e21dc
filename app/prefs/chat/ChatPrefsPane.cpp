/*
 * Builds the chat settings pane, whose controls store their values at once, and shows the chosen
 * style on a sample conversation. The constructor scans the style folders into mStyles, and both
 * the style and variant menus are filled from that list. Choosing a style, variant or font stores
 * it first and then calls reloadPreview, which reads the values back from the settings. The
 * preview is made in postLoad, inside the holder that buildView leaves for it; until then
 * reloadPreview does nothing.
 */
#include "app/prefs/chat/ChatPrefsPane.h"

#include <QBuffer>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWebEngineSettings>

#include "app/chat/TranscriptScheme.h"
#include "app/chat/TranscriptView.h"
#include "app/core/services/SafeOpener.h"
#include "app/core/services/SettingKeys.h"
#include "app/core/chat/TranscriptRenderer.h"
#include "app/core/services/Settings.h"
#include "app/prefs/PreferencesWindowController.h"
#include "app/widgets/Artwork.h"

namespace velto {
namespace {

const QString kChatStyleKey = keys::kChatMessageStyle;
const QString kChatVariantKey = keys::kChatMessageVariant;
const QString kChatFontNameKey = keys::kChatFontName;
const QString kChatFontSizeKey = keys::kChatFontSize;
const QString kChatStyleSuffix = QStringLiteral(".veltoMessageStyle");
const QString kChatFallbackStyle = QStringLiteral("Simple");

// One line of the sample talk. A row marked consecutive has to follow a row by the same speaker,
// as the third and fifth rows below do.
struct ChatPreviewSample {
  bool first;  // participant A (a peer's templates) or B (our own)
  bool consecutive;
  const char* text;
  const char* time;
};
// Six lines of a short talk, in the templates a real one would use.
constexpr ChatPreviewSample kChatPreviewSamples[] = {
    {true, false, "Hey, how's it going?", "10:30 PM"},
    {false, false, "Oh, pretty good!", "10:30 PM"},
    {false, true, "... and yourself?", "10:30 PM"},
    {true, false, "Mighty fine here.", "10:31 PM"},
    {true, true, "Another sunny day in San Diego.", "10:31 PM"},
    {false, false, "Yes indeed!", "10:32 PM"},
};

// A round face in a colour: the preview's avatars, painted.
QByteArray chatPreviewAvatar(const QColor& colour) {
  QImage image(64, 64, QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds undefined pixels, so the corners outside the disc must be cleared first.
  image.fill(Qt::transparent);
  QPainter p(&image);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(Qt::NoPen);
  p.setBrush(colour);
  p.drawEllipse(QRectF(2, 2, 60, 60));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(20, 14, 24, 24));
  // The shoulders: drawChord counts in sixteenths of a degree, so 180 * 16 is half a turn and
  // draws the upper half of the ellipse, from y = 40 to y = 60.
  p.drawChord(QRectF(12, 40, 40, 40), 0, 180 * 16);
  // The painter has to finish with the image before it is encoded.
  p.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png;
}

void registerChatPaneArtwork() {
  Artwork& art = Artwork::shared();
  // Runs for each pane constructed, so a picture already registered is left alone.
  if (art.contains(QStringLiteral("ChatPrefsPane"))) return;
  // Two speech bubbles on a green tile.
  art.add(QStringLiteral("ChatPrefsPane"), QSizeF(32, 32), [](QPainter& p, const QRectF& r) {
    p.setRenderHint(QPainter::Antialiasing);
    // All insets, offsets and corner radii are fractions of the width, the vertical ones too,
    // which suits the square 32 x 32 size. At that size the tile is inset by 1.28 and its corners
    // have a radius of 6.4.
    const qreal w = r.width();
    QLinearGradient tile(r.topLeft(), r.bottomLeft());
    tile.setColorAt(0, QColor(120, 200, 110));
    tile.setColorAt(1, QColor(50, 140, 60));
    p.setPen(Qt::NoPen);
    p.setBrush(tile);
    p.drawRoundedRect(r.adjusted(w * 0.04, w * 0.04, -w * 0.04, -w * 0.04), w * 0.2, w * 0.2);
    p.setBrush(Qt::white);
    p.drawRoundedRect(QRectF(r.left() + w * 0.14, r.top() + w * 0.18, w * 0.5, w * 0.32), w * 0.1, w * 0.1);
    p.setBrush(QColor(230, 245, 225));
    p.drawRoundedRect(QRectF(r.left() + w * 0.36, r.top() + w * 0.52, w * 0.5, w * 0.3), w * 0.1, w * 0.1);
  });
}

}  // namespace

// The folder is moved into mResources, so the profile must be built from the member and not from
// the emptied parameter. This works because the header declares mResources before mProfile, and
// members are initialized in that order.
ChatPrefsPane::ChatPrefsPane(PrefsContext context, QString resourcesFolder, QObject* parent)
    : PrefsPaneBase(std::move(context), QStringLiteral("ChatPrefsPane"), parent),
      mResources(std::move(resourcesFolder)),
      mProfile(std::make_unique<TranscriptProfile>(mResources)) {
  registerChatPaneArtwork();
  buildMessageStyles();
}

// The body runs before the members are destroyed, so mProfile is still alive while the page is
// deleted. mPreview is a QPointer: if the widget tree has already deleted the view, it is null and
// the delete does nothing.
ChatPrefsPane::~ChatPrefsPane() {
  // The page goes before its profile.
  delete mPreview.data();
}

TranscriptView* ChatPrefsPane::preview() const { return mPreview.data(); }

// The cast cuts and does not round, so 12.75 points reads as 12.
QString ChatPrefsPane::fontText(const QFont& font) {
  return QStringLiteral("%1 %2").arg(font.family()).arg(static_cast<int>(font.pointSizeF()));
}

// Collects each folder with the style suffix, so "Simple.veltoMessageStyle" becomes "Simple". The
// name order of the listing becomes the order of mStyles, which setupVariantButton relies on when
// it uses a menu index to find an entry.
void ChatPrefsPane::buildMessageStyles() {
  const QDir folder(mResources + QStringLiteral("/Message Styles"));
  for (const QFileInfo& entry : folder.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name)) {
    if (!entry.fileName().endsWith(kChatStyleSuffix, Qt::CaseInsensitive)) continue;
    StyleEntry style;
    style.name = entry.fileName().chopped(kChatStyleSuffix.size());
    const QDir variants(entry.filePath() + QStringLiteral("/variants"));
    for (const QFileInfo& css : variants.entryInfoList(QDir::Files, QDir::Name)) {
      // completeBaseName drops only the last suffix, so "Dark.Large.css" gives the variant
      // "Dark.Large".
      if (css.suffix().compare(QStringLiteral("css"), Qt::CaseInsensitive) == 0) style.variants << css.completeBaseName();
    }
    // An unknown variant gives the style's own default.
    if (const std::optional<MessageStyle> loaded = MessageStyle::load(folder.path(), style.name)) {
      // The default is taken only if the loaded style is the one asked for; otherwise it would
      // belong to another style. An entry whose style does not load is still listed, with an empty
      // default.
      if (loaded->name == style.name) style.defaultVariant = loaded->variant;
    }
    mStyles.append(style);
  }
}

// More than a read, since it can change two settings. The match is exact, including case. The
// fallback is returned without being looked up in mStyles, so callers handle its absence:
// setupMessageStyleButton shows the first entry, and reloadPreview stops when the style does not
// load.
QString ChatPrefsPane::currentStyle() {
  Settings& settings = *context().settings;
  const QString stored = settings.stringValue(kChatStyleKey);
  for (const StyleEntry& s : mStyles) {
    if (s.name == stored) return stored;
  }
  // Gone for good: the variant first, so a reader of the style key sees none.
  settings.remove(kChatVariantKey);
  settings.setString(kChatStyleKey, kChatFallbackStyle);
  return kChatFallbackStyle;
}

void ChatPrefsPane::buildView(QWidget* view) {
  Settings& settings = *context().settings;
  auto* columns = new QHBoxLayout(view);
  columns->setContentsMargins(20, 20, 20, 20);
  columns->setSpacing(16);
  auto* form = new QFormLayout;
  form->setVerticalSpacing(8);
  columns->addLayout(form);

  mStyleButton = new QComboBox(view);
  mStyleButton->setAccessibleName(tr("Message style"));
  mStyleButton->setMinimumContentsLength(12);
  // activated reports only the user's choice. selectMessageStyle sets the index itself and would
  // otherwise be called again from its own change.
  connect(mStyleButton, &QComboBox::activated, this,
          [this](int index) { selectMessageStyle(mStyleButton->itemText(index)); });
  form->addRow(tr("Message style:"), mStyleButton);

  mVariantButton = new QComboBox(view);
  mVariantButton->setAccessibleName(tr("Variant"));
  mVariantButton->setMinimumContentsLength(12);
  connect(mVariantButton, &QComboBox::activated, this,
          [this](int index) { selectVariant(mVariantButton->itemText(index)); });
  form->addRow(tr("Variant:"), mVariantButton);

  mFontField = new QLineEdit(view);
  mFontField->setReadOnly(true);
  mFontField->setAccessibleName(tr("Chat font"));
  mFontButton = new QPushButton(tr("Select…"), view);
  mFontButton->setAccessibleName(tr("Select the chat font"));
  connect(mFontButton, &QPushButton::clicked, this, &ChatPrefsPane::openFontDialog);
  auto* fontRow = new QHBoxLayout;
  fontRow->addWidget(mFontField, 1);
  fontRow->addWidget(mFontButton);
  form->addRow(tr("Font:"), fontRow);
  // storedFont starts from the field's own font, so the field has to exist by now.
  const QFont font = storedFont();
  mFontField->setFont(font);
  mFontField->setText(fontText(font));

  // The box is set before toggled is connected, so showing the stored value does not write it
  // back. The inner lambda copies the key because it outlives this call, while the outer one may
  // use references since it runs only inside buildView.
  auto addSwitch = [&](QCheckBox*& box, const QString& title, const QString& key) {
    box = new QCheckBox(title, view);
    box->setAccessibleName(title);
    box->setChecked(settings.boolValue(key));
    connect(box, &QCheckBox::toggled, this, [this, key](bool on) { context().settings->setBool(key, on); });
  };
  addSwitch(mShowEmoticons, tr("Show emoticons"), keys::kShowEmoticons);
  addSwitch(mSaveHistory, tr("Save chat history"), keys::kSaveChatHistory);
  addSwitch(mShowHistoryLines, tr("Show the last"), keys::kShowHistoryLines);
  auto* switches = new QVBoxLayout;
  switches->addWidget(mShowEmoticons);
  switches->addWidget(mSaveHistory);
  auto* linesRow = new QHBoxLayout;
  linesRow->addWidget(mShowHistoryLines);
  mHistoryLines = new QSpinBox(view);
  // The range comes before the value, because a spin box starts with a maximum of 99 and would cut
  // a stored 100. A stored value above 100 shows as 100, and the setting stays as it is until the
  // field changes, since the signal is connected afterwards.
  mHistoryLines->setRange(0, 100);
  mHistoryLines->setAccessibleName(tr("History lines in a new chat"));
  mHistoryLines->setValue(settings.intValue(keys::kHistoryLinesCount));
  // Stored as typed: the field and its arrows are one control.
  connect(mHistoryLines, &QSpinBox::valueChanged, this,
          [this](int lines) { context().settings->setInt(keys::kHistoryLinesCount, lines); });
  linesRow->addWidget(mHistoryLines);
  linesRow->addWidget(new QLabel(tr("lines of history"), view));
  linesRow->addStretch(1);
  switches->addLayout(linesRow);
  form->addRow(tr("Chats:"), switches);

  // The preview is made when the pane is first shown: a run that never
  // shows it never starts WebEngine.
  mPreviewHolder = new QWidget(view);
  mPreviewHolder->setFixedSize(300, 320);
  auto* holder = new QVBoxLayout(mPreviewHolder);
  holder->setContentsMargins(0, 0, 0, 0);
  columns->addWidget(mPreviewHolder);
  // The style menu goes first, because the variant menu is filled for the style selected in it.
  setupMessageStyleButton();
  setupVariantButton();
}

void ChatPrefsPane::postLoad() {
  // The page is made once and kept, so later calls return here. A null holder means that buildView
  // has not run.
  if (mPreview || !mPreviewHolder) return;
  mPreview = new TranscriptView(*mProfile, mPreviewHolder);
  mPreview->setAccessibleName(tr("Chat preview"));
  // The preview is no browser: a clicked link goes to the desktop, safely.
  connect(mPreview.data(), &TranscriptView::linkActivated, this, [this](const QUrl& url) {
    if (context().opener) context().opener->open(url);
  });
  mPreviewHolder->layout()->addWidget(mPreview);
  // The tokens must match those reloadPreview puts in the messages, and the pictures are
  // registered before the first page can ask for them.
  mProfile->handler().setAvatar(QStringLiteral("preview-a"), {"image/png", chatPreviewAvatar(QColor(70, 120, 200))});
  mProfile->handler().setAvatar(QStringLiteral("preview-b"), {"image/png", chatPreviewAvatar(QColor(220, 150, 40))});
  reloadPreview();
}

// Each stored part replaces its own half of the font only if it is set. With a stored name and a
// size of 0, the family changes and the field's present size stays.
QFont ChatPrefsPane::storedFont() const {
  const Settings& settings = *context().settings;
  QFont font = mFontField ? mFontField->font() : QFont();
  const QString name = settings.stringValue(kChatFontNameKey);
  const double size = settings.floatValue(kChatFontSizeKey);
  if (!name.isEmpty()) font.setFamily(name);
  if (size > 0) font.setPointSizeF(size);
  return font;
}

void ChatPrefsPane::setupMessageStyleButton() {
  const QString style = currentStyle();
  mStyleButton->clear();
  for (const StyleEntry& s : mStyles) mStyleButton->addItem(s.name);
  // findText gives -1 for a style that is not in the menu, and max turns that into the first
  // entry.
  mStyleButton->setCurrentIndex(std::max(0, mStyleButton->findText(style)));
}

void ChatPrefsPane::setupVariantButton() {
  mVariantButton->clear();
  const int index = mStyleButton->currentIndex();
  // Also covers an empty style menu, whose current index is -1; the variant menu then stays empty.
  if (index < 0 || index >= mStyles.size()) return;
  const StyleEntry& style = mStyles.at(index);
  mVariantButton->addItems(style.variants);
  int selected = mVariantButton->findText(context().settings->stringValue(kChatVariantKey));
  // The stored variant wins, then the style's default. If neither is in the menu, selected stays
  // -1 and the last line clears the choice that addItems made by itself.
  if (selected < 0) selected = mVariantButton->findText(style.defaultVariant);
  mVariantButton->setCurrentIndex(selected);
}

void ChatPrefsPane::reloadPreview() {
  if (!mPreview) return;
  const Settings& settings = *context().settings;
  QWebEngineSettings* web = mPreview->settings();
  const QString name = settings.stringValue(kChatFontNameKey);
  const double size = settings.floatValue(kChatFontSizeKey);
  // The font is applied only when both parts are usable. The size is cut to whole points here, so
  // 0.5 counts as unset and the page keeps the font settings it has.
  if (!name.isEmpty() && static_cast<int>(size) > 0) {
    const QString family = QFont(name).family();
    // A style sheet may name any of the generic families, so the chosen font is put behind these
    // four.
    for (auto which : {QWebEngineSettings::StandardFont, QWebEngineSettings::FixedFont, QWebEngineSettings::SerifFont,
                       QWebEngineSettings::SansSerifFont}) {
      web->setFontFamily(which, family);
    }
    web->setFontSize(QWebEngineSettings::DefaultFontSize, static_cast<int>(size));
    web->setFontSize(QWebEngineSettings::DefaultFixedFontSize, static_cast<int>(size));
    // With both minimums at 1, a small size from the user or the style is not raised to a larger
    // one.
    web->setFontSize(QWebEngineSettings::MinimumFontSize, 1);
    web->setFontSize(QWebEngineSettings::MinimumLogicalFontSize, 1);
  }
  const QString stylesFolder = mResources + QStringLiteral("/Message Styles");
  // The style is read again from its folder on each reload, with the variant stored at that
  // moment. If it does not load, the old page stays and mPreviewLoads does not change.
  std::optional<MessageStyle> style =
      MessageStyle::load(stylesFolder, currentStyle(), settings.stringValue(kChatVariantKey));
  if (!style) return;
  // The style is moved into the renderer, so it must not be used after this line.
  const TranscriptRenderer renderer(std::move(*style), {}, settings.boolValue(keys::kShowEmoticons));
  mPreview->loadPage(renderer);
  ++mPreviewLoads;
  // Queued behind the page: they run, in order, once it has loaded (or failed).
  for (const ChatPreviewSample& sample : kChatPreviewSamples) {
    TranscriptRenderer::Message m;
    m.text = QString::fromUtf8(sample.text);
    m.name = sample.first ? tr("Kim") : tr("Alex");
    m.time = QString::fromUtf8(sample.time);
    m.avatarToken = sample.first ? QStringLiteral("preview-a") : QStringLiteral("preview-b");
    // Speaker A gets a peer's templates and speaker B our own, so the sample shows both sides of a
    // chat.
    m.own = !sample.first;
    m.consecutive = sample.consecutive;
    // The consecutive flag goes both to the renderer, inside the message, and to the view, so the
    // two must agree.
    mPreview->appendFragment(renderer.messageFragment(m), sample.consecutive);
  }
}

// A name that is not in the menu changes nothing. Once the old variant is removed,
// setupVariantButton finds none stored and selects the new style's default. That default is only
// shown, and the key stays unset until selectVariant stores a choice.
void ChatPrefsPane::selectMessageStyle(const QString& name) {
  const int index = mStyleButton->findText(name);
  if (index < 0) return;
  mStyleButton->setCurrentIndex(index);
  Settings& settings = *context().settings;
  settings.remove(kChatVariantKey);
  settings.setString(kChatStyleKey, name);
  setupVariantButton();
  reloadPreview();
}

// Only variants of the style now selected are accepted, since the menu holds no others.
void ChatPrefsPane::selectVariant(const QString& variant) {
  const int index = mVariantButton->findText(variant);
  if (index < 0) return;
  mVariantButton->setCurrentIndex(index);
  context().settings->setString(kChatVariantKey, variant);
  reloadPreview();
}

void ChatPrefsPane::setChatFont(const QFont& font) {
  mFontField->setFont(font);
  mFontField->setText(fontText(font));
  Settings& settings = *context().settings;
  // With an empty family the name stored before stays, and only the size is replaced. The size is
  // stored with its fraction, so 12.5 is kept although the field and the preview use 12.
  if (!font.family().isEmpty()) settings.setString(kChatFontNameKey, font.family());
  settings.setFloat(kChatFontSizeKey, font.pointSizeF());
  reloadPreview();
}

void ChatPrefsPane::openFontDialog() {
  // open() returns at once and the result comes through fontSelected, which is not emitted on
  // cancel, so a cancelled dialog stores nothing. The dialog deletes itself on closing, so no
  // pointer to it is kept. It blocks only the window it belongs to.
  auto* dialog = new QFontDialog(storedFont(), view()->window());
  dialog->setOption(QFontDialog::DontUseNativeDialog);
  dialog->setWindowModality(Qt::WindowModal);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  connect(dialog, &QFontDialog::fontSelected, this, &ChatPrefsPane::setChatFont);
  dialog->open();
}

void installChatPrefsPane(PreferencesWindowController& window, const PrefsContext& context,
                          const QString& resourcesFolder) {
  auto chat = std::make_unique<ChatPrefsPane>(context, resourcesFolder);
  // The window takes ownership of the pane, and chat is empty after this line.
  window.installPane(std::move(chat));
}

}  // namespace velto
