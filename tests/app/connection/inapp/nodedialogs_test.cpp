// The node list's two dialogs in both brands: their texts, the result of the button, and
// screenshots for a person to look at.
#include <QAbstractButton>

#include "app/connection/nodedialogs.h"
#include "app/foundation/localization.h"
#include "app/ui/alertdialogbox.h"
#include "tests/app/shell/shellfixture.h"
#include "toolkit/async/spawn.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace nodedialogs_test {

// Looks through the root navigator's routes for the first page that is an AlertDialogBox, and
// gives null while there is none. The tests therefore poll it with waitUntil before they use its
// result.
AlertDialogBox *shownDialog(const AppRootFixture &ui)
{
    for (auto *route : ui.root->rootNavigator()->routes())
        if (auto *box = qobject_cast<AlertDialogBox *>(route->page()))
            return box;
    return nullptr;
}

// The parameter is the app key: it selects the brand of the app root and ends the screenshot's
// file name.
class NodeDialogs : public ::testing::TestWithParam<const char *> {};

TEST_P(NodeDialogs, RegionNoServerSaysNoNodeAnswered)
{
    const QString brand = QString::fromLatin1(GetParam());
    AppRootFixture ui(brand);
    bool closed = false;
    // The dialog function is a coroutine that finishes when the dialog closes, so it can't be
    // waited for here: the test still has to press the button. The callback records the end for
    // the last check.
    QCoro::connect(regionNoServerDialog(ui.root->rootNavigator()), ui.root,
                   [&closed]() { closed = true; });
    ASSERT_TRUE(waitUntil([&] { return shownDialog(ui) != nullptr; }));
    AlertDialogBox *box = shownDialog(ui);
    EXPECT_EQ(box->paragraphTexts(), QStringList{translate(QStringLiteral("region_no_server"))});
    EXPECT_NE(box->options().header, nullptr) << "an error header";
    // If a missing text came back as its own key, the paragraph check above would compare the key
    // with itself and pass. This line rules that out.
    EXPECT_NE(translate(QStringLiteral("region_no_server")), QStringLiteral("region_no_server"));
    processEvents();
    saveScreenshot(&ui.window, QStringLiteral("region_no_server_") + brand);
    auto *button = qobject_cast<QAbstractButton *>(box->primaryButton());
    ASSERT_NE(button, nullptr);
    button->click();
    EXPECT_TRUE(waitUntil([&] { return closed; }));
}

TEST_P(NodeDialogs, NoLocationAnswersWhetherItsButtonWasPressed)
{
    const QString brand = QString::fromLatin1(GetParam());
    AppRootFixture ui(brand);
    // Empty until the dialog has answered, so that "no answer yet" and the answer false stay
    // apart.
    std::optional<bool> pressed;
    QCoro::connect(noLocationDialog(ui.root->rootNavigator()), ui.root,
                   [&pressed](bool value) { pressed = value; });
    ASSERT_TRUE(waitUntil([&] { return shownDialog(ui) != nullptr; }));
    AlertDialogBox *box = shownDialog(ui);
    EXPECT_EQ(box->options().title, translate(QStringLiteral("no_location_title")));
    EXPECT_NE(box->options().header, nullptr) << "an icon header";
    EXPECT_EQ(box->paragraphTexts(), QStringList{translate(QStringLiteral("no_location_msg"))});
    EXPECT_EQ(box->options().buttonText, translate(QStringLiteral("no_location_msg_button")));
    processEvents();
    saveScreenshot(&ui.window, QStringLiteral("no_location_") + brand);
    auto *button = qobject_cast<QAbstractButton *>(box->primaryButton());
    ASSERT_NE(button, nullptr);
    button->click();
    // An assertion, as the next line reads the optional and may do so only once it holds a value.
    ASSERT_TRUE(waitUntil([&] { return pressed.has_value(); }));
    EXPECT_TRUE(*pressed);
}

TEST(NodeDialogsClosed, NoLocationClosedOtherwiseAnswersFalse)
{
    AppRootFixture ui;
    std::optional<bool> pressed;
    QCoro::connect(noLocationDialog(ui.root->rootNavigator()), ui.root,
                   [&pressed](bool value) { pressed = value; });
    ASSERT_TRUE(waitUntil([&] { return shownDialog(ui) != nullptr; }));
    // Closes the dialog without pressing its button and hands over an invalid QVariant as the
    // result. The coroutine must still finish, and turn that empty result into false.
    ASSERT_TRUE(closeEnclosingDialog(shownDialog(ui)->primaryButton(), QVariant()));
    ASSERT_TRUE(waitUntil([&] { return pressed.has_value(); }));
    EXPECT_FALSE(*pressed);
}

INSTANTIATE_TEST_SUITE_P(Brands, NodeDialogs, ::testing::Values("corvalen", "ruvo"));

} // namespace nodedialogs_test
