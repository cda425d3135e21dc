/*
 * Converts between the engine's Value and Qt's QVariant in both directions. Lists and dictionaries
 * are converted by recursion, element by element, into new containers. A round trip can change the
 * type: an int comes back as a 64-bit number, and a type without its own case comes back as text.
 */
#include "app/core/WebValues.h"

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>

namespace velto {

using korvane::Value;

QVariant toVariant(const Value& value) {
  switch (value.type()) {
    case Value::Type::Null: return QVariant();
    case Value::Type::Bool: return value.toBool();
    case Value::Type::Int: return static_cast<qlonglong>(value.toInt());
    case Value::Type::Double: return value.toDouble();
    case Value::Type::String: return QString::fromStdString(value.toString());
    case Value::Type::Bytes: {
      const auto& bytes = value.toBytes();
      // This constructor copies the bytes, so the result doesn't depend on the life of `value`.
      return QByteArray(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
    }
    case Value::Type::List: {
      QVariantList list;
      for (const Value& item : value.toList()) list.append(toVariant(item));
      return list;
    }
    case Value::Type::Dict: {
      QVariantMap map;
      for (const auto& [key, item] : value.toDict()) map.insert(QString::fromStdString(key), toVariant(item));
      return map;
    }
  }
  // Reached only for a type outside the enumeration's cases; the result is the same as for null.
  return QVariant();
}

Value fromVariant(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::UnknownType: return Value();
    case QMetaType::Bool: return Value(value.toBool());
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong: return Value(value.toLongLong());
    case QMetaType::Double: return Value(value.toDouble());
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      return Value(Value::Bytes(bytes.begin(), bytes.end()));
    }
    case QMetaType::QVariantList: {
      // Starts as an empty list, so an empty QVariantList stays a list and doesn't turn into null.
      Value list{Value::List{}};
      for (const QVariant& item : value.toList()) list.append(fromVariant(item));
      return list;
    }
    case QMetaType::QVariantMap: {
      Value dict{Value::Dict{}};
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) dict.set(it.key().toStdString(), fromVariant(it.value()));
      return dict;
    }
    // QString takes this way too. A type that Qt can't turn into text becomes an empty string.
    default: return Value(value.toString().toStdString());
  }
}

}  // namespace velto
