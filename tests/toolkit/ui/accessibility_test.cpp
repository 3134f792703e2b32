/*
 * Shows widgets, asks Qt's accessibility tree about them as a screen reader would, and compares
 * names, roles, states and child lists with what the widget displays. A table covers where a name
 * may come from, and separate tests press controls through the tree and wait for the result, since
 * the press is carried out later from the event loop. Painted widgets have no child widgets to
 * describe them, so they hand the toolkit functions that are called for the current name, checked
 * state or cells. The last test shrinks a scroll area's child list and asks for indexes that are
 * no longer there.
 */
#include <functional>
#include <memory>

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/styledbutton.h"

using namespace corvalen::toolkit;

namespace {

// A painted widget that acts on a click of its own, as the app's rows and tiles do.
class TapRow final : public QWidget {
public:
    using QWidget::QWidget;
    int taps = 0;

protected:
    // Counts a release only when it lands inside the widget, so a press aimed at a wrong position
    // leaves the count at 0.
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        if (rect().contains(event->position().toPoint()))
            ++taps;
    }
};

QAccessibleInterface *iface(QWidget *w)
{
    // Qt keeps the interface in its own cache and ends it with the widget, so callers must not
    // delete it.
    return QAccessible::queryAccessibleInterface(w);
}

struct NameRow {
    const char *name;
    // Builds under root, which frees everything at the end of the test, and returns the widget to
    // be asked, which may sit deeper than a direct child.
    std::function<QWidget *(QWidget *root)> build;
    QAccessible::Role role;
    QString expected;
};

class AccessibleName : public ::testing::TestWithParam<NameRow> {};

TEST_P(AccessibleName, TheTreeShowsTheNameAndRole)
{
    QWidget root;
    // Built before root is shown: children added to a parent that is already visible stay hidden
    // until shown themselves.
    QWidget *w = GetParam().build(&root);
    root.show();
    QAccessibleInterface *i = iface(w);
    ASSERT_NE(i, nullptr);
    EXPECT_EQ(i->text(QAccessible::Name), GetParam().expected);
    EXPECT_EQ(i->role(), GetParam().role);
}

INSTANTIATE_TEST_SUITE_P(
    Widgets, AccessibleName,
    ::testing::Values(
        NameRow{"ButtonByItsLabel",
                [](QWidget *r) { return new StyledButton(QStringLiteral("Agree"), r); },
                QAccessible::Button, QStringLiteral("Agree")},
        NameRow{"IconButtonByItsToolTip",
                [](QWidget *r) {
                    auto *b = new StyledButton(QString(), r);
                    b->setIconCodePoint(0xE5D2);
                    // The label is empty, so the tool tip is the only text that can name the
                    // button.
                    b->setToolTip(QStringLiteral("Menu"));
                    return b;
                },
                QAccessible::Button, QStringLiteral("Menu")},
        NameRow{"IconButtonBySource",
                [](QWidget *r) {
                    auto *b = new StyledButton(QString(), r);
                    // NoRole supplies a name alone; the row still expects Button, so the button's
                    // own role has to survive the call.
                    setAccessibleText(b, QAccessible::NoRole,
                                      [] { return QStringLiteral("Back"); });
                    return b;
                },
                QAccessible::Button, QStringLiteral("Back")},
        NameRow{"CheckableButtonIsACheckBox",
                [](QWidget *r) {
                    auto *b = new StyledButton(QStringLiteral("Auto connect"), r);
                    // Being checkable is what turns the expected role from Button into CheckBox;
                    // the name still comes from the label.
                    b->setCheckable(true);
                    return b;
                },
                QAccessible::CheckBox, QStringLiteral("Auto connect")},
        NameRow{"ButtonByTheLabelsInsideInOrder",
                [](QWidget *r) {
                    auto *b = new StyledButton(QString(), r);
                    auto *row = new QHBoxLayout(b);
                    row->addWidget(new QLabel(QStringLiteral("Language"), b));
                    auto *hidden = new QLabel(QStringLiteral("hidden"), b);
                    // A label hidden on purpose must be left out, so the name joins the first and
                    // third labels with one space.
                    hidden->hide();
                    row->addWidget(hidden);
                    // The markup must not be read out: "<b>English</b>" adds just "English" to the
                    // name.
                    row->addWidget(new QLabel(QStringLiteral("<b>English</b>"), b));
                    return b;
                },
                QAccessible::Button, QStringLiteral("Language English")},
        NameRow{"PaintedTextBySource",
                [](QWidget *r) {
                    auto *w = new QWidget(r);
                    setAccessibleText(w, QAccessible::StaticText,
                                      [] { return QStringLiteral("00:01:02"); });
                    return w;
                },
                QAccessible::StaticText, QStringLiteral("00:01:02")},
        NameRow{"DialogByItsFirstText",
                [](QWidget *r) {
                    auto *d = new QWidget(r);
                    auto *column = new QVBoxLayout(d);
                    // A button's label is not taken as the dialog's title, although this one comes
                    // first in the column.
                    column->addWidget(new StyledButton(QStringLiteral("Close"), d));
                    auto *box = new QWidget(d);
                    (new QVBoxLayout(box))
                        ->addWidget(new QLabel(QStringLiteral("Privacy Policy"), box));
                    // The title sits one level down, in a box placed before "Before you start", so
                    // the search has to go into nested widgets in layout order rather than look at
                    // direct labels first.
                    column->addWidget(box);
                    column->addWidget(new QLabel(QStringLiteral("Before you start"), d));
                    column->addWidget(new StyledButton(QStringLiteral("Agree"), d));
                    setAccessibleRole(d, QAccessible::Dialog);
                    return d;
                },
                QAccessible::Dialog, QStringLiteral("Privacy Policy")},
        NameRow{"CheckBoxByTheLabelBesideIt",
                [](QWidget *r) {
                    auto *row = new QWidget(r);
                    auto *line = new QHBoxLayout(row);
                    // The box has no text of its own; its name comes from the label next to it in
                    // the same row. The box is returned, not the row.
                    auto *check = new QCheckBox(row);
                    line->addWidget(check);
                    line->addWidget(new QLabel(QStringLiteral("Don't show this again"), row));
                    return check;
                },
                QAccessible::CheckBox, QStringLiteral("Don't show this again")},
        NameRow{"IconToolButtonByItsToolTip",
                [](QWidget *r) {
                    auto *b = new QToolButton(r);
                    b->setToolTip(QStringLiteral("Add a rule"));
                    return b;
                },
                QAccessible::Button, QStringLiteral("Add a rule")},
        NameRow{"AnExplicitNameWins",
                [](QWidget *r) {
                    auto *b = new StyledButton(QStringLiteral("x"), r);
                    // The button also has the label "x", so the row shows which of the two names
                    // is preferred.
                    b->setAccessibleName(QStringLiteral("Close"));
                    return b;
                },
                QAccessible::Button, QStringLiteral("Close")},
        NameRow{"QtsOwnWidgetsKeepTheirInterfaces",
                [](QWidget *r) {
                    // The role must stay EditableText, which shows that the toolkit's handling
                    // leaves a line edit's own interface in place.
                    auto *e = new QLineEdit(r);
                    e->setAccessibleName(QStringLiteral("Account"));
                    return e;
                },
                QAccessible::EditableText, QStringLiteral("Account")}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Accessibility, AButtonPressedThroughTheTreeClicksOnceAfterTheCallReturns)
{
    StyledButton button(QStringLiteral("Connect"));
    button.show();
    QSignalSpy clicked(&button, &QAbstractButton::clicked);
    QAccessibleActionInterface *action = iface(&button)->actionInterface();
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
    action->doAction(QAccessibleActionInterface::pressAction());
    // Queued: the assistive tool's call has its reply before the click's work runs.
    EXPECT_EQ(clicked.count(), 0);
    // Waiting runs the event loop, which delivers the queued click; the count after it would
    // expose a second click delivered in the same round.
    ASSERT_TRUE(clicked.wait(2000));
    EXPECT_EQ(clicked.count(), 1);
}

TEST(Accessibility, ADisabledButtonOffersNoPress)
{
    StyledButton button(QStringLiteral("Connect"));
    button.setEnabled(false);
    button.show();
    // The action interface is still there for a disabled button; just the press is missing from
    // its list of names.
    EXPECT_FALSE(iface(&button)->actionInterface()->actionNames().contains(
        QAccessibleActionInterface::pressAction()));
}

TEST(Accessibility, APaintedRowWithAControlRoleIsPressedByAClickAtItsCentre)
{
    QWidget root;
    auto *row = new TapRow(&root);
    // Root has no layout, so the row needs a size by hand. The click has to fall inside these 200
    // by 40 pixels for the row to count it.
    row->setGeometry(0, 0, 200, 40);
    setAccessibleText(row, QAccessible::Button, [] { return QStringLiteral("Japan"); });
    root.show();
    QAccessibleActionInterface *action = iface(row)->actionInterface();
    ASSERT_NE(action, nullptr);
    ASSERT_TRUE(action->actionNames().contains(QAccessibleActionInterface::pressAction()));
    action->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([row] { return row->taps > 0; }, 2000));
    // The wait ends at the first tap, and this makes sure that one press did not count as two.
    EXPECT_EQ(row->taps, 1);
}

TEST(Accessibility, APaintedMarkTellsWhetherItIsChecked)
{
    QWidget tile;
    bool on = false;
    setAccessibleText(&tile, QAccessible::RadioButton, [] { return QStringLiteral("Global"); });
    // The state is fetched through a function that reads the variable, so changing the variable is
    // enough to change the answer.
    setAccessibleChecked(&tile, [&on] { return on; });
    tile.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tile));
    // Checkable and checked are separate flags: a source that answers false still marks the tile
    // as something that can be checked.
    EXPECT_TRUE(iface(&tile)->state().checkable);
    EXPECT_FALSE(iface(&tile)->state().checked);
    on = true;
    tile.repaint(); // the mark is drawn anew when it changes
    EXPECT_TRUE(iface(&tile)->state().checked);
}

// Three painted cells in one widget, as a navigation bar draws them.
class CellBar final : public QWidget {
public:
    using QWidget::QWidget;
    QStringList labels{QStringLiteral("Home"), QStringLiteral("Store"), QStringLiteral("Menu")};
    // -1 means no cell was hit, which keeps a click on cell 0 apart from no click at all.
    int tapped = -1;
    // Multiplies before dividing, so the starts stay close to even thirds: at width 300 the cells
    // start at 0, 100 and 200, at width 100 they start at 0, 33 and 66 and are 33 wide.
    QRect cell(int i) const { return {i * width() / 3, 0, width() / 3, height()}; }

protected:
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        for (int i = 0; i < 3; ++i)
            if (cell(i).contains(event->position().toPoint()))
                tapped = i;
    }
};

TEST(Accessibility, PaintedCellsAreChildrenWithNamesPlacesSelectionAndPress)
{
    CellBar bar;
    bar.resize(300, 60);
    AccessibleCells cells;
    // Count and names read the labels at the time of the call, so removing a label later needs no
    // second setAccessibleCells().
    cells.count = [&bar] { return int(bar.labels.size()); };
    cells.name = [&bar](int i) { return bar.labels.value(i); };
    cells.rect = [&bar](int i) { return bar.cell(i); };
    cells.selected = [](int i) { return i == 1; };
    setAccessibleCells(&bar, QAccessible::PageTab, cells);
    bar.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    QAccessibleInterface *i = iface(&bar);
    // PageTab was given for the cells; the widget around them is expected to report the matching
    // container role.
    EXPECT_EQ(i->role(), QAccessible::PageTabList);
    ASSERT_EQ(i->childCount(), 3);
    QStringList names;
    for (int c = 0; c < 3; ++c) {
        QAccessibleInterface *cell = i->child(c);
        ASSERT_NE(cell, nullptr);
        names << cell->text(QAccessible::Name);
        EXPECT_EQ(cell->role(), QAccessible::PageTab);
        EXPECT_EQ(cell->parent(), i);
        EXPECT_EQ(i->indexOfChild(cell), c);
        EXPECT_EQ(cell->state().selected, c == 1);
        // The tree gives places in screen coordinates, so the cell's corner is mapped from the bar
        // while its size stays as it is.
        EXPECT_EQ(cell->rect(), QRect(bar.mapToGlobal(bar.cell(c).topLeft()), bar.cell(c).size()));
    }
    EXPECT_EQ(names, (QStringList{QStringLiteral("Home"), QStringLiteral("Store"),
                                  QStringLiteral("Menu")}));
    // Cell 2 spans x 200 to 299 of the bar, so a click in its middle makes the bar's own hit test
    // store 2.
    i->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_TRUE(QTest::qWaitFor([&bar] { return bar.tapped >= 0; }, 2000));
    EXPECT_EQ(bar.tapped, 2);

    // One cell fewer once the bar draws anew.
    bar.labels.removeLast();
    // repaint() paints at once, so the new count can be read without running the event loop.
    bar.repaint();
    EXPECT_EQ(i->childCount(), 2);
}

} // namespace

// A reader asks for children by the count it read earlier; when a scroll bar hides in
// between, the index it asks is past the end.
TEST(Accessibility, AScrollAreaAnswersAnIndexPastItsChildrenWithNone)
{
    // Giving a role to an unrelated widget brings the toolkit's accessibility into play; the
    // scroll area itself is given neither role nor name.
    QWidget marked;
    setAccessibleRole(&marked, QAccessible::Grouping);
    QScrollArea area;
    auto *content = new QWidget;
    // Far taller than the area's 200 pixels but narrower, so the vertical bar shows and the
    // horizontal one does not.
    content->setFixedSize(100, 2000);
    area.setWidget(content);
    area.resize(200, 200);
    area.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&area));
    QAccessibleInterface *i = iface(&area);
    ASSERT_NE(i, nullptr);
    ASSERT_EQ(i->childCount(), 2); // the viewport and the vertical bar's container
    EXPECT_EQ(i->child(0)->object(), area.viewport());
    EXPECT_EQ(i->indexOfChild(i->child(1)), 1);

    // Now the content fits, and the bar hides once the event loop has passed the change on, hence
    // the wait.
    content->setFixedSize(100, 50);
    ASSERT_TRUE(QTest::qWaitFor([&area] { return !area.verticalScrollBar()->isVisible(); }, 2000));
    EXPECT_EQ(i->childCount(), 1);
    // Index 1 was the bar's a moment ago; the others are further past the end and below zero.
    for (int index : {1, 2, 40, -1})
        EXPECT_EQ(i->child(index), nullptr) << index;
}
