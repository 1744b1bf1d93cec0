/*
 * acl.h - the access list of kestrix-server (--acl FILE).
 *
 * One rule a line, '#' starts a comment, words are separated by blanks:
 *   allow USER...          may log in
 *   deny USER...           may not log in
 *   database DB USER...    only these users may use DB (read and write)
 *   readonly DB USER...    these users may use DB with select only
 * USER may be '*' (everyone). Login rules are taken in file order and the
 * first line that names the user (or '*') decides; no match allows. A
 * database that no database/readonly line names is open to everyone who
 * may log in. The admin user may always log in and use every database.
 */
#ifndef KESTRIX_SERVER_ACL_H
#define KESTRIX_SERVER_ACL_H

#include <string>
#include <vector>

namespace kxs {

struct AclRule {
    enum Kind { Allow, Deny, Database, ReadOnly } kind = Allow;
    std::string database;  // Database and ReadOnly only
    std::vector<std::string> users;
};

struct Acl {
    std::vector<AclRule> rules;
};

// Parses the text of an access list. False with "line N: reason" in err.
bool parseAcl(const std::string &text, Acl &acl, std::string &err);
bool loadAcl(const std::string &path, Acl &acl, std::string &err);

bool aclAllowsLogin(const Acl &acl, const std::string &user);

enum class DbAccess { None, Read, Write };
DbAccess aclDbAccess(const Acl &acl, const std::string &database, const std::string &user);

}  // namespace kxs

#endif
