/* quillon.h: the login protocol of the Quillon terminal service as a small C library
 * (libquillon.so). One session object speaks one login: the caller owns the TCP connection and
 * a clock in milliseconds, feeds the session what happens on the connection, and takes back the
 * bytes to send, the progress and failure messages (the same texts the window and quillon-cli
 * show), the next deadline and, in the end, the outcome. After a successful login the session
 * encrypts what is sent and decrypts what is received (in clear when no key was given).
 *
 * Typical driver:
 *   s = quillon_session_new(user, password, address, port, key, service);
 *   quillon_start(s, now);                       (bad fields fail at once)
 *   if (quillon_wants_connect(s)) connect to quillon_address(s) : quillon_port(s)
 *   on connected:   quillon_connected(s, now)
 *   on error:       quillon_connect_failed(s, error text, now)
 *   on readable:    read at most quillon_read_limit(s) bytes; quillon_received(s, bytes, n, now)
 *   on peer close:  quillon_peer_closed(s, now)
 *   on timer:       quillon_tick(s, now)
 *   after each call: send quillon_take_output(), read messages with quillon_take_message(),
 *   re-arm the timer for quillon_deadline(), close once quillon_step() is QUILLON_FAILED.
 *
 * Texts are 8-bit bytes. Times are a wrapping 32-bit millisecond clock of the caller's choice
 * (only differences count); quillon_clock_us() is the library's own monotonic clock, on which
 * each session notes when its steps begin and end. A session is used from one thread at a time;
 * different sessions are independent. No function keeps a pointer the caller passed in. */
#ifndef QUILLON_H
#define QUILLON_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define QUILLON_API __attribute__((visibility("default")))
#else
#define QUILLON_API
#endif

/* The interface's version: changes when a function or a constant changes meaning. */
#define QUILLON_API_VERSION 2

typedef struct quillon_session quillon_session;
typedef struct quillon_matcher quillon_matcher;

/* Where a session stands. */
enum quillon_step {
    QUILLON_IDLE = 0,          /* quillon_start() not called yet */
    QUILLON_CONNECTING = 1,    /* waiting for the caller's connection */
    QUILLON_SERVICE_REPLY = 2, /* service request sent, waiting for the reply */
    QUILLON_KEY_DELTA = 3,     /* waiting for the key-delta line */
    QUILLON_LOGIN_REPLY = 4,   /* user and password sent, waiting for the verdict */
    QUILLON_LOGGED_IN = 5,     /* done: the session runs */
    QUILLON_FAILED = 6         /* done: quillon_message() says why */
};

/* Why a login failed. quillon_failure_name() gives the short name quillon-cli reports. */
enum quillon_failure {
    QUILLON_FAIL_NONE = 0,
    QUILLON_FAIL_BAD_FIELDS = 1,      /* empty address, port, user or password; a bad port */
    QUILLON_FAIL_CONNECT_ERROR = 2,   /* refused, unreachable, closed while connecting */
    QUILLON_FAIL_CONNECT_TIMEOUT = 3, /* no connection within 30 seconds */
    QUILLON_FAIL_REPLY_TIMEOUT = 4,   /* a reply did not come (complete) within 7 seconds */
    QUILLON_FAIL_DROPPED = 5,         /* the host closed the connection during the login */
    QUILLON_FAIL_REFUSED = 6,         /* the host answered FAIL */
    QUILLON_FAIL_UNEXPECTED = 7       /* the host answered something else, or junk */
};

/* "1.0"-style version of the library. */
QUILLON_API const char* quillon_version(void);

/* A new session with the six login fields (NUL-terminated 8-bit texts; NULL counts as empty;
 * an empty key keeps the link in clear). Spaces around each field are removed, as the window
 * does. Returns NULL only when memory runs out. */
QUILLON_API quillon_session* quillon_session_new(const char* user_id, const char* password,
                                                 const char* address, const char* port,
                                                 const char* key, const char* service);
/* Clears every secret the session holds and frees it. NULL is allowed. */
QUILLON_API void quillon_session_free(quillon_session* s);

/* ---- Options (before quillon_start) ---- */
/* like_window not 0: read as the window does: bytes that come after the service reply's CR in
 * the same read are dropped, so a key delta sent with the reply is lost and the login fails when
 * its wait runs out. 0 (the default, as quillon-cli load): they are kept as the start of the key
 * delta, and quillon_delta_came_with_reply() tells such a login (a hazard: a client that reads as
 * the window does would have failed it). */
QUILLON_API void quillon_set_like_window(quillon_session* s, int like_window);
/* ---- Events from the caller ---- */
QUILLON_API void quillon_start(quillon_session* s, uint32_t now_ms);
QUILLON_API void quillon_connected(quillon_session* s, uint32_t now_ms);
/* error_text: the socket's error text; NULL or "" when it fell back to closed silently. */
QUILLON_API void quillon_connect_failed(quillon_session* s, const char* error_text,
                                        uint32_t now_ms);
/* One read of the socket. During the login each call counts as one read (a line that arrives
 * in the same read as the reply before it is lost, as the protocol has it). */
QUILLON_API void quillon_received(quillon_session* s, const void* data, size_t n, uint32_t now_ms);
QUILLON_API void quillon_peer_closed(quillon_session* s, uint32_t now_ms);
QUILLON_API void quillon_tick(quillon_session* s, uint32_t now_ms);

/* ---- What to do ---- */
/* 1 from quillon_start() until quillon_connected() or quillon_connect_failed(). */
QUILLON_API int quillon_wants_connect(const quillon_session* s);
QUILLON_API const char* quillon_address(const quillon_session* s);
QUILLON_API int quillon_port(const quillon_session* s);
/* The bytes to send since the last call; *n gets their count. The pointer stays valid until
 * the next call of this function on the session or its freeing. Never NULL. */
QUILLON_API const char* quillon_take_output(quillon_session* s, size_t* n);
/* The next progress or failure message, oldest first: returns 1 and sets *text and *n (valid
 * until the next call of this function or the freeing), or 0 when there is none. The text is
 * also NUL-terminated. */
QUILLON_API int quillon_take_message(quillon_session* s, const char** text, size_t* n);
/* 1 and *deadline_ms set when quillon_tick() must next be called; 0 when nothing waits on
 * time. */
QUILLON_API int quillon_deadline(const quillon_session* s, uint32_t* deadline_ms);
/* At most this many bytes should go into the next quillon_received(); 0 pauses reading.
 * SIZE_MAX once logged in. */
QUILLON_API size_t quillon_read_limit(const quillon_session* s);

/* ---- Where it stands ---- */
QUILLON_API int quillon_step(const quillon_session* s);
QUILLON_API int quillon_failure(const quillon_session* s);
/* "none", "bad-fields", "connect-error", "connect-timeout", "reply-timeout", "dropped",
 * "refused", "unexpected"; "unknown" for any other number. */
QUILLON_API const char* quillon_failure_name(int failure);
/* The host's login reply line on success, the failure message on failure, "" before. The
 * pointer stays valid until the next event or the freeing. */
QUILLON_API const char* quillon_message(const quillon_session* s);
/* 1 once the session key from the key delta is in use. */
QUILLON_API int quillon_encrypted(const quillon_session* s);
/* 1 when the read that ended the service reply of a keyed login held bytes after its CR (the
 * start of the key delta, kept or dropped as quillon_set_like_window says). */
QUILLON_API int quillon_delta_came_with_reply(const quillon_session* s);
/* When the session entered the step (a quillon_step value) and when it was done with it for
 * the next one, in microseconds on quillon_clock_us(). Returns 1 when the step was entered
 * (*ended_us is 0 while it runs, and stays 0 for the step the login failed in;
 * QUILLON_FAILED's begin is when it failed), else 0. Either pointer may be NULL. */
QUILLON_API int quillon_step_times(const quillon_session* s, int step, int64_t* began_us,
                                   int64_t* ended_us);

/* ---- Clock ---- */
/* Microseconds on the monotonic clock, from an unspecified origin. */
QUILLON_API int64_t quillon_clock_us(void);

/* A host's text made safe to show on a terminal, in a CSV file or a log, as quillon-cli shows
 * it: every byte but printable ASCII and the Latin-1 letters as \xHH, a backslash as \\.
 * Writes at most out_size bytes, NUL included, and returns the length of the whole escaped
 * text without its NUL (at most 4 * n), as snprintf does. */
QUILLON_API size_t quillon_safe_text(const void* in, size_t n, char* out, size_t out_size);
/* What quillon-cli says when the n bytes at text (the expected text) did not come: within
 * `seconds` when timed_out is not 0, else before the host closed the connection. The text is
 * put in as it is (make it safe with quillon_safe_text to show it). out and out_size as for
 * quillon_safe_text; returns the length of the whole message. */
QUILLON_API size_t quillon_expect_failure_text(const void* text, size_t n, int timed_out,
                                               double seconds, char* out, size_t out_size);

/* ---- The session after the login ---- */
/* n bytes from in to out (the same length; in == out is allowed), continuing the running
 * position of that direction. Returns 0, or -1 when the login has not succeeded (out is then
 * left alone). */
QUILLON_API int quillon_encrypt(quillon_session* s, const void* in, size_t n, void* out);
QUILLON_API int quillon_decrypt(quillon_session* s, const void* in, size_t n, void* out);

/* ---- Waiting for an expected text ---- */
/* A matcher for the n bytes at text (copied), as quillon-cli's --expect matches: fed what the
 * host sends (decrypted) read by read, it finds the text across reads, keeping only what could
 * still begin it. An empty text is found at once. NULL only when memory runs out. */
QUILLON_API quillon_matcher* quillon_matcher_new(const void* text, size_t n);
/* Takes the next n received bytes; returns 1 once the text has come, else 0. */
QUILLON_API int quillon_matcher_feed(quillon_matcher* m, const void* data, size_t n);
/* Frees the matcher. NULL is allowed. */
QUILLON_API void quillon_matcher_free(quillon_matcher* m);

#ifdef __cplusplus
}
#endif

#endif /* QUILLON_H */
