// Site logos for the split-routing editor and the bookmarks: "/api/v3/web-logo" answers
// {"url": address} with the Base64 PNG of a known site (the address's host or any domain
// it ends in), and "no logo" for anything else.
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>

#include "tools/demo-service/demoservice.h"
#include "tools/demo-service/signature.h"
#include "tools/demo-service/weblogo.h"

namespace {

struct DemoWebLogo {
    const char *domain;
    const char *png;
};

// 32 x 32 PNGs drawn for the demo; nothing here comes from the sites themselves.
const DemoWebLogo kDemoWebLogos[] = {
    {"google.com",
     "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAdElEQVR42u3XMQ4AEAwFUGdzNze2MxuUaquftImN/BcDbUqvVS61Ucsl1BRzGi5GSINFEO1wFsIqfBvhCrAOJxG3wqeI1YGTegewc2XagAHBBWjsC0AAAsB+C/5+CSEA7t9xdEQwTSlEWw4xmMCMZhDDqWV1V1Y3oezq+UQAAAAASUVORK5CYII="},
    {"youtube.com",
     "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAf0lEQVR42u3XsQ3AIAwEQLZIzf57ZY1EdDRBsf2PnwRLlOivQNguZbU663GNTkooFeMNDyOiwSEIOtyEYIW/RqQC2OFDxKzwR8QygFZwgOViXzCEFxCFwABeCBxghXwP8L9HmPIXUD6i3Qsk2vGeiGSGUomxXGIxkVnNJJZTZt1zWkcF3wrTTAAAAABJRU5ErkJggg=="},
    {"facebook.com",
     "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAfUlEQVR42u3X0Q2AIAwEUMZwU/d2Af3WGMLdtbZFmvDLPRJSaGvVatuPs7dCQl0xbLiMUIMliHU4hPAKH0aEAtDNniUhmNOwgFfEvwHshVIAN0QpAFILMOcdmBOwOmEKQPhzbNETPv8RuQAQBN35rBAIoN5gkmY0SzGcetYF29GUVtrRuaQAAAAASUVORK5CYII="},
    {"example.com",
     "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAcUlEQVR42u2XUQoAIAhDO6f3v0fdwFo6XOSgz9yDxNwYr8nMpndKTKkwt+ZhiKhxCCTbHIJgmR9DlAKwzV2I3SVUMMTfACfvhhSHe6EBUICMHngboHuAMpJ7FJcDlH/HvRHJLKUSa7lEMJGJZhLhlKkFNzaZJcIiD5gAAAAASUVORK5CYII="},
    {"wikipedia.org",
     "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAlElEQVR42u2XSw6AIAxEOQ73v6Cu3ChpplPrDIlN2AHvhW87xm4x5zyiJoG2yrDwskQVXBJ5G56S6ILDElKBbngoEQ24AgUg/SkBRALtm15+ZOKMKLX3ESADf0hkDtAKxMBpgTuQhZcEVhKl67idgHQLpIew7RrKHyL7p/iTz0j+Hf8ZkU1SapGWWxQmNqWZRXHaGSc4wdiNXRRLNwAAAABJRU5ErkJggg=="},
    {"github.com",
     "iVBORw0KGgoAAAANSUhEUgAAACAAAAAgCAYAAABzenr0AAAAhElEQVR42u2Xyw3AIAxDGaaXXrr/du0ERbGdELfCEjeEH4L8xviajvO6Z6vFtBSGNZchVGMJJNscgqgyD0O0AkQPeZMEoRgzIDAAqlSAiAEKQd8+cy91e/SpUgGYKNkA/wJo+YRLwrA9Edmn4iXFqL0c747Ipim1aMstBhOb0cxiOK3UA4ZlYoTZ99t4AAAAAElFTkSuQmCC"},
};

QString demoWebLogoHost(const QString &address)
{
    const QString text = address.trimmed().toLower();
    const QUrl url = QUrl::fromUserInput(text);
    const QString host = url.host();
    return host.isEmpty() ? text : host;
}

const char *demoWebLogoFor(const QString &address)
{
    const QString host = demoWebLogoHost(address);
    for (const auto &logo : kDemoWebLogos) {
        const QString domain = QString::fromLatin1(logo.domain);
        if (host == domain || host.endsWith(QLatin1Char('.') + domain))
            return logo.png;
    }
    return nullptr;
}

} // namespace

QStringList &corvalen::demo::webLogoRequests()
{
    static QStringList requests;
    return requests;
}

CORVALEN_DEMO_ROUTES(weblogo)
{
    service.http().route(QStringLiteral("/api/v3/web-logo"), [](const QHttpServerRequest &request) {
        if (auto rejected = corvalen::demo::rejectUnsigned(request))
            return std::move(*rejected);
        const QString address = corvalen::demo::requestParameter(request, "url");
        corvalen::demo::webLogoRequests().append(address);
        QJsonObject data{{QStringLiteral("status"), QStringLiteral("fail")}, {QStringLiteral("reason"), QStringLiteral("no logo")}};
        if (const char *png = demoWebLogoFor(address))
            data = {{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("base64_logo"), QString::fromLatin1(png)}};
        return QHttpServerResponse(QJsonObject{{QStringLiteral("status"), QStringLiteral("ok")}, {QStringLiteral("data"), data}});
    });
}
