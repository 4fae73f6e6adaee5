/*
 * Sets and reads window-manager hints through xcb on the X11 connection Qt already holds. Each
 * public call fetches that connection first and does nothing, or answers false, when the
 * application does not run on X11. Atoms are looked up by name on every call, and each xcb reply
 * is owned by a unique_ptr that frees it with free().
 */
#include "platform/window_hints.h"

#include <QGuiApplication>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace Platform {

namespace {

// xcb replies are malloc'd memory, so std::free releases them, not delete.
struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeReply>;

xcb_connection_t* x11Connection() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->connection() : nullptr;
}

// only_if_exists is 0, so an unknown name is created; a failed request gives XCB_ATOM_NONE.
xcb_atom_t atom(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

// The window's root, where requests for the window manager are sent; none if the geometry request
// fails.
xcb_window_t rootOf(xcb_connection_t* c, xcb_window_t window) {
    Reply<xcb_get_geometry_reply_t> reply(
        xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    return reply ? reply->root : xcb_window_t(XCB_WINDOW_NONE);
}

// The atoms of an ATOM-list or WINDOW property, or nothing.
bool propertyHolds(xcb_connection_t* c, xcb_window_t window, xcb_atom_t property, xcb_atom_t type,
                   uint32_t value) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, property, type, 0, 1024), nullptr));
    if (!reply || reply->format != 32)
        return false;
    const auto* items = static_cast<const uint32_t*>(xcb_get_property_value(reply.get()));
    // Lengths are in bytes, four per item; a value of XCB_NONE accepts any item, so the check
    // becomes whether the property holds anything.
    const int n = xcb_get_property_value_length(reply.get()) / 4;
    for (int i = 0; i < n; ++i)
        if (items[i] == value || value == XCB_NONE)
            return true;
    return false;
}

} // namespace

void keepOutOfTaskbar(QWindow& window) {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    const auto id = xcb_window_t(window.winId());
    const xcb_atom_t state = atom(c, "_NET_WM_STATE");
    const xcb_atom_t skip = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skip == XCB_ATOM_NONE)
        return;
    if (!window.isVisible()) {
        // Not mapped yet: the state is a property of the window; Qt keeps atoms it does not
        // manage itself when it maps the window.
        xcb_change_property(c, XCB_PROP_MODE_APPEND, id, state, XCB_ATOM_ATOM, 32, 1, &skip);
        xcb_flush(c);
        return;
    }
    // Mapped: the window manager owns the state and is asked to add the hint.
    xcb_client_message_event_t ask{};
    ask.response_type = XCB_CLIENT_MESSAGE;
    ask.format = 32;
    ask.window = id;
    ask.type = state;
    ask.data.data32[0] = 1; // add
    ask.data.data32[1] = skip;
    ask.data.data32[2] = 0;
    ask.data.data32[3] = 1; // asked by an ordinary program
    // The window manager selects these substructure events on the root, so the message reaches it;
    // propagate is 0.
    xcb_send_event(c, 0, rootOf(c, id),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ask));
    xcb_flush(c);
}

bool isKeptOutOfTaskbar(QWindow& window) {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return false;
    const xcb_atom_t skip = atom(c, "_NET_WM_STATE_SKIP_TASKBAR");
    // Reads the state as it stands, so just after the request on a shown window it may still be
    // false until the manager acts.
    return skip != XCB_ATOM_NONE && propertyHolds(c, xcb_window_t(window.winId()),
                                                  atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, skip);
}

bool windowManagerRunning() {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return false;
    // Only the first screen's root is checked.
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_atom_t check = atom(c, "_NET_SUPPORTING_WM_CHECK");
    return screen && check != XCB_ATOM_NONE &&
           propertyHolds(c, screen->root, check, XCB_ATOM_WINDOW, XCB_NONE);
}

} // namespace Platform
