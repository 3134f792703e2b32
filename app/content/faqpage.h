#pragma once

#include <QAbstractButton>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QTextLayout>
#include <QVariantMap>

#include <nlohmann/json.hpp>

#include "toolkit/ui/page.h"

class QLabel;
class QProgressBar;
class QVBoxLayout;

namespace corvalen::toolkit {
class StyledButton;
} // namespace corvalen::toolkit

namespace corvalen::app {

class HtmlView;
class LocaleModel;
class PageScaffold;

// The open-tile fill under the product's theme and under the second brand's.
inline constexpr QRgb kFaqOpenProduct = 0xFFE6F3E6;
inline constexpr QRgb kFaqOpenSecondBrand = 0xFFEAE4CD;

// The header of a question tile: a button that paints its wrapped title and chevron
// itself, from one text layout kept per width. Main thread only.
class FaqQuestionHeader final : public QAbstractButton {
    Q_OBJECT
public:
    explicit FaqQuestionHeader(const QString &title, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(FaqQuestionHeader)

    void setOpen(bool open);
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    int textWidthFor(int width) const;
    // The title laid out at `textWidth`; its height in m_layoutHeight.
    const QTextLayout &layoutAt(int textWidth) const;

    bool m_open = false;
    mutable QTextLayout m_layout;
    mutable bool m_layoutPrepared = false;
    mutable qreal m_leading = 0;
    mutable int m_layoutWidth = -1;
    mutable int m_layoutHeight = 0;
    mutable QHash<int, int> m_heights;
};

// One question: a hairline divider over the tile, and the title as a header that opens and
// closes it. The answer and its link buttons are built the first time the tile opens, so
// a long FAQ costs only its headers; the tile places its two children itself. Main thread
// only.
class FaqQuestionTile final : public QWidget {
    Q_OBJECT
public:
    explicit FaqQuestionTile(nlohmann::ordered_json record, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(FaqQuestionTile)

    QString title() const;
    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    QAbstractButton *header() const { return m_header; }
    // nullptr until first opened.
    HtmlView *answer() const { return m_answer; }
    QList<toolkit::StyledButton *> linkButtons() const { return m_links; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void openChanged(bool open);

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildContent();
    void placeChildren();

    nlohmann::ordered_json m_record;
    bool m_open = false;
    FaqQuestionHeader *m_header = nullptr;
    QWidget *m_content = nullptr;
    HtmlView *m_answer = nullptr;
    QList<toolkit::StyledButton *> m_links;
};

// The page of route "faq": the service's questions by category for the current language,
// from LocaleModel's FAQ store. Arguments: "title" (text) opens the question of that title,
// case-insensitively, or with "contain" (bool) every question whose title holds it; that
// happens once, when the first load ends. Main thread only.
class FaqPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit FaqPage(const QVariantMap &arguments = {}, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(FaqPage)

    std::optional<QString> titleArgument() const { return m_title; }
    bool containArgument() const { return m_contain; }
    bool loading() const { return m_loading; }
    bool faqLinkUsable() const { return m_faqLinkUsable; }
    QProgressBar *progressBar() const { return m_progress; }
    toolkit::StyledButton *moreButton() const { return m_more; }
    QLabel *emptyLabel() const { return m_emptyLabel; }
    toolkit::StyledButton *refreshButton() const { return m_refresh; }
    QList<HtmlView *> categoryViews() const { return m_categoryViews; }
    QList<FaqQuestionTile *> questions() const { return m_questions; }

protected:
    void setUp() override;
    void dependenciesChanged() override;
    void refresh() override;

private:
    QCoro::Task<void> runFaqLoad(bool force);
    QCoro::Task<void> askFaqLink();
    void applyOpenArguments();
    void rebuildQuestions();
    void questionToggled(int category, int index, bool open);

    std::optional<QString> m_title;
    bool m_contain = false;
    bool m_loading = false;
    bool m_loadedOnce = false;
    bool m_faqLinkUsable = false;
    int m_loadSerial = 0;
    QString m_shownSignature;

    PageScaffold *m_scaffold = nullptr;
    QProgressBar *m_progress = nullptr;
    QWidget *m_moreRow = nullptr;
    toolkit::StyledButton *m_more = nullptr;
    QWidget *m_empty = nullptr;
    QLabel *m_emptyLabel = nullptr;
    toolkit::StyledButton *m_refresh = nullptr;
    QWidget *m_list = nullptr;
    QVBoxLayout *m_listLayout = nullptr;
    // The current rows; replaced whole when the list changes.
    QWidget *m_column = nullptr;
    QList<HtmlView *> m_categoryViews;
    QList<FaqQuestionTile *> m_questions;
};

} // namespace corvalen::app
