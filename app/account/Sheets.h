#pragma once

#include <QMessageBox>
#include <QString>

namespace velto {

// Opens an error sheet on a window: window-modal, one OK button, the title in
// bold and the message below it. Both are shown as plain text (the message
// often comes from the service), which Qt would otherwise guess per label.
QMessageBox* openSheet(QWidget* window, const QString& title, const QString& message);

}  // namespace velto
