/*
 * like.h - the LIKE of the server's statements: '%' matches any run of
 * characters, '_' one (UTF-8) character, everything else itself, case
 * sensitive as in mSQL. SQLite's own matcher backtracks, so one pattern
 * over one long value can take seconds in a single step, past any check
 * between steps; this one takes linear time for patterns without '_'
 * and asks `keepGoing` now and then in the others.
 */
#ifndef KESTRIX_SERVER_LIKE_H
#define KESTRIX_SERVER_LIKE_H

#include <functional>
#include <string_view>

namespace kxs {

enum class LikeResult { NoMatch, Match, Stopped };

// keepGoing is called about every million bytes compared; false stops the
// match (Stopped).
LikeResult likeMatch(std::string_view pattern, std::string_view text, const std::function<bool()> &keepGoing);

}  // namespace kxs

#endif
