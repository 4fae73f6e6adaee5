"""The C interface of libquillon.so (include/quillon.h) through cffi, in ABI mode.

The library is found, in this order, at the path in $QUILLON_LIB, in a build/lib folder above
this package (a build tree of this repository), or by the dynamic loader as libquillon.so.0.
"""
import os

from cffi import FFI

# The declarations of include/quillon.h that this package calls.
CDEF = """
typedef struct quillon_session quillon_session;
typedef struct quillon_matcher quillon_matcher;
const char* quillon_version(void);
quillon_session* quillon_session_new(const char* user_id, const char* password,
                                     const char* address, const char* port,
                                     const char* key, const char* service);
void quillon_session_free(quillon_session* s);
void quillon_start(quillon_session* s, uint32_t now_ms);
void quillon_connected(quillon_session* s, uint32_t now_ms);
void quillon_connect_failed(quillon_session* s, const char* error_text, uint32_t now_ms);
void quillon_received(quillon_session* s, const void* data, size_t n, uint32_t now_ms);
void quillon_peer_closed(quillon_session* s, uint32_t now_ms);
void quillon_tick(quillon_session* s, uint32_t now_ms);
int quillon_wants_connect(const quillon_session* s);
const char* quillon_address(const quillon_session* s);
int quillon_port(const quillon_session* s);
const char* quillon_take_output(quillon_session* s, size_t* n);
int quillon_take_message(quillon_session* s, const char** text, size_t* n);
int quillon_deadline(const quillon_session* s, uint32_t* deadline_ms);
size_t quillon_read_limit(const quillon_session* s);
int quillon_step(const quillon_session* s);
int quillon_failure(const quillon_session* s);
const char* quillon_failure_name(int failure);
const char* quillon_message(const quillon_session* s);
int quillon_encrypted(const quillon_session* s);
void quillon_set_like_window(quillon_session* s, int like_window);
int quillon_delta_came_with_reply(const quillon_session* s);
int quillon_encrypt(quillon_session* s, const void* in, size_t n, void* out);
int quillon_decrypt(quillon_session* s, const void* in, size_t n, void* out);
int quillon_step_times(const quillon_session* s, int step, int64_t* began_us, int64_t* ended_us);
int64_t quillon_clock_us(void);
quillon_matcher* quillon_matcher_new(const void* text, size_t n);
int quillon_matcher_feed(quillon_matcher* m, const void* data, size_t n);
void quillon_matcher_free(quillon_matcher* m);


size_t quillon_safe_text(const void* in, size_t n, char* out, size_t out_size);
size_t quillon_expect_failure_text(const void* text, size_t n, int timed_out, double seconds,
                                   char* out, size_t out_size);
"""

# The steps of enum quillon_step.
IDLE, CONNECTING, SERVICE_REPLY, KEY_DELTA, LOGIN_REPLY, LOGGED_IN, FAILED = range(7)

ffi = FFI()
ffi.cdef(CDEF)


def _candidates():
    env = os.environ.get("QUILLON_LIB")
    if env:
        yield env
        return
    here = os.path.dirname(os.path.abspath(__file__))
    for up in range(1, 5):
        root = os.path.normpath(os.path.join(here, *([".."] * up)))
        yield os.path.join(root, "build", "lib", "libquillon.so")
    yield "libquillon.so.0"


def _load():
    tried = []
    for path in _candidates():
        if os.sep in path and not os.path.exists(path):
            tried.append(path)
            continue
        try:
            return ffi.dlopen(path)
        except OSError as e:
            tried.append(f"{path} ({e})")
    raise ImportError("libquillon.so not found; set QUILLON_LIB to its path. Tried: "
                      + "; ".join(tried))


lib = _load()


def _b(text):
    """A field as 8-bit bytes (str is taken as Latin-1, as everywhere in the tools)."""
    if text is None:
        return b""
    return text if isinstance(text, bytes) else text.encode("latin-1")


def _s(ptr, n=None):
    raw = ffi.string(ptr) if n is None else ffi.unpack(ptr, n)
    return raw.decode("latin-1")


def clock_us():
    """Microseconds on the library's monotonic clock, the one the sessions note steps on."""
    return lib.quillon_clock_us()


class Matcher:
    """The expected text in what the host sends, found across reads as quillon-cli finds it."""

    def __init__(self, text):
        text = _b(text)
        m = lib.quillon_matcher_new(text, len(text))
        if m == ffi.NULL:
            raise MemoryError("quillon_matcher_new")
        self._m = ffi.gc(m, lib.quillon_matcher_free)

    def feed(self, data):
        """Takes the next piece received (in clear); True once the text has come."""
        return bool(lib.quillon_matcher_feed(self._m, data, len(data)))


def safe_text(text):
    """A host's text made safe for a terminal, a CSV file or a log, as quillon-cli shows it."""
    raw = _b(text)
    out = ffi.new("char[]", 4 * len(raw) + 1)
    n = lib.quillon_safe_text(raw, len(raw), out, len(out))
    return _s(out, n)


def expect_failure_text(want, timed_out, seconds):
    """What quillon-cli says when the expected text did not come: within seconds, or before
    the host closed the connection."""
    raw = _b(want)
    n = lib.quillon_expect_failure_text(raw, len(raw), 1 if timed_out else 0, seconds,
                                        ffi.NULL, 0)
    out = ffi.new("char[]", n + 1)
    lib.quillon_expect_failure_text(raw, len(raw), 1 if timed_out else 0, seconds, out, len(out))
    return _s(out, n)


class Core:
    """One login of the protocol core; a thin object over a quillon_session."""

    def __init__(self, user_id, password, address, port, key="", service=""):
        s = lib.quillon_session_new(_b(user_id), _b(password), _b(address), _b(str(port)),
                                    _b(key), _b(service))
        if s == ffi.NULL:
            raise MemoryError("quillon_session_new")
        self._s = ffi.gc(s, lib.quillon_session_free)
        self._n = ffi.new("size_t*")
        self._p = ffi.new("const char**")
        self._d = ffi.new("uint32_t*")
        self._t = ffi.new("int64_t[2]")

    def free(self):
        """Clears the session's secrets now rather than when the object is collected."""
        if self._s is not None:
            ffi.release(self._s)
            self._s = None

    # Options
    def set_like_window(self, like_window):
        """True: a key delta that comes in the same read as the service reply is dropped and
        the login fails, as in the window; False (the default): it is kept."""
        lib.quillon_set_like_window(self._s, 1 if like_window else 0)

    # Events
    def start(self, now):
        lib.quillon_start(self._s, now)

    def connected(self, now):
        lib.quillon_connected(self._s, now)

    def connect_failed(self, text, now):
        lib.quillon_connect_failed(self._s, _b(text), now)

    def received(self, data, now):
        lib.quillon_received(self._s, data, len(data), now)

    def peer_closed(self, now):
        lib.quillon_peer_closed(self._s, now)

    def tick(self, now):
        lib.quillon_tick(self._s, now)

    # What to do
    def wants_connect(self):
        return bool(lib.quillon_wants_connect(self._s))

    def address(self):
        return _s(lib.quillon_address(self._s))

    def port(self):
        return lib.quillon_port(self._s)

    def take_output(self):
        p = lib.quillon_take_output(self._s, self._n)
        return ffi.unpack(p, self._n[0]) if self._n[0] else b""

    def take_messages(self):
        out = []
        while lib.quillon_take_message(self._s, self._p, self._n):
            out.append(_s(self._p[0], self._n[0]))
        return out

    def deadline(self):
        return self._d[0] if lib.quillon_deadline(self._s, self._d) else None

    def read_limit(self):
        return lib.quillon_read_limit(self._s)

    # Where it stands
    def step(self):
        return lib.quillon_step(self._s)

    def failure(self):
        return lib.quillon_failure(self._s)

    def failure_name(self):
        return _s(lib.quillon_failure_name(lib.quillon_failure(self._s)))

    def message(self):
        return _s(lib.quillon_message(self._s))

    def encrypted(self):
        return bool(lib.quillon_encrypted(self._s))

    def delta_came_with_reply(self):
        return bool(lib.quillon_delta_came_with_reply(self._s))

    def step_times(self, step):
        """(began, ended) in microseconds on clock_us() for a step entered, ended 0 while it
        runs or when the login failed in it; None for a step never entered."""
        if not lib.quillon_step_times(self._s, step, self._t, self._t + 1):
            return None
        return self._t[0], self._t[1]

    # After the login
    def encrypt(self, data):
        out = bytearray(data)
        buf = ffi.from_buffer(out)
        if lib.quillon_encrypt(self._s, buf, len(out), buf) != 0:
            raise RuntimeError("not logged in")
        return bytes(out)

    def decrypt(self, data):
        out = bytearray(data)
        buf = ffi.from_buffer(out)
        if lib.quillon_decrypt(self._s, buf, len(out), buf) != 0:
            raise RuntimeError("not logged in")
        return bytes(out)
