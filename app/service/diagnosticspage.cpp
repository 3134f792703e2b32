/*
 * Builds a page with three text fields, hands those fields to a page state object, and separately
 * composes an error dialog from a message or a list of failure maps. The constructor sets up the
 * column before filling it, and the fields and the timer belong to the page through Qt parenting.
 * showDiagnosticsError gets its box from diagnosticsErrorDialog and stays suspended until the
 * dialog call finishes.
 */
#include "app/service/diagnosticspage.h"

#include <QLineEdit>
#include <QTimer>
#include <QVBoxLayout>

#include "app/foundation/localization.h"
#include "app/service/appswitch.h"
#include "app/shell/alertdialogbox.h"
#include "app/shell/dialogheaders.h"
#include "app/shell/submitbutton.h"
#include "toolkit/ui/dialogs.h"

namespace corvalen::app {

// Hands out a reference, so assigning through it changes the period for the whole process; the
// start value is 3000 ms, that is 3 s.
std::chrono::milliseconds &diagnosticsRefreshPeriod()
{
    static std::chrono::milliseconds period{3'000};
    return period;
}

DiagnosticsPage::DiagnosticsPage(QWidget *parent)
    : QWidget(parent)
    , m_state(new DiagnosticsPageState(this))
    , m_refreshTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("diagnostics"));
    m_column = new QVBoxLayout(this);
    // The layout must exist by now, as buildFixedPart adds the fields to m_column.
    buildFixedPart();
}

DiagnosticsPage::~DiagnosticsPage() = default;

void DiagnosticsPage::buildFixedPart()
{
    auto *brainUrl = new QLineEdit(this);
    auto *needleUrl = new QLineEdit(this);
    auto *brainApp = new QLineEdit(this);
    m_state->setFields(brainUrl, needleUrl, brainApp);
    m_column->addWidget(brainUrl);
    m_column->addWidget(brainApp);
    m_column->addWidget(needleUrl);
}

void DiagnosticsPage::rebuild()
{
    Q_EMIT rebuilt();
}

void DiagnosticsPage::startRefreshIfPending() {}

void DiagnosticsPage::onRefreshTick() {}

QCoro::Task<void> DiagnosticsPage::askCoreVersion()
{
    co_return;
}

QCoro::Task<void> DiagnosticsPage::testNeedleUrl(std::optional<QString>)
{
    co_return;
}

QCoro::Task<void> DiagnosticsPage::testHost(QString)
{
    co_return;
}

QWidget *diagnosticsErrorHeader()
{
    return themedErrorImage();
}

AlertDialogBox *diagnosticsErrorDialog(const QString &message, const std::vector<nlohmann::ordered_json> &failures)
{
    AlertDialogOptions o;
    o.header = themedErrorImage();
    o.title = translate(QStringLiteral("brain_change_failed_title"));
    o.titleColor = QColor::fromRgba(0xFFF44336);
    if (failures.empty()) {
        o.message = translate(message);
    } else {
        // Adds one paragraph for each failure even when no text can be found:
        // {"error":{"message":"x"}} gives "x", while {"error":"x"} gives an empty paragraph. The
        // message argument plays no part in this branch.
        for (const auto &failure : failures) {
            const auto error = failure.is_object() ? failure.value("error", nlohmann::ordered_json::object())
                                                   : nlohmann::ordered_json::object();
            const auto text = error.is_object() ? error.value("message", nlohmann::ordered_json()) : nlohmann::ordered_json();
            o.paragraphs.append(text.is_string() ? QString::fromStdString(text.get<std::string>()) : QString());
        }
    }
    return new AlertDialogBox(std::move(o));
}

QCoro::Task<void> showDiagnosticsError(const QWidget *context, QString message,
                                       std::vector<nlohmann::ordered_json> failures)
{
    AlertDialogBox *box = diagnosticsErrorDialog(message, failures);
    toolkit::DialogOptions d;
    d.maxWidth = 400;
    co_await toolkit::showDialog(context, box, d);
}

} // namespace corvalen::app
