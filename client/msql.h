/*
 * msql.h - the Kestrix mSQL client library (wire protocol version 6, TCP).
 *
 * One connection at a time: the packet buffer, the error text and the
 * pending result set are library-wide. Every call is synchronous.
 * Calls that fail return -1 (int results) or NULL (record results) and
 * leave the reason in msqlErrorText. Nothing here includes or needs X.
 */
#ifndef KESTRIX_MSQL_H
#define KESTRIX_MSQL_H

/* The protocol's version, limits, command and field type codes. */
#include "client/msql_protocol.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MSQL_ERROR_TEXT_SIZE 160

/* Field flag bits. */
#define MSQL_NOT_NULL_FLAG 1
#define MSQL_PRI_KEY_FLAG 2

/* One row: valueCount pointers to NUL-terminated copies of the values as
 * the server sent them (every byte, then a NUL); a NULL entry is SQL NULL.
 * The values belong to the result handle: never free them one by one. */
typedef char **msqlRow;

typedef struct msqlRowNode {
    int valueCount;
    msqlRow values;
    struct msqlRowNode *next;
} msqlRowNode;

typedef struct msqlField {
    char *name;
    char *table;
    int type;   /* MSQL_INT_TYPE, MSQL_CHAR_TYPE or MSQL_REAL_TYPE */
    int length; /* 0 or more */
    int flags;  /* MSQL_NOT_NULL_FLAG | MSQL_PRI_KEY_FLAG */
    struct msqlField *next;
} msqlField;

/* A result handle owns every row, value and description reachable from it
 * until msqlFreeResult. */
typedef struct msqlResult {
    msqlRowNode *firstRow;
    msqlRowNode *nextRow; /* row cursor */
    msqlField *firstField;
    msqlField *nextField; /* field cursor */
    int rowCount;
    int fieldCount;
} msqlResult;

/* Text of the last failure, NUL-terminated, cut to 159 characters. Read it
 * only after a call has returned -1 or NULL: only msqlConnect, msqlSelectDB,
 * msqlQuery and msqlStoreResult clear it. A command line longer than MSQL_MAX_PAYLOAD bytes
 * fails every call with "Command too long" and sends nothing. A lost
 * connection (MSQL_GONE_AWAY_TEXT) and a server that did not answer within
 * the time limit (MSQL_NO_ANSWER_TEXT) close the socket: do not use it
 * again. */
extern char msqlErrorText[MSQL_ERROR_TEXT_SIZE];
#define MSQL_GONE_AWAY_TEXT "MSQL server has gone away"
#define MSQL_NO_ANSWER_TEXT "MSQL server did not answer in time"

/* 1 when the failure msqlErrorText tells of closed the connection (it was
 * lost, or given up when the server did not answer in time), else 0. It
 * lasts as long as that text does, whatever the text says: an error text
 * the server sent is never taken for a lost connection. */
int msqlConnectionDropped(void);

/* Time limits, in seconds; 0 is no limit, a negative value leaves that
 * limit as it is. connectSeconds (default 5) bounds all of msqlConnect
 * after the host name is resolved: the TCP connect, the greeting and the
 * answer to the login. replySeconds (default 120) bounds each packet of
 * every reply: counted from when the library starts waiting for it (the
 * command sent, or the packet before it complete), so a long result that
 * keeps coming is never cut, while a server that sends nothing, or stops
 * in the middle, is given up. A limit passed closes the connection and
 * fails the call with "MSQL server did not answer in time" (a TCP connect
 * also writes "Connect: Connection timed out" on standard error). Each
 * msqlConnect reads MSQL_CONNECT_TIMEOUT and MSQL_TIMEOUT (whole seconds,
 * 0 to 2147483647; other values are ignored), which win over what is set
 * here. Takes effect at the next wait; msqlErrorText is not touched.
 * Writes have no limit of their own. */
void msqlSetTimeouts(int connectSeconds, int replySeconds);

/* Connects to host, a name or dotted IPv4 address (NULL: "localhost"), on
 * the msql port: 1112, or the services entry "msql"/"tcp", or MSQL_TCP_PORT
 * (read as a decimal number) over both. Checks the greeting and protocol
 * version 6 and logs in as the real user, within the connect time limit
 * (msqlSetTimeouts). Returns the socket, or -1 with msqlErrorText set and
 * nothing left open. Installs a SIGPIPE handler that closes the
 * connection; closing puts the earlier disposition back. The first call
 * reads REDEZAV_DEBUG (library tracing on standard output). */
int msqlConnect(const char *host);
/* The port msqlConnect would use now (MSQL_TCP_PORT, the services entry
 * or 1112), for telling the user where it connects. */
int msqlServerPort(void);
/* While hook is set (NULL: none), every wait of the library for the
 * server (the TCP connect, each packet of a reply) is cut into slices of
 * at most 100 ms and hook is called between them, so that a caller can
 * redraw its window. The hook must not call the library. */
void msqlSetWaitHook(void (*hook)(void));
/* Sends Quit and closes the socket; reads no reply. */
void msqlClose(int sock);
/* Greeting text of the last handshake (at most 79 characters, no trailing
 * newline); "Error in server handshake!" when the server sent none. Static
 * storage, valid until the next msqlConnect. */
const char *msqlServerGreeting(void);
/* "HOST via TCP/IP" for the host of the last msqlConnect, even a failed
 * one (at most 79 characters). Static storage. */
const char *msqlHostDescription(void);
/* Protocol version the server announced at the last handshake. */
int msqlServerVersion(void);

/* Sends one statement (no trailing newline) and reads the whole reply.
 * 0 on success, with or without a result set; -1 on failure (an error
 * reply keeps the connection open). A result set stays pending until
 * msqlStoreResult or the next query that brings one, which releases it; a
 * query without a result set leaves it pending, and so does one that fails
 * at its status reply; one that fails while reading its result set leaves
 * nothing pending. A malformed reply fails with "Bad packet received
 * from server" after the rest of it has been read, so the connection stays
 * usable; so does a field description whose type is not 1, 2 or 3 or
 * whose length is not a whole number from 0 to INT_MAX. Every row of a
 * result set has fieldCount values. */
int msqlQuery(int sock, const char *text);
/* The pending result set as a new handle, or NULL when none is pending
 * (msqlErrorText then empty) or memory ran out (msqlErrorText "Not enough
 * memory to store the result"; the set stays pending). The caller owns
 * the handle. */
msqlResult *msqlStoreResult(void);
/* Releases a handle with all its rows, values and descriptions. NULL is
 * ignored. */
void msqlFreeResult(msqlResult *result);
/* The row at the row cursor, moving the cursor on; NULL at the end. */
msqlRow msqlFetchRow(msqlResult *result);
/* The description at the field cursor, moving it on; NULL at the end. */
msqlField *msqlFetchField(msqlResult *result);
/* 0-based; a position past the end or negative leaves the cursor at the end. */
void msqlDataSeek(msqlResult *result, int pos);
void msqlFieldSeek(msqlResult *result, int pos);
int msqlNumRows(msqlResult *result);
int msqlNumFields(msqlResult *result);

/* Outcome of one statement of msqlQueryBatch. */
#define MSQL_BATCH_DONE 0   /* answered as done */
#define MSQL_BATCH_FAILED 1 /* refused by the server, or not sendable */
/* Sent, but the connection went before its answer came: it may have run. */
#define MSQL_BATCH_UNCONFIRMED 2
#define MSQL_BATCH_NOT_SENT 3 /* never sent: the connection was gone */

typedef struct msqlOutcome {
    int status;                           /* MSQL_BATCH_... */
    char errorText[MSQL_ERROR_TEXT_SIZE]; /* why, when not done; else "" */
    msqlResult *result;                   /* the result set it brought, or NULL: the caller
                                             frees it with msqlFreeResult */
} msqlOutcome;

/* Sends count statements (each as msqlQuery takes it) and fills
 * outcomes[0..count-1], in the order given, one outcome each. With a
 * server that announces pipelining in its greeting, statements go out
 * ahead of their answers within a bounded window (at most
 * MSQL_BATCH_WINDOW statements and MSQL_BATCH_WINDOW_BYTES bytes
 * unanswered, so that neither side's socket buffers can fill and stall
 * both); with any other server one at a time, each after the answer to
 * the one before. Answers are read in order: each statement is done or
 * failed with its own error text, whatever the others got; one too long
 * to send fails with "Command too long" and the rest go on. A statement
 * that brings a result set is done, and its result set is in its
 * outcome's result (checked as msqlQuery checks one); the pending result
 * set of msqlQuery stays as it was. Every outcome's result is set (NULL
 * when there is none), and only a done one holds a handle. Returns 0 when every statement
 * got its answer (msqlErrorText then holds the text of the last statement that
 * failed, or is empty). Returns -1 when the connection was lost on the way: the socket
 * is closed, msqlErrorText says why, statements answered keep their
 * outcomes, those sent and not answered are MSQL_BATCH_UNCONFIRMED and
 * the rest MSQL_BATCH_NOT_SENT. count 0 or less sends nothing and returns
 * 0. msqlQuery is unchanged and never pipelines. */
#define MSQL_BATCH_WINDOW 1000
#define MSQL_BATCH_WINDOW_BYTES 65536
int msqlQueryBatch(int sock, const char *const *texts, int count, msqlOutcome *outcomes);
/* 1 when the server of the last handshake announced pipelining, else 0. */
int msqlServerPipelines(void);

/* Makes db the current database. 0, or -1 with msqlErrorText set. */
int msqlSelectDB(int sock, const char *db);
/* One-value rows of names, with a made-up "Database" / "Table" description
 * (table "mSQL Catalog", type MSQL_CHAR_TYPE, length 19). NULL on failure;
 * none found gives a handle with no rows. Free with msqlFreeResult. */
msqlResult *msqlListDBs(int sock);
msqlResult *msqlListTables(int sock);
/* No rows; one description per field of the table, in the server's order,
 * checked as msqlQuery checks them. NULL on failure. Free with
 * msqlFreeResult. */
msqlResult *msqlListFields(int sock, const char *table);
/* Administration: 0 when the server acknowledges, or -1 with msqlErrorText
 * set. They do not clear msqlErrorText on success. */
int msqlCreateDB(int sock, const char *db);
int msqlDropDB(int sock, const char *db);
int msqlShutdown(int sock);
int msqlReloadAcl(int sock);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIX_MSQL_H */
