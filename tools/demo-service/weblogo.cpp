// Site logos for the split-routing editor and the bookmarks: "/api/v3/web-logo" answers
// {"url": address} with the Base64 PNG of a known site (the address's host or any domain
// it ends in), and "no logo" for anything else. The slow site answers only after
// kDemoSlowLogoDelayMs, past the app's wait for a logo.
#include "tools/demo-service/weblogo.h"

#include <memory>

#include <QFuture>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QSemaphore>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"

namespace {

// Matches the host of a requested address against a built-in table and answers the logo as JSON,
// late for a site marked slow. The handler checks the signature, notes the address, looks up the
// table and wraps the result in a response. Each answer is a future, so that prompt and late ones
// share one return type. For a slow site a pool thread holds the response and waits on a
// semaphore, which the gates object, a child of the service, releases when it is destroyed.
struct DemoWebLogo {
    // Must be lower case and without a leading dot: it is compared with a lower-cased host, and
    // the lookup adds the dot for subdomains.
    const char *domain;
    // Sent as it stands; nothing here decodes it.
    const char *png;
    bool slow = false;
};

// 32 x 32 PNGs drawn for the demo; nothing here comes from the sites themselves.
const DemoWebLogo kDemoWebLogos[] = {
    {"google.com",
     "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAdElEQVR42u3XMQ4AEAwFUGdzNze2MxuUaquftImN/"
     "BcDbUqvVS61Ucsl1BRzGi5GSINFEO1wFsIqfBvhCrAOJxG3wqeI1YGTegewc2XagAHBBWjsC0AAAsB+C/"
     "5+CSEA7t9xdEQwTSlEWw4xmMCMZhDDqWV1V1Y3oezq+UQAAAAASUVORK5CYII="},
    {"youtube.com", "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAf0lEQVR42u3XsQ3AIAwEQLZIzf57ZY"
                    "1EdDRBsf2PnwRLlOivQNguZbU663GNTkooFeMNDyOiwSEIOtyEYIW/"
                    "RqQC2OFDxKzwR8QygFZwgOViXzCEFxCFwABeCBxghXwP8L9HmPIXUD6i3Qsk2vGeiGSGUomxXGIxkV"
                    "nNJJZTZt1zWkcF3wrTTAAAAABJRU5ErkJggg=="},
    {"facebook.com",
     "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAfUlEQVR42u3X0Q2AIAwEUMZwU/"
     "d2Af3WGMLdtbZFmvDLPRJSaGvVatuPs7dCQl0xbLiMUIMliHU4hPAKH0aEAtDNniUhmNOwgFfEvwHshVIAN0QpAFILMOc"
     "dmBOwOmEKQPhzbNETPv8RuQAQBN35rBAIoN5gkmY0SzGcetYF29GUVtrRuaQAAAAASUVORK5CYII="},
    {"example.com",
     "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAcUlEQVR42u2XUQoAIAhDO6f3v0fdwFo6XOSgz9yDxNwYr"
     "8nMpndKTKkwt+ZhiKhxCCTbHIJgmR9DlAKwzV2I3SVUMMTfACfvhhSHe6EBUICMHngboHuAMpJ7FJcDlH/"
     "HvRHJLKUSa7lEMJGJZhLhlKkFNzaZJcIiD5gAAAAASUVORK5CYII="},
    {"wikipedia.org", "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAlElEQVR42u2XSw6AIAxEOQ73v6Cu"
                      "3ChpplPrDIlN2AHvhW87xm4x5zyiJoG2yrDwskQVXBJ5G56S6ILDElKBbngoEQ24AgUg/"
                      "SkBRALtm15+ZOKMKLX3ESADf0hkDtAKxMBpgTuQhZcEVhKl67idgHQLpIew7RrKHyL7p/"
                      "iTz0j+Hf8ZkU1SapGWWxQmNqWZRXHaGSc4wdiNXRRLNwAAAABJRU5ErkJggg=="},
    {"github.com",
     "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAhElEQVR42u2Xyw3AIAxDGaaXXrr/"
     "du0ERbGdELfCEjeEH4L8xviajvO6Z6vFtBSGNZchVGMJJNscgqgyD0O0AkQPeZMEoRgzIDAAqlSAiAEKQd8+cy91e/"
     "SpUgGYKNkA/wJo+YRLwrA9Edmn4iXFqL0c747Ipim1aMstBhOb0cxiOK3UA4ZlYoTZ99t4AAAAAElFTkSuQmCC"},
    {"slow.example.net",
     "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAcUlEQVR42u2XUQoAIAhDO6f3v0fdwFo6XOSgz9yDxNwYr"
     "8nMpndKTKkwt+ZhiKhxCCTbHIJgmR9DlAKwzV2I3SVUMMTfACfvhhSHe6EBUICMHngboHuAMpJ7FJcDlH/"
     "HvRHJLKUSa7lEMJGJZhLhlKkFNzaZJcIiD5gAAAAASUVORK5CYII=",
     true},
};

// The longest wait, not a fixed sleep: a released gate ends it sooner.
constexpr int kDemoSlowLogoDelayMs = 3500;

// The slow replies still waiting; the service's end lets them go at once, so that no pool
// thread outlives it by the whole delay.
class DemoSlowLogoGates final : public QObject {
public:
    using QObject::QObject;
    // Runs when the parent service deletes its children. One permit per gate is enough, as each
    // has a single waiter; if that wait is already over, the permit is simply left unused.
    ~DemoSlowLogoGates() override
    {
        for (const auto &gate : m_gates)
            gate->release();
    }
    std::shared_ptr<QSemaphore> add()
    {
        // Starts with no permits, so the waiter blocks. The list and the pool thread share the
        // gate, and it lives until both have let go of it.
        auto gate = std::make_shared<QSemaphore>(0);
        m_gates.append(gate);
        return gate;
    }

private:
    QList<std::shared_ptr<QSemaphore>> m_gates;
};

QString demoWebLogoHost(const QString &address)
{
    const QString text = address.trimmed().toLower();
    const QUrl url = QUrl::fromUserInput(text);
    const QString host = url.host();
    // Text without a host is compared as typed. An empty address stays empty and matches no
    // domain.
    return host.isEmpty() ? text : host;
}

// The pointer leads into the static table: it stays valid for the whole run and must not be
// deleted. Null means no logo.
const DemoWebLogo *demoWebLogoFor(const QString &address)
{
    const QString host = demoWebLogoHost(address);
    for (const auto &logo : kDemoWebLogos) {
        const QString domain = QString::fromLatin1(logo.domain);
        // The added dot keeps the match on whole labels: "maps.google.com" fits "google.com", but
        // "notgoogle.com" doesn't.
        if (host == domain || host.endsWith(QLatin1Char('.') + domain))
            return &logo;
    }
    return nullptr;
}

QFuture<QHttpServerResponse> demoWebLogoReply(QHttpServerResponse response,
                                              std::shared_ptr<QSemaphore> gate)
{
    // Only a slow logo waits in a pool thread; the rest go out in the request's own turn.
    if (!gate)
        return QtFuture::makeReadyFuture(std::move(response));
    // The response can be moved but not copied. Behind a shared pointer the lambda stays copyable
    // and, though its captures are const, can still move the response out.
    auto kept = std::make_shared<QHttpServerResponse>(std::move(response));
    return QtConcurrent::run([kept, gate]() {
        // The result is ignored on purpose: the reply goes out whether the time ran out or the
        // gate was released.
        gate->tryAcquire(1, kDemoSlowLogoDelayMs);
        return std::move(*kept);
    });
}

} // namespace

QStringList &corvalen::demo::webLogoRequests()
{
    static QStringList requests;
    return requests;
}

CORVALEN_DEMO_ROUTES(weblogo)
{
    // Owned by the service through the QObject parent, so the handler may keep a plain pointer.
    auto *gates = new DemoSlowLogoGates(&service);
    service.http().route(
        QStringLiteral("/api/v3/web-logo"), [gates](const QHttpServerRequest &request) {
            if (auto rejected = corvalen::demo::rejectUnsigned(request))
                return demoWebLogoReply(std::move(*rejected), nullptr);
            const QString address = corvalen::demo::requestParameter(request, "url");
            corvalen::demo::webLogoRequests().append(address);
            // Starts as the miss and is replaced as a whole when a logo is found.
            QJsonObject data{{QStringLiteral("status"), QStringLiteral("fail")},
                             {QStringLiteral("reason"), QStringLiteral("no logo")}};
            const DemoWebLogo *logo = demoWebLogoFor(address);
            if (logo)
                data = {{QStringLiteral("status"), QStringLiteral("ok")},
                        {QStringLiteral("base64_logo"), QString::fromLatin1(logo->png)}};
            // The outer status is "ok" for a miss too; a caller must read the one inside "data" to
            // learn whether there is a logo.
            QHttpServerResponse response(QJsonObject{
                {QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("data"), data}});
            return demoWebLogoReply(std::move(response),
                                    logo && logo->slow ? gates->add() : nullptr);
        });
}
