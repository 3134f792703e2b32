#include "toolkit/json/boundedjson.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

#include <QLoggingCategory>

namespace corvalen::toolkit {

namespace {
Q_LOGGING_CATEGORY(lcJson, "corvalen.json")
} // namespace

JsonLimits storedJsonLimits(std::size_t maxBytes)
{
    JsonLimits limits;
    limits.maxBytes = maxBytes;
    limits.maxMembers = limits.maxElements = limits.maxValues = maxBytes;
    return limits;
}

bool exceedsJsonDepth(std::string_view text, int maxDepth)
{
    // Fewer openers than the limit cannot nest past it: a count the compiler vectorises
    // settles most replies before the scan below.
    std::size_t openers = 0;
    for (const char c : text)
        openers += std::size_t(c == '[') | std::size_t(c == '{');
    if (maxDepth >= 0 && openers <= std::size_t(maxDepth))
        return false;
    int depth = 0;
    const char *p = text.data();
    const char *const end = p + text.size();
    while (p < end) {
        switch (*p++) {
        case '"':
            // Most of a reply is text: skip string contents at memchr speed. A quote ends
            // the string unless an odd run of backslashes stands before it.
            for (;;) {
                const auto *quote =
                    static_cast<const char *>(std::memchr(p, '"', std::size_t(end - p)));
                if (!quote)
                    return false;
                const char *run = quote;
                while (run > p && run[-1] == '\\')
                    --run;
                p = quote + 1;
                if ((quote - run) % 2 == 0)
                    break;
            }
            break;
        case '[':
        case '{':
            if (++depth > maxDepth)
                return true;
            break;
        case ']':
        case '}':
            // Unbalanced closers are the parser's to reject; never let them buy depth.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
    return false;
}

std::string describeJsonRefusal(JsonRefusal refusal, const JsonLimits &limits)
{
    switch (refusal) {
    case JsonRefusal::Malformed:
        return "it is not well-formed JSON";
    case JsonRefusal::TooDeep:
        return "it nests deeper than " + std::to_string(limits.maxDepth) + " levels";
    case JsonRefusal::TooManyMembers:
        return "an object in it has more than " + std::to_string(limits.maxMembers) + " members";
    case JsonRefusal::TooManyElements:
        return "a list in it has more than " + std::to_string(limits.maxElements) + " elements";
    case JsonRefusal::TooManyValues:
        return "it holds more than " + std::to_string(limits.maxValues) + " values";
    case JsonRefusal::TooLarge:
        return "it is larger than " + std::to_string(limits.maxBytes) + " bytes";
    }
    return {};
}

namespace {

// Builds the value as nlohmann's SAX parser reports it, counting as it goes. Objects of
// ordered_json get their members appended in place; past a few members a hash index of
// the names finds a repeated one, where ordered_json's own insertion compares every name.
template <typename JsonT> class BoundedBuilder {
public:
    using number_integer_t = typename JsonT::number_integer_t;
    using number_unsigned_t = typename JsonT::number_unsigned_t;
    using number_float_t = typename JsonT::number_float_t;
    using string_t = typename JsonT::string_t;
    using binary_t = typename JsonT::binary_t;
    static constexpr bool ordered = !std::is_same_v<JsonT, nlohmann::json>;

    explicit BoundedBuilder(const JsonLimits &limits)
        : m_limits(limits)
    {}

    JsonT root;
    std::optional<JsonRefusal> refusal;

    bool null() { return put(nullptr) != nullptr; }
    bool boolean(bool value) { return put(value) != nullptr; }
    bool number_integer(number_integer_t value) { return put(value) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return put(value) != nullptr; }
    bool number_float(number_float_t value, const string_t &) { return put(value) != nullptr; }
    bool string(string_t &value) { return put(std::move(value)) != nullptr; }
    bool binary(binary_t &) { return false; }

    bool start_object(std::size_t) { return open(JsonT::object()); }
    bool start_array(std::size_t) { return open(JsonT::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t &name)
    {
        Frame &frame = m_frames.back();
        if (++frame.count > m_limits.maxMembers)
            return refuse(JsonRefusal::TooManyMembers);
        auto &members = *frame.container->template get_ptr<typename JsonT::object_t *>();
        if constexpr (ordered) {
            if (JsonT *existing = findMember(frame, members, name)) {
                frame.pending = existing;
                return true;
            }
            auto &list = static_cast<typename JsonT::object_t::Container &>(members);
            list.emplace_back(std::move(name), nullptr);
            frame.pending = &list.back().second;
            if (!frame.index.empty() || list.size() > kIndexFrom)
                indexMember(frame, list, list.size() - 1);
        } else {
            frame.pending = &members[std::move(name)];
        }
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &)
    {
        return false;
    }

private:
    // Objects up to this size are searched member by member: cheaper than an index.
    static constexpr std::size_t kIndexFrom = 16;

    // Positions of an object's members by the hash of their names: open addressing over a
    // power-of-two table of position + 1 (0 is free), kept at most half full.
    class NameIndex {
    public:
        bool empty() const { return m_slots.empty(); }

        template <typename List> void add(const List &list, std::size_t position)
        {
            if (2 * (m_used + 1) > m_slots.size())
                grow(list);
            place(hashOf(list[position].first), position);
            ++m_used;
        }

        template <typename List>
        typename List::value_type *find(List &list, const string_t &name) const
        {
            const std::size_t mask = m_slots.size() - 1;
            for (std::size_t slot = hashOf(name) & mask; m_slots[slot]; slot = (slot + 1) & mask) {
                auto &member = list[m_slots[slot] - 1];
                if (member.first == name)
                    return &member;
            }
            return nullptr;
        }

    private:
        template <typename List> void grow(const List &list)
        {
            m_slots.assign(std::max<std::size_t>(64, 2 * m_slots.size()), 0);
            for (std::size_t i = 0; i < m_used; ++i)
                place(hashOf(list[i].first), i);
        }

        void place(std::size_t hash, std::size_t position)
        {
            const std::size_t mask = m_slots.size() - 1;
            std::size_t slot = hash & mask;
            while (m_slots[slot])
                slot = (slot + 1) & mask;
            m_slots[slot] = position + 1;
        }

        std::vector<std::size_t> m_slots;
        std::size_t m_used = 0;
    };

    struct Frame {
        JsonT *container = nullptr;
        std::size_t count = 0;
        JsonT *pending = nullptr;
        // Filled once the object grows past kIndexFrom members.
        NameIndex index;
    };

    static std::size_t hashOf(std::string_view name) { return std::hash<std::string_view>{}(name); }

    template <typename List> void indexMember(Frame &frame, const List &list, std::size_t position)
    {
        if (frame.index.empty()) {
            // Members 0 .. position - 1 went in unindexed.
            for (std::size_t i = 0; i < position; ++i)
                frame.index.add(list, i);
        }
        frame.index.add(list, position);
    }

    template <typename Members>
    JsonT *findMember(Frame &frame, Members &members, const string_t &name)
    {
        auto &list = static_cast<typename JsonT::object_t::Container &>(members);
        if (frame.index.empty()) {
            for (auto &member : list)
                if (member.first == name)
                    return &member.second;
            return nullptr;
        }
        auto *member = frame.index.find(list, name);
        return member ? &member->second : nullptr;
    }

    bool refuse(JsonRefusal why)
    {
        refusal = why;
        return false;
    }

    // Where a new value goes: the root, the end of the open array or the member named last.
    template <typename V> JsonT *put(V &&value)
    {
        if (++m_values > m_limits.maxValues) {
            refuse(JsonRefusal::TooManyValues);
            return nullptr;
        }
        if (m_frames.empty()) {
            root = JsonT(std::forward<V>(value));
            return &root;
        }
        Frame &frame = m_frames.back();
        if (frame.container->is_array()) {
            if (++frame.count > m_limits.maxElements) {
                refuse(JsonRefusal::TooManyElements);
                return nullptr;
            }
            auto &elements = *frame.container->template get_ptr<typename JsonT::array_t *>();
            elements.emplace_back(std::forward<V>(value));
            return &elements.back();
        }
        *frame.pending = JsonT(std::forward<V>(value));
        return frame.pending;
    }

    bool open(JsonT container)
    {
        if (m_frames.size() >= std::size_t(std::max(m_limits.maxDepth, 0)))
            return refuse(JsonRefusal::TooDeep);
        JsonT *where = put(std::move(container));
        if (!where)
            return false;
        // The parents of an open container get nothing until it closes: the pointer holds.
        m_frames.emplace_back().container = where;
        return true;
    }

    bool close()
    {
        m_frames.pop_back();
        return true;
    }

    const JsonLimits &m_limits;
    std::vector<Frame> m_frames;
    std::size_t m_values = 0;
};

template <typename JsonT>
BoundedJson<JsonT> parseUnlogged(std::string_view text, const JsonLimits &limits)
{
    BoundedJson<JsonT> result;
    if (text.size() > limits.maxBytes) {
        result.refusal = JsonRefusal::TooLarge;
        return result;
    }
    if (exceedsJsonDepth(text, limits.maxDepth)) {
        result.refusal = JsonRefusal::TooDeep;
        return result;
    }
    // nlohmann's lexer takes a NUL byte for the end of the input, so a value followed by a
    // NUL and then anything at all would be read as whole. JSON has no raw NUL anywhere.
    if (text.find('\0') != std::string_view::npos) {
        result.refusal = JsonRefusal::Malformed;
        return result;
    }
    BoundedBuilder<JsonT> builder(limits);
    const bool parsed = JsonT::sax_parse(text.begin(), text.end(), &builder);
    if (parsed) {
        result.value = std::move(builder.root);
        return result;
    }
    result.refusal = builder.refusal.value_or(JsonRefusal::Malformed);
    return result;
}

template <typename JsonT>
BoundedJson<JsonT> parseBounded(std::string_view text, const JsonLimits &limits)
{
    BoundedJson<JsonT> result = parseUnlogged<JsonT>(text, limits);
    if (!result)
        qCWarning(lcJson, "a JSON text of %zu bytes refused: %s", text.size(),
                  describeJsonRefusal(result.refusal, limits).c_str());
    return result;
}

} // namespace

BoundedJson<nlohmann::ordered_json> parseBoundedJson(std::string_view text,
                                                     const JsonLimits &limits)
{
    return parseBounded<nlohmann::ordered_json>(text, limits);
}

BoundedJson<nlohmann::json> parseBoundedPlainJson(std::string_view text, const JsonLimits &limits)
{
    return parseBounded<nlohmann::json>(text, limits);
}

void appendMember(nlohmann::ordered_json &object, std::string key, nlohmann::ordered_json value)
{
    if (object.is_null())
        object = nlohmann::ordered_json::object();
    if (!object.is_object()) {
        object[key] = std::move(value); // throws nlohmann's own type error
        return;
    }
    auto &members = *object.get_ptr<nlohmann::ordered_json::object_t *>();
    static_cast<nlohmann::ordered_json::object_t::Container &>(members).emplace_back(
        std::move(key), std::move(value));
}

} // namespace corvalen::toolkit
