/* The C interface (libquillon.so) driven from plain C over real TCP against quillon-host:
 * keyed and clear logins with traffic after them, the step times and the expected-text
 * matcher, refusals, a refused connection, bad fields.
 * Usage: capi_test PATH-TO-quillon-host */
#define _GNU_SOURCE
#include "quillon.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

/* Count of failed CHECKs; main's exit status depends on it. */
static int failures = 0;
/* The forked host's pid, or -1 when there is none, so stop_host can be called more than once. */
static pid_t host_pid = -1;
/* mkdtemp rewrites the XXXXXX in place, so afterwards this holds the real folder that main removes
   at the end. */
static char dir[] = "/tmp/capi_test.XXXXXX";
/* The host's port as text, the form quillon_session_new takes. */
static char port_text[16];

/* Records a failure and carries on, printing the failed condition and a printf-style detail. */
#define CHECK(cond, ...)                                                                           \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            fprintf(stderr, "FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond);                        \
            fprintf(stderr, __VA_ARGS__);                                                          \
            fputc('\n', stderr);                                                                   \
            ++failures;                                                                            \
        }                                                                                          \
    } while (0)

/* The session's event clock, from the library's own. */
static uint32_t now_ms(void) {
    /* Microseconds become milliseconds truncated to 32 bits, so the value wraps; the callers
       compare times by signed 32-bit differences. */
    return (uint32_t)(quillon_clock_us() / 1000);
}

static void stop_host(void) {
    if (host_pid > 0) {
        /* SIGTERM, then waitpid reaps the child so it is not left behind. */
        kill(host_pid, SIGTERM);
        waitpid(host_pid, NULL, 0);
        host_pid = -1;
    }
}

/* Starts quillon-host on any free port with a users file of one keyed and one clear service,
 * and reads its port from the line it logs when listening. */
static int start_host(const char* bin) {
    /* mkdtemp works on the static template in place, so a second call in the same run would find
       it already rewritten. */
    if (!mkdtemp(dir))
        return 0;
    char users[256], log[256];
    snprintf(users, sizeof users, "%s/users.txt", dir);
    snprintf(log, sizeof log, "%s/host.log", dir);
    int fd = open(users, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    /* Writes one service whose user has a key and one whose user has none, giving a keyed and a
       clear login. */
    const char* text = "service demo\ndemo demo-pass demo-key-2323\n"
                       "service plain\nguest guest-pass\n";
    if (fd < 0 || write(fd, text, strlen(text)) != (ssize_t)strlen(text))
        return 0;
    close(fd);
    host_pid = fork();
    /* In the child, standard error goes to the log file so the parent can find the listening line
       there. */
    if (host_pid == 0) {
        int out = open(log, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, 2);
        /* Port 0 lets the OS choose a free port; the host reports the one it got in its log. */
        execl(bin, bin, "--users", users, "--port", "0", "--reply-gap", "20", (char*)NULL);
        /* Reached only if exec failed; _exit skips the parent's stdio buffers and exit handlers. */
        _exit(127);
    }
    /* 500 passes with a 20 ms sleep give the 10 seconds. */
    for (int i = 0; i < 500; ++i) { /* up to 10 s */
        /* The log is reopened on each pass so it is read again from the start. */
        FILE* f = fopen(log, "r");
        char line[512];
        while (f && fgets(line, sizeof line, f)) {
            const char* at = strstr(line, "listening on 127.0.0.1:");
            if (at) {
                snprintf(port_text, sizeof port_text, "%d",
                         atoi(at + strlen("listening on 127.0.0.1:")));
                fclose(f);
                return 1;
            }
        }
        if (f)
            fclose(f);
        usleep(20000);
    }
    return 0;
}

/* A login as a driver of the interface runs it: a non-blocking socket, poll() until the next
 * deadline, every event fed to the session. Messages are joined with '|' into msgs. Returns
 * the connected socket when logged in (the caller closes it), else -1. */
static int run_login(quillon_session* s, char* msgs, size_t cap) {
    /* msgs starts empty so the first message gets no leading '|'. */
    msgs[0] = 0;
    int fd = -1, connecting = 0;
    quillon_start(s, now_ms());
    /* A session with bad fields may not ask to connect; fd then stays -1 and the loop ends after
       draining the messages once. */
    if (quillon_wants_connect(s)) {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        struct sockaddr_in a = {0};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)quillon_port(s));
        inet_pton(AF_INET, quillon_address(s), &a.sin_addr);
        /* A non-blocking connect usually reports EINPROGRESS; its outcome is then read once poll
           reports the socket writable. */
        if (connect(fd, (struct sockaddr*)&a, sizeof a) == 0)
            quillon_connected(s, now_ms());
        else if (errno == EINPROGRESS)
            connecting = 1;
        else
            quillon_connect_failed(s, strerror(errno), now_ms());
    }
    for (;;) {
        size_t n = 0;
        const char* out = quillon_take_output(s, &n);
        /* A send that does not take every byte is reported to the session as the peer closing;
           MSG_NOSIGNAL turns a broken pipe into an error instead of SIGPIPE. */
        if (n > 0 && send(fd, out, n, MSG_NOSIGNAL) != (ssize_t)n)
            quillon_peer_closed(s, now_ms());
        const char* m;
        size_t mn;
        while (quillon_take_message(s, &m, &mn)) {
            CHECK(strlen(m) == mn, "message length");
            /* Each strncat is given only the room left, so msgs never overflows; a long log is cut
               short. */
            if (msgs[0])
                strncat(msgs, "|", cap - strlen(msgs) - 1);
            strncat(msgs, m, cap - strlen(msgs) - 1);
        }
        /* The step is read after output and messages are drained, so the final message is in msgs
           before returning. */
        const int step = quillon_step(s);
        if (step == QUILLON_LOGGED_IN)
            return fd;
        /* With no socket there is nothing to poll, so the login counts as failed. */
        if (step == QUILLON_FAILED || fd < 0) {
            if (fd >= 0)
                close(fd);
            return -1;
        }
        uint32_t deadline = 0;
        int wait = 1000;
        /* Without a deadline the wait is 1 s; with one, the signed 32-bit difference survives the
           clock wrap, and a deadline already past gives a wait of 0. */
        if (quillon_deadline(s, &deadline)) {
            const int32_t left = (int32_t)(deadline - now_ms());
            wait = left < 0 ? 0 : left;
        }
        struct pollfd p = {fd, (short)(connecting ? POLLOUT : POLLIN), 0};
        /* With a read limit of 0 no read is wanted, so poll only waits out the time. */
        if (!connecting && quillon_read_limit(s) == 0)
            p.events = 0;
        poll(&p, 1, wait);
        /* A finished connect makes the socket writable; SO_ERROR tells success from failure. */
        if (connecting && p.revents) {
            int err = 0;
            socklen_t len = sizeof err;
            getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
            connecting = 0;
            if (err)
                quillon_connect_failed(s, strerror(err), now_ms());
            else
                quillon_connected(s, now_ms());
        } else if (p.revents) {
            char buf[4096];
            size_t lim = quillon_read_limit(s);
            /* A read takes no more than the session's limit or the buffer, whichever is smaller. */
            const ssize_t got = recv(fd, buf, lim < sizeof buf ? lim : sizeof buf, 0);
            /* 0 bytes is an orderly close; EAGAIN and EINTR are left for the next pass. */
            if (got > 0)
                quillon_received(s, buf, (size_t)got, now_ms());
            else if (got == 0 || (errno != EAGAIN && errno != EINTR))
                quillon_peer_closed(s, now_ms());
        }
        /* Ticking on every pass lets timeouts fire even when no event came. */
        quillon_tick(s, now_ms());
    }
}

/* After the login: sends line through the session cipher and reads until the decrypted text
 * holds want (or 5 seconds pass), as the library's matcher finds it. Returns 1 when it came. */
static int exchange(quillon_session* s, int fd, const char* line, const char* want) {
    /* seen keeps the decrypted text for the diagnostic and for the cross-check with strstr. */
    char buf[4096], seen[16384] = "";
    quillon_matcher* m = quillon_matcher_new(want, strlen(want));
    int found = 0;
    const size_t n = strlen(line);
    /* The encrypted bytes have the same count as the line, which the send relies on. */
    CHECK(quillon_encrypt(s, line, n, buf) == 0, "encrypt after login");
    if (send(fd, buf, n, MSG_NOSIGNAL) != (ssize_t)n)
        return 0;
    const uint32_t until = now_ms() + 5000;
    /* The five-second window is tested by a signed difference, so it works across the clock wrap. */
    while ((int32_t)(until - now_ms()) > 0) {
        struct pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 100);
        if (!p.revents)
            continue;
        const ssize_t got = recv(fd, buf, sizeof buf, 0);
        if (got <= 0)
            break;
        /* Input and output are the same buffer: decryption happens in place. */
        CHECK(quillon_decrypt(s, buf, (size_t)got, buf) == 0, "decrypt in place");
        /* The matcher keeps its state between feeds, so a text split across two reads is still
           found. */
        found = quillon_matcher_feed(m, buf, (size_t)got);
        /* At most the room left in seen is copied, keeping its terminator. */
        strncat(seen, buf,
                (size_t)got < sizeof seen - strlen(seen) - 1 ? (size_t)got
                                                             : sizeof seen - strlen(seen) - 1);
        if (found)
            break;
    }
    quillon_matcher_free(m);
    if (!found)
        fprintf(stderr, "received: %s\n", seen);
    /* The matcher's answer must agree with a plain substring search over everything seen. */
    CHECK(found == (strstr(seen, want) != NULL), "the matcher agrees with the whole text");
    return found;
}

/* The steps a finished login went through, on the library's clock: each began when the one
 * before it was done with; a failure ends no step and comes after the last one began. */
static void check_step_times(const quillon_session* s, const int* steps, int count) {
    /* prev_end starts at 0, so the first step has no predecessor's end to match. */
    int64_t began = 0, ended = 0, prev_began = 0, prev_end = 0;
    const int64_t now = quillon_clock_us();
    for (int i = 0; i < count; ++i) {
        /* 1 means the session entered that step; its begin and end times are written out. */
        CHECK(quillon_step_times(s, steps[i], &began, &ended) == 1, "step %d entered", steps[i]);
        CHECK(began > 0 && began <= now, "step %d began at %lld", steps[i], (long long)began);
        /* A failure must follow a step that never ended, and begin no earlier than it. */
        if (steps[i] == QUILLON_FAILED) {
            CHECK(prev_end == 0 && began >= prev_began, "failed after step %d began", steps[i - 1]);
        } else if (i > 0) {
            /* Every other step begins at the very instant the one before it ended. */
            CHECK(began == prev_end, "step %d began as step %d ended", steps[i], steps[i - 1]);
        }
        /* The end is checked only when a non-failure step follows, since the step before a failure
           keeps an end of 0. */
        if (i + 1 < count && steps[i + 1] != QUILLON_FAILED)
            CHECK(ended >= began, "step %d ended", steps[i]);
        prev_began = began;
        prev_end = ended;
    }
}

static void test_matcher(void) {
    /* 8 is the length of "Goodbye.". */
    quillon_matcher* m = quillon_matcher_new("Goodbye.", 8);
    CHECK(quillon_matcher_feed(m, "...Good", 7) == 0, "half");
    CHECK(quillon_matcher_feed(m, "", 0) == 0, "nothing");
    CHECK(quillon_matcher_feed(m, "bye", 3) == 0, "all but the dot");
    /* The match completes only on the third feed, with the dot. */
    CHECK(quillon_matcher_feed(m, ".\r\n", 3) == 1, "across three reads");
    /* Once found, the matcher keeps answering 1. */
    CHECK(quillon_matcher_feed(m, "x", 1) == 1, "stays found");
    quillon_matcher_free(m);
    char text[128];
    /* The flag 1 gives the time-limit wording with the 1.5 seconds; the return is the text's
       length. */
    size_t n = quillon_expect_failure_text("pong", 4, 1, 1.5, text, sizeof text);
    CHECK(n == strlen(text) && strcmp(text, "'pong' not received within 1.5 seconds") == 0, "%s",
          text);
    /* With room for 9, the text is cut to 8 characters plus the terminator, while the return is
       still the full length. */
    n = quillon_expect_failure_text("pong", 4, 0, 1.5, text, 9);
    CHECK(n == strlen("'pong' not received before the host closed the connection") &&
              strcmp(text, "'pong' n") == 0,
          "cut to the room given: %zu %s", n, text);
    /* A NULL, zero-length text is found before any input. */
    m = quillon_matcher_new(NULL, 0);
    CHECK(quillon_matcher_feed(m, NULL, 0) == 1, "an empty text is found at once");
    quillon_matcher_free(m);
    /* Freeing NULL must be accepted. */
    quillon_matcher_free(NULL);
}

static void test_keyed_login_and_shell(void) {
    quillon_session* s =
        quillon_session_new("demo", "demo-pass", " 127.0.0.1 ", port_text, "demo-key-2323", "demo");
    char msgs[2048], want[2048];
    char buf[8];
    /* -1 shows there is no cipher before a login. */
    CHECK(quillon_encrypt(s, "x", 1, buf) == -1, "no cipher before the login");
    const int fd = run_login(s, msgs, sizeof msgs);
    snprintf(want, sizeof want,
             "Connecting to 127.0.0.1:%s|SUCCESS Service demo|Encryption is enabled.|SUCCESS "
             "Logged in",
             port_text);
    CHECK(fd >= 0, "logged in: %s", msgs);
    /* Only the text up to the port is compared here; the tail is checked by the next test. */
    CHECK(strncmp(msgs, want, strlen("Connecting to 127.0.0.1:")) == 0, "%s", msgs);
    CHECK(strstr(msgs, "|Encryption is enabled.|SUCCESS Logged in") != NULL, "%s", msgs);
    CHECK(quillon_encrypted(s) == 1, "encrypted");
    CHECK(quillon_failure(s) == QUILLON_FAIL_NONE, "no failure");
    CHECK(strcmp(quillon_message(s), "SUCCESS Logged in") == 0, "%s", quillon_message(s));
    /* A NULL out pointer is accepted; 0 means nothing is pending. */
    CHECK(quillon_deadline(s, NULL) == 0, "no deadline after the login");
    /* A keyed login passes through these five steps, including the key delta. */
    const int steps[] = {QUILLON_CONNECTING, QUILLON_SERVICE_REPLY, QUILLON_KEY_DELTA,
                         QUILLON_LOGIN_REPLY, QUILLON_LOGGED_IN};
    check_step_times(s, steps, 5);
    CHECK(quillon_step_times(s, QUILLON_FAILED, NULL, NULL) == 0, "never failed");
    if (fd >= 0) {
        /* The host's help text is expected to name "flood". */
        CHECK(exchange(s, fd, "help\r", "flood"), "help lists the commands");
        CHECK(exchange(s, fd, "quit\r", "Goodbye."), "quit answers Goodbye.");
        close(fd);
    }
    quillon_session_free(s);
}

static void test_clear_login(void) {
    quillon_session* s =
        quillon_session_new("guest", "guest-pass", "127.0.0.1", port_text, "", "plain");
    char msgs[2048];
    const int fd = run_login(s, msgs, sizeof msgs);
    CHECK(fd >= 0, "logged in: %s", msgs);
    CHECK(quillon_encrypted(s) == 0, "in clear");
    CHECK(strstr(msgs, "Encryption") == NULL, "%s", msgs);
    if (fd >= 0) {
        CHECK(exchange(s, fd, "help\r", "time"), "help in clear");
        close(fd);
    }
    quillon_session_free(s);
}

/* Logins that end in a failure: the kind, its name and the message. */
static void test_failures(void) {
    /* Each row pairs the fields of a login with the failure kind, name and message it must end in. */
    struct {
        const char *user, *pass, *port, *key, *service;
        int kind;
        const char *name, *message;
    } rows[] = {
        {"demo", "wrong", port_text, "demo-key-2323", "demo", QUILLON_FAIL_REFUSED, "refused",
         "FAIL Login incorrect"},
        {"demo", "demo-pass", port_text, "demo-key-2323", "nosuch", QUILLON_FAIL_REFUSED, "refused",
         "FAIL Unknown service"},
        {"demo", "demo-pass", "0", "", "demo", QUILLON_FAIL_BAD_FIELDS, "bad-fields",
         "Invalid TCP/IP Port: 0 (a whole number from 1 to 65535 is needed)"},
        {"", "demo-pass", port_text, "", "demo", QUILLON_FAIL_BAD_FIELDS, "bad-fields",
         "Invalid UserID/Password combination."},
        {"demo", "demo-pass", NULL, "", "demo", QUILLON_FAIL_BAD_FIELDS, "bad-fields",
         "No Valid TCP/IP Address"},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
        quillon_session* s = quillon_session_new(rows[i].user, rows[i].pass, "127.0.0.1",
                                                 rows[i].port, rows[i].key, rows[i].service);
        /* A NULL port marks the row that instead lacks an address, so the session is made again
           with a NULL address and a valid port. */
        if (!rows[i].port) { /* no address at all */
            quillon_session_free(s);
            s = quillon_session_new(rows[i].user, rows[i].pass, NULL, port_text, rows[i].key,
                                    rows[i].service);
        }
        char msgs[2048];
        CHECK(run_login(s, msgs, sizeof msgs) == -1, "row %zu fails", i);
        /* The session stays FAILED after run_login returns. */
        CHECK(quillon_step(s) == QUILLON_FAILED, "row %zu step %d", i, quillon_step(s));
        CHECK(quillon_failure(s) == rows[i].kind, "row %zu kind %d", i, quillon_failure(s));
        CHECK(strcmp(quillon_failure_name(quillon_failure(s)), rows[i].name) == 0, "row %zu", i);
        CHECK(strcmp(quillon_message(s), rows[i].message) == 0, "row %zu: %s", i,
              quillon_message(s));
        /* Only row 0 gets as far as the host's login reply. */
        if (i == 0) { /* refused at the login reply: that step has no end */
            const int steps[] = {QUILLON_CONNECTING, QUILLON_SERVICE_REPLY, QUILLON_KEY_DELTA,
                                 QUILLON_LOGIN_REPLY, QUILLON_FAILED};
            check_step_times(s, steps, 5);
            int64_t ended = -1;
            quillon_step_times(s, QUILLON_LOGIN_REPLY, NULL, &ended);
            /* ended is preset to -1 to show the call writes 0 into it. */
            CHECK(ended == 0, "the failed step has no end: %lld", (long long)ended);
            CHECK(quillon_step_times(s, QUILLON_LOGGED_IN, NULL, NULL) == 0, "never logged in");
        }
        const size_t ml = strlen(msgs), wl = strlen(rows[i].message);
        /* The failure message must be the last one collected. */
        CHECK(ml >= wl && strcmp(msgs + ml - wl, rows[i].message) == 0, "last message: %s", msgs);
        quillon_session_free(s);
    }
}

/* A port nobody listens on: the socket's own error text, as a connect error. */
static void test_refused_connection(void) {
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {0};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    /* Binding to port 0 on loopback picks a free port, which getsockname then reads. */
    bind(probe, (struct sockaddr*)&a, sizeof a);
    getsockname(probe, (struct sockaddr*)&a, &len);
    char port[16];
    snprintf(port, sizeof port, "%u", ntohs(a.sin_port));
    close(probe); /* bound but never listening, now closed: connecting is refused */
    quillon_session* s = quillon_session_new("demo", "demo-pass", "127.0.0.1", port, "", "demo");
    char msgs[2048];
    CHECK(run_login(s, msgs, sizeof msgs) == -1, "refused");
    CHECK(quillon_failure(s) == QUILLON_FAIL_CONNECT_ERROR, "kind %d", quillon_failure(s));
    CHECK(strcmp(quillon_message(s), "Connection refused") == 0, "%s", quillon_message(s));
    quillon_session_free(s);
}

/* A host that writes the service reply and the key delta at once, fed to the session as one
 * read (no socket needed): kept by default, dropped when reading like the window. */
static void test_delta_with_reply(void) {
    /* A five-byte key, matching the % 5 below. */
    const char key[] = "abcde";
    const char delta[] = "KEYDELTA 414243\r";
    char wire[64] = "SUCCESS svc\r";
    const size_t head = strlen(wire), n = strlen(delta);
    for (size_t i = 0; i < n; ++i) /* the host's cipher: key[pos] and key[pos + 1], wrapping */
        wire[head + i] = (char)(delta[i] ^ key[i % 5] ^ key[(i + 1) % 5]);
    /* Two passes: the default reading, then reading like the window. */
    for (int like_window = 0; like_window <= 1; ++like_window) {
        quillon_session* s = quillon_session_new("ann", "pw", "127.0.0.1", "2323", key, "svc");
        if (like_window)
            quillon_set_like_window(s, 1);
        /* Fixed times stand in for the clock, since no socket is used. */
        quillon_start(s, 1000);
        quillon_connected(s, 1000);
        /* The reply and the delta arrive in a single read at 1001. */
        quillon_received(s, wire, head + n, 1001);
        CHECK(quillon_delta_came_with_reply(s) == 1, "the delta came with the reply");
        if (!like_window) {
            /* Kept: the delta is used, so the session moves on to the login reply with encryption
               on. */
            CHECK(quillon_step(s) == QUILLON_LOGIN_REPLY, "kept: step %d", quillon_step(s));
            CHECK(quillon_encrypted(s) == 1, "kept: the session key is in use");
        } else {
            /* Dropped: the session still waits for a delta, and a tick 7000 ms later ends it as a
               reply timeout. */
            CHECK(quillon_step(s) == QUILLON_KEY_DELTA, "dropped: step %d", quillon_step(s));
            quillon_tick(s, 1001 + 7000);
            CHECK(quillon_failure(s) == QUILLON_FAIL_REPLY_TIMEOUT, "dropped: %s",
                  quillon_message(s));
        }
        quillon_session_free(s);
    }
}

static void test_names_and_version(void) {
    CHECK(strcmp(quillon_failure_name(QUILLON_FAIL_REPLY_TIMEOUT), "reply-timeout") == 0, "name");
    /* Kinds outside the known range, high or negative, are named "unknown". */
    CHECK(strcmp(quillon_failure_name(99), "unknown") == 0, "out of range");
    CHECK(strcmp(quillon_failure_name(-1), "unknown") == 0, "negative");
    CHECK(quillon_version()[0] != 0, "version");
    /* Freeing a NULL session must be accepted. */
    quillon_session_free(NULL);
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: capi_test QUILLON-HOST\n");
        return 2;
    }
    /* If the host did not start, no test runs and whatever was started is stopped. */
    if (!start_host(argv[1])) {
        fprintf(stderr, "FAIL: quillon-host did not start\n");
        stop_host();
        return 1;
    }
    test_names_and_version();
    test_matcher();
    test_delta_with_reply();
    test_keyed_login_and_shell();
    test_clear_login();
    test_refused_connection();
    test_failures();
    stop_host();
    char cmd[300];
    /* Removes the folder mkdtemp made, with the users file and the host log inside it. */
    snprintf(cmd, sizeof cmd, "rm -rf %s", dir);
    if (system(cmd) != 0)
        fprintf(stderr, "could not remove %s\n", dir);
    if (failures)
        fprintf(stderr, "%d check(s) failed\n", failures);
    else
        printf("capi_test: all checks passed\n");
    /* Exit status 1 when any check failed, else 0. */
    return failures ? 1 : 0;
}
