#pragma once

#include <memory>

#include <QRgb>
#include <QString>

namespace corvalen::app {

// The look of a brand, as data. Themes hold no state: a screen asks whether the theme in
// force is the second brand's and picks colours, button styles and images from it.
class BrandTheme {
public:
    virtual ~BrandTheme() = default;

    QString folderName() const { return m_folderName; } // fills "{{theme}}" in asset paths
    QRgb accent() const { return m_accent; }
    QRgb onAccent() const { return m_onAccent; } // text drawn on the accent
    QRgb panel() const { return m_panel; }
    // The page frame's default background image ("" for none: the panel colour is used);
    // scaled to cover the page, not repeated.
    QString backgroundImage() const { return m_backgroundImage; }
    virtual bool isSecondBrand() const = 0;

protected:
    BrandTheme(QString folderName, QRgb accent, QRgb onAccent, QRgb panel, QString backgroundImage)
        : m_folderName(std::move(folderName))
        , m_accent(accent)
        , m_onAccent(onAccent)
        , m_panel(panel)
        , m_backgroundImage(std::move(backgroundImage))
    {}

private:
    QString m_folderName;
    QRgb m_accent;
    QRgb m_onAccent;
    QRgb m_panel;
    QString m_backgroundImage;
};

class ProductTheme final : public BrandTheme {
public:
    ProductTheme();
    bool isSecondBrand() const override { return false; }
};

class SecondBrandTheme final : public BrandTheme {
public:
    SecondBrandTheme();
    bool isSecondBrand() const override { return true; }
};

// SecondBrandTheme for "ruvo", ProductTheme for any other key (also the empty one).
std::shared_ptr<const BrandTheme> brandThemeForAppKey(const QString &appKey);

// The theme in force, created from appKey() on the first call.
std::shared_ptr<const BrandTheme> brandTheme();
// Creates the theme from the current appKey(), makes it the one in force and returns it.
std::shared_ptr<const BrandTheme> resetBrandTheme();

} // namespace corvalen::app
