#include <algorithm>

#include <QByteArrayView>

#include "app/content/state/htmlprepass_p.h"

namespace corvalen::app::detail {

namespace {

// Markup past this many bytes of UTF-8 is cut before parsing: Qt's import and layout take
// about a millisecond per kilobyte of rich text. The attributes are counted first, over at
// most the larger size, so that a crowded element does not push the text out.
constexpr qsizetype kMarkupMaxBytes = 48 * 1024;
constexpr qsizetype kMarkupMaxScannedBytes = 1024 * 1024;
// libxml2 compares each attribute of an element with every earlier one (40,000 took 7 s).
constexpr int kMarkupMaxAttributes = 32;

bool markupIsSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

bool markupIsAlpha(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// In each start tag at most kMarkupMaxAttributes attributes. Tags are found the way an
// HTML tokenizer finds them: after "<" and a letter, up to the first ">" outside a quoted
// value; comments are copied whole.
// In each start tag at most kMarkupMaxAttributes attributes. Tags are found the way an
// HTML tokenizer finds them: after "<" and a letter, up to the first ">" outside a quoted
// value; comments are copied whole.
QByteArray markupWithFewAttributes(const QByteArray &in)
{
    const qsizetype n = in.size();
    const QByteArrayView view(in);
    QByteArray out;
    out.reserve(std::min(n, kMarkupMaxBytes + 1024));
    qsizetype i = 0;
    // What is past the size limit is cut afterwards anyway.
    while (i < n && out.size() <= kMarkupMaxBytes) {
        const char c = in[i];
        if (c != '<') {
            out += c;
            ++i;
            continue;
        }
        if (view.sliced(i).startsWith("<!--")) {
            const qsizetype close = in.indexOf("-->", i + 4);
            const qsizetype next = close < 0 ? n : close + 3;
            out += view.sliced(i, next - i);
            i = next;
            continue;
        }
        if (i + 1 >= n || !markupIsAlpha(in[i + 1])) {
            out += c;
            ++i;
            continue;
        }
        // The tag's name.
        qsizetype j = i + 1;
        while (j < n && !markupIsSpace(in[j]) && in[j] != '/' && in[j] != '>')
            ++j;
        out += view.sliced(i, j - i);
        int count = 0;
        while (j < n && in[j] != '>') {
            const qsizetype from = j;
            while (j < n && (markupIsSpace(in[j]) || in[j] == '/'))
                ++j;
            if (j >= n || in[j] == '>') {
                out += view.sliced(from, j - from);
                break;
            }
            // One attribute: a name (a leading "=" belongs to it), then "=" and a value,
            // quoted or not.
            ++j;
            while (j < n && !markupIsSpace(in[j]) && in[j] != '/' && in[j] != '>' && in[j] != '=')
                ++j;
            qsizetype k = j;
            while (k < n && markupIsSpace(in[k]))
                ++k;
            if (k < n && in[k] == '=') {
                ++k;
                while (k < n && markupIsSpace(in[k]))
                    ++k;
                if (k < n && (in[k] == '"' || in[k] == '\'')) {
                    const qsizetype close = in.indexOf(in[k], k + 1);
                    k = close < 0 ? n : close + 1;
                } else {
                    while (k < n && !markupIsSpace(in[k]) && in[k] != '>')
                        ++k;
                }
                j = k;
            }
            if (count++ < kMarkupMaxAttributes)
                out += view.sliced(from, j - from);
        }
        i = j;
    }
    return out;
}

} // namespace

QByteArray boundedHtmlMarkup(const QString &html)
{
    auto cut = [](QByteArray &bytes, qsizetype size) {
        if (bytes.size() <= size)
            return;
        while (size > 0 && (uchar(bytes[size]) & 0xC0) == 0x80)
            --size;
        bytes.truncate(size);
    };
    QByteArray in = html.left(kMarkupMaxScannedBytes).toUtf8();
    cut(in, kMarkupMaxScannedBytes);
    QByteArray out = markupWithFewAttributes(in);
    cut(out, kMarkupMaxBytes);
    return out;
}

} // namespace corvalen::app::detail
