#pragma once

#include <chrono>

#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>
#include <QVariantMap>

class QWidget;

namespace corvalen::app {

struct UpdateCheckOptions {
    bool byChannel = true;
    bool refreshConfig = true;
    bool manual = true;
};

// One update check against the configuration's "app_update" description. Completes once
// the check has decided (its dialog may still be open). Checks exclude each other through
// updateMap()["isUpdating"], which every path releases: at once when nothing is shown,
// when the no-update dialog closes, and first thing when the update dialog closes.
// `context` is the widget to show the dialogs over; none: the root navigator's current
// context, waited for a while. A forced update asks again until it is taken. Main thread.
QCoro::Task<void> checkForUpdate(UpdateCheckOptions options = {}, const QWidget *context = nullptr);

// What a check offers for the current configuration and app version.
struct UpdateOffer {
    QString mode;   // "force", "check" or anything else (offers nothing)
    QString target; // the version offered
    bool offered = false;
    bool forced = false;
    QString link;    // the update link with "v=<target>"
    QString message; // the dialog's text
};
UpdateOffer evaluateUpdate(const QVariantMap &updateMap, UpdateCheckOptions options);

// The download dialog over `context` (else the root navigator's current context); its
// barrier closes it only when not forced. Completes with its value when it closes, at once
// with none when there is no mounted context.
QCoro::Task<QVariant> showUpdateDownload(QString link, QString title, bool forced,
                                         const QWidget *context = nullptr);

struct UpdateCheckTimings {
    std::chrono::milliseconds contextPoll{500};
    int contextPolls = 60;
    // An automatic check lets the page settle before its dialog.
    std::chrono::milliseconds automaticDelay{300};
};
UpdateCheckTimings &updateCheckTimings();

} // namespace corvalen::app
