#pragma once

#include <QByteArray>
#include <QString>

namespace corvalen::nodefarm {

// A key and certificate in PEM, both in memory.
struct FarmIdentity {
    QByteArray keyPem;
    QByteArray certificatePem;
};

// A fresh CA (P-256, valid for a day) whose key lives only as long as the object, and the
// leaf certificates it issues for one DNS name each. Throws std::runtime_error when
// OpenSSL fails.
class FarmAuthority {
public:
    FarmAuthority();
    ~FarmAuthority();
    FarmAuthority(const FarmAuthority &) = delete;
    FarmAuthority &operator=(const FarmAuthority &) = delete;

    QByteArray certificatePem() const;
    FarmIdentity issue(const QString &dnsName) const;

private:
    struct State;
    State *m_state;
};

} // namespace corvalen::nodefarm
