#include "platform/analytics/variantjson.h"

#include <QByteArray>
#include <QVariantList>
#include <QVariantMap>

namespace corvalen::platform {

nlohmann::ordered_json variantToJson(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return nullptr;
    switch (value.metaType().id()) {
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::Long:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
        return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    case QMetaType::QString:
        return value.toString().toStdString();
    case QMetaType::QByteArray:
        return value.toByteArray().toBase64().toStdString();
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
        auto list = nlohmann::ordered_json::array();
        for (const QVariant &item : value.toList())
            list.push_back(variantToJson(item));
        return list;
    }
    case QMetaType::QVariantMap: {
        auto map = nlohmann::ordered_json::object();
        const QVariantMap m = value.toMap();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            map[it.key().toStdString()] = variantToJson(it.value());
        return map;
    }
    case QMetaType::QVariantHash: {
        auto map = nlohmann::ordered_json::object();
        const QVariantHash m = value.toHash();
        for (auto it = m.cbegin(); it != m.cend(); ++it)
            map[it.key().toStdString()] = variantToJson(it.value());
        return map;
    }
    default:
        return value.toString().toStdString();
    }
}

QVariant jsonToVariant(const nlohmann::ordered_json &value)
{
    using Json = nlohmann::ordered_json;
    switch (value.type()) {
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return qint64(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return quint64(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::array: {
        QVariantList list;
        list.reserve(qsizetype(value.size()));
        for (const auto &item : value)
            list.append(jsonToVariant(item));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (auto it = value.begin(); it != value.end(); ++it)
            map.insert(QString::fromStdString(it.key()), jsonToVariant(it.value()));
        return map;
    }
    default:
        return QVariant();
    }
}

} // namespace corvalen::platform
