/*
 * Drives a navigator window with real key events and checks which control has the focus, what a
 * key presses and where the focus ring is drawn. The fixture pushes a home page and a form holding
 * one control of each kind, shows the window and waits until it is active, because without an
 * active window there is no focus to read. Each key goes to the window and is followed by a round
 * of event processing, so a test sees the settled state. Buttons and painted widgets record their
 * clicks, and the tests compare those records. Further pages, dialogs and overlays are pushed on
 * top to see who gets the keys and where the focus returns.
 */
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "tests/support/runtask.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/focusring.h"
#include "toolkit/ui/keyboardnavigation.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/page.h"

using namespace corvalen::toolkit;
using corvalen::testing::processEvents;
using corvalen::testing::waitUntil;

namespace {

// A widget that paints itself as a control and acts on a click of its own.
class Tile final : public QWidget {
public:
    explicit Tile(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        // The fixed size settles where the centre is, which the click tests measure against.
        setFixedSize(120, 40);
        setAccessibleRole(this, QAccessible::Button);
        setAccessibleName(QStringLiteral("tile"));
    }
    // Positions in the tile's own coordinates, one for each release, so both the number and the
    // place of clicks can be checked.
    QList<QPoint> clicks;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override { clicks << event->position().toPoint(); }
};

// Three cells side by side, the middle one selected.
class Bar final : public QWidget {
public:
    explicit Bar(QWidget *parent = nullptr)
        : QWidget(parent)
    {
        // Exactly the three cells of cellRect(): 3 times 100 wide and 50 high.
        setFixedSize(300, 50);
        AccessibleCells cells;
        cells.count = []() { return 3; };
        cells.name = [](int i) { return QStringLiteral("cell %1").arg(i); };
        cells.rect = [this](int i) { return cellRect(i); };
        // The middle cell is the selected one, so a cursor that starts on the selection differs
        // from one that starts at the first cell.
        cells.selected = [](int i) { return i == 1; };
        setAccessibleCells(this, QAccessible::PageTab, std::move(cells));
    }
    QRect cellRect(int i) const { return QRect(i * 100, 0, 100, 50); }
    QList<QPoint> clicks;

protected:
    void mouseReleaseEvent(QMouseEvent *event) override { clicks << event->position().toPoint(); }
};

// A page with one control of each kind the keyboard treats apart; Pay is its default button.
class Form final : public Page {
public:
    Form()
    {
        auto *column = new QVBoxLayout(this);
        back = new QPushButton(QStringLiteral("Back"));
        // Marks the button that Alt+Left is to press; the button is otherwise an ordinary one.
        setBackButton(back);
        field = new QLineEdit;
        field->setAccessibleName(QStringLiteral("field"));
        box = new QCheckBox(QStringLiteral("box"));
        tile = new Tile;
        bar = new Bar;
        pay = new QPushButton(QStringLiteral("Pay"));
        other = new QPushButton(QStringLiteral("Other"));
        // The column's order matters to the tests: Back stands before the field, yet the field
        // must get the first focus, and Tab must lead from the field to the box.
        for (QWidget *w : std::initializer_list<QWidget *>{back, field, box, tile, bar, pay, other})
            column->addWidget(w);
        setDefaultButton(this, pay);
        // Pay, Back and Other write their labels into one list, so a test sees both which button
        // was pressed and in what order. The button is the connection's context, so the connection
        // ends with it when a test deletes the button.
        for (QPushButton *b : {back, pay, other})
            QObject::connect(b, &QAbstractButton::clicked, b,
                             [this, b]() { pressed << b->text(); });
    }
    QPushButton *back;
    QLineEdit *field;
    QCheckBox *box;
    Tile *tile;
    Bar *bar;
    QPushButton *pay;
    QPushButton *other;
    QStringList pressed;
    // Has to be set before the page is pushed, or setUp() may already have read it.
    bool focusOnPay = false;

protected:
    // The constructor would be too early for this choice: the test can set the flag only once the
    // form exists.
    void setUp() override
    {
        if (focusOnPay)
            pay->setFocus(Qt::OtherFocusReason);
    }
};

// Two buttons over a barrier.
class Question final : public Page {
public:
    // Yes comes first and there are just two stops, so a Tab that leaves the dialog shows up
    // within two key presses.
    Question()
    {
        setMinimumSize(200, 100);
        auto *column = new QVBoxLayout(this);
        yes = new QPushButton(QStringLiteral("Yes"));
        no = new QPushButton(QStringLiteral("No"));
        column->addWidget(yes);
        column->addWidget(no);
    }
    QPushButton *yes;
    QPushButton *no;
};

// An overlay whose close control takes Escape, as the app's popups' do.
class Notice final : public QWidget {
public:
    class Close final : public QPushButton {
    public:
        using QPushButton::QPushButton;

    protected:
        void keyPressEvent(QKeyEvent *event) override
        {
            // Escape becomes a click, so closing by key and by mouse share one path. Returning
            // without the base class leaves the event accepted, and other keys keep their usual
            // button behaviour.
            if (event->key() == Qt::Key_Escape) {
                click();
                return;
            }
            QPushButton::keyPressEvent(event);
        }
    };
    Notice()
    {
        auto *close = new Close(QStringLiteral("Close"), this);
        QObject::connect(close, &QAbstractButton::clicked, this, [this]() {
            if (entry)
                entry->remove();
        });
    }
    // Filled in by the test after insertion, since the entry does not exist before. It turns null
    // when the entry is deleted, and the click handler then does nothing.
    QPointer<OverlayEntry> entry;
};

RouteOptions named(const QString &name, RouteKind kind = RouteKind::Page)
{
    RouteOptions o;
    o.name = name;
    o.kind = kind;
    return o;
}

struct Keyboard : ::testing::Test {
    // Declared before keys, whose initialiser takes its address; members are initialised in the
    // order of declaration.
    Navigator nav;
    KeyboardNavigation *keys = new KeyboardNavigation(&nav);
    Form *form = new Form;

    void SetUp() override
    {
        // The first colour is the outer band and the second the inner one, as the pixel test below
        // expects.
        keys->setRingColors(Qt::white, Qt::black);
        nav.resize(420, 720);
        // A page under the form, so the navigator's depth is 2 and closing something on top can be
        // told from leaving the form.
        nav.pushRoute(new Page, named(QStringLiteral("home")));
        nav.pushRoute(form, named(QStringLiteral("form")));
        nav.show();
        nav.activateWindow();
        // Keys and focus depend on the window being active, so a test must not go on without it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&nav));
        processEvents();
    }

    QWidget *focus() const { return QApplication::focusWidget(); }

    void key(int k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Sent to the window rather than to a widget, so the key takes the usual way to whichever
        // widget has the focus. The window handle exists only once the navigator has been shown.
        QTest::keyClick(nav.windowHandle(), Qt::Key(k), modifiers);
        processEvents();
    }
};

TEST_F(Keyboard, APageOpensOnItsFirstTextFieldInSight)
{
    // Back is higher in the column and can take the focus too, so this is a choice of the text
    // field over the first control.
    EXPECT_EQ(focus(), form->field);
}

TEST_F(Keyboard, APageThatChoosesItsFocusAsItIsMadeKeepsIt)
{
    // A form that knows its fields are filled in puts the focus on its action itself.
    auto *filled = new Form;
    // Set between construction and push, so that setUp() finds it.
    filled->focusOnPay = true;
    nav.pushRoute(filled, named(QStringLiteral("filled")));
    processEvents();
    EXPECT_EQ(focus(), filled->pay);
}

struct KeyRow {
    const char *name;
    const char *control; // which of the form's controls has the focus
    int key;
    QStringList pressed; // the buttons the key pressed
    int tileClicks;
    bool boxChecked;
};

class KeyOnControl : public Keyboard, public ::testing::WithParamInterface<KeyRow> {};

TEST_P(KeyOnControl, PressesWhatTheKeyboardConventionsSay)
{
    const KeyRow &row = GetParam();
    const QString control = QLatin1String(row.control);
    // A name other than these three means the text field, so a misspelt control in a row would
    // test the field. The casts give the branches the one type that the conditional operator
    // needs.
    QWidget *target = control == QLatin1String("other")  ? static_cast<QWidget *>(form->other)
                      : control == QLatin1String("box")  ? static_cast<QWidget *>(form->box)
                      : control == QLatin1String("tile") ? static_cast<QWidget *>(form->tile)
                                                         : static_cast<QWidget *>(form->field);
    target->setFocus(Qt::TabFocusReason);
    // Without this a refused focus would look like a key that did nothing, which some rows expect.
    ASSERT_EQ(focus(), target);
    key(row.key);
    // A painted control gets its click through the event loop, so rows that expect one wait for
    // it. The round of events afterwards lets a surplus click arrive before the counts are
    // compared.
    if (row.tileClicks > 0) {
        ASSERT_TRUE(
            waitUntil([this, &row]() { return form->tile->clicks.size() >= row.tileClicks; }));
    }
    processEvents();
    EXPECT_EQ(form->pressed, row.pressed);
    EXPECT_EQ(form->tile->clicks.size(), row.tileClicks);
    if (row.tileClicks > 0) {
        // The centre of a 120 by 40 rectangle is (59, 19) in whole pixels; a click at (60, 20) is
        // at distance 2 and still passes.
        EXPECT_LE((form->tile->clicks.first() - form->tile->rect().center()).manhattanLength(), 2)
            << "a click at its centre";
    }
    EXPECT_EQ(form->box->isChecked(), row.boxChecked);
}

// Return depends on where the focus is: a button presses itself, the check box hands it to Pay,
// and the text field keeps it, so Pay stays unpressed there. The tile's rows list no buttons
// because its clicks are counted separately.
INSTANTIATE_TEST_SUITE_P(
    Rows, KeyOnControl,
    ::testing::Values(
        KeyRow{"ReturnPressesTheFocusedButton",
               "other",
               Qt::Key_Return,
               {QStringLiteral("Other")},
               0,
               false},
        KeyRow{"EnterPressesTheFocusedButton",
               "other",
               Qt::Key_Enter,
               {QStringLiteral("Other")},
               0,
               false},
        KeyRow{"ReturnOnACheckBoxPressesTheDefaultButton",
               "box",
               Qt::Key_Return,
               {QStringLiteral("Pay")},
               0,
               false},
        KeyRow{"SpaceTogglesTheCheckBoxAlone", "box", Qt::Key_Space, {}, 0, true},
        KeyRow{"ReturnInATextFieldIsTheFieldsOwn", "field", Qt::Key_Return, {}, 0, false},
        KeyRow{"ReturnPressesAPaintedControl", "tile", Qt::Key_Return, {}, 1, false},
        KeyRow{"SpacePressesAPaintedControl", "tile", Qt::Key_Space, {}, 1, false}),
    [](const ::testing::TestParamInfo<KeyRow> &info) { return std::string(info.param.name); });

TEST_F(Keyboard, AltLeftPressesTheBackButtonUnlessADialogLiesOver)
{
    key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(form->pressed, QStringList{QStringLiteral("Back")});
    // The list must still hold the single entry from before; a second "Back" would mean the
    // modifier was ignored.
    key(Qt::Key_Left);
    EXPECT_EQ(form->pressed, QStringList{QStringLiteral("Back")}) << "a plain arrow is the field's";

    nav.pushRoute(new Question, named(QStringLiteral("question"), RouteKind::Dialog));
    processEvents();
    // The form is still in the navigator under the dialog, but its back button must be out of
    // reach.
    key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(form->pressed, QStringList{QStringLiteral("Back")});
}

TEST_F(Keyboard, AltLeftFindsTheWayBackOfThePageAroundAnInnerNavigator)
{
    // A page that shows a navigator of its own (a section with pages) under its bar.
    auto *outer = new Page;
    auto *column = new QVBoxLayout(outer);
    auto *back = new QPushButton(QStringLiteral("Back"));
    setBackButton(back);
    int pressed = 0;
    QObject::connect(back, &QAbstractButton::clicked, back, [&pressed]() { ++pressed; });
    auto *inner = new Navigator;
    inner->setMinimumHeight(200);
    column->addWidget(back);
    column->addWidget(inner);
    nav.pushRoute(outer, named(QStringLiteral("outer")));
    auto *section = new Question;
    // The inner page has no back button of its own, so the way back has to be looked for in the
    // page around it.
    inner->pushRoute(section, named(QStringLiteral("section")));
    processEvents();
    section->yes->setFocus(Qt::TabFocusReason);
    // Asked of the outer navigator, which has to answer with the page inside the inner one.
    ASSERT_EQ(nav.keyboardLayer(), section) << "the keyboard is on the inner page";
    key(Qt::Key_Left, Qt::AltModifier);
    EXPECT_EQ(pressed, 1);
}

TEST_F(Keyboard, ADialogHoldsTheFocusAndGivesItBackWhenItCloses)
{
    // Not the control the form opens on, so its return at the end shows that the earlier focus was
    // remembered and not chosen afresh.
    form->other->setFocus(Qt::TabFocusReason);
    auto *question = new Question;
    nav.pushRoute(question, named(QStringLiteral("question"), RouteKind::Dialog));
    processEvents();
    EXPECT_EQ(focus(), question->yes);
    QList<QWidget *> visited;
    // Starting on Yes, four Tabs give No, Yes, No, Yes: two full rounds without reaching the form
    // below.
    for (int i = 0; i < 4; ++i) {
        key(Qt::Key_Tab);
        visited << focus();
    }
    EXPECT_EQ(visited,
              (QList<QWidget *>{question->no, question->yes, question->no, question->yes}));
    // From Yes, the first stop, going backwards has to wrap round to No.
    key(Qt::Key_Tab, Qt::ShiftModifier);
    EXPECT_EQ(focus(), question->no);

    nav.pop();
    processEvents();
    EXPECT_EQ(focus(), form->other);
}

struct OverlayRow {
    const char *name;
    OverlayKind kind;
    // True when the layer's button gets the focus on insertion; false when the field keeps it and
    // typing goes on.
    bool takesFocus; // from a text field being typed into
};

class OverlayOverTyping : public Keyboard, public ::testing::WithParamInterface<OverlayRow> {};

TEST_P(OverlayOverTyping, OnlyWhatTheUserAskedForTakesTheKeys)
{
    // The row means something only if the user is in the text field at the moment the layer
    // appears.
    ASSERT_EQ(focus(), form->field);
    auto *layer = new QWidget;
    auto *close = new QPushButton(QStringLiteral("Close"), layer);
    nav.insertOverlay(layer, GetParam().kind);
    processEvents();
    EXPECT_EQ(focus(), GetParam().takesFocus ? static_cast<QWidget *>(close) : form->field);
}

// Of the four kinds, just the dialog is expected to interrupt typing.
INSTANTIATE_TEST_SUITE_P(Rows, OverlayOverTyping,
                         ::testing::Values(OverlayRow{"Dialog", OverlayKind::Dialog, true},
                                           OverlayRow{"Notice", OverlayKind::Notice, false},
                                           OverlayRow{"Ad", OverlayKind::Ad, false},
                                           OverlayRow{"Tour", OverlayKind::Tour, false}),
                         [](const ::testing::TestParamInfo<OverlayRow> &info) {
                             return std::string(info.param.name);
                         });

TEST_F(Keyboard, EscapeReachesAnOverlayLeftUnderTheTyping)
{
    auto *notice = new Notice;
    QPointer<OverlayEntry> entry = nav.insertOverlay(notice, OverlayKind::Notice);
    notice->entry = entry;
    processEvents();
    // The notice has not taken the focus, so Escape is pressed in the field and still has to find
    // its way to the notice's close button.
    ASSERT_EQ(focus(), form->field);
    key(Qt::Key_Escape);
    // Removal may delete the entry, which clears the pointer, or merely take it out, so either
    // counts as closed.
    EXPECT_TRUE(!entry || !entry->isInserted());
    EXPECT_EQ(nav.depth(), 2) << "the page under it stays";
}

TEST_F(Keyboard, TheRingShowsInBothBandsWhileTheKeyboardIsInUse)
{
    // The field already has the focus here, so focus alone must not bring up the ring.
    EXPECT_EQ(keys->ring(), nullptr) << "no key pressed yet";
    key(Qt::Key_Tab);
    ASSERT_EQ(focus(), form->box);
    FocusRing *ring = keys->ring();
    ASSERT_NE(ring, nullptr);
    EXPECT_EQ(ring->widget(), form->box);
    const QImage shot = nav.grab().toImage();
    // The left edge of the box at half its height, in the navigator's coordinates, which are those
    // of the grabbed picture.
    const QPoint edge = form->box->mapTo(&nav, QPoint(0, form->box->height() / 2));
    // Inner band along the control's edge, outer band round it.
    EXPECT_EQ(QColor(shot.pixel(edge - QPoint(1, 0))), QColor(Qt::black));
    // One pixel left of the edge is the inner band's nearest column; kBand + 1 pixels left is the
    // first column beyond a band that is kBand wide.
    EXPECT_EQ(QColor(shot.pixel(edge - QPoint(FocusRing::kBand + 1, 0))), QColor(Qt::white));

    QTest::mouseClick(form->other, Qt::LeftButton);
    processEvents();
    EXPECT_EQ(keys->ring(), nullptr) << "the mouse took over";
}

TEST_F(Keyboard, TheArrowKeysMoveAlongPaintedCellsAndReturnPressesOne)
{
    form->bar->setFocus(Qt::TabFocusReason);
    processEvents();
    EXPECT_EQ(cellCursor(form->bar), 1) << "it starts on the selected cell";
    key(Qt::Key_Right);
    EXPECT_EQ(cellCursor(form->bar), 2);
    // Already on the last of three cells, so the cursor must stay at 2 and not wrap to 0.
    key(Qt::Key_Right);
    EXPECT_EQ(cellCursor(form->bar), 2) << "it stays within the cells";
    key(Qt::Key_Home);
    EXPECT_EQ(cellCursor(form->bar), 0);
    ASSERT_NE(keys->ring(), nullptr);
    // The ring surrounds just the cell with the cursor, given in the bar's own coordinates, though
    // the focus belongs to the whole bar.
    EXPECT_EQ(keys->ring()->part(), form->bar->cellRect(0));
    key(Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this]() { return !form->bar->clicks.isEmpty(); }));
    ASSERT_EQ(form->bar->clicks.size(), 1);
    // The centre of cell 0 is (49, 24) in whole pixels, so a click at (50, 25) is within the 2
    // allowed.
    EXPECT_LE((form->bar->clicks.first() - form->bar->cellRect(0).center()).manhattanLength(), 2)
        << "a click at the centre of the cursor's cell";
    EXPECT_EQ(focus(), form->bar) << "the arrows never leave the bar";

    QAccessibleInterface *bar = QAccessible::queryAccessibleInterface(form->bar);
    ASSERT_NE(bar, nullptr);
    // The cursor must be visible to assistive tools too: the bar names the cell as its focused
    // child, although no widget stands behind that cell.
    QAccessibleInterface *focused = bar->focusChild();
    ASSERT_NE(focused, nullptr);
    EXPECT_EQ(focused->text(QAccessible::Name), QStringLiteral("cell 0"));
    EXPECT_TRUE(focused->state().focused);
}

TEST_F(Keyboard, TabPassesByWhatAFloatingPopupHides)
{
    auto *popup = new QWidget;
    auto *close = new QPushButton(QStringLiteral("Close"), popup);
    close->setGeometry(0, 0, 10, 10);
    nav.insertOverlay(popup, OverlayKind::Notice);
    processEvents();
    // The popup floats over the tile; the pointer goes through around it.
    const QRect over(form->tile->mapTo(&nav, QPoint(-4, -4)), form->tile->size() + QSize(8, 8));
    close->move(over.topLeft());
    // The mask limits the popup to that rectangle, so the controls around it stay in reach. The
    // rectangle is in the navigator's coordinates, which fits as long as the popup starts at the
    // navigator's top left corner.
    popup->setMask(QRegion(over));
    form->field->setFocus(Qt::TabFocusReason);
    QList<QWidget *> visited;
    // Stops at the first control seen twice. The form's seven controls and Close make eight, so
    // eight steps are enough for a full round even if the tile were wrongly included.
    for (int i = 0; i < 8 && !visited.contains(focus()); ++i) {
        visited << focus();
        key(Qt::Key_Tab);
    }
    EXPECT_FALSE(visited.contains(form->tile));
    EXPECT_TRUE(visited.contains(close));
    EXPECT_TRUE(visited.contains(form->pay));
}

TEST_F(Keyboard, AFocusThatGoesWithItsControlComesBackOnTheFirstControl)
{
    form->other->setFocus(Qt::TabFocusReason);
    delete form->other;
    // The form keeps a plain pointer that the deletion does not clear.
    form->other = nullptr;
    // The focus is restored from the event loop, not during the deletion, so the test has to wait
    // for it.
    ASSERT_TRUE(waitUntil([this]() { return focus() != nullptr; }));
    EXPECT_EQ(focus(), form->field);
}

TEST_F(Keyboard, AFocusOnRebuiltContentGoesToTheControlMadeInItsPlace)
{
    // The object name is what links the old button to the new one; their labels differ.
    form->other->setObjectName(QStringLiteral("row_en"));
    form->other->setFocus(Qt::TabFocusReason);
    delete form->other;
    // The same row made anew, as a page rebuilds its rows in another language.
    auto *again = new QPushButton(QStringLiteral("Again"), form);
    again->setObjectName(QStringLiteral("row_en"));
    // No events run between the deletion and this point, so the replacement is in place by the
    // time a new focus is looked for.
    form->layout()->addWidget(again);
    // A child created under a visible parent starts hidden, and a hidden button cannot take the
    // focus.
    again->show();
    form->other = again;
    ASSERT_TRUE(waitUntil([this]() { return focus() != nullptr; }));
    EXPECT_EQ(focus(), again);
}

} // namespace
