/*
 * Records each share request as one JSON line in a private file and tells the app whether that
 * worked. handleMethodCall() checks the arguments and builds the line, answering an error before
 * anything is written when a check fails. record() then reads the file, adds the line and writes
 * everything back. Errors travel as texts, an empty one meaning success.
 */
#include "platform/plugins/sharesheetplugin.h"

#include <QStandardPaths>
#include <QStringList>
#include <QVariantList>
#include <QtDebug>

#include "platform/privatefiles/privatefile.h"
#include "platform/settings/settings.h"

namespace corvalen::platform {

namespace {

// The configured path wins; otherwise the file lies under the user's data folder, by default
// ~/.local/share/Corvalen/share-sheet.jsonl on Linux.
QString shareRecordFilePath()
{
    const QString configured = Settings::instance().string("share_sheet_record_file", QString());
    if (!configured.isEmpty())
        return configured;
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Corvalen/share-sheet.jsonl");
}

// A list of texts, or none when `value` is anything else.
std::optional<nlohmann::ordered_json> shareTextList(const QVariant &value)
{
    // One item of another type rejects the whole list. An empty list passes as an empty array,
    // which the caller refuses for "paths" but accepts for "mimeTypes".
    if (value.typeId() != QMetaType::QVariantList && value.typeId() != QMetaType::QStringList)
        return std::nullopt;
    nlohmann::ordered_json out = nlohmann::ordered_json::array();
    for (const QVariant &item : value.toList()) {
        if (item.typeId() != QMetaType::QString)
            return std::nullopt;
        out.push_back(item.toString().toStdString());
    }
    return out;
}

} // namespace

// An empty path selects the default one; the emptiness test is done before the move.
ShareSheetPlugin::ShareSheetPlugin(QString recordFile)
    : ChannelPlugin(QLatin1String(kPluginName), QLatin1String(kChannelName))
    , m_recordFile(recordFile.isEmpty() ? shareRecordFilePath() : std::move(recordFile))
{}

ShareSheetPlugin *ShareSheetPlugin::registerWith(toolkit::PluginRegistry &registry,
                                                 const PluginHost &)
{
    return install(registry, std::make_shared<ShareSheetPlugin>());
}

void ShareSheetPlugin::handleMethodCall(const toolkit::MethodCall &call,
                                        toolkit::MethodResultPtr result)
{
    const bool files = call.method == QLatin1String("shareFiles");
    if (!files && call.method != QLatin1String("share")) {
        result->notImplemented();
        return;
    }
    const QVariantMap arguments = call.arguments.toMap();
    nlohmann::ordered_json line{{"method", call.method.toStdString()}};
    const QVariant text = arguments.value(QStringLiteral("text"));
    // A null text counts as missing: "shareFiles" goes on without it, while "share" answers an
    // error.
    const bool hasText = text.isValid() && !text.isNull();
    if (hasText && text.typeId() != QMetaType::QString) {
        result->error(QStringLiteral("argument_error"), QStringLiteral("\"text\" must be a text"));
        return;
    }
    if (files) {
        const auto paths = shareTextList(arguments.value(QStringLiteral("paths")));
        if (!paths || paths->empty()) {
            result->error(QStringLiteral("argument_error"),
                          QStringLiteral("\"paths\" must be a list of texts"));
            return;
        }
        line["paths"] = *paths;
        const QVariant types = arguments.value(QStringLiteral("mimeTypes"));
        if (types.isValid()) {
            const auto list = shareTextList(types);
            if (!list) {
                result->error(QStringLiteral("argument_error"),
                              QStringLiteral("\"mimeTypes\" must be a list of texts"));
                return;
            }
            line["mimeTypes"] = *list;
        }
        if (hasText)
            line["text"] = text.toString().toStdString();
    } else {
        if (!hasText) {
            result->error(QStringLiteral("argument_error"),
                          QStringLiteral("\"text\" must be a text"));
            return;
        }
        line["text"] = text.toString().toStdString();
        const QVariant subject = arguments.value(QStringLiteral("subject"));
        // The subject is optional, and one that is not a text is left out without failing the
        // share.
        if (subject.typeId() == QMetaType::QString)
            line["subject"] = subject.toString().toStdString();
    }
    if (const QString error = record(line); !error.isEmpty()) {
        qWarning().noquote() << "share sheet: cannot record the share:" << error;
        result->error(QStringLiteral("record_failed"), error);
        return;
    }
    result->success(QVariant());
}

QString ShareSheetPlugin::record(const nlohmann::ordered_json &line)
{
    // Logged once per plugin instance, at the first share, even if the recording then fails.
    if (!m_told) {
        m_told = true;
        qInfo().noquote() << "share sheet: this desktop has none; shares are recorded in"
                          << m_recordFile;
    }
    if (QString error = detail::preparePrivateFolder(m_recordFile); !error.isEmpty())
        return error;
    const detail::PrivateFileRead read =
        detail::readPrivateFile(m_recordFile, kShareRecordFileLimit);
    QByteArray bytes;
    // Missing and Refused both go on with no earlier lines, so the write below starts a new
    // record. Any other status returns the read's error before the write.
    if (read.status == detail::PrivateFileRead::Status::Ok)
        bytes = read.bytes;
    else if (read.status != detail::PrivateFileRead::Status::Missing &&
             read.status != detail::PrivateFileRead::Status::Refused)
        return read.error;
    // dump() escapes line breaks inside texts, so a shared text of two lines still takes one line
    // of the file.
    const QByteArray added = QByteArray::fromStdString(line.dump()) + '\n';
    // A full file is started over, not trimmed. If the limit were 1000 bytes, 900 present and 150
    // added would make 1050, and only the new 150 would be kept; a sum exactly at the limit still
    // fits.
    if (bytes.size() + added.size() > kShareRecordFileLimit)
        bytes.clear();
    bytes += added;
    return detail::writePrivateFile(m_recordFile, bytes);
}

} // namespace corvalen::platform
