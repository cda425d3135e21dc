/*
 * Makes identifiers from random UUIDs, without the braces Qt adds by default.
 */
#include "app/widgets/UniqueString.h"

#include <QUuid>

namespace widgets {

QString uniqueString() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

}  // namespace widgets
