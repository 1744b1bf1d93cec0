#include "server/like.h"

#include <cstring>
#include <vector>

namespace kxs {

namespace {

// Bytes of the UTF-8 character that starts at text[i].
size_t charLength(std::string_view text, size_t i)
{
    size_t j = i + 1;
    if (static_cast<unsigned char>(text[i]) >= 0xc0)
        while (j < text.size() && (static_cast<unsigned char>(text[j]) & 0xc0) == 0x80)
            ++j;
    return j - i;
}

struct Matcher {
    std::string_view text;
    const std::function<bool()> &keepGoing;
    size_t budget = 1 << 20;
    bool stopped = false;

    bool tick(size_t n)
    {
        if (budget > n) {
            budget -= n;
            return true;
        }
        budget = 1 << 20;
        if (!keepGoing())
            stopped = true;
        return !stopped;
    }

    // Where seg ends when it matches text from at, or npos.
    size_t matchAt(std::string_view seg, size_t at)
    {
        size_t i = at;
        for (char c : seg) {
            if (i >= text.size())
                return std::string_view::npos;
            if (c == '_')
                i += charLength(text, i);
            else if (text[i++] != c)
                return std::string_view::npos;
        }
        return i;
    }

    // The end of the first match of seg at or after from, not past limit,
    // or npos.
    size_t find(std::string_view seg, size_t from, size_t limit)
    {
        if (seg.empty())
            return from;
        if (seg.find('_') == std::string_view::npos) {
            // Two-way search: linear in the text.
            if (limit < from || limit - from < seg.size())
                return std::string_view::npos;
            const void *hit = ::memmem(text.data() + from, limit - from, seg.data(), seg.size());
            if (!hit)
                return std::string_view::npos;
            return size_t(static_cast<const char *>(hit) - text.data()) + seg.size();
        }
        for (size_t at = from; at < limit; at += charLength(text, at)) {
            if (!tick(seg.size()))
                return std::string_view::npos;
            size_t end = matchAt(seg, at);
            if (end != std::string_view::npos && end <= limit)
                return end;
        }
        return std::string_view::npos;
    }

    // Where seg starts when it matches the text's last characters, from no
    // earlier than floor; npos when it does not.
    size_t matchEnd(std::string_view seg, size_t floor)
    {
        size_t i = text.size();
        for (size_t k = seg.size(); k-- > 0;) {
            if (i <= floor)
                return std::string_view::npos;
            if (seg[k] == '_') {
                --i;
                while (i > floor && (static_cast<unsigned char>(text[i]) & 0xc0) == 0x80)
                    --i;
            } else if (text[--i] != seg[k]) {
                return std::string_view::npos;
            }
        }
        return i;
    }
};

}  // namespace

LikeResult likeMatch(std::string_view pattern, std::string_view text, const std::function<bool()> &keepGoing)
{
    std::vector<std::string_view> segs;
    size_t start = 0;
    for (;;) {
        size_t pct = pattern.find('%', start);
        segs.push_back(pattern.substr(start, pct == std::string_view::npos ? pct : pct - start));
        if (pct == std::string_view::npos)
            break;
        start = pct + 1;
    }
    Matcher m{text, keepGoing};
    if (segs.size() == 1)
        return m.matchAt(segs[0], 0) == text.size() ? LikeResult::Match : LikeResult::NoMatch;
    // The first piece at the start, the last at the end, and each one
    // between at its first place after the one before: the earliest end
    // leaves the most room for the rest.
    size_t at = m.matchAt(segs.front(), 0);
    if (at == std::string_view::npos)
        return LikeResult::NoMatch;
    size_t last = m.matchEnd(segs.back(), at);
    if (last == std::string_view::npos)
        return LikeResult::NoMatch;
    for (size_t k = 1; k + 1 < segs.size(); ++k) {
        at = m.find(segs[k], at, last);
        if (m.stopped)
            return LikeResult::Stopped;
        if (at == std::string_view::npos)
            return LikeResult::NoMatch;
    }
    return LikeResult::Match;
}

}  // namespace kxs
