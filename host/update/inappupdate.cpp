#include "host/update/inappupdate.h"

#include <unistd.h>

#include <atomic>

#include "host/helper/crvhelperprotocol.h"
#include "host/helper/helperconnector.h"
#include "host/helper/mainqueue.h"
#include "host/vpn/pendingreply.h"
#include "platform/privileged/downloadfolder.h"

namespace corvalen::host {

using toolkit::MethodResponse;

namespace {

const QString kChannel = QStringLiteral("com.corvalen.app/inAppUpdate");
const QString kMethod = QStringLiteral("inAppUpdate");

// "installerPath" of a map whose keys and values are all texts.
std::optional<QString> installerPathOf(const QVariant &arguments)
{
    if (arguments.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = arguments.toMap();
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (it.value().metaType().id() != QMetaType::QString)
            return std::nullopt;
    const auto it = map.constFind(QStringLiteral("installerPath"));
    if (it == map.constEnd())
        return std::nullopt;
    return it->toString();
}

} // namespace

InAppUpdateConfig InAppUpdateConfig::fromBundle()
{
    return {CRVXPC::fromBundle(), HelperSetup::fromSettings(), platform::appDownloadFolder(),
            kInstallerTimeout};
}

void InAppUpdate::registerWithRegistrar(toolkit::PluginRegistrar *registrar)
{
    registrar->addMethodCallDelegate(create(InAppUpdateConfig::fromBundle()),
                                     std::make_unique<toolkit::MethodChannel>(registrar->messenger(), kChannel));
}

std::shared_ptr<InAppUpdate> InAppUpdate::create(InAppUpdateConfig config)
{
    return std::shared_ptr<InAppUpdate>(new InAppUpdate(std::move(config)));
}

InAppUpdate::InAppUpdate(InAppUpdateConfig config)
    : m_config(std::move(config))
{
}

InAppUpdate::~InAppUpdate() = default;

bool InAppUpdate::hasHelperProxy() const
{
    std::lock_guard guard(m_lock);
    return m_remote != nullptr;
}

void InAppUpdate::helperInvalidated(const std::shared_ptr<CRVHelperProtocol> &proxy)
{
    std::lock_guard guard(m_lock);
    if (m_remote == proxy)
        m_remote.reset();
}

void InAppUpdate::handleMethodCall(const toolkit::MethodCall &call, toolkit::MethodResultPtr result)
{
    if (call.method != kMethod) {
        result->notImplemented();
        return;
    }
    const auto requested = installerPathOf(call.arguments);
    // Only a package the app itself downloaded may reach the privileged installer.
    const auto path = requested ? platform::canonicalInstallerPath(*requested, m_config.downloadFolder)
                                : std::nullopt;
    if (!path) {
        result->error(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid arguments"));
        return;
    }

    std::shared_ptr<CRVHelperProtocol> helper;
    {
        std::lock_guard guard(m_lock);
        helper = m_remote;
    }
    if (!helper) {
        std::weak_ptr<InAppUpdate> weak = weak_from_this();
        HelperEvents events;
        events.invalidated = [weak](const std::shared_ptr<CRVHelperProtocol> &proxy) {
            if (auto self = weak.lock())
                self->helperInvalidated(proxy);
        };
        HelperConnection connection = connectHelper(m_config.helper, std::move(events));
        if (!connection.proxy) {
            result->error(QStringLiteral("XPC_CONNECTION_ERROR"),
                          connection.error.value_or(XPCError::unknown()).description());
            return;
        }
        std::lock_guard guard(m_lock);
        if (!m_remote)
            m_remote = connection.proxy;
        helper = m_remote;
    }

    auto reply = std::make_shared<PendingReply>(result);
    helper->inAppUpdate(*path, qint32(::getpid()), [reply](std::optional<QString> error) {
        if (!error) {
            reply->answer(MethodResponse::success());
            return;
        }
        reply->answer(MethodResponse::error(QStringLiteral("INSTALL_FAILED"),
                                            QStringLiteral("Installer failed"), *error));
    });
    runOnMainQueue(m_config.timeout, [reply]() {
        reply->answer(MethodResponse::error(QStringLiteral("TIMEOUT"),
                                            QStringLiteral("Installer operation timed out")));
    });
}

} // namespace corvalen::host
