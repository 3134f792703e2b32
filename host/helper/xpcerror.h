#pragma once

#include <QString>

namespace corvalen::host {

// The errors of the helper client; description() is the text the channels answer with.
class XPCError {
public:
    enum class Kind { helperInstallation, helperConnection, unknown };

    static XPCError helperInstallation(QString payload)
    {
        return {Kind::helperInstallation, std::move(payload)};
    }
    static XPCError helperConnection(QString payload)
    {
        return {Kind::helperConnection, std::move(payload)};
    }
    static XPCError unknown() { return {Kind::unknown, {}}; }

    Kind kind() const { return m_kind; }
    const QString &payload() const { return m_payload; }
    QString description() const;

private:
    XPCError(Kind kind, QString payload)
        : m_kind(kind)
        , m_payload(std::move(payload))
    {}

    Kind m_kind;
    QString m_payload;
};

} // namespace corvalen::host
