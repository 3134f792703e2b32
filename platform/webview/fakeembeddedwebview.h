#pragma once

#include <QList>
#include <QUrl>

#include "platform/webview/embeddedwebview.h"

namespace corvalen::platform {

// A web view for tests: records what it is asked to load and do; its history is what
// the test sets (setHistory emits historyChanged). Loads follow the real view's rule.
class FakeEmbeddedWebView final : public EmbeddedWebView {
public:
    using EmbeddedWebView::EmbeddedWebView;

    bool canGoBack() const override { return m_back; }
    bool canGoForward() const override { return m_forward; }
    void goBack() override { calls.append(QStringLiteral("back")); }
    void goForward() override { calls.append(QStringLiteral("forward")); }
    void reload() override { calls.append(QStringLiteral("reload")); }
    bool load(const QUrl &url) override
    {
        const bool allowed = isWebViewLoadable(url);
        Q_EMIT requestSeen(url, allowed);
        if (!allowed)
            return false;
        loaded.append(url);
        m_url = url;
        return true;
    }
    QUrl url() const override { return m_url; }

    void setHistory(bool back, bool forward)
    {
        m_back = back;
        m_forward = forward;
        Q_EMIT historyChanged();
    }

    QList<QUrl> loaded;
    QStringList calls;

private:
    bool m_back = false;
    bool m_forward = false;
    QUrl m_url;
};

} // namespace corvalen::platform
