#pragma once

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QString>
#include <QUrl>

#include "platform/webview/embeddedwebview.h"
#include "toolkit/ui/page.h"

class QLabel;
class QLineEdit;

namespace corvalen::toolkit {
class StyledButton;
}

namespace corvalen::app {

class PageScaffold;

// Whether an address is handed outside the app: its scheme is none of "https", "http",
// "file", "chrome", "data", "javascript" and "about".
bool isExternalScheme(const QUrl &url);

// What the address box turns a typed text into, as the start page does (startPageAddress):
// the text when it starts with a scheme; "https://" + text when it has none but reads as an
// address (looksLikeUrl); else the web search for the text, percent-encoded.
QString typedAddressTarget(const QString &text);

// The page of route "webPage": an address box with reload, back and forward (clear and go
// while the box has the focus) over an embedded web view that starts at `initUrl`. Only
// http and https addresses are ever shown in it: a first address of another scheme loads
// nothing; a typed address of a scheme the view does not take opens outside the app
// through openLink as typed (no placeholder in it filled), or, for "file", "chrome",
// "data", "javascript" and "about", nowhere.
// The web engine starts only where its check says it can (webEngineUsable); without one the
// page says so in place of the view and offers to open its address in the browser. Main
// thread only.
class InAppWebPage final : public toolkit::Page {
    Q_OBJECT
public:
    explicit InAppWebPage(QString initUrl = {}, QWidget *parent = nullptr);
    Q_DISABLE_COPY_MOVE(InAppWebPage)

    QString initUrl() const { return m_initUrl; }
    QLineEdit *addressBox() const { return m_address; }
    toolkit::StyledButton *clearButton() const { return m_clear; }
    toolkit::StyledButton *goButton() const { return m_go; }
    toolkit::StyledButton *reloadButton() const { return m_reload; }
    toolkit::StyledButton *backButton() const { return m_back; }
    toolkit::StyledButton *forwardButton() const { return m_forward; }
    // nullptr until the engine check has answered, and when no web engine could start.
    platform::EmbeddedWebView *webView() const { return m_webView; }
    // Shown in place of the view when no web engine could start; nullptr before.
    QLabel *unavailableLabel() const { return m_unavailable; }
    // Opens the page's address in the browser; shown with the label while there is an
    // address to open.
    toolkit::StyledButton *openOutsideButton() const { return m_openOutside; }

    // Opens what was typed in the address box (see typedAddressTarget) and takes the focus
    // from the box.
    void openTypedAddress(const QString &text);

protected:
    void setUp() override;
    void refresh() override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;

private:
    QCoro::Task<void> startWebView();
    void showUnavailable();
    void updateButtons();

    QString m_initUrl;
    PageScaffold *m_scaffold = nullptr;
    QLineEdit *m_address = nullptr;
    toolkit::StyledButton *m_clear = nullptr;
    toolkit::StyledButton *m_go = nullptr;
    toolkit::StyledButton *m_reload = nullptr;
    toolkit::StyledButton *m_back = nullptr;
    toolkit::StyledButton *m_forward = nullptr;
    QWidget *m_viewBox = nullptr;
    QLabel *m_unavailable = nullptr;
    toolkit::StyledButton *m_openOutside = nullptr;
    // What the browser would open: the first address, or the last one typed.
    QString m_offered;
    QPointer<platform::EmbeddedWebView> m_webView;
};

} // namespace corvalen::app
