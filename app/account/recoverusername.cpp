/*
 * Asks the service for the usernames of this installation, lists them as radio buttons and passes
 * the chosen one back towards login. setUp starts a coroutine that marks the page as loading, runs
 * the request with a success and a failure callback, and then stores either the list or an empty
 * result. The middle part of the page is drawn by rebuildSection from m_loading, m_usernames and
 * m_selected, so a state change sets those first and calls it afterwards. The coroutines hold the
 * page and the model by QPointer, because both may be deleted during the request.
 */
#include "app/account/recoverusername.h"

#include <memory>

#include <QButtonGroup>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QRadioButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include "app/account/state/usermodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/localization.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "app/ui/apptheme.h"
#include "app/ui/busyscope.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/largescreen.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/membertext.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

// A text only the service supplies; none by default, and then nothing is shown.
constexpr char kRecoverOptionsKey[] = "recover_username_options_msg";

// Written by the success callback and read by the page's coroutine after the wait. It is held by
// shared_ptr so that it lasts as long as either side needs it.
struct RecoverOutcome {
    QStringList names;
};

QLabel *recoverLabel(const QString &text, int pixelSize, bool bold, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setFont(appFont(pixelSize, bold));
    label->setWordWrap(true);
    return label;
}

// One bullet (U+2022) anywhere is enough: "jo••n" counts as masked, "john" does not.
bool recoverMasked(const QString &name)
{
    return name.contains(QChar(0x2022));
}

// onResult is called inside the try, so an exception it throws is handled like a failed request.
// If the model has gone by then, the failure is dropped without a call to onError.
QCoro::Task<void> recoverDrive(UserModel *model, UserModelErrorHandler onError,
                               std::function<void(const QStringList &)> onResult)
{
    QPointer<UserModel> guard(model);
    std::exception_ptr failure;
    try {
        const auto api = ApiClient::shared();
        // A missing client is thrown as an error without a reason, so it takes the same path
        // through the catch below as a refused request.
        if (!api)
            throw UserModelError();
        const QStringList names = co_await requestAccountUsernames(*api);
        if (onResult)
            onResult(names);
        co_return;
    } catch (...) {
        failure = std::current_exception();
    }
    if (guard)
        handleUserModelError(*guard, failure, onError, false);
}

QCoro::Task<void> recoverStep(QPointer<UserModel> users, std::shared_ptr<RecoverOutcome> outcome,
                              std::function<void()> onDone, std::function<void()> onError)
{
    if (!users)
        co_return;
    UserModelErrorHandler failed = [onError](std::exception_ptr) { onError(); };
    // The list is stored before onDone is called, because the waiting coroutine reads the outcome
    // once that call has ended its wait.
    std::function<void(const QStringList &)> found = [outcome, onDone](const QStringList &names) {
        outcome->names = names;
        onDone();
    };
    co_await fetchAccountUsernames(*users, failed, found);
}

} // namespace

QCoro::Task<QStringList> requestAccountUsernames(ApiClient &api)
{
    ApiRequestOptions request;
    request.params = nlohmann::ordered_json::object();
    const nlohmann::ordered_json data =
        co_await callEndpoint(api, endpoints::kContactGet, std::move(request));
    // Only an object whose "status" is exactly "ok" is accepted. A reply of another shape fails
    // with an empty reason, since there is no member to read it from.
    if (!data.is_object() || toolkit::memberText(data, "status") != QLatin1String("ok"))
        throw UserModelError(data.is_object() ? toolkit::memberText(data, "reason") : QString());
    QStringList names;
    // A missing "usernames" or one that is no array gives an empty list, not an error. Entries
    // that are not strings are skipped: ["ann", 5, "bob"] gives "ann" and "bob", in that order.
    const auto list = data.find("usernames");
    if (list != data.end() && list->is_array())
        for (const auto &entry : *list)
            if (entry.is_string())
                names.append(QString::fromStdString(entry.get<std::string>()));
    co_return names;
}

QCoro::Task<void> fetchAccountUsernames(UserModel &model, UserModelErrorHandler onError,
                                        std::function<void(const QStringList &)> onResult)
{
    return recoverDrive(&model, std::move(onError), std::move(onResult));
}

RecoverUsernamePage::RecoverUsernamePage(QVariantMap args, QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("recover_username_page"));
    // Without a callback of the right type m_setRecovered stays empty, and returnToLogin then only
    // closes the route.
    const QVariant callback = args.value(QStringLiteral("setRecoveredCred"));
    if (callback.canConvert<RecoveredCredentialCallback>())
        m_setRecovered = callback.value<RecoveredCredentialCallback>();

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(10);
    column->addWidget(recoverLabel(translate(QStringLiteral("recovered_username_section_title")),
                                   18, true, content));
    TranslateOptions optional;
    optional.defaultText = QString();
    const QString options = translate(QString::fromLatin1(kRecoverOptionsKey), optional);
    if (!options.isEmpty())
        column->addWidget(recoverLabel(options, 13, false, content));
    // A layout of its own, so that rebuildSection can empty it and leave the titles and help texts
    // around it alone. It must be in the column before the first rebuild, which takes the parent
    // for new widgets from it.
    m_section = new QVBoxLayout;
    m_section->setSpacing(6);
    column->addLayout(m_section);
    column->addSpacing(20);
    column->addWidget(
        recoverLabel(translate(QStringLiteral("more_help_section_title")), 18, true, content));
    column->addWidget(recoverLabel(translateFirst({QStringLiteral("user_account_recovery_msg"),
                                                   QStringLiteral("user_recovery_msg")}),
                                   14, false, content));
    column->addStretch(1);

    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("recover_username_title"));
    PageScaffold::fill(this, scrollingPageBody(content), o);
    rebuildSection();
}

void RecoverUsernamePage::setUp()
{
    toolkit::spawn(loadAccountUsernames());
}

QCoro::Task<void> RecoverUsernamePage::loadAccountUsernames()
{
    QPointer<RecoverUsernamePage> self(this);
    markUsernameLoading();
    QPointer<UserModel> users = read<UserModel>();
    auto outcome = std::make_shared<RecoverOutcome>();
    CallbackOperation step = [users, outcome](std::function<void()> onDone,
                                              std::function<void()> onError) {
        return recoverStep(users, outcome, std::move(onDone), std::move(onError));
    };
    const bool found = co_await runAlwaysCompleting(std::move(step));
    // The page is tested before its mounted() is asked, since it may have been deleted during the
    // wait. A page that has closed gets no result and emits no signal.
    if (!self || !self->mounted())
        co_return;
    if (found)
        showUsernameResults(outcome->names);
    else
        clearUsernameResults();
}

void RecoverUsernamePage::markUsernameLoading()
{
    m_loading = true;
    rebuildSection();
}

// m_loading is cleared before the rebuild, which would otherwise draw the progress bar again. The
// signal comes last, so that a listener finds the new rows and button in place.
void RecoverUsernamePage::showUsernameResults(const QStringList &names)
{
    m_usernames = names;
    if (!m_usernames.isEmpty())
        m_selected = m_usernames.first();
    m_loading = false;
    rebuildSection();
    Q_EMIT usernamesShown();
}

void RecoverUsernamePage::clearUsernameResults()
{
    m_usernames.clear();
    m_selected.reset();
    m_loading = false;
    rebuildSection();
    Q_EMIT usernamesShown();
}

// Ignores a name that is not in the list, so m_selected cannot be set here to something without a
// row.
void RecoverUsernamePage::selectUsername(const QString &name)
{
    if (!m_usernames.contains(name))
        return;
    m_selected = name;
    // The exclusive button group refuses to uncheck its checked row; the old row is cleared when
    // the chosen one is checked. setChecked does not emit clicked, so this loop cannot call
    // selectUsername again.
    for (QRadioButton *row : std::as_const(m_rows))
        row->setChecked(row->property("username").toString() == name);
    if (m_return)
        m_return->setText(returnLabel());
}

// Uses the same test as returnToLogin: the wording for a filled-in login appears just when a name
// will be handed over. Change both together.
QString RecoverUsernamePage::returnLabel() const
{
    if (m_selected && !recoverMasked(*m_selected))
        return translateFirst(
            {QStringLiteral("login_pre_filled_cred"), QStringLiteral("go_to_login_btn")});
    return translateFirst({QStringLiteral("go_to_login_btn")});
}

void RecoverUsernamePage::returnToLogin()
{
    if (m_setRecovered)
        m_setRecovered(m_selected && !recoverMasked(*m_selected) ? *m_selected : QString());
    closeRoute();
}

void RecoverUsernamePage::rebuildSection()
{
    // Deleting a layout item does not delete its widget, so the widget is removed separately. It
    // is hidden at once, because deleteLater leaves it alive until the event loop runs.
    while (QLayoutItem *item = m_section->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            w->hide();
            w->deleteLater();
        }
        delete item;
    }
    m_rows.clear();
    // Cleared so that selectUsername and the accessors do not reach widgets already queued for
    // deletion.
    m_return = nullptr;
    m_empty = nullptr;
    QWidget *host = m_section->parentWidget();
    if (m_loading) {
        auto *progress = new QProgressBar(host);
        progress->setObjectName(QStringLiteral("usernames_progress"));
        // An equal minimum and maximum of 0 turns the bar into a busy indicator without a
        // percentage.
        progress->setRange(0, 0);
        progress->setTextVisible(false);
        progress->setFixedHeight(4);
        m_section->addWidget(progress);
        return;
    }
    if (m_usernames.isEmpty()) {
        m_empty = recoverLabel(translate(QStringLiteral("recovered_username_empty_msg")), 15, false,
                               host);
        m_empty->setObjectName(QStringLiteral("recovered_username_empty"));
        m_section->addWidget(m_empty);
        return;
    }
    const QString accent = QColor::fromRgb(brandTheme()->accent()).name();
    auto *group = new QButtonGroup(host);
    for (const QString &name : std::as_const(m_usernames)) {
        auto *row = new QRadioButton(name, host);
        row->setObjectName(QStringLiteral("username_option"));
        row->setProperty("username", name);
        row->setStyleSheet(QStringLiteral("QRadioButton { font-size: 17px; padding: 6px 0; }"
                                          "QRadioButton:checked { color: %1; }")
                               .arg(accent));
        // An empty m_selected equals no name, so then no row is checked.
        row->setChecked(m_selected == name);
        group->addButton(row);
        connect(row, &QRadioButton::clicked, this, [this, name]() { selectUsername(name); });
        m_rows.append(row);
        m_section->addWidget(row);
    }
    m_return = new toolkit::StyledButton(returnLabel(), host);
    m_return->setObjectName(QStringLiteral("recover_return_button"));
    m_return->setButtonStyle(filledButtonStyle(*brandTheme(), !isLargeScreen()));
    if (isLargeScreen())
        m_return->setFixedWidth(400);
    connect(m_return, &QAbstractButton::clicked, this, &RecoverUsernamePage::returnToLogin);
    m_section->addSpacing(12);
    // With no alignment the button fills the width; on a large screen it keeps its fixed 400
    // pixels and is centred.
    m_section->addWidget(m_return, 0, isLargeScreen() ? Qt::AlignHCenter : Qt::Alignment());
}

} // namespace corvalen::app
