/*
 * Takes an installer path from the app, checks it, and has the privileged helper install the
 * package. handleMethodCall rejects unknown methods and bad paths before it asks the link for a
 * helper; send then opens the package and passes the open file on. From there the helper's reply
 * and a timeout compete for one shared PendingReply, while earlier failures answer the result
 * directly.
 */
#include "host/update/inappupdate.h"

#include <atomic>

#include <QFile>

#include "host/helper/crvhelperprotocol.h"
#include "host/helper/helperconnector.h"
#include "host/helper/helperlink.h"
#include "host/helper/mainqueue.h"
#include "host/vpn/pendingreply.h"
#include "platform/privileged/downloadfolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvalen::host {

using toolkit::MethodResponse;

namespace {

// The same text as MainWindow::kInstallerChannel, under which the registrar is obtained: change
// both together.
const QString kChannel = QStringLiteral("com.corvalen.app/inAppUpdate");
const QString kMethod = QStringLiteral("inAppUpdate");

// "installerPath" of a map whose keys and values are all texts.
std::optional<QString> installerPathOf(const QVariant &arguments)
{
    if (arguments.metaType().id() != QMetaType::QVariantMap)
        return std::nullopt;
    const QVariantMap map = arguments.toMap();
    // One value of another type rejects the whole map, even beside a good path: an installerPath
    // text with a boolean next to it gives nothing.
    for (auto it = map.cbegin(); it != map.cend(); ++it)
        if (it.value().metaType().id() != QMetaType::QString)
            return std::nullopt;
    const auto it = map.constFind(QStringLiteral("installerPath"));
    if (it == map.constEnd())
        return std::nullopt;
    // An empty text is returned as it is; judging the path is left to canonicalInstallerPath.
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
    registrar->addMethodCallDelegate(
        create(InAppUpdateConfig::fromBundle()),
        std::make_unique<toolkit::MethodChannel>(registrar->messenger(), kChannel));
}

std::shared_ptr<InAppUpdate> InAppUpdate::create(InAppUpdateConfig config)
{
    // The constructor is private, so std::make_shared could not reach it.
    return std::shared_ptr<InAppUpdate>(new InAppUpdate(std::move(config)));
}

InAppUpdate::InAppUpdate(InAppUpdateConfig config)
    : m_config(std::move(config))
    , m_link(HelperLink::create(m_config.helper, kHelperHandshakeWait))
{}

InAppUpdate::~InAppUpdate() = default;

bool InAppUpdate::hasHelperProxy() const
{
    return m_link->current() != nullptr;
}

void InAppUpdate::handleMethodCall(const toolkit::MethodCall &call, toolkit::MethodResultPtr result)
{
    if (call.method != kMethod) {
        result->notImplemented();
        return;
    }
    const auto requested = installerPathOf(call.arguments);
    // Only a package the app itself downloaded may reach the privileged installer.
    const auto path = requested
                          ? platform::canonicalInstallerPath(*requested, m_config.downloadFolder)
                          : std::nullopt;
    // A missing path and one refused by the folder check get the same answer, and the helper is
    // not contacted.
    if (!path) {
        result->error(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid arguments"));
        return;
    }

    m_link->obtain(
        [this, path = *path, result](const std::shared_ptr<CRVHelperProtocol> &helper) {
            send(helper, path, result);
        },
        [result](const XPCError &error) {
            result->error(QStringLiteral("XPC_CONNECTION_ERROR"), error.description());
        });
}

void InAppUpdate::send(const std::shared_ptr<CRVHelperProtocol> &helper, const QString &path,
                       const toolkit::MethodResultPtr &result) const
{
    // The helper gets the package as this open file: a path checked here and opened again
    // there could be swapped in between.
    const int package =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st {};
    // O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link, and the type
    // check turns away folders and devices. Both are done on the open file, not on the path.
    if (package < 0 || ::fstat(package, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (package >= 0)
            ::close(package);
        result->error(QStringLiteral("INVALID_ARGUMENT"), QStringLiteral("Invalid arguments"));
        return;
    }
    auto reply = std::make_shared<PendingReply>(result);
    // This side closes its descriptor as soon as the call returns, so inAppUpdate must have passed
    // it on or duplicated it by then, not when the reply comes.
    helper->inAppUpdate(path, package, qint32(::getpid()), [reply](std::optional<QString> error) {
        if (!error) {
            reply->answer(MethodResponse::success());
            return;
        }
        reply->answer(MethodResponse::error(QStringLiteral("INSTALL_FAILED"),
                                            QStringLiteral("Installer failed"), *error));
    });
    ::close(package);
    // The limit counts from the sending, not from the wait for the link. The action holds the
    // reply until it fires, even when the helper answered long before; on a timeout only the
    // caller is answered, and the helper is not told to stop.
    runOnMainQueue(m_config.timeout, [reply]() {
        reply->answer(MethodResponse::error(QStringLiteral("TIMEOUT"),
                                            QStringLiteral("Installer operation timed out")));
    });
}

} // namespace corvalen::host
