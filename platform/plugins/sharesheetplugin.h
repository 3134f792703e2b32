#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include "platform/plugins/channelplugin.h"
#include "platform/plugins/pluginhost.h"

namespace corvalen::platform {

// A record file longer than this starts again from its newest line.
inline constexpr qint64 kShareRecordFileLimit = 1024 * 1024;

// The system's share sheet. Linux desktops have none: each share is recorded as one JSON
// line in the file the setting "share_sheet_record_file" names (default
// "<data>/Corvalen/share-sheet.jsonl", 0600 in a 0700 folder, replaced atomically), the log
// says so once, and the call is answered at once as if the user had closed the sheet.
//
// Channel "corvalen/share_sheet", calls from the app:
//   "share"      {"text": text, "subject": text (optional)} -> null
//   "shareFiles" {"paths": [text], "mimeTypes": [text] (optional), "text": text (optional)}
//                -> null
// A line holds the method and its arguments: {"method", "text", "subject"} or {"method",
// "paths", "mimeTypes", "text"}. Missing or ill-typed arguments answer "argument_error"; a
// failed write answers "record_failed". Any other method answers "not implemented".
// Main thread only; each call does a small blocking file write.
class ShareSheetPlugin final : public ChannelPlugin {
public:
    static constexpr char kPluginName[] = "ShareSheetPlugin";
    static constexpr char kChannelName[] = "corvalen/share_sheet";

    static ShareSheetPlugin *registerWith(toolkit::PluginRegistry &registry,
                                          const PluginHost &host);

    // Records into `recordFile`; empty: the setting's file.
    explicit ShareSheetPlugin(QString recordFile = {});

    const QString &recordFile() const { return m_recordFile; }

    void handleMethodCall(const toolkit::MethodCall &call,
                          toolkit::MethodResultPtr result) override;

private:
    QString record(const nlohmann::ordered_json &line);

    QString m_recordFile;
    bool m_told = false;
};

} // namespace corvalen::platform
