/*
 * msql_protocol.h - what the mSQL client library and kestrix-server agree
 * on (wire protocol version 6): the limits of a packet and of a name, the
 * command codes and the field type codes. Plain C, nothing but constants.
 */
#ifndef KESTRIX_MSQL_PROTOCOL_H
#define KESTRIX_MSQL_PROTOCOL_H

#define MSQL_PROTOCOL_VERSION 6
#define MSQL_DEFAULT_PORT 1112
/* The largest payload of one packet, either way. */
#define MSQL_MAX_PAYLOAD 32768
/* The longest login, database, table and field name. */
#define MSQL_MAX_NAME_LENGTH 64

/* Field type codes of a field description. */
#define MSQL_INT_TYPE 1
#define MSQL_CHAR_TYPE 2
#define MSQL_REAL_TYPE 3

/* The code that starts a command line ("%d:%s\n"). */
enum msqlCommandCode {
    MSQL_CMD_QUIT = 1,
    MSQL_CMD_INIT_DB = 2,
    MSQL_CMD_QUERY = 3,
    MSQL_CMD_DB_LIST = 4,
    MSQL_CMD_TABLE_LIST = 5,
    MSQL_CMD_FIELD_LIST = 6,
    MSQL_CMD_CREATE_DB = 7,
    MSQL_CMD_DROP_DB = 8,
    MSQL_CMD_RELOAD_ACL = 9,
    MSQL_CMD_SHUTDOWN = 10
};

/* The display name of a command code; "???" for any other number. */
static inline const char *msqlCommandName(int code)
{
    static const char *const names[12] = {
        "???",        "Quit",      "Init DB", "Query",      "DB List",  "Table List",
        "Field List", "Create DB", "Drop DB", "Reload ACL", "Shutdown", "???",
    };
    return code >= 0 && code < 12 ? names[code] : "???";
}

#endif
