/*
 * Copies engine values into Qt variants and back, walking lists and dictionaries recursively, so a
 * result does not depend on the lifetime of its source. toVariant() and toVariantMap() call each
 * other for nested dictionaries. The two directions are not exact mirrors: a date comes back as a
 * text, and a variant of an unlisted type ends as null.
 */
#include "app/core/bridge/ValueVariant.h"

#include <QDateTime>

namespace velto {

QVariant toVariant(const korvane::Value& value) {
  using Type = korvane::Value::Type;
  switch (value.type()) {
    case Type::Null: return {};
    case Type::Bool: return value.toBool();
    // The cast fixes the variant's type as LongLong, one of the integer types fromVariant()
    // accepts.
    case Type::Int: return qint64(value.toInt());
    case Type::Double: return value.toDouble();
    case Type::String: return QString::fromStdString(value.toString());
    case Type::Bytes: {
      const korvane::Value::Bytes& bytes = value.toBytes();
      return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
    }
    case Type::List: {
      QVariantList list;
      for (const korvane::Value& item : value.toList()) list.append(toVariant(item));
      return list;
    }
    case Type::Dict: return toVariantMap(value);
  }
  return {};
}

QVariantMap toVariantMap(const korvane::Value& value) {
  QVariantMap map;
  if (!value.isDict()) return map;
  for (const auto& [key, item] : value.toDict()) map.insert(QString::fromStdString(key), toVariant(item));
  return map;
}

korvane::Value fromVariant(const QVariant& value) {
  switch (value.typeId()) {
    case QMetaType::Bool: return korvane::Value(value.toBool());
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong: return korvane::Value(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float: return korvane::Value(value.toDouble());
    case QMetaType::QString: return korvane::Value(value.toString().toStdString());
    case QMetaType::QByteArray: {
      const QByteArray bytes = value.toByteArray();
      return korvane::Value(korvane::Value::Bytes(bytes.begin(), bytes.end()));
    }
    // ISODate writes whole seconds, so a time of 12:00:00.250 is stored as 12:00:00.
    case QMetaType::QDateTime: return korvane::Value(value.toDateTime().toString(Qt::ISODate).toStdString());
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      korvane::Value::List list;
      // An item of an unlisted type still takes its place as a null, so the other items keep their
      // positions.
      for (const QVariant& item : value.toList()) list.push_back(fromVariant(item));
      return korvane::Value(std::move(list));
    }
    case QMetaType::QVariantMap: {
      korvane::Value::Dict dict;
      const QVariantMap map = value.toMap();
      for (auto it = map.begin(); it != map.end(); ++it) dict.emplace(it.key().toStdString(), fromVariant(it.value()));
      return korvane::Value(std::move(dict));
    }
    default: return korvane::Value();
  }
}

}  // namespace velto
