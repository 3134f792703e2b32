#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include "toolkit/ui/page.h"

class QGridLayout;
class QProgressBar;

namespace corvalen::app {

class ApiClient;
class UserModel;

// The history request: {"token"}. The reply's "data" (no "status" test); an error reply
// raises ApiException.
QCoro::Task<nlohmann::ordered_json> fetchPointsHistory(ApiClient &api, QString token);

// One server entry as the page shows it: its members, plus "date" (QDateTime of
// "created", absent when none), "activity" (the translation key by "type") and, where
// there is one, "activityItem" (text: a plain "desc", or the name from a JSON "desc").
// A JSON "desc" that is malformed or names nothing usable leaves the item out; a "redeem"
// entry whose "name" is there but not keyed by language throws std::invalid_argument.
QVariantMap pointsHistoryEntryFromJson(const nlohmann::ordered_json &entry);

// Newer first; an entry without "date" after every dated one.
bool comparePointsHistoryByDate(const QVariantMap &a, const QVariantMap &b);

// The cells of one row: date ("yyyy/MM/dd", local), activity, balance; "not_applicable"
// where a date or points are missing; an item that is missing or not text fills "".
QStringList pointsHistoryRowTexts(const QVariantMap &entry);

// Loads the user's history into the model's pointsHistory, newest first, replacing it
// whole; nothing while a load runs. A failure keeps the previous list and goes to
// handleUserModelError. Notifies at the end. Never throws.
QCoro::Task<void> loadPointsHistory(UserModel &model);

// Route "shareHistory": a progress bar while the history loads and the table of entries.
// It loads the history once per opening by a signed-in user and again when a user signs
// in while it is open; without a user it asks for an account (declining closes it).
// Main thread only.
class ShareHistoryPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit ShareHistoryPage(QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ShareHistoryPage)

    bool needsLoad() const { return m_needsLoad; }
    bool wasSignedIn() const { return m_wasSignedIn; }
    QProgressBar *progress() const { return m_progress; }
    // The texts of the rows shown, header row first.
    QList<QStringList> shownRows() const;

protected:
    void dependenciesChanged() override;
    void refresh() override;

private:
    void onShareHistoryDependencies();
    QCoro::Task<void> askForAccount();
    void rebuildRows();

    bool m_needsLoad = false;
    bool m_wasSignedIn = false;
    bool m_prompting = false;
    QProgressBar *m_progress = nullptr;
    QWidget *m_table = nullptr;
    QGridLayout *m_grid = nullptr;
};

} // namespace corvalen::app
