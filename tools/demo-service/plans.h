#pragma once

#include <optional>

#include <QString>

namespace corvalen::demo {

// What the other demo routes need of a catalogue plan: its "rmb" price in cents, the
// devices it includes, its time in minutes (bonus included), its type and its name (the
// catalogue's JSON text of names by language).
struct DemoPlanTerms {
    qint64 cents = 0;
    int link = 0;
    int minutes = 0;
    QString type;
    QString name;
};

// The terms of the catalogue plan with `pid`; none for an unknown pid or a point plan.
std::optional<DemoPlanTerms> demoPlanTerms(const QString &pid);
// The score a point plan costs (its price map's "points"); none for any other pid.
std::optional<qint64> demoPointPlanCost(const QString &pid);

} // namespace corvalen::demo
