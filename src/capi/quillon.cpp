// The C interface over Protocol::LoginCore: a session object holding the core and the buffers
// whose pointers the interface hands out.
#include "quillon.h"

#include "posix/clock.h"
#include "protocol/login_core.h"
#include "protocol/safe_text.h"
#include "protocol/text_match.h"

#include <algorithm>
#include <deque>
#include <new>
#include <string>

using Protocol::FailureKind;
using Protocol::LoginCore;
using Protocol::LoginStep;

// The header's numbers are the core's enumerations.
static_assert(int(LoginStep::Idle) == QUILLON_IDLE &&
              int(LoginStep::Connecting) == QUILLON_CONNECTING &&
              int(LoginStep::ServiceReply) == QUILLON_SERVICE_REPLY &&
              int(LoginStep::KeyDelta) == QUILLON_KEY_DELTA &&
              int(LoginStep::LoginReply) == QUILLON_LOGIN_REPLY &&
              int(LoginStep::LoggedIn) == QUILLON_LOGGED_IN &&
              int(LoginStep::Failed) == QUILLON_FAILED);
// The casts in quillon_failure and quillon_failure_name depend on these numbers matching, so a
// reordered core enumeration stops the build instead of silently changing the numbers callers see.
static_assert(int(FailureKind::None) == QUILLON_FAIL_NONE &&
              int(FailureKind::BadFields) == QUILLON_FAIL_BAD_FIELDS &&
              int(FailureKind::ConnectError) == QUILLON_FAIL_CONNECT_ERROR &&
              int(FailureKind::ConnectTimeout) == QUILLON_FAIL_CONNECT_TIMEOUT &&
              int(FailureKind::ReplyTimeout) == QUILLON_FAIL_REPLY_TIMEOUT &&
              int(FailureKind::Dropped) == QUILLON_FAIL_DROPPED &&
              int(FailureKind::Refused) == QUILLON_FAIL_REFUSED &&
              int(FailureKind::Unexpected) == QUILLON_FAIL_UNEXPECTED);

// Each pointer the interface hands out lives in its own buffer here, so taking a message leaves an
// earlier output pointer valid and the reverse.
struct quillon_session {
    explicit quillon_session(Protocol::LoginFields fields) : core(std::move(fields)) {
        core.setStepClock(Posix::monoUs);
        // Keeping the bytes after the service reply's CR is the default that the header promises
        // for like_window 0; quillon_set_like_window later replaces it, so that call has to come
        // before quillon_start.
        core.setKeepDeltaWithReply(true);
    }
    // The last output handed out can still hold the user and password line, so it is wiped before
    // the memory is freed.
    ~quillon_session() { Protocol::secureClear(output); }

    LoginCore core;
    std::string output;              // handed out by quillon_take_output
    // Messages wait here until the caller takes them one at a time, oldest first, so messages from
    // several events are kept in the order they came.
    std::deque<std::string> pending; // messages not yet taken
    std::string message;             // handed out by quillon_take_message

    // Moves what the core produced into the session's buffers, so that pointers handed out
    // earlier stay valid until their own function is called again.
    void collect() {
        // Only messages are moved here. Output stays in the core until quillon_take_output asks
        // for it, and every event function calls collect right after the core has run.
        for (std::string& m : core.takeMessages())
            pending.push_back(std::move(m));
    }
};

struct quillon_matcher {
    explicit quillon_matcher(std::string text) : match(std::move(text)) {}
    Protocol::TextMatcher match;
};

namespace {

// A NULL field becomes an empty one, the same as passing "", and the core treats it as such when
// it checks the fields on start.
std::string field(const char* text) {
    return text ? std::string(Protocol::stripSpaces(text)) : std::string();
}

} // namespace

extern "C" {

const char* quillon_version(void) {
    return "1.0";
}

quillon_session* quillon_session_new(const char* user_id, const char* password, const char* address,
                                     const char* port, const char* key, const char* service) {
    // Building the six strings or the session can throw std::bad_alloc. That is the only exception
    // caught, and it becomes the NULL the header describes.
    try {
        Protocol::LoginFields f;
        f.userId = field(user_id);
        f.password = field(password);
        f.address = field(address);
        f.port = field(port);
        f.key = field(key);
        f.service = field(service);
        auto* s = new quillon_session(std::move(f));
        return s;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void quillon_session_free(quillon_session* s) {
    delete s;
}

void quillon_start(quillon_session* s, uint32_t now_ms) {
    s->core.start(now_ms);
    s->collect();
}

void quillon_connected(quillon_session* s, uint32_t now_ms) {
    s->core.connected(now_ms);
    s->collect();
}

void quillon_connect_failed(quillon_session* s, const char* error_text, uint32_t now_ms) {
    // A NULL error text reaches the core as an empty view, the same as "", which the header treats
    // as a silent close.
    s->core.connectFailed(error_text ? std::string_view(error_text) : std::string_view(), now_ms);
    s->collect();
}

void quillon_received(quillon_session* s, const void* data, size_t n, uint32_t now_ms) {
    // An empty read never reaches the core, so it does not count as one of the login's reads, and
    // data may be NULL then.
    if (n == 0)
        return;
    s->core.received(std::string_view(static_cast<const char*>(data), n), now_ms);
    s->collect();
}

void quillon_peer_closed(quillon_session* s, uint32_t now_ms) {
    s->core.peerClosed(now_ms);
    s->collect();
}

void quillon_tick(quillon_session* s, uint32_t now_ms) {
    s->core.tick(now_ms);
    s->collect();
}

int quillon_wants_connect(const quillon_session* s) {
    return s->core.wantsConnect() ? 1 : 0;
}

const char* quillon_address(const quillon_session* s) {
    return s->core.address().c_str();
}

int quillon_port(const quillon_session* s) {
    return s->core.portNumber();
}

const char* quillon_take_output(quillon_session* s, size_t* n) {
    Protocol::secureClear(s->output); // it may have held the login line
    // The earlier pointer becomes invalid here because the buffer is replaced. c_str() keeps the
    // result non-NULL even when there is nothing to send.
    s->output = s->core.takeOutput();
    if (n)
        *n = s->output.size();
    return s->output.c_str();
}

int quillon_take_message(quillon_session* s, const char** text, size_t* n) {
    if (s->pending.empty())
        return 0;
    // Moving into the one message buffer replaces the text handed out last time, which is why that
    // pointer lasts only until the next take.
    s->message = std::move(s->pending.front());
    s->pending.pop_front();
    if (text)
        *text = s->message.c_str();
    if (n)
        *n = s->message.size();
    return 1;
}

int quillon_deadline(const quillon_session* s, uint32_t* deadline_ms) {
    const std::optional<uint32_t> d = s->core.deadline();
    if (!d)
        return 0;
    if (deadline_ms)
        *deadline_ms = *d;
    return 1;
}

size_t quillon_read_limit(const quillon_session* s) {
    return s->core.readLimit();
}

int quillon_step(const quillon_session* s) {
    return int(s->core.step());
}

int quillon_failure(const quillon_session* s) {
    return int(s->core.failure());
}

const char* quillon_failure_name(int failure) {
    // Checking first keeps an out-of-range number, such as 8 or -1, from being cast into the
    // enumeration.
    if (!Protocol::isFailureKind(failure))
        return "unknown";
    return Protocol::failureKindName(Protocol::FailureKind(failure));
}

const char* quillon_message(const quillon_session* s) {
    return s->core.message().c_str();
}

namespace {

// Hands a text out as snprintf does: at most out_size bytes, NUL included; the whole length.
size_t handOut(const std::string& text, char* out, size_t out_size) {
    // With text "abcdef" and out_size 4, "abc" and a NUL are written and 6 is returned, so a
    // result of at least out_size means the text was cut. A NULL out or an out_size of 0 writes
    // nothing, which lets a caller learn the needed size first.
    if (out && out_size > 0) {
        const size_t copied = std::min(text.size(), out_size - 1);
        std::copy_n(text.data(), copied, out);
        out[copied] = '\0';
    }
    return text.size();
}

} // namespace

size_t quillon_safe_text(const void* in, size_t n, char* out, size_t out_size) {
    // A NULL input counts as zero bytes whatever n says, so nothing is read through it.
    return handOut(Protocol::safeText(std::string_view(static_cast<const char*>(in), in ? n : 0)),
                   out, out_size);
}

size_t quillon_expect_failure_text(const void* text, size_t n, int timed_out, double seconds,
                                   char* out, size_t out_size) {
    const std::string_view wanted(static_cast<const char*>(text), text ? n : 0);
    return handOut(timed_out ? Protocol::expectTimeoutText(wanted, seconds)
                             : Protocol::expectClosedText(wanted),
                   out, out_size);
}

int quillon_encrypted(const quillon_session* s) {
    return s->core.encrypted() ? 1 : 0;
}

void quillon_set_like_window(quillon_session* s, int like_window) {
    // A nonzero like_window turns keeping off, so bytes after the reply's CR in the same read are
    // dropped, as the window drops them.
    s->core.setKeepDeltaWithReply(like_window == 0);
}

int quillon_delta_came_with_reply(const quillon_session* s) {
    return s->core.deltaCameWithReply() ? 1 : 0;
}

int quillon_step_times(const quillon_session* s, int step, int64_t* began_us, int64_t* ended_us) {
    // Numbers outside the step range are turned away before the cast, so the core is only asked
    // about steps that exist.
    if (step < QUILLON_IDLE || step > QUILLON_FAILED)
        return 0;
    const auto st = LoginStep(step);
    const int64_t began = s->core.stepBegan(st);
    if (began_us)
        *began_us = began;
    if (ended_us)
        *ended_us = s->core.stepEnded(st);
    // A begin time of 0 is how the core marks a step that was never entered.
    return began != 0 ? 1 : 0;
}

int64_t quillon_clock_us(void) {
    return Posix::monoUs();
}

int quillon_encrypt(quillon_session* s, const void* in, size_t n, void* out) {
    if (!s->core.loggedIn())
        return -1;
    // Copying first lets the cipher always work in place on out. When in == out there is nothing
    // to copy, and the running position of that direction moves on either way.
    if (in != out)
        std::copy_n(static_cast<const char*>(in), n, static_cast<char*>(out));
    s->core.cipher().encrypt(static_cast<char*>(out), n);
    return 0;
}

int quillon_decrypt(quillon_session* s, const void* in, size_t n, void* out) {
    if (!s->core.loggedIn())
        return -1;
    if (in != out)
        std::copy_n(static_cast<const char*>(in), n, static_cast<char*>(out));
    s->core.cipher().decrypt(static_cast<char*>(out), n);
    return 0;
}

quillon_matcher* quillon_matcher_new(const void* text, size_t n) {
    try {
        return new quillon_matcher(std::string(static_cast<const char*>(text), text ? n : 0));
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

int quillon_matcher_feed(quillon_matcher* m, const void* data, size_t n) {
    try {
        const std::string_view piece(static_cast<const char*>(data), data ? n : 0);
        return m->match.feed(piece) ? 1 : 0;
    } catch (const std::bad_alloc&) {
        return m->match.found() ? 1 : 0;
    }
}

void quillon_matcher_free(quillon_matcher* m) {
    delete m;
}

} // extern "C"
