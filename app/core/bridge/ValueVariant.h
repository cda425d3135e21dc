#pragma once

#include <QVariant>

#include "engine/facade/Value.h"

namespace velto {

// The facade's values as Qt variants: null is an invalid QVariant, texts
// QString, bytes QByteArray, integers qint64, lists QVariantList and
// dictionaries QVariantMap. Any thread.
QVariant toVariant(const korvane::Value& value);
// A dictionary as a map; anything else gives an empty map.
QVariantMap toVariantMap(const korvane::Value& value);
// The other way: texts, byte arrays, booleans, integers, doubles, lists and
// maps; dates as ISO texts; anything else is null.
korvane::Value fromVariant(const QVariant& value);

}  // namespace velto
