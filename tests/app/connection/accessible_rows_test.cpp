// The connection screens' painted rows and tiles as a screen reader meets them: the name
// each draws, its role, whether its mark is on, and a press through the tree that acts as
// a tap.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "app/connection/routingmodepage.h"
#include "app/connection/splitroutingeditor.h"

using namespace corvalen::app;

namespace accessible_rows_test {

// Puts a routing tile and a split-rule row in exposed windows and reads each back through Qt's
// accessibility interface. The tile must give its role, name and mark, and a press sent through
// the action interface must come out as its own signal, carrying its id. The row must give a name
// that follows its content. Qt owns the interface returned here, so a test must not delete it.
QAccessibleInterface *iface(QWidget *w)
{
    return QAccessible::queryAccessibleInterface(w);
}

struct TileRow {
    const char *name;
    bool checked;
};

class RoutingTile : public ::testing::TestWithParam<TileRow> {};

TEST_P(RoutingTile, IsARadioButtonNamedByItsTitleWithItsMark)
{
    QWidget root;
    auto *tile = new RoutingModeTile(QStringLiteral("global"), QStringLiteral("global"),
                                     GetParam().checked, &root);
    (new QVBoxLayout(&root))->addWidget(tile);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    QSignalSpy chosen(tile, &RoutingModeTile::chosen);
    QAccessibleInterface *i = iface(tile);
    EXPECT_EQ(i->role(), QAccessible::RadioButton);
    // The title as drawn, not the description under it.
    EXPECT_EQ(i->text(QAccessible::Name), tile->titleLabel()->text());
    // Two empty strings would pass the comparison above, so the name is also required to hold
    // text.
    EXPECT_FALSE(i->text(QAccessible::Name).isEmpty());
    EXPECT_TRUE(i->state().checkable);
    EXPECT_EQ(bool(i->state().checked), GetParam().checked);
    i->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    // QSignalSpy::wait counts a signal that arrives while it waits, so this needs the press to
    // take effect after doAction has returned, within two seconds.
    ASSERT_TRUE(chosen.wait(2000));
    EXPECT_EQ(chosen.at(0).at(0).toString(), QStringLiteral("global"));
}

INSTANTIATE_TEST_SUITE_P(Marks, RoutingTile,
                         ::testing::Values(TileRow{"Chosen", true}, TileRow{"NotChosen", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(AccessibleRows, ARuleRowReadsItsRuleAndFollowsANewOne)
{
    QWidget root;
    auto *row = new SplitRuleRow(SplitRuleRow::Action::Remove, &root);
    row->setContent(QStringLiteral("example.org"), QStringLiteral("Contains"), QString());
    (new QVBoxLayout(&root))->addWidget(row);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    QAccessibleInterface *i = iface(row);
    EXPECT_EQ(i->role(), QAccessible::ListItem);
    EXPECT_EQ(i->text(QAccessible::Name), QStringLiteral("example.org Contains"));
    row->setContent(QStringLiteral("example.net"), QString(), QString());
    row->repaint();
    // The interface fetched before the change is asked again, so a name kept from the first
    // content would fail. With the second part empty, no trailing space may remain after the rule.
    EXPECT_EQ(i->text(QAccessible::Name), QStringLiteral("example.net"));
}

} // namespace accessible_rows_test
