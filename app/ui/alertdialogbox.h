#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QCoro/QCoroTask>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>

#include "app/content/state/htmlcheck.h"
#include "toolkit/ui/page.h"

class QCheckBox;
class QVBoxLayout;

namespace corvalen::app {

class EdgeHintScrollView;

struct AlertDialogOptions {
    QString title;
    // Image or icon above the title; the dialog takes it over.
    QWidget *header = nullptr;
    // The header is the loading popup's spinner: no background, white text.
    bool loadingLook = false;
    QString message;
    QStringList paragraphs;
    // When given, the whole content (every other content option is ignored).
    std::optional<QList<QWidget *>> children;
    // Default: the translation of "popup_dismiss".
    std::optional<QString> buttonText;
    bool fullWidthButton = false;
    bool hideButton = false;
    // Alignment of plain paragraphs; none: the toolkit's default (start).
    std::optional<Qt::Alignment> textAlign = Qt::AlignHCenter;
    bool showClose = false;
    // Default: the theme's accent.
    std::optional<QColor> titleColor;
    std::optional<bool> checkValue;
    std::optional<QString> checkLabel;
    std::function<void(bool)> onCheckChanged;
    QWidget *extraAction = nullptr;
};

// The shared dialog: optional header, title, paragraphs (plain or HTML, with a rule
// between two), primary button, close button, check box row and extra action, in a
// scrolling column. It closes with true on its primary button and with no value on its
// close button or a barrier tap; buttons the caller supplies close it with their own
// values (closeEnclosingDialog).
class AlertDialogBox : public toolkit::Page {
    Q_OBJECT
public:
    explicit AlertDialogBox(AlertDialogOptions options, QWidget *parent = nullptr);
    ~AlertDialogBox() override;
    Q_DISABLE_COPY_MOVE(AlertDialogBox)

    const AlertDialogOptions &options() const { return m_options; }
    // The paragraphs as built: the message (when not empty), then the paragraphs.
    const QStringList &paragraphTexts() const { return m_paragraphs; }
    QWidget *primaryButton() const { return m_primary; }
    QWidget *closeButton() const { return m_close; }
    QCheckBox *checkBox() const { return m_check; }
    QWidget *checkRow() const { return m_checkRow; }
    bool checkState() const { return m_checkState; }
    int ruleCount() const { return m_rules; }
    EdgeHintScrollView *scrollView() const { return m_scroll; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void toggleCheck();

private:
    void build();

    AlertDialogOptions m_options;
    QStringList m_paragraphs;
    QWidget *m_column = nullptr;
    EdgeHintScrollView *m_scroll = nullptr;
    QWidget *m_primary = nullptr;
    QWidget *m_close = nullptr;
    QCheckBox *m_check = nullptr;
    QWidget *m_checkRow = nullptr;
    bool m_checkState = false;
    int m_rules = 0;
};

// Closes the dialog that holds `widget` with `value` (what caller-supplied buttons do).
bool closeEnclosingDialog(QWidget *widget, const QVariant &value);

// Shows an AlertDialogBox over the root navigator of `context` and completes with its
// value; no more than 400 wide on a large screen.
QCoro::Task<QVariant> showAlertDialog(const QWidget *context, AlertDialogOptions options,
                                      bool barrierDismissible = true);

} // namespace corvalen::app
