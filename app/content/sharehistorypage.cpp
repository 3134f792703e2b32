/*
 * Loads a user's points history and shows it as a three-column table. loadPointsHistory fetches
 * the reply, turns its entries into maps, sorts them and stores them in UserModel, whose
 * notification brings the page back to redraw. The page keeps no entries itself: rebuildRows takes
 * them from the model and has their texts made on the spot. The model's busy flag is shared by
 * both sides: it stops a second load, holds back a pending one in onShareHistoryDependencies and
 * drives the progress bar. Since the user can change during the request, the load compares tokens
 * before it stores its result.
 */
#include "app/content/sharehistorypage.h"

#include <algorithm>

#include <QDateTime>
#include <QGridLayout>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "app/account/state/usermodel.h"
#include "app/content/state/localemodel.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/foundation/servertime.h"
#include "app/service/apiclient.h"
#include "app/service/endpoints.h"
#include "app/ui/accountprompt.h"
#include "app/ui/pagescaffold.h"
#include "toolkit/async/spawn.h"
#include "toolkit/json/boundedjson.h"
#include "toolkit/ui/textlabel.h"

namespace corvalen::app {

namespace {

using Json = nlohmann::ordered_json;

// These keys go into the same map as the server's own members. A server member called "date" is
// replaced when "created" can be read and stays as sent otherwise, which is why the readers below
// test for a QDateTime and not just for the key.
const QString kHistoryDateKey = QStringLiteral("date");
const QString kHistoryActivityKey = QStringLiteral("activity");
const QString kHistoryItemKey = QStringLiteral("activityItem");

// The entry's members as the page keeps them. The reply was parsed with a depth limit,
// so the recursion stays shallow.
QVariant historyJsonToVariant(const Json &value)
{
    switch (value.type()) {
    case Json::value_t::null:
    case Json::value_t::discarded:
        // A null keeps its key in the map, as a valid variant that is null; pointsHistoryRowTexts
        // therefore tests isNull as well as isValid.
        return QVariant::fromValue(nullptr);
    case Json::value_t::boolean:
        return value.get<bool>();
    case Json::value_t::number_integer:
        return qint64(value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        // Kept apart from the signed case so that a value above the signed 64-bit range does not
        // turn negative.
        return quint64(value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return value.get<double>();
    case Json::value_t::string:
        return QString::fromStdString(value.get<std::string>());
    case Json::value_t::array: {
        QVariantList list;
        for (const Json &element : value)
            list.append(historyJsonToVariant(element));
        return list;
    }
    case Json::value_t::object: {
        QVariantMap map;
        for (const auto &[key, element] : value.items())
            map.insert(QString::fromStdString(key), historyJsonToVariant(element));
        return map;
    }
    case Json::value_t::binary:
        break;
    }
    return {};
}

// A member as text: a string as it is, any other value (but null) in its JSON form.
std::optional<QString> historyText(const Json &value)
{
    if (value.is_null())
        return std::nullopt;
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    // An object or array becomes compact JSON text. So a "desc" sent as an object, not as a
    // string, also starts with "{" and is parsed again by pointsHistoryEntryFromJson.
    return QString::fromStdString(value.dump());
}

std::optional<QString> historyMemberText(const Json &object, const char *key)
{
    // The key must be known to exist: operator[] on a const JSON object has no defined result for
    // a missing one.
    if (!object.is_object() || !object.contains(key))
        return std::nullopt;
    return historyText(object[key]);
}

// The name of a referral's description: plain text only (a number reads as its digits).
std::optional<QString> historyReferralName(const Json &description)
{
    if (!description.is_object() || !description.contains("name"))
        return std::nullopt;
    const Json &name = description["name"];
    if (name.is_string() || name.is_number())
        return historyText(name);
    return std::nullopt;
}

// The redeemed plan's name: keyed by language, the current one first, then "cn". A name
// of any other shape makes the whole entry unreadable (and with it the history load).
std::optional<QString> historyRedeemName(const Json &description)
{
    // A null name counts as a missing one and just leaves the item out; the throw below is for a
    // value of another shape.
    if (!description.is_object() || !description.contains("name") || description["name"].is_null())
        return std::nullopt;
    const Json &names = description["name"];
    if (!names.is_object())
        throw std::invalid_argument("a redeemed plan's name is not keyed by language");
    const std::string language = currentLanguage().toStdString();
    // A null under the current language falls through to "cn", but an empty string counts as found
    // and ends the search.
    for (const std::string &key : {language, std::string("cn")})
        if (names.contains(key))
            if (auto text = historyText(names[key]))
                return text;
    return std::nullopt;
}

QLabel *historyCell(const QString &text, bool bold, Qt::Alignment alignment, QWidget *parent)
{
    // The page's own text colour: the table lies on the page (the product's navy).
    const QColor ink = brandTheme()->isSecondBrand() ? QColor(Qt::black) : QColor(Qt::white);
    auto *label = toolkit::makeTextLabel(text, 13, bold, ink, parent,
                                         {.wordWrap = false, .alignment = alignment});
    // Callers pass the horizontal flag alone. The vertical centre keeps date and balance level
    // with the middle of an activity text that wraps over several lines.
    label->setAlignment(alignment | Qt::AlignVCenter);
    return label;
}

} // namespace

// The token is taken by value because the coroutine outlives the call expression. The client is a
// reference, so the caller must keep it alive until the reply; loadPointsHistory holds a
// shared_ptr for that.
QCoro::Task<Json> fetchPointsHistory(ApiClient &api, QString token)
{
    ApiRequestOptions options;
    options.params = Json{{"token", token.toStdString()}};
    co_return co_await callEndpoint(api, endpoints::kPointsHistory, std::move(options));
}

QVariantMap pointsHistoryEntryFromJson(const Json &entry)
{
    // An entry that is not an object is read as an empty one and ends up with the "not_applicable"
    // activity and no date.
    QVariantMap out = historyJsonToVariant(entry.is_object() ? entry : Json::object()).toMap();
    if (const auto created = historyMemberText(entry, "created"))
        if (const auto date = parseServerTime(Json(created->toStdString())))
            out.insert(kHistoryDateKey, *date);

    const std::optional<QString> desc = historyMemberText(entry, "desc");
    std::optional<Json> description;
    // Text that does not open with "{" is the item itself, whatever the type: "Spring bonus" is
    // stored as it stands. A missing or null "desc" is parsed as "{}" and so names nothing.
    if (desc && (desc->isEmpty() || !desc->startsWith(QLatin1Char('{')))) {
        out.insert(kHistoryItemKey, *desc);
    } else {
        const std::string text = desc ? desc->toStdString() : std::string("{}");
        // Malformed JSON leaves the description empty. The type below still picks the activity, so
        // the entry is shown without an item.
        if (auto parsed = toolkit::parseBoundedJson(text))
            description = std::move(*parsed.value);
    }

    const QString type = historyMemberText(entry, "type").value_or(QString());
    // Stays in place for a missing or unknown type.
    QString activity = QStringLiteral("not_applicable");
    std::optional<QString> item;
    if (type == QLatin1String("referral")) {
        activity = QStringLiteral("history_user_signup");
        if (description)
            item = historyReferralName(*description);
    } else if (type == QLatin1String("redeem")) {
        activity = QStringLiteral("history_redeem");
        if (description)
            item = historyRedeemName(*description);
    } else if (type == QLatin1String("referee_buy")) {
        activity = QStringLiteral("referee_buy_desc");
    } else if (type == QLatin1String("adjustment")) {
        activity = QStringLiteral("point_adjustment_desc");
    }
    // Set after the server's members were copied, so a member of the same name cannot replace the
    // translation key.
    out.insert(kHistoryActivityKey, activity);
    if (item)
        out.insert(kHistoryItemKey, *item);
    return out;
}

// A strict ordering, as std::stable_sort requires: two undated entries, or two with the same
// moment, compare false both ways and so keep the server's order.
bool comparePointsHistoryByDate(const QVariantMap &a, const QVariantMap &b)
{
    const QVariant da = a.value(kHistoryDateKey);
    const QVariant db = b.value(kHistoryDateKey);
    const bool hasA = da.metaType() == QMetaType::fromType<QDateTime>();
    const bool hasB = db.metaType() == QMetaType::fromType<QDateTime>();
    if (hasA != hasB)
        return hasA;
    return hasA && da.toDateTime() > db.toDateTime();
}

QStringList pointsHistoryRowTexts(const QVariantMap &entry)
{
    const QString none = translate(QStringLiteral("not_applicable"));
    const QVariant date = entry.value(kHistoryDateKey);
    // The day is that of the local clock: 20:00 UTC reads as the next day at UTC+8.
    const QString dateText =
        date.metaType() == QMetaType::fromType<QDateTime>()
            ? date.toDateTime().toLocalTime().toString(QStringLiteral("yyyy/MM/dd"))
            : none;
    const QVariant item = entry.value(kHistoryItemKey);
    TranslateOptions fill;
    fill.params.insert(QStringLiteral("item"), item.metaType() == QMetaType::fromType<QString>()
                                                   ? item.toString()
                                                   : QString());
    // Translated when the row is built and not when the history is loaded, so a redraw after a
    // language switch needs no new request.
    const QString activity = translate(
        entry.value(kHistoryActivityKey, QStringLiteral("not_applicable")).toString(), fill);
    const QVariant points = entry.value(QStringLiteral("points"));
    QString balance = none;
    if (points.isValid() && !points.isNull()) {
        // QVariant::toString gives an empty text for a map or a list, so these are written as
        // JSON; a plain 50 reads "50".
        if (points.metaType() == QMetaType::fromType<QVariantMap>() ||
            points.metaType() == QMetaType::fromType<QVariantList>())
            balance = QString::fromUtf8(
                QJsonDocument::fromVariant(points).toJson(QJsonDocument::Compact));
        else
            balance = points.toString();
    }
    return {dateText, activity, balance};
}

QCoro::Task<void> loadPointsHistory(UserModel &model)
{
    // No await comes between this test and setting the flag, so two calls on the main thread
    // cannot both pass.
    if (model.pointsHistoryBusy())
        co_return;
    model.setPointsHistoryBusy(true);
    // The model may be destroyed while the request runs. The token is remembered as well, to tell
    // afterwards whether the same user is still there.
    QPointer<UserModel> self(&model);
    const QString token = model.user() ? model.user()->token : QString();
    // The error is held back and not handled in the catch block, so that success and failure both
    // pass the checks on the model, the busy flag and the token.
    std::exception_ptr failure;
    QVariantList entries;
    try {
        const std::shared_ptr<ApiClient> api = ApiClient::shared();
        if (!api)
            throw UserModelError();
        const Json data = co_await fetchPointsHistory(*api, token);
        // A reply without the list, or with null in its place, is an empty history; any other
        // value that is not an array is a failure. Elements that are not objects are skipped.
        const Json list = data.is_object() ? data.value("points_histories", Json()) : Json();
        if (!list.is_null() && !list.is_array())
            throw UserModelError();
        QList<QVariantMap> converted;
        if (list.is_array())
            for (const Json &element : list)
                if (element.is_object())
                    converted.append(pointsHistoryEntryFromJson(element));
        std::stable_sort(converted.begin(), converted.end(), comparePointsHistoryByDate);
        for (QVariantMap &entry : converted)
            entries.append(std::move(entry));
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self)
        co_return;
    // Must come before the returns below: a flag left set would block later loads and keep the
    // progress bar up.
    self->setPointsHistoryBusy(false);
    // A load that ends after a sign-out or another sign-in would show another user's list.
    const QString tokenNow = self->user() ? self->user()->token : QString();
    if (tokenNow != token) {
        // The result is dropped, and so is an error. The notification is still needed: it hides
        // the progress bar and lets a page with a pending load start it.
        self->notifyListeners();
        co_return;
    }
    if (failure) {
        handleUserModelError(*self, failure);
        co_return;
    }
    self->pointsHistory() = std::move(entries);
    self->notifyListeners();
}

ShareHistoryPage::ShareHistoryPage(QWidget *parent)
    : toolkit::Page(parent)
{
    setObjectName(QStringLiteral("share_history_page"));
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("share_history_body"));
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 0, 20);
    column->setSpacing(0);
    m_progress = new QProgressBar(body);
    m_progress->setObjectName(QStringLiteral("share_history_progress"));
    // An equal minimum and maximum make the bar a busy indicator without a percentage.
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(4);
    m_progress->hide();
    column->addWidget(m_progress);
    m_table = new QWidget(body);
    m_table->setObjectName(QStringLiteral("share_history_table"));
    m_grid = new QGridLayout(m_table);
    m_grid->setContentsMargins(16, 12, 16, 0);
    m_grid->setHorizontalSpacing(12);
    m_grid->setVerticalSpacing(10);
    // The activity column takes the spare width; date and balance keep to their contents.
    m_grid->setColumnStretch(1, 1);
    column->addWidget(m_table);
    column->addStretch();

    PageScaffoldOptions o;
    o.title = translate(QStringLiteral("history_title"));
    PageScaffold::fill(this, scrollingPageBody(body), o);
}

QList<QStringList> ShareHistoryPage::shownRows() const
{
    QList<QStringList> rows;
    // QGridLayout does not lower its row count when items are taken out, so after a longer list
    // there can be empty rows at the end; they are left out below.
    for (int r = 0; r < m_grid->rowCount(); ++r) {
        QStringList row;
        for (int c = 0; c < 3; ++c) {
            QLayoutItem *item = m_grid->itemAtPosition(r, c);
            auto *label = item ? qobject_cast<QLabel *>(item->widget()) : nullptr;
            if (label)
                row << label->text();
        }
        if (!row.isEmpty())
            rows << row;
    }
    return rows;
}

void ShareHistoryPage::dependenciesChanged()
{
    watch<LocaleModel>();
    onShareHistoryDependencies();
}

void ShareHistoryPage::onShareHistoryDependencies()
{
    UserModel *users = watch<UserModel>();
    const bool signedIn = users && isSignedIn(*users);
    // Signing in is what asks for a load. m_wasSignedIn starts false, so opening the page as a
    // signed-in user counts as well, while later notifications for that user find it true and ask
    // for nothing.
    m_needsLoad = m_needsLoad || (!m_wasSignedIn && signedIn);
    m_wasSignedIn = signedIn;
    if (signedIn) {
        // While another load runs the request stays pending, because loadPointsHistory would
        // return at once and the request would be lost. The notification at the end of that load
        // leads back here.
        if (m_needsLoad && !users->pointsHistoryBusy()) {
            QPointer<UserModel> model(users);
            toolkit::spawn(loadPointsHistory(*model));
            m_needsLoad = false;
        }
        return;
    }
    // One prompt at a time: notifications while it is up would stack more of them.
    if (m_prompting)
        return;
    m_prompting = true;
    // Opened from the event loop and not in the middle of this dependency pass. With the page as
    // context, the timer does nothing once the page is gone.
    QTimer::singleShot(0, this, [this]() { toolkit::spawn(askForAccount()); });
}

QCoro::Task<void> ShareHistoryPage::askForAccount()
{
    // Declining the prompt closes the page, so it may no longer exist after the await.
    QPointer<ShareHistoryPage> self(this);
    co_await promptAccountRequired(this, true);
    if (self)
        m_prompting = false;
}

void ShareHistoryPage::refresh()
{
    const UserModel *users = read<UserModel>();
    m_progress->setVisible(users && users->pointsHistoryBusy());
    rebuildRows();
}

void ShareHistoryPage::rebuildRows()
{
    // Deleting a layout item does not delete its widget, so both are deleted. The header row goes
    // too and is built again in the current language.
    while (QLayoutItem *item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const Qt::Alignment start = Qt::AlignLeft;
    m_grid->addWidget(historyCell(translate(QStringLiteral("history_date")), true, start, m_table),
                      0, 0);
    m_grid->addWidget(
        historyCell(translate(QStringLiteral("history_activity")), true, start, m_table), 0, 1);
    m_grid->addWidget(
        historyCell(translate(QStringLiteral("history_balance")), true, Qt::AlignHCenter, m_table),
        0, 2);
    UserModel *users = read<UserModel>();
    if (!users)
        return;
    int row = 1;
    for (const QVariant &entry : users->pointsHistory()) {
        const QStringList cells = pointsHistoryRowTexts(entry.toMap());
        m_grid->addWidget(historyCell(cells[0], false, start, m_table), row, 0);
        QLabel *activity = historyCell(cells[1], false, start, m_table);
        // Cells are made without wrapping; the activity is the one text here that may need several
        // lines.
        activity->setWordWrap(true);
        m_grid->addWidget(activity, row, 1);
        m_grid->addWidget(historyCell(cells[2], false, Qt::AlignRight, m_table), row, 2);
        ++row;
    }
}

} // namespace corvalen::app
