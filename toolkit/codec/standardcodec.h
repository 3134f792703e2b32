#pragma once

#include <optional>

#include <QByteArray>
#include <QString>
#include <QVariant>

namespace corvalen::toolkit {

// The binary method codec shared by the host and the app.
//
// Values are QVariants of these kinds: null (invalid QVariant), bool, int32 (int), int64
// (qlonglong), double, QString, QByteArray, QVariantList and QVariantMap. Maps carry text
// keys only; a map with any other key kind is refused when encoding and when decoding.
// All functions are pure and thread-safe.

struct MethodCall {
    QString method;
    QVariant arguments;

    friend bool operator==(const MethodCall &, const MethodCall &) = default;
};

// The answer to a method call: a value, an error, or "not implemented".
struct MethodResponse {
    enum class Kind { Success, Error, NotImplemented };
    Kind kind = Kind::NotImplemented;
    QVariant value;   // Success
    QString code;     // Error
    QString message;  // Error (may be empty)
    QVariant details; // Error (may be null)

    static MethodResponse success(QVariant v = {});
    static MethodResponse error(QString code, QString message = {}, QVariant details = {});
    static MethodResponse notImplemented();

    bool isSuccess() const { return kind == Kind::Success; }
    bool isError() const { return kind == Kind::Error; }
    bool isNotImplemented() const { return kind == Kind::NotImplemented; }
};

// Thrown by the decoding functions for malformed input; what() names the fault and offset.
class CodecError : public std::exception {
public:
    explicit CodecError(QByteArray what)
        : m_what(std::move(what))
    {}
    const char *what() const noexcept override { return m_what.constData(); }

private:
    QByteArray m_what;
};

namespace StandardCodec {

QByteArray encodeValue(const QVariant &value);
QVariant decodeValue(const QByteArray &bytes);

QByteArray encodeMethodCall(const MethodCall &call);
MethodCall decodeMethodCall(const QByteArray &bytes);

// An empty envelope means "not implemented".
QByteArray encodeResponse(const MethodResponse &response);
MethodResponse decodeResponse(const QByteArray &bytes);

// Whether the value can be encoded (kinds above, text-keyed maps only).
bool isEncodable(const QVariant &value);

} // namespace StandardCodec

} // namespace corvalen::toolkit
