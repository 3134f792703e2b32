/*
 * Builds the country sheet for the phone input and draws its rows and flags. createPhonePicker()
 * stores a dial code on each row, and the row delegate reads it back when painting, together with
 * the country code and name. Flags come from phoneFlagPixmap(), which finds the file for a country
 * and draws it once per size into a cache shared for the whole process, so the input's button and
 * the picker's rows use the same pixmaps.
 */
#include "app/account/phonepicker.h"

#include <QHash>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QStyledItemDelegate>

#include "app/account/phoneinput.h"
#include "app/foundation/assets.h"
#include "app/foundation/countrynames.h"
#include "app/foundation/localization.h"
#include "app/ui/countrypicker.h"
#include "toolkit/image/imagefile.h"

namespace corvalen::app {

namespace {

constexpr QSize kPhonePickerFlagSize(28, 21);
constexpr int kPhonePickerPadding = 10;
// Flags are drawn with twice the pixels of their shown size, 56 by 42 for 28 by 21, to stay sharp
// on dense screens.
constexpr qreal kPhoneFlagScale = 2.0;
constexpr QRgb kPhonePickerDialColor = 0xFF6B7280;
// Seven rows: the sheet then takes the most the navigator gives a bottom sheet.
constexpr int kPhonePickerListHeight = 7 * 44;

QPixmap phoneFlagRead(const QString &file, QSize size)
{
    QImageReader reader(file);
    toolkit::useFormatOfSuffix(reader);
    QSize scaled = reader.size();
    const QSize target = size * kPhoneFlagScale;
    // The flag keeps its proportions inside the target: a square one becomes 42 by 42 pixels,
    // shown as 21 by 21. If the reader cannot tell the size, the full target is used.
    scaled = scaled.isValid() ? scaled.scaled(target, Qt::KeepAspectRatio) : target;
    // Drawn at the size it is shown: a flag's SVG is ten times larger.
    reader.setScaledSize(scaled);
    QPixmap out = QPixmap::fromImage(reader.read());
    // Makes the pixmap report its size in device-independent pixels, which the row delegate relies
    // on to place it.
    out.setDevicePixelRatio(kPhoneFlagScale);
    return out;
}

// Flags of the picker's rows are drawn when a row first shows, so opening the picker with
// every country reads no flag that is not on screen.
class PhonePickerRowDelegate final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *painter, const QStyleOptionViewItem &option,
               const QModelIndex &index) const override
    {
        // The view paints its rows with one painter, so the pen, brush and font set here must be
        // undone before the next row.
        painter->save();
        const QRect r = option.rect;
        if (option.state & (QStyle::State_Selected | QStyle::State_MouseOver))
            painter->fillRect(r, QColor(0, 0, 0, 18));
        const QString code = index.data(Qt::UserRole).toString();
        const QPixmap flag = phoneFlagPixmap(code, kPhonePickerFlagSize);
        // In a 44-pixel row starting at 0, the center is 21, so the box covers 12 to 32. It has
        // the same place and size whatever the flag's shape, which keeps the names aligned.
        const QRect flagBox(r.left() + kPhonePickerPadding,
                            r.center().y() - kPhonePickerFlagSize.height() / 2 + 1,
                            kPhonePickerFlagSize.width(), kPhonePickerFlagSize.height());
        if (!flag.isNull()) {
            QSize shown = flag.deviceIndependentSize().toSize();
            QRect target(QPoint(), shown);
            // A flag narrower than the box is centered in it.
            target.moveCenter(flagBox.center());
            painter->drawPixmap(target, flag);
            // White flags (Japan's) would vanish on the white sheet.
            painter->setPen(QColor(0, 0, 0, 40));
            painter->setBrush(Qt::NoBrush);
            // The half-pixel inset puts the one-pixel outline on whole pixels along the flag's
            // inner edge, not across its border.
            painter->drawRect(QRectF(target).adjusted(0.5, 0.5, -0.5, -0.5));
        }
        const QString dial = index.data(Qt::UserRole + 2).toString();
        painter->setFont(option.font);
        const QFontMetrics metrics(option.font);
        // The dial code is measured first because it is shown in full; the name gets the width
        // that remains and is cut with an ellipsis if too long.
        const int dialWidth = metrics.horizontalAdvance(dial);
        const QRect dialBox(r.right() - kPhonePickerPadding - dialWidth, r.top(), dialWidth,
                            r.height());
        painter->setPen(QColor::fromRgba(kPhonePickerDialColor));
        painter->drawText(dialBox, Qt::AlignVCenter | Qt::AlignRight, dial);
        // Counted from the box, not the flag, so a row without a flag keeps its name in line: 10 +
        // 28 + 10 puts it 48 pixels from the row's left edge.
        const int nameLeft = flagBox.right() + 1 + kPhonePickerPadding;
        const QRect nameBox(nameLeft, r.top(), dialBox.left() - kPhonePickerPadding - nameLeft,
                            r.height());
        painter->setPen(Qt::black);
        const QString name = metrics.elidedText(index.data(Qt::DisplayRole).toString(),
                                                Qt::ElideRight, nameBox.width());
        painter->drawText(nameBox, Qt::AlignVCenter | Qt::AlignLeft, name);
        painter->restore();
    }
};

// Entries are not evicted; the maps grow with the countries and sizes asked for until they are
// reset.
struct PhoneFlagCache {
    QHash<QString, QString> ownFile; // country -> its flag's file, empty when it has none
    QHash<QString, QPixmap> drawn;   // file and size -> the flag drawn
};

PhoneFlagCache &phoneFlagCache()
{
    static PhoneFlagCache cache;
    return cache;
}

} // namespace

QPixmap phoneFlagPixmap(const QString &iso, QSize size)
{
    PhoneFlagCache &cache = phoneFlagCache();
    const QString code = iso.trimmed().toUpper();
    // An empty result is stored as well, so a country without its own flag is searched for once,
    // not at each paint.
    auto own = cache.ownFile.constFind(code);
    if (own == cache.ownFile.constEnd())
        own = cache.ownFile.insert(
            code, code.isEmpty() ? QString() : assetFile(flagAssetPath(code, {}, false)));
    // The alias flag is looked up each time: its path resolves in the background.
    const QString file = own->isEmpty() ? assetFile(flagAssetPath(code, {}, true)) : *own;
    // Nothing is cached for a missing file, so an alias flag that becomes available later is found
    // by a later call.
    if (file.isEmpty())
        return QPixmap();
    // The size is part of the key, as in "file@28x21", because a pixmap drawn for one size would
    // be blurred or wasteful at another.
    const QString key = file + QLatin1Char('@') + QString::number(size.width()) + QLatin1Char('x') +
                        QString::number(size.height());
    auto drawn = cache.drawn.constFind(key);
    // A file that cannot be read leaves a null pixmap in the cache, so it is not read again at the
    // next paint.
    if (drawn == cache.drawn.constEnd())
        drawn = cache.drawn.insert(key, phoneFlagRead(file, size));
    return *drawn;
}

void resetPhoneFlagsForTesting()
{
    phoneFlagCache() = PhoneFlagCache();
}

CountryPickerSheet *createPhonePicker(const QStringList &countries, const QString &language)
{
    QStringList codes = countries;
    if (codes.isEmpty())
        for (const CountryName &c : countryNames(language))
            codes.append(c.code);
    QList<CountryPickerEntry> entries;
    QStringList dials;
    entries.reserve(codes.size());
    dials.reserve(codes.size());
    for (const QString &code : codes) {
        const QString dial = dialCodeForCountry(code);
        QString name = countryNameOf(code, language);
        // A country without a name in this language is still listed, under its code.
        if (name.isEmpty())
            name = code;
        QStringList keys;
        // Both "+44" and "44" become search keys, so the dial code is found with or without the
        // plus.
        if (!dial.isEmpty())
            keys = {dial, dial.mid(1)};
        entries.append({code, name, keys});
        // Added even when empty, so that dials and entries keep the same indexes.
        dials.append(dial);
    }
    // Created without a parent; the caller takes charge of it, as pickCountry() does by pushing it
    // on the navigator.
    auto *sheet = new CountryPickerSheet(entries);
    sheet->setObjectName(QStringLiteral("phone_country_picker"));
    sheet->searchField()->setPlaceholderText(translate(QStringLiteral("country_dial_code_search")));
    QListWidget *list = sheet->list();
    // Relies on the sheet listing one row per entry in the order given. Were it to sort or group
    // the rows, they would show another country's dial code.
    for (int i = 0; i < list->count(); ++i)
        list->item(i)->setData(Qt::UserRole + 2, dials.at(i));
    // The list does not take ownership of a delegate, so the parent is what deletes it.
    list->setItemDelegate(new PhonePickerRowDelegate(list));
    list->setMinimumHeight(kPhonePickerListHeight);
    return sheet;
}

} // namespace corvalen::app
