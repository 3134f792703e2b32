#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "toolkit/ui/page.h"

class QAbstractButton;

namespace corvalen::app {

inline const QString kQrCodeFileName = QStringLiteral("corvalen_qr_code.png");
inline const QString kBackupQrCodeFileName = QStringLiteral("corvalen_backup_qr_code.png");

// The PNG bytes of `boundary` drawn at a device pixel ratio of 1; none for a null,
// deleted or empty block, or when encoding yields nothing. Main thread only.
std::optional<QByteArray> captureRenderedPng(QWidget *boundary);

// The app's own 0700 folder for files handed to other programs (the runtime folder's, or
// the temporary folder's, "<bundleId>" entry owned by this user); none when it cannot be
// made private.
std::optional<QString> privateShareFolder();

// Where a saved image goes: the Downloads folder when the platform gives one that
// exists, else privateShareFolder().
std::optional<QString> qrSaveFolder();

// Writes `bytes` to `folder`/`fileName` atomically, replacing (never following) a symbolic
// link at the file's place; the file is 0600. The reason on failure, else empty.
QString writeQrFile(const QString &folder, const QString &fileName, const QByteArray &bytes);

// How long the app waits for the system share sheet to return.
inline constexpr std::chrono::milliseconds kShareSheetTimeout{60000};

// Captures `boundary` and saves it as `fileName` in qrSaveFolder(); then, while `context`
// lives, closes the topmost dialog of the root navigator and shows `message` (when not
// empty) in a snack bar. No capture ends it silently; a write failure raises.
QCoro::Task<void> saveRenderedPng(QPointer<const QWidget> context, QPointer<QWidget> boundary,
                                  QString fileName, QString message);

// Starts `step` without waiting for it; an error thrown while starting is dropped, and the
// task's own end goes to the app's error handling.
void startQrSave(const std::function<QCoro::Task<void>()> &step);

// The dialog with the share actions of a QR card, a referral link and a share code.
class ShareSheet final : public toolkit::Page {
    Q_OBJECT
public:
    ShareSheet(std::optional<QString> code, QString link, QString qrText,
               QPointer<QWidget> captureKey, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ShareSheet)

    const std::optional<QString> &code() const { return m_code; }
    const QString &link() const { return m_link; }
    const QString &qrText() const { return m_qrText; }
    QWidget *captureKey() const { return m_captureKey; }

    // The tiles shown, in order; object names "share_tile_<method>".
    QList<QAbstractButton *> tiles() const { return m_tiles; }
    QAbstractButton *closeButton() const { return m_close; }

    // Captures the QR card, writes it to the private share folder, closes the sheet and
    // hands the file to the system share sheet; logs "share" {"method": "qrcode"} once
    // that returns. Any failure ends it silently.
    QCoro::Task<void> shareQrCode();

private:
    void addTile(const QString &method, const QString &image, const QString &label, char32_t icon,
                 bool mirrored = false);
    void runAction(const QString &method);
    void copyText(const QString &text, const QString &whatKey);
    void shareLink();

    std::optional<QString> m_code;
    QString m_link;
    QString m_qrText;
    QPointer<QWidget> m_captureKey;
    QWidget *m_tileRow = nullptr;
    QList<QAbstractButton *> m_tiles;
    QAbstractButton *m_close = nullptr;
};

// The backup address (configured "backup_domain", else the setting
// "official_web_address") as a white QR card with a save button.
class BackupDomainView final : public QWidget {
    Q_OBJECT
public:
    explicit BackupDomainView(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(BackupDomainView)

    QString address() const { return m_address; }
    QWidget *card() const { return m_card; }
    QAbstractButton *saveButton() const { return m_save; }

    void save();

private:
    QString m_address;
    QWidget *m_card = nullptr;
    QAbstractButton *m_save = nullptr;
};

// The address the backup card falls back to.
QString officialWebAddress();

// Shows the backup-address dialog over `context`.
void showBackupDomainDialog(const QWidget *context);

} // namespace corvalen::app
