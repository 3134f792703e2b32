/*
 * Draws a widget into a PNG and offers the actions around it: sharing or saving a QR card, sharing
 * or copying a link, and copying a code. A tile click goes through runAction() to a copy, a save,
 * or a call to the system share sheet over a method channel; the backup-address card uses the same
 * save path as the sheet. Saved images go to Downloads or to a folder private to the user, while
 * the file handed to the share sheet is the private copy. Snack bars are shown on the root
 * navigator, so they can appear after the dialog has closed. QR sharing is logged once the system
 * sheet has returned, the other actions as soon as they are started.
 */
#include "app/content/sharesheet.h"

#include <stdexcept>

#include <QAbstractButton>
#include <QBuffer>
#include <QClipboard>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "app/foundation/analyticsservice.h"
#include "app/foundation/appmessenger.h"
#include "app/foundation/assets.h"
#include "app/foundation/brandtheme.h"
#include "app/foundation/buildvalues.h"
#include "app/foundation/localization.h"
#include "app/foundation/navigation.h"
#include "app/foundation/remoteconfig.h"
#include "app/ui/alertdialogbox.h"
#include "app/ui/apptheme.h"
#include "app/ui/buttonstyles.h"
#include "app/ui/dialogheaders.h"
#include "app/ui/qrcodeview.h"
#include "platform/appframework/privatedir.h"
#include "platform/plugins/sharesheetplugin.h"
#include "platform/privatefiles/privatefile.h"
#include "platform/settings/settings.h"
#include "toolkit/async/spawn.h"
#include "toolkit/async/timeout.h"
#include "toolkit/channel/methodchannel.h"
#include "toolkit/ui/accessibility.h"
#include "toolkit/ui/dialogs.h"
#include "toolkit/ui/materialicons.h"
#include "toolkit/ui/navigator.h"
#include "toolkit/ui/styledbutton.h"

namespace corvalen::app {

namespace {

constexpr char32_t kShareSheetCloseIcon = 0xE16A; // close
constexpr QRgb kShareSheetFill = 0xFFEEEEEE;

const QString kDefaultOfficialWebAddress = QStringLiteral("https://www.corvalen.com");

// Asks the system share sheet; true once it has returned, whatever the user chose.
QCoro::Task<bool> askShareSheet(QString method, QVariantMap arguments)
{
    // Without a messenger the answer is false, the same as after a timeout or an error reply, so a
    // caller cannot tell these cases apart.
    toolkit::BinaryMessenger *messenger = appMessenger();
    if (!messenger)
        co_return false;
    // The channel is a local of the coroutine: it lives in the coroutine's frame and lasts until
    // the awaited call has ended or timed out.
    toolkit::MethodChannel channel(messenger,
                                   QLatin1String(platform::ShareSheetPlugin::kChannelName));
    auto call = channel.invokeMethod(method, arguments);
    // The wait is bounded by kShareSheetTimeout, 60 seconds. An empty response means that the time
    // ran out; an error reply is a response that fails isSuccess().
    const auto response = co_await toolkit::withTimeout(std::move(call), kShareSheetTimeout);
    co_return response && response->isSuccess();
}

// Closes the topmost dialog of the root navigator, if the top route is one.
void shareCloseTopDialog()
{
    toolkit::Navigator *root = navigatorKey().navigator();
    // The isPopup() test keeps a full page from being popped when the dialog has already gone, for
    // instance because the user closed it first.
    if (root && root->currentRoute() && root->currentRoute()->isPopup())
        root->pop();
}

// A share action: the theme image 80 large (or the fallback box with the icon) above its
// bold label, on a text-button face.
class ShareTileButton final : public QAbstractButton {
public:
    ShareTileButton(const QString &image, const QString &label, char32_t icon, bool mirrored,
                    QWidget *parent)
        : QAbstractButton(parent)
    {
        const QColor accent = QColor::fromRgba(brandTheme()->accent());
        // paintEvent() does not draw this text; the visible words are the QLabel further down. It
        // still gives the button a text of its own, which accessibility tools can read.
        setText(label);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(4, 4, 4, 4);
        column->setSpacing(4);

        auto *fallback = new QWidget;
        fallback->setObjectName(QStringLiteral("share_tile_fallback"));
        fallback->setFixedSize(65, 65);
        // The attribute lets the plain widget paint the border from its style sheet. The id
        // selector keeps the rule on this box; an unqualified rule would also reach the icon
        // inside.
        fallback->setAttribute(Qt::WA_StyledBackground);
        fallback->setStyleSheet(
            QStringLiteral("#share_tile_fallback { border: 5px solid %1; border-radius: 12px; }")
                .arg(accent.name()));
        auto *fallbackRow = new QVBoxLayout(fallback);
        fallbackRow->setContentsMargins(0, 0, 0, 0);
        auto *iconView = new toolkit::IconView(icon, 40, accent, fallback);
        Q_UNUSED(mirrored)
        fallbackRow->addWidget(iconView, 0, Qt::AlignCenter);

        QWidget *picture = futureAssetImage(resolveAsset(image), fallback, std::nullopt, 80, 80);
        // Presses pass through the picture, and likewise through the label below, to the button
        // behind them, whatever kind of widget futureAssetImage() returned.
        picture->setAttribute(Qt::WA_TransparentForMouseEvents);
        column->addWidget(picture, 0, Qt::AlignHCenter);
        auto *text = new QLabel(label, this);
        text->setObjectName(QStringLiteral("share_tile_label"));
        text->setAlignment(Qt::AlignHCenter);
        text->setWordWrap(true);
        text->setAttribute(Qt::WA_TransparentForMouseEvents);
        text->setStyleSheet(QStringLiteral("color: black; font-weight: 700; font-size: 13px;"));
        column->addWidget(text);
        // ShareTileFlow divides its width by the width of the first tile, so the tiles have to
        // share one fixed width.
        setFixedWidth(110);
    }

protected:
    // An idle tile gets no face; its children draw the picture and the label themselves. The fill
    // is black at alpha 0x14, 20 of 255, so the grey of the sheet shows through while the tile is
    // pressed or focused.
    void paintEvent(QPaintEvent *) override
    {
        if (!isDown() && !hasFocus())
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(QColor::fromRgba(0x14000000));
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
};

// The tiles in rows that wrap when full, spread evenly.
class ShareTileFlow final : public QWidget {
public:
    explicit ShareTileFlow(QWidget *parent)
        : QWidget(parent)
    {}
    // Gives the tile no position: place() does that at the next resize. Tiles are added before the
    // flow is first shown, so they become visible together with it.
    void add(QWidget *tile)
    {
        tile->setParent(this);
        m_tiles.append(tile);
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    // Measuring and placing run through the same place(), so the height promised to the layout
    // matches the rows that resizeEvent() builds for that width.
    int heightForWidth(int width) const override { return place(width, false); }
    QSize sizeHint() const override { return {360, place(360, false)}; }

protected:
    void resizeEvent(QResizeEvent *) override { place(width(), true); }

private:
    // Returns the height of the rows at `width` and moves the tiles when `move` is set. At width
    // 360 with tiles 110 wide, three fit in a row and the gap is (360 - 330) / 4 = 7, so they
    // start at x 7, 124 and 241. Two tiles left for a second row get the gap (360 - 220) / 3 = 46
    // and start at 46 and 202.
    int place(int width, bool move) const
    {
        if (m_tiles.isEmpty())
            return 0;
        const int tileWidth = m_tiles.first()->width();
        // At least one tile per row, even in a flow narrower than a tile; a value of 0 would leave
        // the loop below without progress.
        const int perRow = std::max(1, width / tileWidth);
        int y = 0;
        for (qsizetype start = 0; start < m_tiles.size(); start += perRow) {
            const qsizetype count = std::min<qsizetype>(perRow, m_tiles.size() - start);
            // A row of `count` tiles has count + 1 gaps, since both outer edges get one too; a
            // short last row is therefore spread wider than the full ones.
            const int gap = int((width - count * tileWidth) / (count + 1));
            int rowHeight = 0;
            for (qsizetype i = 0; i < count; ++i) {
                QWidget *tile = m_tiles[start + i];
                const int h = tile->sizeHint().height();
                rowHeight = std::max(rowHeight, h);
                if (move)
                    tile->setGeometry(gap + int(i) * (tileWidth + gap), y, tileWidth, h);
            }
            y += rowHeight + 8;
        }
        // Each row added 8 for the space below it, and the last row needs none. An empty flow has
        // returned 0 before this point, so the result cannot become negative here.
        return y - 8;
    }
    QList<QWidget *> m_tiles;
};

} // namespace

std::optional<QByteArray> captureRenderedPng(QWidget *boundary)
{
    if (!boundary || boundary->size().isEmpty())
        return std::nullopt;
    // One image pixel per layout point, whatever the screen's ratio.
    QImage image(boundary->size(), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(1);
    image.fill(Qt::transparent);
    // With DrawChildren alone the window background is left out, so whatever the block does not
    // paint itself stays transparent, as filled above.
    boundary->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format has to be named because a buffer has no file suffix from which it could be taken.
    if (!image.save(&buffer, "PNG") || bytes.isEmpty())
        return std::nullopt;
    return bytes;
}

std::optional<QString> privateShareFolder()
{
    // The runtime folder is this user's alone (Qt checks its owner and mode); a fixed name
    // in the shared temporary folder would be anyone's to plant.
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (runtime.isEmpty())
        return std::nullopt;
    // For a runtime folder "/run/user/1000" this is "/run/user/1000/" followed by the bundle id.
    // ensurePrivateDir() answers with a reason on failure, so an empty text means success.
    const QString folder = runtime + QLatin1Char('/') + bundleId();
    if (!platform::detail::ensurePrivateDir(folder).isEmpty())
        return std::nullopt;
    return folder;
}

std::optional<QString> qrSaveFolder()
{
    const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // The platform may name a Downloads folder that does not exist. It is not created here; the
    // private folder is used instead.
    if (!downloads.isEmpty() && QFileInfo(downloads).isDir())
        return downloads;
    return privateShareFolder();
}

// The name is joined to the folder as it stands, so callers pass a bare file name without
// separators.
QString writeQrFile(const QString &folder, const QString &fileName, const QByteArray &bytes)
{
    return platform::detail::writePrivateFile(folder + QLatin1Char('/') + fileName, bytes);
}

// The parameters are taken by value because a coroutine keeps copies in its frame, where
// references could dangle. Nothing is awaited in the body, so capture, write and message follow
// each other without a return to the event loop.
QCoro::Task<void> saveRenderedPng(QPointer<const QWidget> context, QPointer<QWidget> boundary,
                                  QString fileName, QString message)
{
    const std::optional<QByteArray> bytes = captureRenderedPng(boundary);
    if (!bytes)
        co_return;
    const std::optional<QString> folder = qrSaveFolder();
    if (!folder)
        throw std::runtime_error("no folder to save the image in");
    // A failed write leaves by exception before any user interface is touched: the dialog stays
    // open and no message claims that a file was saved.
    if (const QString error = writeQrFile(*folder, fileName, *bytes); !error.isEmpty())
        throw std::runtime_error(error.toStdString());
    // `context` guards just the dialog and the message. The file has been written by now and
    // stays, even if the widget that asked for it is gone.
    if (!context)
        co_return;
    shareCloseTopDialog();
    if (message.isEmpty())
        co_return;
    toolkit::Navigator *root = navigatorKey().navigator();
    if (!root)
        co_return;
    // Four lines at most in the strip.
    const QFontMetrics metrics(root->font());
    // The limit is a width, not a count of characters: with an average character 7 pixels wide it
    // is 7 * 40 * 4 = 1120 pixels, and longer text ends in an ellipsis.
    const QString shown =
        metrics.elidedText(message, Qt::ElideRight, metrics.averageCharWidth() * 40 * 4);
    root->snackBars()->showMessage(shown, toolkit::kSnackBarDuration);
}

void startQrSave(const std::function<QCoro::Task<void>()> &step)
{
    try {
        // `step` is called once, inside the try, and is not kept. The lambdas passed in are plain
        // functions that copy their captures into the coroutine's parameters, so they may be
        // destroyed as soon as this returns.
        toolkit::spawn(step());
    } catch (...) {
        // Starting is all the caller asked for.
    }
}

// What is passed in decides which tiles exist: an empty QR text drops both QR tiles, an empty link
// drops both link tiles, and a missing code drops the code tile. The QR text is used for that test
// alone; the picture itself comes from the widget behind `captureKey`.
ShareSheet::ShareSheet(std::optional<QString> code, QString link, QString qrText,
                       QPointer<QWidget> captureKey, QWidget *parent)
    : toolkit::Page(parent)
    , m_code(std::move(code))
    , m_link(std::move(link))
    , m_qrText(std::move(qrText))
    , m_captureKey(std::move(captureKey))
{
    setObjectName(QStringLiteral("share_sheet"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#share_sheet { background: %1; border-radius: 8px; }")
                      .arg(QColor::fromRgba(kShareSheetFill).name()));
    const QColor accent = QColor::fromRgba(brandTheme()->accent());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(12, 8, 12, 20);
    column->setSpacing(8);

    auto *closeRow = new QHBoxLayout;
    closeRow->addStretch();
    auto *close = new toolkit::StyledButton(QString(), this);
    toolkit::setAccessibleText(close, QAccessible::NoRole,
                               []() { return translate(QStringLiteral("accessible_close")); });
    close->setObjectName(QStringLiteral("share_sheet_close"));
    close->setButtonStyle(textButtonStyle(*brandTheme(), QColor(Qt::black)));
    close->setIconCodePoint(kShareSheetCloseIcon, 24);
    connect(close, &QAbstractButton::clicked, this, [this]() { closeRoute(); });
    m_close = close;
    closeRow->addWidget(close);
    column->addLayout(closeRow);

    auto *title = new QLabel(translate(QStringLiteral("share_action_title")), this);
    title->setObjectName(QStringLiteral("share_sheet_title"));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    // The accent on the grey sheet is 1.6:1 (amber) or 2.2:1 (green): its darker shade.
    title->setStyleSheet(QStringLiteral("color: %1; font-weight: 700; font-size: 18px;")
                             .arg(readableOn(accent, QColor::fromRgba(kShareSheetFill)).name()));
    column->addWidget(title);

    m_tileRow = new ShareTileFlow(this);
    m_tileRow->setObjectName(QStringLiteral("share_sheet_tiles"));
    // The path keeps its {{theme}} placeholder here; ShareTileButton passes it through
    // resolveAsset().
    const QString themed = QStringLiteral("assets/images/themes/{{theme}}/");
    if (!m_qrText.isEmpty()) {
        addTile(QStringLiteral("qrcode"), themed + QStringLiteral("qr_code_share.png"),
                translate(QStringLiteral("share_action_code")), 0xF00CB);
        addTile(QStringLiteral("qrcode_save"), themed + QStringLiteral("qr_code_save.png"),
                translate(QStringLiteral("share_action_code_save")), 0xF8E4);
    }
    if (!m_link.isEmpty()) {
        addTile(QStringLiteral("link"), themed + QStringLiteral("referral_link_share.png"),
                translate(QStringLiteral("share_action_link")), 0xF0136, true);
        addTile(QStringLiteral("link_copy"), themed + QStringLiteral("referral_link_copy.png"),
                translate(QStringLiteral("share_action_link_copy")), 0xF016A);
    }
    if (m_code) {
        addTile(QStringLiteral("code_copy"), themed + QStringLiteral("referral_code_copy.png"),
                translate(QStringLiteral("share_action_code_copy")), 0xF673);
    }
    column->addWidget(m_tileRow);
}

// `method` plays three parts: it ends the tile's object name, selects the branch in runAction()
// and is the value logged for the action. Renaming one means changing all three uses.
void ShareSheet::addTile(const QString &method, const QString &image, const QString &label,
                         char32_t icon, bool mirrored)
{
    auto *tile = new ShareTileButton(image, label, icon, mirrored, nullptr);
    tile->setObjectName(QStringLiteral("share_tile_") + method);
    connect(tile, &QAbstractButton::clicked, this, [this, method]() { runAction(method); });
    // m_tileRow is declared as a plain QWidget because ShareTileFlow is local to this source; the
    // constructor creates it before the first tile is added, which makes the cast valid.
    static_cast<ShareTileFlow *>(m_tileRow)->add(tile);
    m_tiles.append(tile);
}

// The "qrcode" action returns early and logs for itself. The others are logged at the end, without
// waiting for a result, so a save counts even if the file could not be written.
void ShareSheet::runAction(const QString &method)
{
    if (method == QLatin1String("qrcode")) {
        // Its event follows the system sheet's return.
        toolkit::spawn(shareQrCode());
        return;
    }
    if (method == QLatin1String("qrcode_save")) {
        QPointer<const QWidget> context(this);
        QPointer<QWidget> boundary = m_captureKey;
        TranslateOptions o;
        o.params = {{QStringLiteral("file"), kQrCodeFileName}};
        const QString message = translate(QStringLiteral("qr_code_saved"), o);
        startQrSave([context, boundary, message]() {
            return saveRenderedPng(context, boundary, kQrCodeFileName, message);
        });
    } else if (method == QLatin1String("link")) {
        shareLink();
    } else if (method == QLatin1String("link_copy")) {
        copyText(m_link, QStringLiteral("referral_link"));
    } else if (method == QLatin1String("code_copy") && m_code) {
        copyText(*m_code, QStringLiteral("referral_code"));
    }
    logEvent(QStringLiteral("share"), {{QStringLiteral("method"), method}});
}

QCoro::Task<void> ShareSheet::shareQrCode()
{
    QPointer self(this);
    try {
        // The card is captured before anything closes, while its widget still exists and has a
        // size; a deleted card yields no bytes and ends the action.
        const std::optional<QByteArray> bytes = captureRenderedPng(m_captureKey);
        if (!bytes)
            co_return;
        const std::optional<QString> folder = privateShareFolder();
        if (!folder || !writeQrFile(*folder, kQrCodeFileName, *bytes).isEmpty())
            co_return;
        const QString path = *folder + QLatin1Char('/') + kQrCodeFileName;
        // Linux has no share sheet: the user gets the picture as a file, and is told where.
        QString saved;
        // This second copy is for the user. If it fails, `saved` stays empty and the snack bar is
        // skipped, but sharing goes on with the private file.
        if (const std::optional<QString> downloads = qrSaveFolder();
            downloads && writeQrFile(*downloads, kQrCodeFileName, *bytes).isEmpty()) {
            TranslateOptions o;
            o.params = {{QStringLiteral("file"), kQrCodeFileName}};
            saved = translate(QStringLiteral("share_qr_saved"), o);
        }
        // The navigator is fetched and the message translated before the sheet closes; mounted()
        // skips the closing when the sheet is no longer shown.
        toolkit::Navigator *root = navigatorKey().navigator();
        if (mounted())
            closeRoute();
        if (root && !saved.isEmpty())
            root->snackBars()->showMessage(saved, toolkit::kSnackBarDuration);
        const QVariantMap arguments{
            {QStringLiteral("paths"), QStringList{path}},
            {QStringLiteral("mimeTypes"), QStringList{QStringLiteral("image/png")}}};
        // The sheet has been closed by now and may be deleted during the wait, so nothing after
        // this line touches a member.
        const bool returned = co_await askShareSheet(QStringLiteral("shareFiles"), arguments);
        if (!returned)
            co_return;
        logEvent(QStringLiteral("share"), {{QStringLiteral("method"), QStringLiteral("qrcode")}});
    } catch (...) {
        // Sharing is best effort: nothing to tell the user.
    }
}

// `whatKey` is the translation key for the kind of text copied, and that name goes into the
// message, not the copied text. The text, message and navigator are used or fetched before
// closeRoute(); afterwards just locals are needed.
void ShareSheet::copyText(const QString &text, const QString &whatKey)
{
    QGuiApplication::clipboard()->setText(text);
    TranslateOptions o;
    o.params = {{QStringLiteral("text"), translate(whatKey)}};
    const QString message = translate(QStringLiteral("clipboard_copied"), o);
    toolkit::Navigator *root = navigatorKey().navigator();
    closeRoute();
    if (root)
        root->snackBars()->showMessage(message, toolkit::kSnackBarDuration);
}

void ShareSheet::shareLink()
{
    // Linux has no share sheet: the text goes to the clipboard, and the user is told so.
    QGuiApplication::clipboard()->setText(m_link);
    toolkit::Navigator *root = navigatorKey().navigator();
    closeRoute();
    if (root)
        root->snackBars()->showMessage(translate(QStringLiteral("share_link_copied")),
                                       toolkit::kSnackBarDuration);
    const QVariantMap arguments{{QStringLiteral("text"), m_link}};
    // The result is ignored: the link is already on the clipboard, so a missing or failing share
    // sheet loses nothing.
    toolkit::spawn(askShareSheet(QStringLiteral("share"), arguments));
}

QString officialWebAddress()
{
    return platform::Settings::instance().string("official_web_address",
                                                 kDefaultOfficialWebAddress);
}

BackupDomainView::BackupDomainView(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("backup_domain_view"));
    const auto &config = remoteConfig();
    const auto it = config.constFind(QStringLiteral("backup_domain"));
    // Presence decides, not content: a configured "backup_domain" is taken as it stands, and the
    // setting is read when the key is absent.
    m_address = it != config.constEnd() ? *it : officialWebAddress();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    // This card alone is captured. The save button is added to the outer column, not to the card,
    // and so stays out of the saved picture.
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("backup_domain_card"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QStringLiteral("#backup_domain_card { background: white; }"));
    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(12, 12, 12, 12);
    card->setSpacing(6);
    const auto boldLabel = [this](const QString &text, const char *name) {
        auto *label = new QLabel(text, m_card);
        label->setObjectName(QLatin1String(name));
        label->setAlignment(Qt::AlignHCenter);
        label->setWordWrap(true);
        label->setStyleSheet(QStringLiteral("color: black; font-weight: 700; font-size: 14px;"));
        return label;
    };
    card->addWidget(boldLabel(appDisplayName(), "backup_domain_app"));
    card->addWidget(boldLabel(translate(QStringLiteral("backup_domain")), "backup_domain_title"));
    auto *qr = new QrCodeView(m_address, 187, m_card);
    qr->setObjectName(QStringLiteral("backup_domain_qr"));
    qr->setFallbackTextShown(true);
    card->addWidget(qr, 0, Qt::AlignHCenter);
    card->addWidget(
        boldLabel(translate(QStringLiteral("backup_domain_desc")), "backup_domain_desc"));
    column->addWidget(m_card);

    auto *save =
        new toolkit::StyledButton(translate(QStringLiteral("share_action_code_save")), this);
    save->setObjectName(QStringLiteral("backup_domain_save"));
    toolkit::ButtonStyle style = primaryButtonStyle(*brandTheme());
    // The style's own height is kept when it is larger: 44 becomes 50, 56 stays 56.
    style.minimumSize.setHeight(std::max(50, style.minimumSize.height()));
    save->setButtonStyle(style);
    connect(save, &QAbstractButton::clicked, this, &BackupDomainView::save);
    m_save = save;
    column->addWidget(save);
}

// The card is the captured block and the view is the guard for the messages. On success
// saveRenderedPng() also closes the topmost dialog, which is the one around this view when it came
// from showBackupDomainDialog().
void BackupDomainView::save()
{
    QPointer<const QWidget> context(this);
    QPointer<QWidget> boundary(m_card);
    TranslateOptions o;
    o.params = {{QStringLiteral("file"), kBackupQrCodeFileName}};
    const QString message = translate(QStringLiteral("backup_domain_qr_saved"), o);
    startQrSave([context, boundary, message]() {
        return saveRenderedPng(context, boundary, kBackupQrCodeFileName, message);
    });
    logEvent(QStringLiteral("save_backup_domain"));
}

void showBackupDomainDialog(const QWidget *context)
{
    AlertDialogOptions o;
    o.children = QList<QWidget *>{new BackupDomainView};
    // The view brings its own save button, so the dialog's button is hidden and a close control is
    // asked for in its place.
    o.hideButton = true;
    o.showClose = true;
    toolkit::spawn(showAlertDialog(context, std::move(o)));
}

} // namespace corvalen::app
