#pragma once

#include <QObject>

namespace corvalen::testing {

// A connection that ends with its scope: for a handler that refers to a test's locals while
// its sender (a fixture's page, model or window) lives on into the tear-down.
class ScopedConnection final {
public:
    explicit ScopedConnection(QMetaObject::Connection connection)
        : m_connection(std::move(connection))
    {}
    ~ScopedConnection() { QObject::disconnect(m_connection); }
    Q_DISABLE_COPY_MOVE(ScopedConnection)

private:
    QMetaObject::Connection m_connection;
};

} // namespace corvalen::testing
