/* msql_rows DB SQL: the rows of one statement, read through kestrix-server
 * (MSQL_TCP_PORT) with the client library, one a line with '|' between
 * fields and NULL as nothing, as the sqlite3 tool prints them. */
#include "client/msql.h"

#include <stdio.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        fprintf(stderr, "usage: msql_rows DB SQL\n");
        return 2;
    }
    int sock = msqlConnect("127.0.0.1");
    if (sock < 0 || msqlSelectDB(sock, argv[1]) < 0 || msqlQuery(sock, argv[2]) < 0) {
        fprintf(stderr, "msql_rows: %s\n", msqlErrorText);
        return 1;
    }
    msqlResult *result = msqlStoreResult();
    int fields = result ? msqlNumFields(result) : 0;
    msqlRow row;
    while (result && (row = msqlFetchRow(result)) != NULL) {
        for (int i = 0; i < fields; i++)
            printf("%s%s", i ? "|" : "", row[i] ? row[i] : "");
        printf("\n");
    }
    msqlFreeResult(result);
    msqlClose(sock);
    return 0;
}
