#pragma once
// The table of everything the app can show, one row each: every route of the route table,
// every dialog, popup, sheet, snack bar and tour. A new screen is a new row.
#include <functional>
#include <vector>

#include <QString>
#include <QStringList>

class QWidget;

namespace corvalen::app {
class AppRoot;
}
namespace corvalen::demo {
class DemoService;
}

namespace corvalen::testing::screencheck {

// The user states every screen is checked in.
enum class UserState { SignedOut = 1, Vip = 2, NoTime = 4, Admin = 8 };
inline constexpr unsigned kEveryState = 15;
inline constexpr unsigned kSignedIn = 14;
QString stateName(UserState state);

// What a row's opener has to work with.
struct ScreenRun {
    app::AppRoot *root = nullptr;
    QWidget *window = nullptr;
    UserState state = UserState::SignedOut;
    QString language;
    // The demo service the app talks to, and its address.
    demo::DemoService *service = nullptr;
    QString serviceBase;
    // A host that takes a brain change and then never answers the accesses.
    QString failingBrainHost;
    // Puts the signed-in user into the secure store of another app key too.
    std::function<void(const QString &appKey)> storeUserFor;
};

struct ScreenRow {
    QString
        name; // "route:<name>", "dialog:<name>", "sheet:...", "snack:...", "popup:...", "tour:..."
    unsigned states; // UserState bits the row runs in
    // Opens the screen over home and returns once it is shown (or false when it never was).
    std::function<bool(ScreenRun &)> open;
    // The screen is fully there (its picture or reply in); none: nothing beyond the settling.
    std::function<bool(ScreenRun &)> ready = {};
};

const std::vector<ScreenRow> &screenTable();
// Rows left out of the run until the faults found on them are fixed.
const QStringList &awaitingFixes();

// The names of the route rows ("route:" taken off).
QStringList routeRowNames();

} // namespace corvalen::testing::screencheck
