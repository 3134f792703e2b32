#pragma once

#include <optional>

#include <QDateTime>
#include <QString>

#include <nlohmann/json.hpp>

namespace corvalen::app {

// Every reader here starts from the defaults and never fails: a malformed member ends the
// reading and the fields not yet read keep their defaults. Members are read through their
// text form, so numbers may come as numbers or as texts. Integer members are real numbers
// truncated toward zero; one that has no 64-bit integer (infinite, NaN, out of range) ends
// the reading. A real-number member that is infinite or NaN counts as not a number. Main
// thread only (names follow the current language).

// One access (order or plan period) of the user.
struct AccessRecord {
    std::optional<QString> app;
    std::optional<QString> oid;
    std::optional<QString> pid;
    QString name; // localised
    std::optional<QString> type = QString();
    std::optional<QString> state; // lower-cased: "enable", "disable", "timeout", "paying"
    std::optional<QString> payNum;
    std::optional<QDateTime> payTime; // local
    std::optional<nlohmann::ordered_json> payAmount;
    qint64 rmb = 0; // hundredths
    qint64 time = 0;
    std::optional<QDateTime> end; // local
    qint64 secondsLeft = 0;       // at the time of reading, never negative
    qint64 flow = 0;
    qint64 link = 0;

    bool operator==(const AccessRecord &) const = default;
};

AccessRecord accessFromJson(const nlohmann::ordered_json &object);
nlohmann::ordered_json accessToJson(const AccessRecord &access);
// "Order " followed by the JSON text of accessToJson.
QString accessText(const AccessRecord &access);

// One plan offered for sale.
struct PlanPrice {
    std::optional<QString> id;
    std::optional<QString> pid;
    std::optional<QString> type = QString();
    std::optional<QString> method = QString(); // "point": bought with points
    std::optional<QString> name = QString();   // raw; see localizedPlanName
    double weight = 100.0;
    std::optional<nlohmann::ordered_json> price;
    qint64 rmb = 0;
    qint64 rmb_display = 0;
    qint64 time_display = 0;
    bool show_discount_rate = false;
    bool show_unit_price = false;
    bool popular = false;
    bool recommended = false;
    qint64 time = 0; // minutes
    qint64 bonusTime = 0;
    qint64 flow = 0;
    qint64 link = 0;

    bool operator==(const PlanPrice &) const = default;
};

PlanPrice planFromJson(const nlohmann::ordered_json &object);
nlohmann::ordered_json planToJson(const PlanPrice &plan);
QString planText(const PlanPrice &plan);
// The name in the current language, else "cn", else empty; a plain name unchanged.
QString localizedPlanName(const PlanPrice &plan);

// One VPN node.
struct NodeRecord {
    std::optional<QString> type;
    std::optional<QString> id;
    std::optional<QString> name;
    std::optional<QString> host;
    std::optional<QString> ip;
    std::optional<QString> status_ip;
    std::optional<QString> port;
    std::optional<QString> region;
    std::optional<QString> provider;
    qint64 max_online = 0;
    std::optional<QString> tls_mode;
    std::optional<QString> dns_protocol;
    std::optional<QString> linkup_limit;
    std::optional<QString> linkdown_limit;
    bool ipv6_enable = false;
    bool disable = false;
    std::optional<QString> status;
    std::optional<qint64> ms; // the start of the latest probe, in milliseconds

    bool operator==(const NodeRecord &) const = default;
};

NodeRecord nodeFromJson(const nlohmann::ordered_json &object);
nlohmann::ordered_json nodeToJson(const NodeRecord &node);
QString nodeText(const NodeRecord &node);

} // namespace corvalen::app
