#pragma once

#include <QString>

class QCoreApplication;

namespace wrecksend {

// Texts are tr() calls whose source text is the English text: English needs no
// file. Another language comes from "<name>_<language>.qm" (made with Qt's
// lupdate and lrelease) in the resources' translations/ folder
// ($VELTO_RESOURCES, else the installed share/velto5, else the build tree's
// resources/). True when a translation was installed.
bool installTranslations(QCoreApplication& app, const QString& name);

}  // namespace wrecksend
