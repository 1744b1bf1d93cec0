/* A plain C program using the library through msql.h: a forked peer plays
 * one handshake and one query with a result set. */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "client/msql.h"

/* Writes a packet as four length bytes, lowest first, and then the payload without its closing
   zero. "0:" goes out as 02 00 00 00 and two characters. The length comes from strlen, so a
   payload cannot contain a zero byte. */
static void sendPacket(int fd, const char *payload)
{
    unsigned char header[4];
    size_t n = strlen(payload);
    header[0] = (unsigned char)(n & 0xff);
    header[1] = (unsigned char)((n >> 8) & 0xff);
    header[2] = (unsigned char)((n >> 16) & 0xff);
    header[3] = (unsigned char)((n >> 24) & 0xff);
    if (write(fd, header, 4) != 4 || write(fd, payload, n) != (ssize_t)n)
        exit(10);
}

/* Reads one client packet and throws it away: the peer checks how many packets arrive, not what
   they say. Only the two low length bytes are used, enough for packets up to 65535 bytes. */
static void skipPacket(int fd)
{
    unsigned char header[4];
    char buf[512];
    size_t n;
    if (read(fd, header, 4) != 4)
        exit(11);
    n = header[0] | (header[1] << 8);
    while (n > 0) {
        /* A stream may deliver a packet in pieces, and it may exceed buf: 1300 bytes take at least
           three reads. Asking for no more than n keeps the next packet unread. */
        ssize_t got = read(fd, buf, n < sizeof buf ? n : sizeof buf);
        if (got <= 0)
            exit(12);
        n -= (size_t)got;
    }
}

/* The peer's fixed script, run in the child. Its order must match main's calls, or both sides wait
   for each other. It ends with exit because returning would let the child run main's checks; codes
   10 to 13 tell which step failed. */
static void playPeer(int listener)
{
    int fd = accept(listener, NULL, NULL);
    if (fd < 0)
        exit(13);
    sendPacket(fd, "0:6:C peer\n");
    skipPacket(fd);
    sendPacket(fd, "0:");
    skipPacket(fd);
    sendPacket(fd, "1:2");
    /* Values are written as length:text, so this row holds "one" and an empty string, as main
       checks. "-100:" then ends the rows. */
    sendPacket(fd, "3:one0:");
    sendPacket(fd, "-100:");
    /* Column descriptions use the same form: 1:t, 1:a, 1:2, 1:3, 1:N, 1:N. The two Y of the next
       one become the not-null and primary-key flags. */
    sendPacket(fd, "1:t1:a1:21:31:N1:N");
    sendPacket(fd, "1:t1:b1:11:41:Y1:Y");
    sendPacket(fd, "-100:");
    skipPacket(fd); /* a batch of two, one at a time to this peer */
    sendPacket(fd, "1:");
    skipPacket(fd);
    sendPacket(fd, "-1:no such table\n");
    skipPacket(fd); /* Quit */
    close(fd);
    exit(0);
}

/* Counts a failure in the caller's local failures and carries on, so one run reports every failed
   check. */
#define CHECK(cond)                                                                                                    \
    do {                                                                                                               \
        if (!(cond)) {                                                                                                 \
            fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #cond);                                          \
            failures++;                                                                                                \
        }                                                                                                              \
    } while (0)

int main(void)
{
    int failures = 0;
    struct sockaddr_in addr;
    socklen_t len = sizeof addr;
    char port[16];
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    pid_t child;
    int sock, status = 0;
    msqlResult *result;
    msqlRow row;
    msqlField *field;

    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    /* The port is still 0 here, so the system picks a free one, which getsockname then reads.
       Listening before the fork lets the client connect even if the child has not reached accept. */
    if (bind(listener, (struct sockaddr *)&addr, sizeof addr) != 0 || listen(listener, 1) != 0)
        return 2;
    getsockname(listener, (struct sockaddr *)&addr, &len);
    snprintf(port, sizeof port, "%d", ntohs(addr.sin_port));
    setenv("MSQL_TCP_PORT", port, 1);

    child = fork();
    if (child == 0)
        playPeer(listener);
    close(listener);

    msqlSetTimeouts(10, 60);
    sock = msqlConnect("127.0.0.1");
    CHECK(sock >= 0);
    CHECK(strcmp(msqlServerGreeting(), "C peer") == 0);
    CHECK(msqlQuery(sock, "SELECT a, b FROM t") == 0);
    result = msqlStoreResult();
    CHECK(result != NULL);
    /* CHECK does not stop the test, so a null result has to be kept away from the calls below. */
    if (result != NULL) {
        CHECK(msqlNumRows(result) == 1);
        CHECK(msqlNumFields(result) == 2);
        row = msqlFetchRow(result);
        CHECK(row != NULL && strcmp(row[0], "one") == 0 && row[1][0] == '\0');
        CHECK(msqlFetchRow(result) == NULL);
        field = msqlFetchField(result);
        CHECK(field != NULL && strcmp(field->name, "a") == 0 && field->type == MSQL_CHAR_TYPE);
        field = msqlFetchField(result);
        CHECK(field != NULL && field->flags == (MSQL_NOT_NULL_FLAG | MSQL_PRI_KEY_FLAG));
        msqlFreeResult(result);
    }
    {
        const char *texts[2] = {"INSERT INTO t VALUES (1)", "INSERT INTO u VALUES (2)"};
        msqlOutcome outcomes[2];
        CHECK(msqlServerPipelines() == 0);
        /* The call succeeds although the second statement fails; each statement's fate is in its
           own outcome. */
        CHECK(msqlQueryBatch(sock, texts, 2, outcomes) == 0);
        CHECK(outcomes[0].status == MSQL_BATCH_DONE && outcomes[0].result == NULL);
        CHECK(outcomes[1].status == MSQL_BATCH_FAILED && strcmp(outcomes[1].errorText, "no such table") == 0);
    }
    /* Must precede waitpid: the child is still waiting for the closing packet, and its exit code 0
       shows that the script ran to its end. */
    msqlClose(sock);
    waitpid(child, &status, 0);
    CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    printf("%s\n", failures == 0 ? "C API: all checks passed" : "C API: checks failed");
    return failures == 0 ? 0 : 1;
}
