#pragma once

#include <QColor>
#include <QCoro/QCoroTask>
#include <QString>
#include <QVariant>

#include "toolkit/ui/route.h"

class QWidget;

namespace corvalen::toolkit {

class Page;

struct DialogOptions {
    QString name;
    RouteKind kind = RouteKind::Dialog;
    bool barrierDismissible = true;
    QColor barrierColor = QColor::fromRgba(0x8A000000);
    // The root navigator rather than the nearest one.
    bool useRootNavigator = true;
    int maxWidth = 0;
    // What the dialog is to the user (see overlayTurn). A notice waits for its turn
    // itself (Navigator::waitForOverlayTurn) before it is shown.
    OverlayKind overlayKind = OverlayKind::Dialog;
};

// Shows `content` as a modal route over the navigator of `context` (its root navigator
// by default) and completes with the value the route closes with: an invalid QVariant
// for "no value", also when no navigator holds `context` (the content is then deleted).
// Never blocks and runs no event loop of its own.
QCoro::Task<QVariant> showDialog(const QWidget *context, Page *content, DialogOptions options = {});
// The same without a task; nullptr when no navigator holds `context`.
Route *openDialog(const QWidget *context, Page *content, DialogOptions options = {});

} // namespace corvalen::toolkit
