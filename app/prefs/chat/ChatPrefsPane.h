#pragma once

#include <QFont>
#include <QPointer>
#include <QStringList>

#include <memory>

#include "app/prefs/PrefsPaneBase.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QSpinBox;

namespace velto {

class PreferencesWindowController;
class TranscriptProfile;
class TranscriptView;

// The "Chat" pane: the message style and its variant ("chatMessageStyle",
// "chatMessageVariant"), the transcript font ("chatFontName",
// "chatFontSize"), "showEmoticons", "saveChatHistory", "showHistoryLines"
// with "historyLinesCount", and a live preview of six sample messages in a
// TranscriptView of its own (its own browser profile, so the chat windows'
// style files are never swapped under them). A style change removes the
// variant before the style is stored, so whoever follows the style key reads
// the new style's default variant. Open chats follow the two keys through
// Settings::changed. Links clicked in the preview go to the SafeOpener.
// Main thread only.
class ChatPrefsPane : public PrefsPaneBase {
  Q_OBJECT

 public:
  struct StyleEntry {
    QString name;
    QStringList variants;
    QString defaultVariant;
  };

  ChatPrefsPane(PrefsContext context, QString resourcesFolder, QObject* parent = nullptr);
  ~ChatPrefsPane() override;

  QString paneName() const override { return QStringLiteral("Chat"); }
  QString paneTitle() const override { return tr("Chat"); }
  QString paneToolTip() const override { return tr("Change chat window settings"); }
  void postLoad() override;

  // The styles of "<resources>/Message Styles", in folder order.
  const QList<StyleEntry>& messageStyles() const { return mStyles; }
  // "Family 12": the family and the size cut to whole points.
  static QString fontText(const QFont& font);

  void selectMessageStyle(const QString& name);
  void selectVariant(const QString& variant);
  void setChatFont(const QFont& font);

  QComboBox* messageStyleButton() const { return mStyleButton; }
  QComboBox* variantButton() const { return mVariantButton; }
  QLineEdit* fontPreviewTextField() const { return mFontField; }
  QPushButton* fontButton() const { return mFontButton; }
  QCheckBox* showEmoticonsButton() const { return mShowEmoticons; }
  QCheckBox* saveChatHistoryButton() const { return mSaveHistory; }
  QCheckBox* showHistoryLinesButton() const { return mShowHistoryLines; }
  QSpinBox* historyLinesBox() const { return mHistoryLines; }
  // Null until the pane is first shown.
  TranscriptView* preview() const;
  // Pages the preview loaded (each with the six samples after it).
  int previewLoads() const { return mPreviewLoads; }

 protected:
  void buildView(QWidget* view) override;

 private:
  void buildMessageStyles();
  // The stored style, or "Simple" stored for good when its folder is gone.
  QString currentStyle();
  void setupMessageStyleButton();
  void setupVariantButton();
  void reloadPreview();
  void openFontDialog();
  QFont storedFont() const;

  const QString mResources;
  QList<StyleEntry> mStyles;
  std::unique_ptr<TranscriptProfile> mProfile;
  QWidget* mPreviewHolder = nullptr;
  QPointer<TranscriptView> mPreview;  // null until the pane is first shown
  int mPreviewLoads = 0;
  QComboBox* mStyleButton = nullptr;
  QComboBox* mVariantButton = nullptr;
  QLineEdit* mFontField = nullptr;
  QPushButton* mFontButton = nullptr;
  QCheckBox* mShowEmoticons = nullptr;
  QCheckBox* mSaveHistory = nullptr;
  QCheckBox* mShowHistoryLines = nullptr;
  QSpinBox* mHistoryLines = nullptr;
};

// Adds the Chat pane over the chat resources in `resourcesFolder`. Apart from
// installPreferencePanes: the preview needs WebEngine, set up before the
// application was made.
void installChatPrefsPane(PreferencesWindowController& window, const PrefsContext& context,
                          const QString& resourcesFolder);

}  // namespace velto
