// What the plan and payment screens draw, read from grabs in both brands and both
// languages: text readable on what is behind it, pictures drawn, texts that fit.
#include <QLabel>

#include <gtest/gtest.h>

#include "app/foundation/localization.h"
#include "app/foundation/remoteconfig.h"
#include "app/plans/paymentmethodsheet.h"
#include "app/shell/dialogheaders.h"
#include "tests/app/plans/paymentfixture.h"
#include "tests/support/drawn.h"
#include "toolkit/async/spawn.h"

using namespace corvalen::app;
using namespace corvalen::testing;

namespace plans_drawn_test {

struct Look {
    const char *brand;
    const char *language;
    std::string name() const { return std::string(brand) + "_" + language; }
};

const Look kLooks[] = {{"corvalen", "en"}, {"corvalen", "zh_hans"}, {"ruvo", "en"}, {"ruvo", "zh_hans"}};

QCoro::Task<void> chooseMethod(QPointer<QWidget> where)
{
    co_await PaymentMethodSheet::choose(where);
}

} // namespace plans_drawn_test

using namespace plans_drawn_test;

class PlansDrawn : public PaymentFixture, public ::testing::WithParamInterface<Look> {
protected:
    void open()
    {
        openSignedIn(QString::fromLatin1(GetParam().brand));
        TranslationStore::shared().setLanguage(QString::fromLatin1(GetParam().language));
        processEvents();
    }
    QString shotName(const char *what) const
    {
        return QString::fromLatin1(what) + QLatin1Char('_') + QString::fromStdString(GetParam().name());
    }
};

TEST_P(PlansDrawn, PaymentMethodTilesShowTheirPictureLabelAndRecommendation)
{
    RemoteConfig::shared().setRemoteConfig(
        Json{{"config", {{"payment_methods", "creditcard|alipay|usdt"}, {"rec_payment_methods", "usdt"}}}},
        QStringLiteral("en"));
    open();
    corvalen::toolkit::spawn(chooseMethod(ui->topPage()));
    PaymentMethodSheet *sheet = nullptr;
    ASSERT_TRUE(waitUntil([&]() { return (sheet = ui->window.findChild<PaymentMethodSheet *>()) != nullptr; }));
    processEvents();
    const QImage shot = ui->window.grab().toImage();
    keepGrab(shot, QStringLiteral("plans"), shotName("drawn_payment_sheet"));
    ASSERT_EQ(sheet->tiles().size(), 3);
    for (QWidget *tile : sheet->tiles()) {
        const QString method = tile->property("method").toString();
        SCOPED_TRACE(method.toStdString());
        const QList<QLabel *> labels = tile->findChildren<QLabel *>();
        int texts = 0;
        for (QLabel *label : labels) {
            if (label->text().isEmpty())
                continue;
            ++texts;
            const TextReading r = readLabel(shot, &ui->window, label);
            EXPECT_GE(r.inkPixels, kMinInkPixels) << label->text().toStdString();
            EXPECT_GE(r.ratio(), requiredContrast(label->font()))
                << label->text().toStdString() << ": " << r.ink.name().toStdString() << " on "
                << r.background.name().toStdString();
            EXPECT_TRUE(labelFits(label)) << label->text().toStdString();
        }
        EXPECT_EQ(texts, method == QLatin1String("usdt") ? 2 : 1);
    }
    // Each method shows its own picture, not one placeholder three times.
    QList<QImage> pictures;
    for (QWidget *tile : sheet->tiles()) {
        auto *picture = tile->findChild<FutureAssetImage *>();
        ASSERT_NE(picture, nullptr);
        pictures.append(shot.copy(areaIn(&ui->window, picture)));
        EXPECT_GT(distinctColours(pictures.back(), pictures.back().rect()), 2);
    }
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_NE(pictures[1], pictures[2]);
    EXPECT_NE(pictures[0], pictures[2]);
}

INSTANTIATE_TEST_SUITE_P(Looks, PlansDrawn, ::testing::ValuesIn(kLooks),
                         [](const auto &info) { return info.param.name(); });
