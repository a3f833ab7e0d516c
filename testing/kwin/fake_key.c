/* Presses and releases keys through KWin's fake input protocol
 * (org_kde_kwin_fake_input), so that each key takes KWin's whole input path:
 * its global shortcuts first, then the focused window.
 *
 *   fake_key EVDEV_CODE...    (Insert 110, Delete 111, F2 60, F9 67)
 *
 * KWin offers the protocol to any client only with
 * KWIN_WAYLAND_NO_PERMISSION_CHECKS=1. Exits 0 once KWin has taken every press
 * and release (a round trip after each), 1 with a message otherwise. */
#include "fake-input-client-protocol.h"

#include <wayland-client.h>

#include <errno.h>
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

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: %s EVDEV_CODE...\n", argv[0]);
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
        char* end = NULL;
        const long code = strtol(argv[i], &end, 10);
        if (*argv[i] == '\0' || *end != '\0' || code <= 0 || code > 767) {
            fprintf(stderr, "fake_key: not an evdev key code: %s\n", argv[i]);
            return 1;
        }
        org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)code,
                                             WL_KEYBOARD_KEY_STATE_PRESSED);
        org_kde_kwin_fake_input_keyboard_key(fake_input, (uint32_t)code,
                                             WL_KEYBOARD_KEY_STATE_RELEASED);
        if (wl_display_roundtrip(display) < 0) {
            fprintf(stderr, "fake_key: the compositor closed the connection\n");
            return 1;
        }
    }
    org_kde_kwin_fake_input_destroy(fake_input);
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    return 0;
}
