/*
 * Turns an error into its answer text: a fixed prefix followed by the payload, or for the unknown
 * kind a fixed text without it.
 */
#include "host/helper/xpcerror.h"

namespace corvalen::host {

QString XPCError::description() const
{
    switch (m_kind) {
    case Kind::helperInstallation:
        return QStringLiteral("Helper installation error. ") + m_payload;
    case Kind::helperConnection:
        return QStringLiteral("Helper connection error. ") + m_payload;
    case Kind::unknown:
        break;
    }
    return QStringLiteral("Unknown error");
}

} // namespace corvalen::host
