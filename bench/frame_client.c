/* The eight-copies benchmark's control: a bare client of the module's TCP gateway, written from the
 * gateway's line protocol and the module's frame format alone (it shares no code with the program
 * or its protocol layers). It makes the exchanges a scanning copy makes, at the same rhythm: log in,
 * set the line up, then slot after slot the time-outs and the state request, the time-outs and the
 * values request, with the scan's pauses between. What the machine spends on it is what that
 * exchange costs with next to no program around it.
 *
 *   bench_frame_client PORT CHANNEL ADDRESS PERIOD_MS [SLOTS]
 *
 * ADDRESS is the unit address byte (the module's address OR 160). It runs until it is ended; a
 * gateway that goes away or an answer that is not a good frame ends it with a line on stderr and
 * exit status 1. */
#define _POSIX_C_SOURCE 200809L

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

enum {
    REQUEST_START = 0x01,
    ANSWER_START = 0x02,
    ANSWER_END = 0x03,
    REQUEST_END = 0x04,
    ERROR_ANSWER = 0xB0, /* high nibble of a protocol-error answer */
    READ_STATE = 0x70,
    READ_VALUES = 0x71,
    /* The program's receive and transmit time-outs with its default TimeOut of 10 ms. */
    TIMEOUT_MS = 10,
    LINE_MAX = 1024
};

static int sock = -1;
static char input[4 * LINE_MAX];
static size_t inputLength = 0;

static void fail(const char *what) {
    fprintf(stderr, "bench_frame_client: %s\n", what);
    exit(1);
}

static void sendLine(const char *text, size_t length) {
    char line[LINE_MAX];
    if (length + 2 > sizeof line)
        fail("line too long");
    memcpy(line, text, length);
    line[length] = '\r';
    line[length + 1] = '\n';
    length += 2;
    for (size_t sent = 0; sent < length;) {
        const ssize_t n = send(sock, line + sent, length - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("the gateway went away (send)");
        sent += (size_t)n;
    }
}

/* One line from the gateway, without its CR LF; its length. */
static size_t readLine(char *line, size_t size) {
    for (;;) {
        char *end = memchr(input, '\n', inputLength);
        if (end) {
            size_t length = (size_t)(end - input);
            const size_t used = length + 1;
            if (length > 0 && input[length - 1] == '\r')
                --length;
            if (length >= size)
                fail("answer line too long");
            memcpy(line, input, length);
            line[length] = 0;
            memmove(input, input + used, inputLength - used);
            inputLength -= used;
            return length;
        }
        if (inputLength == sizeof input)
            fail("answer line too long");
        const ssize_t n = recv(sock, input + inputLength, sizeof input - inputLength, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            fail("the gateway went away (receive)");
        inputLength += (size_t)n;
    }
}

static void sleepMs(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0 && errno == EINTR) {
    }
}

/* A request frame for a sensor command: start, the raw address byte, the payload (command and
 * slot index) and its check byte (their XOR) as nibble characters ('0' plus the nibble), end. */
static size_t buildRequest(char *frame, unsigned address, unsigned command, unsigned slotIndex) {
    const unsigned payload[3] = {command, slotIndex, command ^ slotIndex};
    size_t n = 0;
    frame[n++] = REQUEST_START;
    frame[n++] = (char)address;
    for (int i = 0; i < 3; ++i) {
        frame[n++] = (char)(0x30 + (payload[i] >> 4));
        frame[n++] = (char)(0x30 + (payload[i] & 0x0F));
    }
    frame[n++] = REQUEST_END;
    return n;
}

/* 1 when the gateway's line holds a good answer frame from `address` that is no protocol-error
 * answer and carries `dataBytes` bytes after the echo; 0 for a protocol-error answer; a bad line
 * ends the client. */
static int checkAnswer(const char *line, size_t length, unsigned address, size_t dataBytes) {
    const char *body = strstr(line, "BODY=");
    const char *answer = body ? strstr(body, "ANSWER=") : NULL;
    if (!answer) {
        fprintf(stderr, "bench_frame_client: no answer in \"%.*s\"\n", (int)length, line);
        exit(1);
    }
    const char *start = memchr(answer, ANSWER_START, (size_t)(line + length - answer));
    const char *end = start ? memchr(start, ANSWER_END, (size_t)(line + length - start)) : NULL;
    if (!end || end - start < 3 || (unsigned char)start[1] != address)
        fail("not an answer frame of this unit");
    const char *digits = start + 2;
    const size_t bytes = (size_t)(end - digits) / 2;
    unsigned check = 0, first = 0;
    for (size_t i = 0; i < bytes; ++i) {
        const unsigned b = (((unsigned)digits[2 * i] & 0x0F) << 4) | ((unsigned)digits[2 * i + 1] & 0x0F);
        if (i == 0)
            first = b;
        check ^= b;
    }
    if (check != 0)
        fail("answer with a wrong check byte");
    if ((first & 0xF0) == ERROR_ANSWER)
        return 0;
    /* Command and argument echoed, the data, the check byte. */
    if (bytes != 2 + dataBytes + 1)
        fail("answer of the wrong length");
    return 1;
}

static void setTimeouts(void) {
    char line[LINE_MAX];
    const int n = snprintf(line, sizeof line, "TOUT=%d TOUTT=%d", TIMEOUT_MS, TIMEOUT_MS);
    sendLine(line, (size_t)n);
    readLine(line, sizeof line);
    char expected[64];
    snprintf(expected, sizeof expected, "TOUT=%d TOUTT=%d", TIMEOUT_MS, TIMEOUT_MS);
    if (strncmp(line, expected, strlen(expected)) != 0)
        fail("time-outs not confirmed");
}

static int exchange(unsigned address, unsigned command, unsigned slot, size_t dataBytes) {
    char frame[16];
    char line[LINE_MAX];
    const size_t frameLength = buildRequest(frame, address, command, slot - 1);
    size_t n = 0;
    memcpy(line, "BODY=", 5);
    n += 5;
    memcpy(line + n, frame, frameLength);
    n += frameLength;
    memcpy(line + n, "END ", 4);
    n += 4;
    sendLine(line, n);
    const size_t length = readLine(line, sizeof line);
    return checkAnswer(line, length, address, dataBytes);
}

int main(int argc, char **argv) {
    if (argc < 5)
        fail("usage: bench_frame_client PORT CHANNEL ADDRESS PERIOD_MS [SLOTS]");
    const int port = atoi(argv[1]);
    const int channel = atoi(argv[2]);
    const unsigned address = (unsigned)strtoul(argv[3], NULL, 0) & 0xFF;
    const long period = atol(argv[4]);
    const unsigned slots = argc > 5 ? (unsigned)atoi(argv[5]) : 14;
    /* The scan's pause at the start of each step: a tenth of the period, at least 30 ms. */
    const long pause = period / 10 > 30 ? period / 10 : 30;

    sock = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons((unsigned short)port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || connect(sock, (struct sockaddr *)&to, sizeof to) != 0)
        fail("cannot connect to the gateway");
    const int one = 1;
    setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    char line[LINE_MAX];
    char user[32];
    snprintf(user, sizeof user, "TEV-cn%d", channel);
    int n = snprintf(line, sizeof line, "USER=%s", user);
    sendLine(line, (size_t)n);
    readLine(line, sizeof line);
    const size_t userLength = strlen(user);
    if (strncmp(line, "USER=", 5) != 0 || strncmp(line + 5, user, userLength) != 0 ||
        (line[5 + userLength] != 0 && line[5 + userLength] != ' '))
        fail("user not accepted");
    n = snprintf(line, sizeof line, "BAUD=57600 PARITY=EVEN DATAB=8 STOPB=1 RET=3");
    sendLine(line, (size_t)n);
    readLine(line, sizeof line);
    if (!strstr(line, "BAUD=") || !strstr(line, "RET="))
        fail("line set-up not confirmed");

    unsigned seed = (unsigned)time(NULL) ^ (unsigned)getpid();
    for (unsigned slot = 1;; slot = slot % slots + 1) {
        sleepMs(pause);
        setTimeouts();
        /* The state (28 bytes) and, when the probe answered, its values (12 bytes). */
        if (exchange(address, READ_STATE, slot, 28)) {
            setTimeouts();
            exchange(address, READ_VALUES, slot, 12);
        }
        /* The period and 10..19 ms after a slot, then the next step's own pause. */
        sleepMs(period + 10 + rand_r(&seed) % 10 + pause);
    }
}
