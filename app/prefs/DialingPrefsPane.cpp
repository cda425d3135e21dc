/*
 * Builds a form with one line edit per dial shortcut and stores each text in the settings while
 * the user types, so there is no save step. The static expansion reads the stored texts back from
 * the settings and not from the fields, so it works without the pane having been built.
 */
#include "app/prefs/DialingPrefsPane.h"

#include <QGridLayout>
#include <QLabel>

#include "app/core/calls/DialStringShortcuts.h"
#include "app/core/services/Settings.h"

namespace velto {

DialingPrefsPane::DialingPrefsPane(PrefsContext context, QObject* parent)
    : PrefsPaneBase(std::move(context), QStringLiteral("DialingPrefsPane"), parent) {}

QString DialingPrefsPane::expandDialString(const QString& dial, const Settings& settings) {
  // The qualifier is needed: inside the class the plain name finds this member, which takes
  // Settings and not the loaded texts.
  return velto::expandDialString(dial, loadDialShortcuts(settings));
}

void DialingPrefsPane::buildView(QWidget* view) {
  auto* grid = new QGridLayout(view);
  grid->setContentsMargins(20, 20, 20, 20);
  grid->setHorizontalSpacing(10);
  grid->setVerticalSpacing(8);
  auto heading = [view](const QString& text) {
    auto* label = new QLabel(text, view);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setUnderline(true);
    label->setFont(font);
    return label;
  };
  grid->addWidget(heading(tr("Key")), 0, 0);
  grid->addWidget(heading(tr("Dials")), 0, 1);
  auto* intro = new QLabel(tr("Type one of these keys in the dial field and its text is dialled in its place. Addresses with @ are dialled as typed."), view);
  intro->setWordWrap(true);
  grid->addWidget(heading(tr("Speed dial")), 0, 2, Qt::AlignLeft);
  grid->addWidget(intro, 1, 2, 6, 1, Qt::AlignTop);
  intro->setMinimumWidth(180);

  const DialShortcutTexts texts = loadDialShortcuts(*context().settings);
  // One index ties a row together: i picks the character, the loaded text, the settings key and
  // the slot in mFields. Row i + 1 leaves row 0 to the headings.
  for (int i = 0; i < int(mFields.size()); ++i) {
    const QString key = QString(QChar(kDialShortcutCharacters[i]));
    auto* label = new QLabel(key, view);
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignCenter);
    QFont big = label->font();
    big.setBold(true);
    label->setFont(big);
    auto* field = new QLineEdit(texts[i], view);
    field->setAccessibleName(tr("Text dialled for %1").arg(key));
    field->setMinimumWidth(200);
    // A number, a name or a prefix: the dialled string's own limit.
    field->setMaxLength(256);
    // textEdited reports the user's typing and not setText, so filling a field from code stores
    // nothing.
    connect(field, &QLineEdit::textEdited, this, [this, i](const QString& text) {
      context().settings->setString(dialShortcutKey(i), text);
    });
    grid->addWidget(label, i + 1, 0);
    grid->addWidget(field, i + 1, 1);
    mFields[i] = field;
  }
}

}  // namespace velto
