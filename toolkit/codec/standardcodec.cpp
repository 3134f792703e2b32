/*
 * Turns QVariant trees, method calls and replies into a compact tagged byte format and back.
 * Writer and Reader mirror each other: a value is a tag byte and its payload, containers recurse
 * with a depth count, and doubles are padded to offsets counted from the start of the message, so
 * both sides must begin at byte 0. The StandardCodec functions frame these values, and their
 * decoders demand that a message ends exactly where its last value does. Bad input and unsupported
 * types surface as CodecError. The only state that outlives a call is a per-thread cache of map
 * keys.
 */
#include "toolkit/codec/standardcodec.h"

#include <array>
#include <cstring>
#include <map>
#include <type_traits>

#include <QStringEncoder>

namespace corvalen::toolkit {

MethodResponse MethodResponse::success(QVariant v)
{
    MethodResponse r;
    r.kind = Kind::Success;
    r.value = std::move(v);
    return r;
}

MethodResponse MethodResponse::error(QString code, QString message, QVariant details)
{
    MethodResponse r;
    r.kind = Kind::Error;
    r.code = std::move(code);
    r.message = std::move(message);
    r.details = std::move(details);
    return r;
}

MethodResponse MethodResponse::notImplemented()
{
    // The default kind of MethodResponse is NotImplemented, so an empty initialiser is enough;
    // another default in the struct would change this reply too.
    return {};
}

namespace {

// The numbers are the wire format itself, so changing one breaks the exchange with a peer that
// keeps the former value. Numbers left out here, such as 5, are refused by Reader as unknown tags.
enum Tag : quint8 {
    TagNull = 0,
    TagTrue = 1,
    TagFalse = 2,
    TagInt32 = 3,
    TagInt64 = 4,
    TagDouble = 6,
    TagString = 7,
    TagBytes = 8,
    TagList = 12,
    TagMap = 13,
};

// Nesting deeper than this is refused so that hostile input cannot exhaust the stack.
constexpr int kMaxDepth = 64;

// The value a variant of exactly type T holds, read in place rather than copied out.
template <typename T> const T &held(const QVariant &v)
{
    // constData() is untyped, so a wrong T would misread the memory. The assertion checks this in
    // debug builds only; callers must pick T from typeId(), as the switch in Writer::value does.
    Q_ASSERT(v.typeId() == qMetaTypeId<T>());
    return *static_cast<const T *>(v.constData());
}

// A decoded value put into a variant by a move: the copying constructors cost two atomic
// reference count changes per value.
template <typename T> QVariant movedIntoVariant(T &&value)
{
    QVariant v(QMetaType::fromType<std::remove_cvref_t<T>>());
    *static_cast<std::remove_cvref_t<T> *>(v.data()) = std::forward<T>(value);
    return v;
}

class Writer {
public:
    explicit Writer(QByteArray &out)
        : m_out(out)
    {}

    void byte(quint8 b) { m_out.append(char(b)); }
    // Numbers passed here keep the machine's byte order, and Reader::scalar copies them back the
    // same way, so both ends need the same endianness.
    void raw(const void *p, qsizetype n) { m_out.append(static_cast<const char *>(p), n); }

    // Sizes below 254 take one byte; 254 and 255 announce a two-byte or four-byte size behind
    // them. On a little-endian machine 5 becomes 05, while 300 becomes FE 2C 01.
    void size(quint32 n)
    {
        if (n < 254) {
            byte(quint8(n));
        } else if (n <= 0xffff) {
            byte(254);
            const quint16 v = quint16(n);
            raw(&v, 2);
        } else {
            byte(255);
            raw(&n, 4);
        }
    }

    // The list [1.5] writes tag 12, size 1 and tag 6, which makes 3 bytes; 3 % 8 is 3, so 5 zeros
    // follow and the double starts at offset 8. Reader::align skips the same gap only while its
    // offsets count from the same start.
    void align(int a)
    {
        const qsizetype mod = m_out.size() % a;
        if (mod)
            m_out.append(a - mod, '\0');
    }

    // A text with its tag in front.
    void taggedString(const QString &s)
    {
        const qsizetype n = s.size();
        // ASCII (keys, states, addresses) is copied byte for byte, without the encoder.
        if (n < 254) {
            const qsizetype at = m_out.size();
            m_out.resize(at + 2 + n);
            char *dst = m_out.data() + at;
            const QChar *src = s.constData();
            qsizetype i = 0;
            while (i < n && src[i].unicode() < 0x80) {
                dst[2 + i] = char(src[i].unicode());
                ++i;
            }
            if (i == n) {
                dst[0] = char(TagString);
                dst[1] = char(n);
                return;
            }
            // A character past 0x7F ended the loop: the attempt is cut off, so that the tag and
            // the encoded text start again at the same offset.
            m_out.resize(at);
        }
        byte(TagString);
        string(s);
    }

    void string(const QString &s)
    {
        const qsizetype n = s.size();
        // Short texts (the usual channel values) are converted straight into the output:
        // their UTF-8 form cannot reach 254 bytes, so the size prefix is one byte.
        if (n * 3 < 254) {
            // One UTF-16 unit needs at most 3 UTF-8 bytes, so the worst case is reserved and the
            // rest cut off afterwards. A lone "é" reserves 3 bytes and uses 2, which makes its
            // prefix 2. The limit admits up to 84 units, as 84 * 3 is 252.
            const qsizetype at = m_out.size();
            m_out.resize(at + 1 + n * 3);
            char *start = m_out.data() + at + 1;
            char *end = m_encoder.appendToBuffer(start, QStringView(s));
            const qsizetype len = end - start;
            m_out[at] = char(len);
            m_out.resize(at + 1 + len);
            return;
        }
        const QByteArray u = s.toUtf8();
        size(quint32(u.size()));
        raw(u.constData(), u.size());
    }

    void value(const QVariant &v, int depth)
    {
        // The root is at depth 0, so a value at depth 64 still passes and one at 65 throws.
        // Reader::value and encodable() apply the same bound.
        if (depth > kMaxDepth)
            throw CodecError("value nested too deeply");
        switch (v.typeId()) {
        case QMetaType::UnknownType:
        case QMetaType::Nullptr:
            byte(TagNull);
            return;
        case QMetaType::Bool:
            byte(v.toBool() ? TagTrue : TagFalse);
            return;
        case QMetaType::Int:
        case QMetaType::Short:
        case QMetaType::UShort:
        case QMetaType::Char:
        case QMetaType::SChar:
        case QMetaType::UChar: {
            byte(TagInt32);
            const qint32 i = v.toInt();
            raw(&i, 4);
            return;
        }
        case QMetaType::UInt:
        case QMetaType::LongLong:
        case QMetaType::Long:
        case QMetaType::ULong:
        case QMetaType::ULongLong: {
            // A LongLong keeps its 64-bit tag even when small, so it decodes as qlonglong again.
            // The other types here shrink when they fit: a uint of 5 becomes an Int32, a uint of
            // 3000000000 an Int64.
            const qint64 i = v.toLongLong();
            if (i >= std::numeric_limits<qint32>::min() &&
                i <= std::numeric_limits<qint32>::max() && v.typeId() != QMetaType::LongLong) {
                byte(TagInt32);
                const qint32 j = qint32(i);
                raw(&j, 4);
            } else {
                byte(TagInt64);
                raw(&i, 8);
            }
            return;
        }
        case QMetaType::Double:
        case QMetaType::Float: {
            byte(TagDouble);
            align(8);
            const double d = v.toDouble();
            raw(&d, 8);
            return;
        }
        case QMetaType::QString:
            taggedString(held<QString>(v));
            return;
        case QMetaType::QByteArray: {
            byte(TagBytes);
            const QByteArray &b = held<QByteArray>(v);
            size(quint32(b.size()));
            raw(b.constData(), b.size());
            return;
        }
        case QMetaType::QStringList: {
            // The bytes equal those of a QVariantList holding the same strings, written without
            // wrapping each one in a QVariant.
            const QStringList &list = held<QStringList>(v);
            byte(TagList);
            size(quint32(list.size()));
            for (const QString &s : list) {
                taggedString(s);
            }
            return;
        }
        case QMetaType::QVariantList: {
            const QVariantList &list = held<QVariantList>(v);
            byte(TagList);
            size(quint32(list.size()));
            for (const QVariant &item : list)
                value(item, depth + 1);
            return;
        }
        case QMetaType::QVariantMap: {
            const QVariantMap &map = held<QVariantMap>(v);
            byte(TagMap);
            size(quint32(map.size()));
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                taggedString(it.key());
                value(it.value(), depth + 1);
            }
            return;
        }
        case QMetaType::QVariantHash: {
            const QVariantHash &map = held<QVariantHash>(v);
            byte(TagMap);
            size(quint32(map.size()));
            for (auto it = map.cbegin(); it != map.cend(); ++it) {
                taggedString(it.key());
                value(it.value(), depth + 1);
            }
            return;
        }
        default:
            throw CodecError(QByteArray("value of unsupported type ") + v.typeName());
        }
    }

private:
    QByteArray &m_out;
    QStringEncoder m_encoder{QStringEncoder::Utf8};
};

// A direct-mapped table: a key's hash picks one slot, and a different key landing there replaces
// the former one, so a thread keeps at most 128 short keys. The raw bytes are stored beside the
// text, so a hit needs no decoding.
struct KeyCache {
    static constexpr quint32 kLength = 32;
    static constexpr quint32 kSlots = 128;
    struct Slot {
        // A fresh slot has length 0 and would otherwise count as a match for an empty key.
        bool used = false;
        quint8 length = 0;
        std::array<char, kLength> bytes;
        QString text;
    };
    std::array<Slot, kSlots> slots;

    static KeyCache &forThisThread()
    {
        thread_local KeyCache cache;
        return cache;
    }
};

// Reads the byte array's own memory without a copy, so the array must outlive the Reader
// unmodified. m_keys points to the constructing thread's cache, which ties a Reader to that
// thread. m_pos never passes m_size, because need() runs before it advances.
class Reader {
public:
    explicit Reader(const QByteArray &in)
        : m_data(in.constData())
        , m_size(in.size())
        , m_keys(&KeyCache::forThisThread())
    {}

    bool atEnd() const { return m_pos >= m_size; }

    [[noreturn]] void fail(const char *what) const
    {
        throw CodecError(QByteArray("malformed message: ") + what + " at offset " +
                         QByteArray::number(m_pos));
    }

    void need(qsizetype n) const
    {
        // Subtracting from the size avoids the overflow that m_pos + n could hit. Where qsizetype
        // has 32 bits, a large count turns negative, hence the first test.
        if (n < 0 || m_size - m_pos < n)
            fail("truncated");
    }

    quint8 byte()
    {
        need(1);
        return quint8(m_data[m_pos++]);
    }

    template <typename T> T scalar()
    {
        need(sizeof(T));
        T v;
        std::memcpy(&v, m_data + m_pos, sizeof(T));
        m_pos += sizeof(T);
        return v;
    }

    quint32 size()
    {
        const quint8 b = byte();
        if (b < 254)
            return b;
        if (b == 254)
            return scalar<quint16>();
        return scalar<quint32>();
    }

    void align(int a)
    {
        const qsizetype mod = m_pos % a;
        if (mod) {
            need(a - mod);
            m_pos += a - mod;
        }
    }

    QByteArray bytes(quint32 n)
    {
        need(qsizetype(n));
        QByteArray b(m_data + m_pos, qsizetype(n));
        m_pos += n;
        return b;
    }

    QString string()
    {
        const quint32 n = size();
        need(qsizetype(n));
        const char *bytes = m_data + m_pos;
        m_pos += n;
        return text(bytes, qsizetype(n));
    }

    // Short ASCII is widened in place; anything else goes through the UTF-8 decoder.
    static QString text(const char *bytes, qsizetype n)
    {
        if (n == 0 || n > 64)
            return QString::fromUtf8(bytes, n);
        QString s(n, Qt::Uninitialized);
        char16_t *dst = reinterpret_cast<char16_t *>(s.data());
        for (qsizetype i = 0; i < n; ++i) {
            const auto c = quint8(bytes[i]);
            if (c >= 0x80)
                return QString::fromUtf8(bytes, n);
            dst[i] = c;
        }
        return s;
    }

    // Map keys repeat from call to call ("token", "app", ...): share one QString per key
    // through a small per-thread cache instead of allocating it anew each time.
    QString key()
    {
        const quint32 n = size();
        need(qsizetype(n));
        const char *bytes = m_data + m_pos;
        m_pos += n;
        if (n > KeyCache::kLength)
            return QString::fromUtf8(bytes, qsizetype(n));
        // FNV-1a: a slot only has to be told from the few other keys in use.
        quint32 hash = 2166136261u ^ n;
        for (quint32 i = 0; i < n; ++i)
            hash = (hash ^ quint8(bytes[i])) * 16777619u;
        KeyCache::Slot &slot = m_keys->slots[hash % KeyCache::kSlots];
        // Different keys can share a slot, so length and bytes are compared too. On a miss the
        // slot is refilled; QStrings handed out earlier keep their own reference to the former
        // text.
        if (!slot.used || slot.length != n || std::memcmp(slot.bytes.data(), bytes, n) != 0) {
            slot.text = text(bytes, qsizetype(n));
            std::memcpy(slot.bytes.data(), bytes, n);
            slot.length = quint8(n);
            slot.used = true;
        }
        return slot.text;
    }

    // Consumes exactly one value, recursing for containers. Some types come back changed: a
    // QStringList as a QVariantList, a QVariantHash as a QVariantMap, a float as a double.
    QVariant value(int depth)
    {
        if (depth > kMaxDepth)
            fail("nested too deeply");
        const quint8 tag = byte();
        switch (tag) {
        case TagNull:
            return {};
        case TagTrue:
            return true;
        case TagFalse:
            return false;
        case TagInt32:
            return scalar<qint32>();
        case TagInt64:
            return qlonglong(scalar<qint64>());
        case TagDouble:
            align(8);
            return scalar<double>();
        case TagString:
            return movedIntoVariant(string());
        case TagBytes:
            return movedIntoVariant(bytes(size()));
        case TagList: {
            const quint32 n = size();
            // Every element takes at least one byte: a count past the rest is a lie.
            need(qsizetype(n));
            QVariantList list;
            // The check above bounds this reservation by the bytes that remain, so a short message
            // cannot claim room for billions of elements.
            list.reserve(qsizetype(n));
            for (quint32 i = 0; i < n; ++i)
                list.append(value(depth + 1));
            return movedIntoVariant(std::move(list));
        }
        case TagMap: {
            const quint32 n = size();
            need(qsizetype(n) * 2);
            std::map<QString, QVariant> map;
            for (quint32 i = 0; i < n; ++i) {
                if (byte() != TagString)
                    fail("map key is not a string");
                // Key and value are read in separate statements, because the evaluation order of
                // function arguments is unspecified and the key comes first in the bytes.
                QString k = key();
                QVariant v = value(depth + 1);
                // Keys usually arrive sorted (an encoded QVariantMap): one comparison puts
                // such a key last. Another order, or a repeated key (the last one wins),
                // takes the search.
                if (map.empty() || map.crbegin()->first < k)
                    map.emplace_hint(map.cend(), std::move(k), std::move(v));
                else
                    map.insert_or_assign(std::move(k), std::move(v));
            }
            return movedIntoVariant(QVariantMap(std::move(map)));
        }
        default:
            // byte() has already passed the tag; stepping back makes the reported offset that of
            // the tag itself.
            --m_pos;
            fail("unknown type tag");
        }
    }

private:
    const char *m_data;
    qsizetype m_size;
    qsizetype m_pos = 0;
    KeyCache *m_keys;
};

// Answers without writing what Writer::value would accept. The two type lists and the depth bound
// have to change together, or isEncodable() would disagree with the encoder.
bool encodable(const QVariant &v, int depth)
{
    if (depth > kMaxDepth)
        return false;
    switch (v.typeId()) {
    case QMetaType::UnknownType:
    case QMetaType::Nullptr:
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QString:
    case QMetaType::QByteArray:
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant &item : v.toList())
            if (!encodable(item, depth + 1))
                return false;
        return true;
    case QMetaType::QVariantMap:
        for (const QVariant &item : v.toMap())
            if (!encodable(item, depth + 1))
                return false;
        return true;
    case QMetaType::QVariantHash:
        for (const QVariant &item : v.toHash())
            if (!encodable(item, depth + 1))
                return false;
        return true;
    default:
        return false;
    }
}

} // namespace

namespace StandardCodec {

QByteArray encodeValue(const QVariant &value)
{
    QByteArray out;
    out.reserve(256);
    Writer(out).value(value, 0);
    return out;
}

QVariant decodeValue(const QByteArray &bytes)
{
    Reader r(bytes);
    QVariant v = r.value(0);
    if (!r.atEnd())
        r.fail("trailing bytes");
    return v;
}

QByteArray encodeMethodCall(const MethodCall &call)
{
    QByteArray out;
    out.reserve(256);
    // Name and arguments share one Writer and so one offset count. With the method "ab" the name
    // takes 4 bytes, a double's tag the fifth, and 3 zeros bring its payload to offset 8.
    Writer w(out);
    w.taggedString(call.method);
    w.value(call.arguments, 0);
    return out;
}

MethodCall decodeMethodCall(const QByteArray &bytes)
{
    Reader r(bytes);
    if (r.byte() != TagString)
        r.fail("method name is not a string");
    MethodCall call;
    call.method = r.string();
    call.arguments = r.value(0);
    if (!r.atEnd())
        r.fail("trailing bytes");
    return call;
}

QByteArray encodeResponse(const MethodResponse &response)
{
    QByteArray out;
    Writer w(out);
    switch (response.kind) {
    case MethodResponse::Kind::NotImplemented:
        // An empty result cannot be confused with the other kinds, since they write a kind byte
        // first.
        return out;
    case MethodResponse::Kind::Success:
        w.byte(0);
        w.value(response.value, 0);
        return out;
    case MethodResponse::Kind::Error:
        w.byte(1);
        // The code goes out as a string even when null, because the type alone picks the tag, and
        // decodeResponse insists on a string here. A null message becomes a null value instead,
        // which decodeResponse accepts.
        w.value(response.code, 0);
        w.value(response.message.isNull() ? QVariant() : QVariant(response.message), 0);
        w.value(response.details, 0);
        return out;
    }
    return out;
}

MethodResponse decodeResponse(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return MethodResponse::notImplemented();
    Reader r(bytes);
    const quint8 kind = r.byte();
    if (kind == 0) {
        QVariant v = r.value(0);
        if (!r.atEnd())
            r.fail("trailing bytes");
        return MethodResponse::success(std::move(v));
    }
    if (kind != 1)
        r.fail("unknown envelope kind");
    // The three values carry no names, so the reads must keep the order in which encodeResponse
    // writes them. Their types are checked once the message is consumed, so those failures report
    // its end as the offset.
    const QVariant code = r.value(0);
    const QVariant message = r.value(0);
    QVariant details = r.value(0);
    if (!r.atEnd())
        r.fail("trailing bytes");
    if (code.typeId() != QMetaType::QString)
        r.fail("error code is not a string");
    if (message.isValid() && message.typeId() != QMetaType::QString)
        r.fail("error message is not a string");
    return MethodResponse::error(code.toString(), message.toString(), std::move(details));
}

bool isEncodable(const QVariant &value)
{
    return encodable(value, 0);
}

} // namespace StandardCodec

} // namespace corvalen::toolkit
