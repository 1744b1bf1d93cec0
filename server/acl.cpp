/*
 * Turns the text of an access list into rules and answers two questions from them: may a user log
 * in, and what may he do with a database. Loading reads a bounded amount of the file and hands it
 * to the parser, which replaces the caller's list only when every line is good. The two questions
 * read the same rules differently: for logins the first match decides, for databases the widest
 * grant wins. Nothing here locks, so callers guard a shared list themselves.
 */
#include "server/acl.h"

#include <fstream>
#include <sstream>

namespace kxs {

bool parseAcl(const std::string &text, Acl &acl, std::string &err)
{
    Acl parsed;
    std::istringstream in(text);
    std::string line;
    int lineNo = 0;
    while (std::getline(in, line)) {
        ++lineNo;
        // Cuts at the first '#' even inside a word: "allow ann#x" names ann. Lines left blank are
        // skipped but still counted, so error numbers match the file.
        size_t hash = line.find('#');
        if (hash != std::string::npos)
            line.erase(hash);
        std::istringstream words(line);
        std::string kind;
        if (!(words >> kind))
            continue;
        AclRule rule;
        if (kind == "allow")
            rule.kind = AclRule::Allow;
        else if (kind == "deny")
            rule.kind = AclRule::Deny;
        else if (kind == "database")
            rule.kind = AclRule::Database;
        else if (kind == "readonly")
            rule.kind = AclRule::ReadOnly;
        else {
            // Nothing of the text: the file may be one the admin should
            // not read this way (a link to /etc/shadow).
            err = "line " + std::to_string(lineNo) + ": unknown rule (allow, deny, database or readonly expected)";
            return false;
        }
        if (rule.kind == AclRule::Database || rule.kind == AclRule::ReadOnly) {
            if (!(words >> rule.database)) {
                err = "line " + std::to_string(lineNo) + ": database name missing";
                return false;
            }
        }
        std::string user;
        while (words >> user)
            rule.users.push_back(user);
        // A rule without users is an error, not a rule that matches nobody.
        if (rule.users.empty()) {
            err = "line " + std::to_string(lineNo) + ": no user named";
            return false;
        }
        parsed.rules.push_back(std::move(rule));
    }
    acl = std::move(parsed);
    return true;
}

bool loadAcl(const std::string &path, Acl &acl, std::string &err)
{
    std::ifstream f(path, std::ios::binary);
    if (!f) {
        err = "cannot read " + path;
        return false;
    }
    // An access list is a few lines; a link to a device or a huge file is
    // refused rather than read for ever.
    constexpr std::streamsize kMaxAclBytes = 1 << 20;
    // One byte more than the limit is asked for, to tell a full file from one too long: 1048576
    // bytes pass, 1048577 are refused. A shorter file ends the read early, and gcount gives its
    // true length.
    std::string text(size_t(kMaxAclBytes) + 1, '\0');
    f.read(text.data(), kMaxAclBytes + 1);
    text.resize(size_t(f.gcount()));
    if (text.size() > size_t(kMaxAclBytes)) {
        err = path + ": longer than " + std::to_string(kMaxAclBytes) + " bytes";
        return false;
    }
    if (!parseAcl(text, acl, err)) {
        err = path + ": " + err;
        return false;
    }
    return true;
}

static bool names(const AclRule &rule, const std::string &user)
{
    for (const std::string &u : rule.users)
        if (u == "*" || u == user)
            return true;
    return false;
}

// With "allow ann" before "deny *", ann gets in and bob does not; in the opposite order both are
// refused.
bool aclAllowsLogin(const Acl &acl, const std::string &user)
{
    for (const AclRule &r : acl.rules) {
        if ((r.kind == AclRule::Allow || r.kind == AclRule::Deny) && names(r, user))
            return r.kind == AclRule::Allow;
    }
    return true;
}

// The order of the lines does not matter. Given "readonly sales *" and "database sales ann", ann
// gets Write and everyone else Read.
DbAccess aclDbAccess(const Acl &acl, const std::string &database, const std::string &user)
{
    bool mentioned = false;
    DbAccess best = DbAccess::None;
    for (const AclRule &r : acl.rules) {
        if ((r.kind != AclRule::Database && r.kind != AclRule::ReadOnly) || r.database != database)
            continue;
        // Set before the user is looked at: one line about a database closes it to all users that
        // no line on it names.
        mentioned = true;
        if (!names(r, user))
            continue;
        if (r.kind == AclRule::Database)
            best = DbAccess::Write;
        else if (best == DbAccess::None)
            best = DbAccess::Read;
    }
    return mentioned ? best : DbAccess::Write;
}

}  // namespace kxs
