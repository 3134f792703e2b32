#pragma once

#include <chrono>
#include <optional>

#include <QCoro/QCoroTask>
#include <QDeadlineTimer>
#include <QPointer>
#include <QVariant>

class QWidget;

namespace corvalen::app {

class AlertDialogBox;

// A page that asked with closeOnCancel closes no earlier than this after the prompt began.
inline constexpr std::chrono::milliseconds kAccountPromptCloseDelay{350};
// The blur of the routes behind the account-required dialog.
inline constexpr qreal kAccountPromptBlurRadius = 5;

// The account-required dialog: title, message, a full-width register button closing with
// true and a bold, centred log-in text button closing with "login". A dismissal closes it
// without a value.
AlertDialogBox *buildAccountRequiredDialog();

// The log-in button of the account dialogs: closes the dialog that holds `button` with
// "login".
void popWithLogin(QWidget *button);

// Shows the account-required dialog over the root navigator of `context`, with the routes
// behind it blurred while it is open, and hands its result to onAccountPromptResult.
// With `closeOnCancel` the close delay starts now. Completes once the result is handled.
QCoro::Task<void> promptAccountRequired(const QWidget *context, bool closeOnCancel = false);

// What a result of the account dialogs leads to: true or "code" goes to route "code",
// "login" to route "login" (replacing the asking page with `closeOnCancel`, else pushed).
// Anything else is a dismissal: with `closeOnCancel` the asking page is closed once
// `closeDelay` has passed (a new kAccountPromptCloseDelay when none is given), if it is
// still mounted. An asking page that is gone already gives way to the root navigator's
// current context, handled as without `closeOnCancel`. Navigation goes by route name
// only; a name no route answers does nothing.
QCoro::Task<void> onAccountPromptResult(QVariant result, QPointer<const QWidget> context,
                                        bool closeOnCancel,
                                        std::optional<QDeadlineTimer> closeDelay = std::nullopt);

} // namespace corvalen::app
