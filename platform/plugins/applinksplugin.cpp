/*
 * Passes app links from the host to the app over a method channel. The launch link is fetched by
 * the app, while later links are pushed through a separate event channel. Until the app makes its
 * first recognised call, later links wait in a bounded queue; that call sends them in arrival
 * order and switches delivery to immediate.
 */
#include "platform/plugins/applinksplugin.h"

#include <QDebug>
#include <QLoggingCategory>
#include <QUrl>

#include "platform/appframework/launchrequest.h"
#include "toolkit/channel/binarymessenger.h"
#include "toolkit/codec/standardcodec.h"

namespace corvalen::platform {

namespace {
Q_LOGGING_CATEGORY(lcAppLinks, "corvalen.host.applinks")
}

namespace {
// Links may carry personal values in their query: the log shows where they lead only.
QString linkForLog(const QString &link)
{
    return QUrl(link).toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}
} // namespace

AppLinksPlugin::AppLinksPlugin(QString initialLink)
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
    , m_initialLink(std::move(initialLink))
{}

AppLinksPlugin *AppLinksPlugin::registerWith(toolkit::PluginRegistry &registry,
                                             const PluginHost &host)
{
    // A launch argument that is not an app link becomes an empty string, which the app later
    // receives as null.
    const QString initial = isAppLink(host.initialLink) ? host.initialLink : QString();
    return install(registry, std::make_shared<AppLinksPlugin>(initial));
}

std::optional<QString> AppLinksPlugin::universalLink(const QString &activity)
{
    if (!isAppLink(activity))
        return std::nullopt;
    // Fully encoded, so characters such as spaces or non-ASCII letters travel percent-encoded.
    return QUrl(activity).toString(QUrl::FullyEncoded);
}

void AppLinksPlugin::deliverLink(const QString &link)
{
    // The rejected text stays out of the log, since it could be anything passed at launch.
    if (!isAppLink(link)) {
        qCWarning(lcAppLinks) << "not an app link; ignored";
        return;
    }
    qCInfo(lcAppLinks).noquote() << "link received:" << linkForLog(link);
    if (m_listening) {
        send(link);
        return;
    }
    // Makes room before appending, so the queue never exceeds its limit: with 16 waiting, a 17th
    // removes the first and the newest 16 remain.
    if (m_pending.size() >= kMaxPendingLinks) {
        qCWarning(lcAppLinks) << "too many links before the app listens; the oldest is dropped";
        m_pending.removeFirst();
    }
    m_pending.append(link);
}

void AppLinksPlugin::handleMethodCall(const toolkit::MethodCall &call,
                                      toolkit::MethodResultPtr result)
{
    if (call.method == QLatin1String(kGetInitialLink)) {
        // The link is kept after the answer, so asking again gives the same one. The answer is
        // given before startListening(), so the launch link precedes queued links.
        result->success(m_initialLink.isEmpty() ? QVariant() : QVariant(m_initialLink));
        startListening();
    } else if (call.method == QLatin1String(kListen)) {
        result->success();
        startListening();
    } else {
        result->notImplemented();
    }
}

void AppLinksPlugin::startListening()
{
    // Both recognised calls end here; only the first one flushes the queue.
    if (m_listening)
        return;
    m_listening = true;
    // Taken out before sending, so the member queue is already empty if a send leads back into
    // this object.
    const QStringList pending = std::exchange(m_pending, {});
    for (const QString &link : pending)
        send(link);
}

void AppLinksPlugin::send(const QString &link)
{
    toolkit::BinaryMessenger *target = messenger();
    // The messenger is null until the plugin is bound; a link sent then is dropped.
    if (!target)
        return;
    const QByteArray message =
        toolkit::StandardCodec::encodeMethodCall({QLatin1String(kOnLink), QVariant(link)});
    // The reply only tells whether the app took the link; nothing here outlives the call.
    target->send(QLatin1String(kEventChannelName), message, [](const QByteArray &reply) {
        // A malformed reply is logged here so that the decoding error does not escape into the
        // messenger's callback.
        try {
            const auto response = toolkit::StandardCodec::decodeResponse(reply);
            if (response.isNotImplemented())
                qCWarning(lcAppLinks) << "the app does not take links; one was dropped";
            else if (response.isError())
                qCWarning(lcAppLinks).noquote() << "the app refused a link:" << response.code;
        } catch (const toolkit::CodecError &error) {
            qCWarning(lcAppLinks) << "malformed answer to a link:" << error.what();
        }
    });
}

} // namespace corvalen::platform
