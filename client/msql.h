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

#ifdef __cplusplus
extern "C" {
#endif

#define MSQL_PROTOCOL_VERSION 6
#define MSQL_DEFAULT_PORT 1112
#define MSQL_MAX_PAYLOAD 32768
#define MSQL_ERROR_TEXT_SIZE 160

/* Field type codes of a field description. */
#define MSQL_INT_TYPE 1
#define MSQL_CHAR_TYPE 2
#define MSQL_REAL_TYPE 3

/* Field flag bits. */
#define MSQL_NOT_NULL_FLAG 1
#define MSQL_PRI_KEY_FLAG 2

/* One row: valueCount pointers to NUL-terminated copies of the values as
 * the server sent them; a NULL entry is SQL NULL. */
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
    int length;
    int flags;  /* MSQL_NOT_NULL_FLAG | MSQL_PRI_KEY_FLAG */
    struct msqlField *next;
} msqlField;

/* A result handle owns every row, value and description reachable from it
 * until msqlFreeResult. */
typedef struct msqlResult {
    msqlRowNode *firstRow;
    msqlRowNode *nextRow;    /* row cursor */
    msqlField *firstField;
    msqlField *nextField;    /* field cursor */
    int rowCount;
    int fieldCount;
} msqlResult;

/* Text of the last failure, NUL-terminated. Read it only after a call has
 * returned -1 or NULL: only msqlConnect, msqlSelectDB and msqlQuery clear it. */
extern char msqlErrorText[MSQL_ERROR_TEXT_SIZE];

/* Connects to host (NULL: "localhost") on the msql port: 1112, or the
 * services entry "msql"/"tcp", or MSQL_TCP_PORT over both. Returns the
 * socket, or -1. */
int msqlConnect(const char *host);
/* Sends Quit and closes the socket; reads no reply. */
void msqlClose(int sock);
const char *msqlServerGreeting(void);
const char *msqlHostDescription(void);
int msqlServerVersion(void);

/* Sends one statement (no trailing newline). 0 on success, with or without
 * a result set; -1 on failure. A result set stays pending until
 * msqlStoreResult or the next query that brings one. */
int msqlQuery(int sock, const char *text);
/* The pending result set as a new handle, or NULL when none is pending. */
msqlResult *msqlStoreResult(void);
void msqlFreeResult(msqlResult *result);
msqlRow msqlFetchRow(msqlResult *result);
msqlField *msqlFetchField(msqlResult *result);
/* 0-based; a position past the end or negative leaves the cursor at the end. */
void msqlDataSeek(msqlResult *result, int pos);
void msqlFieldSeek(msqlResult *result, int pos);
int msqlNumRows(msqlResult *result);
int msqlNumFields(msqlResult *result);

int msqlSelectDB(int sock, const char *db);
/* One-value rows of names, with a made-up "Database" / "Table" description. */
msqlResult *msqlListDBs(int sock);
msqlResult *msqlListTables(int sock);
/* No rows; one description per field of the table. */
msqlResult *msqlListFields(int sock, const char *table);
int msqlCreateDB(int sock, const char *db);
int msqlDropDB(int sock, const char *db);
int msqlShutdown(int sock);
int msqlReloadAcl(int sock);

#ifdef __cplusplus
}
#endif

#endif /* KESTRIX_MSQL_H */
