#include "app/prefs/PrefsPaneBase.h"

#include <QApplication>
#include <QLabel>

#include "app/prefs/PrefsArtwork.h"
#include "app/widgets/Artwork.h"

namespace velto {

PrefsPaneBase::PrefsPaneBase(PrefsContext context, QString imageName, QObject* parent)
    : QObject(parent), mContext(std::move(context)), mImageName(std::move(imageName)) {
  registerPrefsArtwork();
}

PrefsPaneBase::~PrefsPaneBase() { delete mView.data(); }

QWidget* PrefsPaneBase::paneView() {
  if (!mView) {
    mView = new QWidget;
    mView->setObjectName(paneName() + QStringLiteral("PrefsPane"));
    mView->setAccessibleName(paneTitle());
    buildView(mView);
  }
  return mView;
}

QIcon PrefsPaneBase::paneIcon() const { return Artwork::shared().icon(mImageName); }

QLabel* PrefsPaneBase::makeMessageLine(QWidget* parent) {
  auto* line = new QLabel(parent);
  line->setTextFormat(Qt::PlainText);
  line->setWordWrap(true);
  line->setStyleSheet(QStringLiteral("color: #b00020;"));
  line->setAccessibleName(tr("Message"));
  // The line keeps its room (three lines) while empty, never hidden (a form
  // layout drops hidden rows): the window's size follows the pane as it was
  // laid out, so a message must fit in it.
  line->setFixedHeight(line->fontMetrics().lineSpacing() * 3 + 4);
  line->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return line;
}

void PrefsPaneBase::showMessage(QLabel* line, const QString& text) {
  line->setText(text);
  if (!text.isEmpty()) QApplication::beep();
}

}  // namespace velto
