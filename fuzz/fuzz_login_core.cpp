// The client's login core alone, fed whatever a hostile host might send: any bytes in reads of
// any size, with or without regard to the read limit, the host closing at any point, and the
// clock moved on by any step. Besides crashes and sanitizer reports:
// - the first message is "Connecting to 127.0.0.1:2323"; nothing is shown or sent once the
//   login is done, and a failure's message is the last one shown;
// - the first bytes sent are the service request in clear, and the login goes out at most once;
// - the kind of a failure matches its message: a refusal is the host's FAIL line, a logged-in
//   core shows the host's SUCCESS line, a reply timeout comes only once its wait has run out;
// - while a reply is awaited there is a deadline within the reply limit, the read limit never
//   asks for more than a reply buffer holds, and once done there is no deadline.
//
// Input (see fuzz_reader.h): one byte choosing the key (none, "k3y", a long one), then actions:
// a read of the next bytes (honouring the read limit or not), a tick after a step of the clock,
// or the host closing.
#include "fuzz_check.h"
#include "fuzz_reader.h"
#include "protocol/login_core.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzReader in(data, size);
    static const char* const keys[] = {"", "k3y", "a-much-longer-key-of-forty-characters-00"};
    Protocol::LoginCore core({"bob", "pw", "127.0.0.1", "2323", keys[in.pick(3)], "svc"});
    uint32_t now = 4000000000u - 20000; // the clock wraps during the login
    core.start(now);
    core.connected(now);

    std::vector<std::string> shown = core.takeMessages();
    FUZZ_CHECK(!shown.empty() && shown.front() == "Connecting to 127.0.0.1:2323");
    std::string sent = core.takeOutput();
    FUZZ_CHECK(sent == "service svc\r");
    int logins = 0;
    Protocol::LoginStep step = core.step();
    uint32_t stepStart = now;

    for (int actions = 0; actions < 400 && !in.atEnd(); ++actions) {
        const bool wasDone = core.done();
        const uint8_t op = in.byte();
        switch (op % 8) {
        case 0:
        case 1:
        case 2:
        case 3: { // a read; bytes past the limit stay with the core as if with the socket
            std::string read = in.text(op % 8 == 3 ? 255 : 64);
            if (op & 0x80)
                read.resize(std::min(read.size(), core.readLimit()));
            core.received(read, now);
            break;
        }
        case 4:
        case 5:
            now += uint32_t(in.byte()) * (op & 0x80 ? 100u : 1u);
            core.tick(now);
            break;
        case 6:
            now += 7000;
            core.tick(now);
            break;
        default:
            core.peerClosed(now);
            break;
        }
        const std::vector<std::string> messages = core.takeMessages();
        const std::string out = core.takeOutput();
        if (wasDone) {
            FUZZ_CHECK(messages.empty());
            FUZZ_CHECK(out.empty());
        }
        shown.insert(shown.end(), messages.begin(), messages.end());
        if (!out.empty())
            ++logins;
        FUZZ_CHECK(logins <= 1);
        FUZZ_CHECK(core.readLimit() <= Protocol::replyCap || core.loggedIn());
        if (core.step() != step) {
            if (core.failure() == Protocol::FailureKind::ReplyTimeout)
                FUZZ_CHECK(now - stepStart >= Protocol::replyLimitMs);
            step = core.step();
            stepStart = now;
        }
        if (core.done()) {
            FUZZ_CHECK(!core.deadline());
        } else {
            FUZZ_CHECK(core.deadline().has_value());
            FUZZ_CHECK(*core.deadline() - stepStart <= Protocol::replyLimitMs);
        }
    }

    if (core.failed()) {
        FUZZ_CHECK(!core.message().empty() && core.message() == shown.back());
        switch (core.failure()) {
        case Protocol::FailureKind::Refused:
            FUZZ_CHECK(startsNoCase(core.message(), "FAIL"));
            break;
        case Protocol::FailureKind::Unexpected:
            FUZZ_CHECK(core.message().rfind("Unexpected Response: ", 0) == 0 ||
                       core.message() == "Login Timed Out.");
            break;
        case Protocol::FailureKind::ReplyTimeout: // its time was checked when it came
            break;
        case Protocol::FailureKind::Dropped:
            FUZZ_CHECK(core.message() == "Host dropped the connection." ||
                       core.message() == "Timeout waiting for KeyDelta.");
            break;
        default:
            FUZZ_CHECK(false); // the fields are good and the connection was made
        }
    }
    if (core.loggedIn()) {
        FUZZ_CHECK(startsNoCase(core.message(), "SUCCESS"));
        FUZZ_CHECK(logins == 1);
    }
    return 0;
}
