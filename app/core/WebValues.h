#pragma once

#include <QVariant>

#include "engine/facade/Value.h"

namespace velto {

// The facade's values as Qt's, for the session model: dictionaries become
// QVariantMap, lists QVariantList, bytes QByteArray, texts QString; null an
// invalid QVariant.
QVariant toVariant(const korvane::Value& value);
// The other way, for items the session hands back to the service.
korvane::Value fromVariant(const QVariant& value);

}  // namespace velto
