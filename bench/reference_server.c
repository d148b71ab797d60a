// SPDX-License-Identifier: MIT
/*
 * The reference bench_sandbox compares the sandbox with: a minimal C server
 * doing the same work for a signed GET, and nothing more. One thread, epoll,
 * keep-alive; for each request it splits the query, decodes it, checks the
 * consumer key, the timestamp window and the nonce (kept in memory and
 * appended to a journal with one write, as the sandbox does), builds the
 * signature base string, signs it with HMAC-SHA1, compares, and answers with
 * a JSON body of the size of the sandbox's user/info answer.
 *
 *   reference_server CONSUMER_KEY CONSUMER_SECRET TOKEN TOKEN_SECRET JOURNAL
 *
 * It prints "listening on http://127.0.0.1:PORT" and runs until killed.
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

// Runs a single-threaded epoll loop that collects request heads and answers them on the same
// connection. main appends received bytes to a client's buffer, serve cuts out complete heads, and
// check judges the target and gives serve a status. Inside check, the decoded parameters are
// sorted, encoded into a base string and passed through hmacSha1 and base64 for comparison with
// the signature sent. One request is handled at a time, so check keeps large work buffers static
// and the nonce table has no lock. main must set the keys and the journal before the loop starts.
enum { MAX_PARAMS = 64, WINDOW = 600, BUFFER = 65536 };

/* SHA-1 (FIPS 180-4) */
typedef struct {
    uint32_t h[5];
    // Counts bytes, padding included, so sha1Final has to read it before it starts padding.
    uint64_t length;
    unsigned char block[64];
    // Bytes waiting in block; between calls it stays in 0..63, because a full block is hashed at
    // once.
    size_t used;
} Sha1;

static uint32_t rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Folds one 64-byte block into the running state. The bytes are read big-endian by shifts, so the
// result does not depend on the host's byte order.
static void sha1Block(Sha1 *s, const unsigned char *p)
{
    uint32_t w[80];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t)p[4 * i] << 24 | (uint32_t)p[4 * i + 1] << 16 | (uint32_t)p[4 * i + 2] << 8 | p[4 * i + 3];
    for (int i = 16; i < 80; ++i)
        w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
    uint32_t a = s->h[0], b = s->h[1], c = s->h[2], d = s->h[3], e = s->h[4];
    for (int i = 0; i < 80; ++i) {
        uint32_t f, k;
        if (i < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (i < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (i < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        uint32_t t = rol(a, 5) + f + e + k + w[i];
        e = d;
        d = c;
        c = rol(b, 30);
        b = a;
        a = t;
    }
    // The rounds' result is added to the previous state, not stored over it, which chains each
    // block to those before it.
    s->h[0] += a;
    s->h[1] += b;
    s->h[2] += c;
    s->h[3] += d;
    s->h[4] += e;
}

static void sha1Init(Sha1 *s)
{
    const uint32_t h[5] = { 0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0 };
    memcpy(s->h, h, sizeof h);
    s->length = 0;
    s->used = 0;
}

static void sha1Update(Sha1 *s, const unsigned char *p, size_t n)
{
    s->length += n;
    while (n > 0) {
        // Takes what fits in the block or what is left, whichever is smaller. With 60 bytes
        // waiting and 10 arriving, 4 complete the block and are hashed, then the other 6 start the
        // next one.
        size_t take = 64 - s->used < n ? 64 - s->used : n;
        memcpy(s->block + s->used, p, take);
        s->used += take;
        p += take;
        n -= take;
        if (s->used == 64) {
            sha1Block(s, s->block);
            s->used = 0;
        }
    }
}

static void sha1Final(Sha1 *s, unsigned char out[20])
{
    // Saved before padding, since the sha1Update calls below also add to length.
    uint64_t bits = s->length * 8;
    unsigned char pad = 0x80;
    sha1Update(s, &pad, 1);
    pad = 0;
    // Zeros run until 8 bytes are left in a block for the length. A 3-byte message gets 0x80 and
    // 52 zeros; with 60 bytes waiting, the padding fills that block and goes on through 56 bytes
    // of the next.
    while (s->used != 56)
        sha1Update(s, &pad, 1);
    unsigned char length[8];
    for (int i = 0; i < 8; ++i)
        length[i] = (unsigned char)(bits >> (56 - 8 * i));
    // These 8 bytes fill the block exactly, so sha1Update hashes it and h holds the final state
    // before it is read out.
    sha1Update(s, length, 8);
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = (unsigned char)(s->h[i] >> 24);
        out[4 * i + 1] = (unsigned char)(s->h[i] >> 16);
        out[4 * i + 2] = (unsigned char)(s->h[i] >> 8);
        out[4 * i + 3] = (unsigned char)s->h[i];
    }
}

static void hmacSha1(const unsigned char *key, size_t keyLength, const unsigned char *data, size_t n,
    unsigned char out[20])
{
    // Starts as zeros because a key shorter than 64 bytes, or the 20-byte digest of a longer one,
    // must be zero-padded to the block size.
    unsigned char k[64] = { 0 }, inner[64], outer[64], digest[20];
    Sha1 s;
    if (keyLength > 64) {
        sha1Init(&s);
        sha1Update(&s, key, keyLength);
        sha1Final(&s, k);
    } else {
        memcpy(k, key, keyLength);
    }
    for (int i = 0; i < 64; ++i) {
        inner[i] = k[i] ^ 0x36;
        outer[i] = k[i] ^ 0x5c;
    }
    // The same Sha1 is used for both passes: the first hashes the inner pad and the data, the
    // second the outer pad and the first digest. The second sha1Init is needed to drop the state
    // of the first.
    sha1Init(&s);
    sha1Update(&s, inner, 64);
    sha1Update(&s, data, n);
    sha1Final(&s, digest);
    sha1Init(&s);
    sha1Update(&s, outer, 64);
    sha1Update(&s, digest, 20);
    sha1Final(&s, out);
}

// Writes 4 characters per 3 input bytes plus a terminating zero, which the returned length leaves
// out. A 20-byte digest gives 28 characters ending in one '=', so out needs 29 bytes.
static size_t base64(const unsigned char *in, size_t n, char *out)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    size_t o = 0;
    for (size_t i = 0; i < n; i += 3) {
        // Bytes past the end count as zero here; the '=' choices below then mark how many were
        // absent.
        uint32_t v = (uint32_t)in[i] << 16 | (i + 1 < n ? (uint32_t)in[i + 1] << 8 : 0) | (i + 2 < n ? in[i + 2] : 0);
        out[o++] = table[(v >> 18) & 63];
        out[o++] = table[(v >> 12) & 63];
        out[o++] = i + 1 < n ? table[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < n ? table[v & 63] : '=';
    }
    out[o] = 0;
    return o;
}

/* RFC 3986 encoding of everything but unreserved characters. */
static size_t encode(const char *in, size_t n, char *out)
{
    static const char hex[] = "0123456789ABCDEF";
    // Output can be three times the input: "a b" becomes "a%20b". No terminator is written, so
    // callers work with the returned length.
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = (unsigned char)in[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
            || c == '_' || c == '~') {
            out[o++] = (char)c;
        } else {
            out[o++] = '%';
            out[o++] = hex[c >> 4];
            out[o++] = hex[c & 15];
        }
    }
    return o;
}

static int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    // Zero is a valid digit, so a non-hex character needs a negative result.
    return -1;
}

// Output is never longer than the input and gets no terminator. '+' is copied as it is, not turned
// into a space.
static size_t decode(const char *in, size_t n, char *out)
{
    size_t o = 0;
    for (size_t i = 0; i < n; ++i) {
        // Both digits must lie inside the piece: "%2F" becomes "/", while a cut-off "%2" or a
        // malformed "%zz" is copied literally.
        if (in[i] == '%' && i + 2 < n && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0) {
            out[o++] = (char)(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 2;
        } else {
            out[o++] = in[i];
        }
    }
    return o;
}

typedef struct {
    char *name, *value; /* decoded, inside the request's scratch */
    size_t nameLength, valueLength;
} Param;

// Orders by name, then by value, so repeated names also get a fixed place. Bytes are compared over
// the shorter length first and a prefix sorts first: "a" before "ab", and a=1 before a=2.
static int compareParams(const void *a, const void *b)
{
    const Param *x = a, *y = b;
    size_t n = x->nameLength < y->nameLength ? x->nameLength : y->nameLength;
    int c = memcmp(x->name, y->name, n);
    if (c == 0 && x->nameLength != y->nameLength)
        return x->nameLength < y->nameLength ? -1 : 1;
    if (c != 0)
        return c;
    n = x->valueLength < y->valueLength ? x->valueLength : y->valueLength;
    c = memcmp(x->value, y->value, n);
    if (c == 0 && x->valueLength != y->valueLength)
        return x->valueLength < y->valueLength ? -1 : 1;
    return c;
}

/* Nonces: open addressing on a string hash, grown when half full. */
typedef struct {
    // Heap copy owned by the table; NULL marks an empty slot.
    char *key;
    int64_t timestamp;
} Nonce;

static Nonce *g_nonces;
// The slot count is 0 until the first nonce is added and a power of two afterwards, which lets a
// mask replace the modulo.
static size_t g_nonceSlots, g_nonceCount;
static int g_journal = -1;

static uint64_t hashOf(const char *s, size_t n)
{
    uint64_t h = 1469598103934665603ull;
    for (size_t i = 0; i < n; ++i)
        h = (h ^ (unsigned char)s[i]) * 1099511628211ull;
    return h;
}

// Returns the slot holding the key, or the empty slot where it belongs; the caller tells them
// apart by the key field. The table must already have slots, and the probe ends because addNonce
// keeps at least half of them empty.
static Nonce *findNonce(const char *key, size_t n)
{
    size_t i = hashOf(key, n) & (g_nonceSlots - 1);
    while (g_nonces[i].key && !(strlen(g_nonces[i].key) == n && memcmp(g_nonces[i].key, key, n) == 0))
        i = (i + 1) & (g_nonceSlots - 1);
    return &g_nonces[i];
}

static void addNonce(const char *key, size_t n, int64_t timestamp)
{
    // Counts the nonce about to be added: with 1024 slots the 513th gives 1026 and doubles the
    // table to 2048. With no slots yet, the first call allocates 1024.
    if (2 * (g_nonceCount + 1) > g_nonceSlots) {
        Nonce *old = g_nonces;
        size_t oldSlots = g_nonceSlots;
        g_nonceSlots = oldSlots ? oldSlots * 2 : 1024;
        g_nonces = calloc(g_nonceSlots, sizeof(Nonce));
        // The mask has changed, so each entry is placed anew. The key pointers move with their
        // entries, which is why only the old array is freed.
        for (size_t i = 0; i < oldSlots; ++i) {
            if (old[i].key)
                *findNonce(old[i].key, strlen(old[i].key)) = old[i];
        }
        free(old);
    }
    // Looked up after any growth, because a slot pointer into the old array would be stale.
    Nonce *slot = findNonce(key, n);
    // The key is copied because check builds it in a buffer on its stack.
    slot->key = strndup(key, n);
    slot->timestamp = timestamp;
    ++g_nonceCount;
    char line[600];
    int length = snprintf(line, sizeof line, "%lld %.*s\n", (long long)timestamp, (int)n, key);
    // A failed write is reported but does not undo the nonce in memory, and the request is still
    // accepted. A journal that could not be opened leaves g_journal at -1 and skips the write.
    if (g_journal >= 0 && length > 0 && write(g_journal, line, (size_t)length) < 0)
        perror("journal");
}

static const char *g_key, *g_signingKey, *g_token;

static const char kAnswer[] = "{\n    \"errcode\": 0,\n    \"msg\": \"ok\",\n    \"data\": {\n"
                              "        \"introduction\": \"kivo-sandbox user\",\n        \"isvip\": 0,\n"
                              "        \"location\": \"here\",\n        \"name\": \"kivo_dev\",\n"
                              "        \"nick\": \"sandbox developer\",\n        \"tweetnum\": 0\n    }\n}\n";

/* The answer to one request; status 200 when the signature holds. */
static int check(char *target, size_t targetLength, const char *host, size_t hostLength)
{
    // Holds the decoded names and values one after another. The params entries and the pointers
    // below point into it, so they last until the next call.
    static char scratch[BUFFER * 4];
    Param params[MAX_PARAMS];
    int count = 0;
    char *query = memchr(target, '?', targetLength);
    size_t pathLength = query ? (size_t)(query - target) : targetLength;
    size_t used = 0;
    const char *signature = NULL, *nonce = NULL, *timestamp = NULL, *key = NULL, *token = NULL;
    size_t signatureLength = 0, nonceLength = 0;
    if (query) {
        char *p = query + 1, *end = target + targetLength;
        // Stops once 64 parameters are stored; what follows them is neither examined nor signed.
        while (p < end && count < MAX_PARAMS) {
            char *amp = memchr(p, '&', (size_t)(end - p));
            char *pieceEnd = amp ? amp : end;
            char *eq = memchr(p, '=', (size_t)(pieceEnd - p));
            char *nameEnd = eq ? eq : pieceEnd;
            Param *param = &params[count];
            param->name = scratch + used;
            param->nameLength = decode(p, (size_t)(nameEnd - p), param->name);
            used += param->nameLength + 1;
            param->value = scratch + used;
            // A piece without '=' gets an empty value, and the base string still shows it as
            // "name=".
            param->valueLength = eq ? decode(eq + 1, (size_t)(pieceEnd - eq - 1), param->value) : 0;
            // The terminator lets strcmp and atoll read the values below.
            param->value[param->valueLength] = 0;
            used += param->valueLength + 1;
            // The signature cannot be part of the text it signs. Since count is not raised for it,
            // the next parameter reuses its params entry, while its value stays intact in scratch.
            if (param->nameLength == 15 && memcmp(param->name, "oauth_signature", 15) == 0) {
                signature = param->value;
                signatureLength = param->valueLength;
            } else {
                if (param->nameLength == 11 && memcmp(param->name, "oauth_nonce", 11) == 0) {
                    nonce = param->value;
                    nonceLength = param->valueLength;
                } else if (param->nameLength == 15 && memcmp(param->name, "oauth_timestamp", 15) == 0) {
                    timestamp = param->value;
                } else if (param->nameLength == 18 && memcmp(param->name, "oauth_consumer_key", 18) == 0) {
                    key = param->value;
                } else if (param->nameLength == 11 && memcmp(param->name, "oauth_token", 11) == 0) {
                    token = param->value;
                }
                ++count;
            }
            p = pieceEnd + 1;
        }
    }
    if (!signature || !nonce || !timestamp || !key || !token || strcmp(key, g_key) != 0 || strcmp(token, g_token) != 0)
        return 401;
    int64_t now = (int64_t)time(NULL), stamp = atoll(timestamp);
    // Both ends are included: at time 10000, stamps from 9400 to 10600 pass.
    if (stamp < now - WINDOW || stamp > now + WINDOW)
        return 401;
    // The consumer key is put in front, so equal nonces under different keys do not collide. A
    // combined key of 512 characters or more is refused, not cut, since two long nonces could
    // otherwise look the same.
    char nonceKey[512];
    int nonceKeyLength = snprintf(nonceKey, sizeof nonceKey, "%s&%.*s", key, (int)nonceLength, nonce);
    if (nonceKeyLength <= 0 || (size_t)nonceKeyLength >= sizeof nonceKey)
        return 400;
    // Before the first accepted request the table has no slots and findNonce must not be called.
    if (g_nonceSlots && findNonce(nonceKey, (size_t)nonceKeyLength)->key)
        return 401;

    // Sorting makes the base string independent of the order in which the client sent the
    // parameters.
    qsort(params, (size_t)count, sizeof(Param), compareParams);
    static char normalized[BUFFER * 3], base[BUFFER * 10];
    size_t n = 0;
    for (int i = 0; i < count; ++i) {
        if (i)
            normalized[n++] = '&';
        n += encode(params[i].name, params[i].nameLength, normalized + n);
        normalized[n++] = '=';
        n += encode(params[i].value, params[i].valueLength, normalized + n);
    }
    static const char scheme[] = "http://";
    char uri[2048];
    int uriLength = snprintf(uri, sizeof uri, "%s%.*s%.*s", scheme, (int)hostLength, host, (int)pathLength, target);
    size_t b = 0;
    // The method is fixed, so a signature made over another method does not match.
    memcpy(base, "GET&", 4);
    b = 4;
    b += encode(uri, (size_t)uriLength, base + b);
    base[b++] = '&';
    // The second encoding is intended: a space is already "%20" in normalized and becomes "%2520"
    // here, and the separators become "%3D" and "%26".
    b += encode(normalized, n, base + b);
    unsigned char digest[20];
    hmacSha1((const unsigned char *)g_signingKey, strlen(g_signingKey), (const unsigned char *)base, b, digest);
    char expected[32];
    size_t expectedLength = base64(digest, 20, expected);
    if (expectedLength != signatureLength || memcmp(expected, signature, expectedLength) != 0)
        return 401;
    // Recorded only after the signature matched, so a request with a wrong signature does not use
    // up the nonce.
    addNonce(nonceKey, (size_t)nonceKeyLength, stamp);
    return 200;
}

typedef struct {
    int fd;
    char in[BUFFER];
    // Bytes in the buffer that are not yet answered, always starting at in[0].
    size_t used;
} Client;

static void serve(Client *c)
{
    // Loops because one read may bring several requests; an incomplete head stays in the buffer
    // for the next read. A head ends at the blank line, and no body is expected after it.
    for (;;) {
        char *end = memmem(c->in, c->used, "\r\n\r\n", 4);
        if (!end)
            return;
        size_t headLength = (size_t)(end - c->in) + 4;
        char *space = memchr(c->in, ' ', headLength);
        char *space2 = space ? memchr(space + 1, ' ', headLength - (size_t)(space + 1 - c->in)) : NULL;
        // Used when no header is spelled exactly "Host: ". The host enters the signed URI as sent,
        // port included, so it must match what the client signed.
        const char *host = "127.0.0.1";
        size_t hostLength = 9;
        char *h = memmem(c->in, headLength, "\r\nHost: ", 8);
        if (h) {
            host = h + 8;
            hostLength = (size_t)((char *)memmem(host, headLength, "\r\n", 2) - host);
        }
        int status = space && space2 ? check(space + 1, (size_t)(space2 - space - 1), host, hostLength) : 400;
        char answer[1024];
        const char *body = status == 200 ? kAnswer : "{\"errcode\": 4}\n";
        int length = snprintf(answer, sizeof answer,
            "HTTP/1.1 %d %s\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: %zu\r\n"
            "Cache-Control: no-store\r\n\r\n%s",
            status, status == 200 ? "OK" : "Unauthorized", strlen(body), body);
        if (send(c->fd, answer, (size_t)length, MSG_NOSIGNAL) != length)
            return;
        // Shifts the rest to the front: of 300 bytes with a 200-byte head, 100 remain. This has to
        // follow check, whose target and host point into the same buffer.
        memmove(c->in, c->in + headLength, c->used - headLength);
        c->used -= headLength;
    }
}

int main(int argc, char **argv)
{
    if (argc != 6) {
        fprintf(stderr, "usage: reference_server KEY SECRET TOKEN TOKEN_SECRET JOURNAL\n");
        return 2;
    }
    g_key = argv[1];
    g_token = argv[3];
    // The two extra bytes are for the '&' and the terminating zero: secrets of 5 and 7 characters
    // need 14.
    char *signingKey = malloc(strlen(argv[2]) + strlen(argv[4]) + 2);
    sprintf(signingKey, "%s&%s", argv[2], argv[4]);
    g_signingKey = signingKey;
    g_journal = open(argv[5], O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);

    int listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    struct sockaddr_in address = { 0 };
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address leaves the port at 0, so the kernel picks a free one and getsockname
    // reads it back for the line printed below.
    if (bind(listener, (struct sockaddr *)&address, sizeof address) != 0 || listen(listener, 1024) != 0
        || getsockname(listener, (struct sockaddr *)&address, &length) != 0) {
        perror("listen");
        return 1;
    }
    printf("listening on http://127.0.0.1:%d\n", ntohs(address.sin_port));
    // Stdout is usually fully buffered when it is a pipe, and a program waiting for the port would
    // otherwise not see the line.
    fflush(stdout);

    int epoll = epoll_create1(EPOLL_CLOEXEC);
    // A null pointer marks the listener; connections carry their Client instead.
    struct epoll_event event = { .events = EPOLLIN, .data.ptr = NULL };
    epoll_ctl(epoll, EPOLL_CTL_ADD, listener, &event);
    struct epoll_event events[256];
    for (;;) {
        int ready = epoll_wait(epoll, events, 256, -1);
        for (int i = 0; i < ready; ++i) {
            Client *c = events[i].data.ptr;
            if (!c) {
                int fd;
                // Takes all waiting connections; the non-blocking listener ends the loop with an
                // error once none is left.
                while ((fd = accept4(listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
                    int one = 1;
                    // Small answers go out at once instead of waiting for earlier data to be
                    // acknowledged.
                    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    Client *client = calloc(1, sizeof(Client));
                    client->fd = fd;
                    struct epoll_event e = { .events = EPOLLIN, .data.ptr = client };
                    epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &e);
                }
                continue;
            }
            // One read per event is enough: epoll is level-triggered here and reports the socket
            // again while data remains.
            ssize_t n = recv(c->fd, c->in + c->used, sizeof c->in - c->used, 0);
            if (n <= 0) {
                // Nothing to read or an interrupted call leaves the connection open; end of stream
                // and other errors close it.
                if (n < 0 && (errno == EAGAIN || errno == EINTR))
                    continue;
                close(c->fd);
                free(c);
                continue;
            }
            c->used += (size_t)n;
            serve(c);
            // A buffer still full after serve has no room for the next read, as when a head does
            // not fit in 65536 bytes, so the connection is dropped.
            if (c->used == sizeof c->in) {
                close(c->fd);
                free(c);
            }
        }
    }
}
