#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>

#include "toolkit/ui/page.h"

class QLabel;
class QTimer;

namespace corvalen::app {

// After this long without the installer taking over, the web download is offered.
inline constexpr std::chrono::milliseconds kUpdateWebTimer{30000};
void setUpdateWebTimerForTesting(std::optional<std::chrono::milliseconds> interval);

// The download dialog's body: the title, a ring with the download's percentage, the error
// once a step failed, then the dismiss and web download buttons. After its first frame it
// downloads the package into the app's private folder, checks its signature and hands it
// to the host's installer. The first failure opens the link outside the app, once per
// view. Back and escape cannot close it. Main thread only.
class UpdateDownloadView final : public toolkit::Page {
    Q_OBJECT
public:
    UpdateDownloadView(QString title, QString link, QWidget *parent = nullptr);
    ~UpdateDownloadView() override;
    Q_DISABLE_COPY_MOVE(UpdateDownloadView)

    const QString &link() const { return m_link; }
    double progress() const { return m_progress; }
    qint64 receivedBytes() const { return m_received; }
    const std::optional<QString> &errorKey() const { return m_errorKey; }
    std::optional<bool> openLinkOnce() const { return m_openLinkOnce; }
    bool showDismiss() const { return m_showDismiss; }
    bool webTimerActive() const;
    // The percentage text the ring shows.
    QString progressText() const;
    QWidget *dismissButton() const { return m_dismiss; }
    QWidget *webDownloadButton() const { return m_webDownload; }
    QLabel *errorLabel() const { return m_error; }
    // Whether the whole download, check and hand-over has ended (either way).
    bool finished() const { return m_finished; }

    bool allowPop() override { return false; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

Q_SIGNALS:
    void stateChanged();

protected:
    void setUp() override;
    void refresh() override;
    void afterFirstFrame() override;
    void paintEvent(QPaintEvent *event) override;

private:
    QCoro::Task<void> downloadAndInstallUpdate();
    void failWith(const QString &key);
    void onProgress(qint64 received, qint64 total);

    QString m_title;
    QString m_link;
    double m_progress = 0;
    qint64 m_received = 0;
    std::optional<QString> m_errorKey;
    std::optional<bool> m_openLinkOnce;
    bool m_showDismiss = false;
    bool m_finished = false;
    QTimer *m_webTimer = nullptr;
    QWidget *m_column = nullptr;
    QWidget *m_ring = nullptr;
    QLabel *m_error = nullptr;
    QWidget *m_dismiss = nullptr;
    QWidget *m_gap = nullptr;
    QWidget *m_webDownload = nullptr;
    // What the download watches: deleted first thing when the view goes, so that the
    // download ends while the view is still whole (a widget tells of its end only halfway
    // through its destruction).
    QObject *m_downloadOwner = nullptr;
};

} // namespace corvalen::app
