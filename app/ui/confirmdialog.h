#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QList>

#include "toolkit/ui/page.h"

namespace corvalen::app {

struct ConfirmDialogOptions {
    QString title;
    QList<QWidget *> content;
    // Confirming does nothing while this answers anything but true.
    std::function<bool()> confirmCheck;
    std::optional<QString> confirmText; // default: translation of "confirm"
    std::optional<QColor> confirmColor;
    std::optional<QString> cancelText; // default: translation of "cancel"
    bool showCancel = false;
    // False: the back and escape actions leave the dialog up.
    bool canPop = true;
};

// The confirm-and-cancel dialog: closes with true on confirm (once the check passes) and
// with no value on cancel.
class ConfirmDialog final : public toolkit::Page {
    Q_OBJECT
public:
    explicit ConfirmDialog(ConfirmDialogOptions options, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(ConfirmDialog)

    QWidget *confirmButton() const { return m_confirm; }
    QWidget *cancelButton() const { return m_cancel; }
    bool allowPop() override { return m_options.canPop; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    ConfirmDialogOptions m_options;
    QWidget *m_column;
    QWidget *m_confirm = nullptr;
    QWidget *m_cancel = nullptr;
};

} // namespace corvalen::app
