// The focus walk against small screens with one planted keyboard fault each, and a screen
// that a keyboard user can go round: each planted fault yields exactly its check, the clean
// screen none.

#include <functional>
#include <memory>

#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSet>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include "tests/screencheck/focuswalk.h"

namespace {

using corvalen::testing::screencheck::describe;
using corvalen::testing::screencheck::Fault;
using corvalen::testing::screencheck::FocusWalk;
using corvalen::testing::screencheck::walkFocus;

// A button that draws a thick dark outline while it has the focus (when `showsFocus`).
class Button final : public QPushButton {
public:
    explicit Button(const QString &text, bool showsFocus = true)
        : QPushButton(text)
        , m_showsFocus(showsFocus)
    {
        setFocusPolicy(Qt::StrongFocus);
        setFixedSize(200, 40);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0xe0, 0xe0, 0xe0));
        p.setPen(Qt::black);
        p.drawText(rect(), Qt::AlignCenter, text());
        if (m_showsFocus && hasFocus()) {
            p.setPen(QPen(Qt::black, 6));
            p.drawRect(rect());
        }
    }

private:
    bool m_showsFocus;
};

// A label that takes the focus and outlines itself: focusable, but no control.
class FocusLabel final : public QLabel {
public:
    explicit FocusLabel(const QString &text)
        : QLabel(text)
    {
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(text);
        setFixedSize(200, 40);
    }

protected:
    void paintEvent(QPaintEvent *e) override
    {
        QLabel::paintEvent(e);
        if (hasFocus()) {
            QPainter p(this);
            p.setPen(QPen(Qt::black, 6));
            p.drawRect(rect());
        }
    }
};

// A group whose Tab goes round its own children only.
class TrappingGroup final : public QWidget {
public:
    TrappingGroup()
    {
        auto *column = new QVBoxLayout(this);
        m_first = new Button(QStringLiteral("Inside one"));
        m_second = new Button(QStringLiteral("Inside two"));
        column->addWidget(m_first);
        column->addWidget(m_second);
    }

protected:
    bool focusNextPrevChild(bool) override
    {
        (m_first->hasFocus() ? static_cast<QWidget *>(m_second) : m_first)
            ->setFocus(Qt::TabFocusReason);
        return true;
    }

private:
    QPointer<Button> m_first;
    QPointer<Button> m_second;
};

struct Row {
    const char *name;
    QString planted; // the check the walk must report; empty: none at all
    // Puts the planted widget into the screen's column, after the two good buttons.
    std::function<void(QVBoxLayout *)> plant;
};

const Row kRows[] = {
    {"Clean", QString(), [](QVBoxLayout *) {}},
    {"UnnamedStop", QStringLiteral("focus-name"),
     [](QVBoxLayout *c) { c->addWidget(new Button(QString())); }},
    {"LabelStop", QStringLiteral("focus-control"),
     [](QVBoxLayout *c) { c->addWidget(new FocusLabel(QStringLiteral("Just words"))); }},
    {"FocusChangesNoPixel", QStringLiteral("focus-unseen"),
     [](QVBoxLayout *c) { c->addWidget(new Button(QStringLiteral("Silent"), false)); }},
    {"MouseOnlyButton", QStringLiteral("focus-unreached"),
     [](QVBoxLayout *c) {
         auto *b = new Button(QStringLiteral("Mouse only"));
         b->setFocusPolicy(Qt::NoFocus);
         c->addWidget(b);
     }},
    {"TabCycleLeavesOutAControl", QStringLiteral("focus-trap"),
     [](QVBoxLayout *c) { c->addWidget(new TrappingGroup); }},
};

class FocusWalkSelfTest : public ::testing::TestWithParam<Row> {};

TEST_P(FocusWalkSelfTest, FindsThePlantedFaultAndNoneOnACleanScreen)
{
    const Row &row = GetParam();
    auto window = std::make_unique<QWidget>();
    window->setObjectName(QStringLiteral("screen"));
    auto *column = new QVBoxLayout(window.get());
    auto *first = new Button(QStringLiteral("First"));
    column->addWidget(first);
    column->addWidget(new Button(QStringLiteral("Second")));
    row.plant(column);
    window->show();
    first->setFocus(Qt::OtherFocusReason);

    const FocusWalk walk = walkFocus(window.get());

    QSet<QString> found;
    QString all;
    for (const Fault &f : walk.faults) {
        found.insert(f.check);
        all += describe(f) + QLatin1Char('\n');
    }
    if (row.planted.isEmpty()) {
        EXPECT_TRUE(walk.faults.isEmpty()) << all.toStdString();
        EXPECT_EQ(walk.stops.size(), 2);
        EXPECT_EQ(walk.shownCount(), 2);
    } else {
        EXPECT_EQ(found, QSet<QString>{row.planted}) << all.toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(Rows, FocusWalkSelfTest, ::testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
