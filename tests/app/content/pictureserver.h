/*
 * Gives tests real pictures over local HTTP: the test puts bytes, such as those of solidPng(),
 * into `pictures` under a name and has the app load url() of that name, which is looked up anew at
 * each request.
 */
#pragma once

#include <QBuffer>
#include <QColor>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QImage>
#include <QStringList>

namespace corvalen::testing {

// A PNG of one colour.
inline QByteArray solidPng(QColor color, int width = 40, int height = 30)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// Serves "/pic/<name>" from `pictures` (404 for others) on 127.0.0.1 and records every
// request path.
class PictureServer {
public:
    PictureServer()
    {
        m_http.route(QStringLiteral("/pic/<arg>"), [this](const QString &name) {
            // Noted before the lookup, so a 404 counts too; for "/pic/a.png" the entry is "a.png".
            requests << name;
            if (!pictures.contains(name))
                return QHttpServerResponse(QHttpServerResponder::StatusCode::NotFound);
            return QHttpServerResponse(QByteArrayLiteral("image/png"), pictures.value(name));
        });
        // Port 0 takes any free port, which url() then puts into its addresses.
        m_port = m_http.listen(QHostAddress::LocalHost, 0);
    }
    QString url(const QString &name) const
    {
        return QStringLiteral("http://127.0.0.1:%1/pic/%2").arg(m_port).arg(name);
    }
    quint16 port() const { return m_port; }

    QHash<QString, QByteArray> pictures;
    QStringList requests;

private:
    QHttpServer m_http;
    quint16 m_port = 0;
};

} // namespace corvalen::testing
