/* Presses and releases keys, and clicks, through KWin's fake input protocol
 * (org_kde_kwin_fake_input), so that each takes KWin's whole input path: its
 * global shortcuts first, then the focused window.
 *
 *   fake_key STEP...
 *     CODE       press and release the evdev key CODE (Insert 110, Delete 111,
 *                F2 60, F9 67)
 *     +CODE      press only (a modifier held for the steps that follow)
 *     -CODE      release only
 *     click:X,Y  move the pointer to X,Y of the screen and click the left button
 *     hold       stay connected until the compositor ends or a signal ends
 *                this: KWin 6 gives its seat a pointer only while a fake
 *                input device exists, and clients bind the pointer only then,
 *                so a click needs a device that came before it
 *
 * KWin offers the protocol to any client only with
 * KWIN_WAYLAND_NO_PERMISSION_CHECKS=1. Exits 0 once KWin has taken every press
 * and release (a round trip after each), 1 with a message otherwise. */
#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <errno.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static struct org_kde_kwin_fake_input* fake_input;

static void on_global(void* data, struct wl_registry* registry, uint32_t name,
                      const char* interface, uint32_t version) {
    (void)data;
    /* keyboard_key came with version 4. */
    if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4) {
        fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
    }
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

/* One step of the command line; false with a message when it is not one. */
static bool send_step(const char* step) {
    enum { BTN_LEFT = 0x110 };
    int x = 0;
    int y = 0;
    char tail = 0;
    if (strcmp(step, "hold") == 0) {
        return true;
    }
    if (sscanf(step, "click:%d,%d%c", &x, &y, &tail) == 2) {
        if (x < 0 || y < 0) {
            fprintf(stderr, "fake_key: not a place on the screen: %s\n", step);
            return false;
        }
        org_kde_kwin_fake_input_pointer_motion_absolute(fake_input, wl_fixed_from_int(x),
                                                        wl_fixed_from_int(y));
        org_kde_kwin_fake_input_button(fake_input, BTN_LEFT, WL_POINTER_BUTTON_STATE_PRESSED);
        org_kde_kwin_fake_input_button(fake_input, BTN_LEFT, WL_POINTER_BUTTON_STATE_RELEASED);
        return true;
    }
    const bool press = *step != '-';
    const bool release = *step != '+';
    const char* digits = press && release ? step : step + 1;
    char* end = NULL;
    const long code = strtol(digits, &end, 10);
    if (*digits < '0' || *digits > '9' || *end != '\0' || code <= 0 || code > 767) {
        fprintf(stderr, "fake_key: not an evdev key code: %s\n", step);
        return false;
    }
    if (press) {
        org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)code,
                                             WL_KEYBOARD_KEY_STATE_PRESSED);
    }
    if (release) {
        org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)code,
                                             WL_KEYBOARD_KEY_STATE_RELEASED);
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s [+|-]EVDEV_CODE|click:X,Y...\n", argv[0]);
        return 1;
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "fake_key: no Wayland display: %s\n", strerror(errno));
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    if (wl_display_roundtrip(display) < 0 || fake_input == NULL) {
        fprintf(stderr, "fake_key: the compositor offers no fake input (version 4)\n");
        return 1;
    }
    org_kde_kwin_fake_input_authenticate(fake_input, "quillet tests", "key presses");
    for (int i = 1; i < argc; ++i) {
        if (!send_step(argv[i])) {
            return 1;
        }
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "fake_key: the compositor closed the connection\n");
            return 1;
        }
    }
    if (strcmp(argv[argc - 1], "hold") == 0) {
        while (wl_display_dispatch(display) >= 0) {
        }
    }
    org_kde_kwin_fake_input_destroy(fake_input);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
