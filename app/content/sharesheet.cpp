#include "app/content/sharesheet.h"

#include <QAbstractButton>
#include <QBuffer>
#include <QImage>
#include <QPixmap>

#include "toolkit/async/spawn.h"

namespace corvalen::app {

std::optional<QByteArray> captureRenderedPng(QWidget *boundary)
{
    if (!boundary || boundary->size().isEmpty())
        return std::nullopt;
    return std::nullopt;
}

std::optional<QString> privateShareFolder()
{
    return std::nullopt;
}

std::optional<QString> qrSaveFolder()
{
    return std::nullopt;
}

bool writeQrFile(const QString &, const QString &, const QByteArray &)
{
    return false;
}

QCoro::Task<void> saveRenderedPng(QPointer<const QWidget>, QPointer<QWidget>, QString, QString)
{
    co_return;
}

void startQrSave(const std::function<QCoro::Task<void>()> &step)
{
    try {
        toolkit::spawn(step());
    } catch (...) {
    }
}

ShareSheet::ShareSheet(std::optional<QString> code, QString link, QString qrText, QPointer<QWidget> captureKey,
                       QWidget *parent)
    : toolkit::Page(parent)
    , m_code(std::move(code))
    , m_link(std::move(link))
    , m_qrText(std::move(qrText))
    , m_captureKey(std::move(captureKey))
{
    setObjectName(QStringLiteral("share_sheet"));
}

QCoro::Task<void> ShareSheet::shareQrCode()
{
    co_return;
}

void ShareSheet::addTile(const QString &, const QString &, const QString &, char32_t, bool) {}
void ShareSheet::runAction(const QString &) {}
QCoro::Task<void> ShareSheet::copyText(QString, QString)
{
    co_return;
}
void ShareSheet::shareLink() {}

BackupDomainView::BackupDomainView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("backup_domain_view"));
}

void BackupDomainView::save() {}

QString officialWebAddress()
{
    return {};
}

void showBackupDomainDialog(const QWidget *) {}

} // namespace corvalen::app
