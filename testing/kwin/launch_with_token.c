/* Starts a program as a desktop's launcher does on Wayland: with an activation
 * token from the compositor in XDG_ACTIVATION_TOKEN, which lets the program
 * (or the program it hands the token to) take the focus.
 *
 *   launch_with_token COMMAND...
 *
 * Shows a small window titled "Launcher". Once the compositor has given it the
 * keyboard focus and a key is pressed in it, it asks for a token
 * (xdg_activation_v1.get_activation_token with its surface and the press's
 * serial, as a launcher does on the user's click or key), prints
 * "launcher: token TOKEN" on stderr and runs COMMAND with the token. When
 * COMMAND ends it prints "launcher: the command ended with STATUS" and keeps
 * its window until a signal ends it: a compositor honours a token only while
 * the window it was given for has the focus, and a window that closes hands
 * the focus on, which would blur what the token did. Exits 1 with a message
 * when it cannot run COMMAND with a token. */
#define _GNU_SOURCE
#include "xdg-activation-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <wayland-client.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdbool.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

enum { WIDTH = 240, HEIGHT = 120 };

static struct wl_compositor* compositor;
static struct wl_shm* shm;
static struct wl_seat* seat;
static struct xdg_wm_base* wm_base;
static struct xdg_activation_v1* activation;
static struct wl_surface* surface;
static bool configured;
static bool focused;
static uint32_t press_serial;
static bool pressed;
static char* token;

static void on_global(void* data, struct wl_registry* registry, uint32_t name,
                      const char* interface, uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, wl_compositor_interface.name) == 0) {
        compositor = wl_registry_bind(registry, name, &wl_compositor_interface, 1);
    } else if (strcmp(interface, wl_shm_interface.name) == 0) {
        shm = wl_registry_bind(registry, name, &wl_shm_interface, 1);
    } else if (strcmp(interface, wl_seat_interface.name) == 0 && seat == NULL) {
        seat = wl_registry_bind(registry, name, &wl_seat_interface, 1);
    } else if (strcmp(interface, xdg_wm_base_interface.name) == 0) {
        wm_base = wl_registry_bind(registry, name, &xdg_wm_base_interface, 1);
    } else if (strcmp(interface, xdg_activation_v1_interface.name) == 0) {
        activation = wl_registry_bind(registry, name, &xdg_activation_v1_interface, 1);
    }
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void on_ping(void* data, struct xdg_wm_base* base, uint32_t serial) {
    (void)data;
    xdg_wm_base_pong(base, serial);
}

static const struct xdg_wm_base_listener wm_base_listener = {on_ping};

static void on_surface_configure(void* data, struct xdg_surface* xdg_surface, uint32_t serial) {
    (void)data;
    xdg_surface_ack_configure(xdg_surface, serial);
    configured = true;
}

static const struct xdg_surface_listener surface_listener = {on_surface_configure};

static void on_toplevel_configure(void* data, struct xdg_toplevel* toplevel, int32_t width,
                                  int32_t height, struct wl_array* states) {
    (void)data;
    (void)toplevel;
    (void)width;
    (void)height;
    (void)states;
}

static void on_toplevel_close(void* data, struct xdg_toplevel* toplevel) {
    (void)data;
    (void)toplevel;
}

/* Bound at version 1: later versions' events never come. */
static const struct xdg_toplevel_listener toplevel_listener = {.configure = on_toplevel_configure,
                                                               .close = on_toplevel_close};

static void on_keymap(void* data, struct wl_keyboard* keyboard, uint32_t format, int32_t fd,
                      uint32_t size) {
    (void)data;
    (void)keyboard;
    (void)format;
    (void)size;
    close(fd);
}

static void on_enter(void* data, struct wl_keyboard* keyboard, uint32_t serial,
                     struct wl_surface* entered, struct wl_array* keys) {
    (void)data;
    (void)keyboard;
    (void)serial;
    (void)keys;
    focused = entered == surface;
}

static void on_leave(void* data, struct wl_keyboard* keyboard, uint32_t serial,
                     struct wl_surface* left) {
    (void)data;
    (void)keyboard;
    (void)serial;
    (void)left;
    focused = false;
}

static void on_key(void* data, struct wl_keyboard* keyboard, uint32_t serial, uint32_t time,
                   uint32_t key, uint32_t state) {
    (void)data;
    (void)keyboard;
    (void)time;
    (void)key;
    if (focused && state == WL_KEYBOARD_KEY_STATE_PRESSED && !pressed) {
        press_serial = serial;
        pressed = true;
    }
}

static void on_modifiers(void* data, struct wl_keyboard* keyboard, uint32_t serial,
                         uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group) {
    (void)data;
    (void)keyboard;
    (void)serial;
    (void)depressed;
    (void)latched;
    (void)locked;
    (void)group;
}

static const struct wl_keyboard_listener keyboard_listener = {.keymap = on_keymap,
                                                              .enter = on_enter,
                                                              .leave = on_leave,
                                                              .key = on_key,
                                                              .modifiers = on_modifiers};

static void on_capabilities(void* data, struct wl_seat* s, uint32_t capabilities) {
    static struct wl_keyboard* keyboard;
    (void)data;
    if ((capabilities & WL_SEAT_CAPABILITY_KEYBOARD) && keyboard == NULL) {
        keyboard = wl_seat_get_keyboard(s);
        wl_keyboard_add_listener(keyboard, &keyboard_listener, NULL);
    }
}

static void on_seat_name(void* data, struct wl_seat* s, const char* name) {
    (void)data;
    (void)s;
    (void)name;
}

static const struct wl_seat_listener seat_listener = {on_capabilities, on_seat_name};

static void on_token_done(void* data, struct xdg_activation_token_v1* provider, const char* given) {
    (void)data;
    (void)provider;
    token = strdup(given);
}

static const struct xdg_activation_token_v1_listener token_listener = {on_token_done};

/* A buffer of one grey for the window's contents. */
static struct wl_buffer* grey_buffer(void) {
    const int stride = WIDTH * 4;
    const int size = stride * HEIGHT;
    const int fd = memfd_create("launcher", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, size) != 0) {
        return NULL;
    }
    void* pixels = mmap(NULL, (size_t)size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (pixels == MAP_FAILED) {
        close(fd);
        return NULL;
    }
    memset(pixels, 0x80, (size_t)size);
    munmap(pixels, (size_t)size);
    struct wl_shm_pool* pool = wl_shm_create_pool(shm, fd, size);
    struct wl_buffer* buffer =
        wl_shm_pool_create_buffer(pool, 0, WIDTH, HEIGHT, stride, WL_SHM_FORMAT_XRGB8888);
    wl_shm_pool_destroy(pool);
    close(fd);
    return buffer;
}

/* Dispatches events until `*done` or the compositor goes. */
static bool dispatch_until(struct wl_display* display, const bool* done) {
    while (!*done) {
        if (wl_display_dispatch(display) < 0) {
            return false;
        }
    }
    return true;
}

/* Runs `argv` with the token and returns its exit status; serves the
 * compositor (pings) while it runs. */
static int run(struct wl_display* display, char** argv) {
    const pid_t child = fork();
    if (child < 0) {
        perror("launcher: fork");
        return 1;
    }
    if (child == 0) {
        setenv("XDG_ACTIVATION_TOKEN", token, 1);
        execvp(argv[0], argv);
        fprintf(stderr, "launcher: cannot run %s: %s\n", argv[0], strerror(errno));
        _exit(127);
    }
    while (true) {
        int status = 0;
        const pid_t ended = waitpid(child, &status, WNOHANG);
        if (ended == child) {
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        wl_display_flush(display);
        struct pollfd watched = {wl_display_get_fd(display), POLLIN, 0};
        if (poll(&watched, 1, 20) > 0 && wl_display_dispatch(display) < 0) {
            fprintf(stderr, "launcher: the compositor went away\n");
            return 1;
        }
    }
}

int main(int argc, char** argv) {
    if (argc < 2) {
        fprintf(stderr, "usage: launch_with_token COMMAND...\n");
        return 1;
    }
    struct wl_display* display = wl_display_connect(NULL);
    if (display == NULL) {
        fprintf(stderr, "launcher: no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registry_listener, NULL);
    wl_display_roundtrip(display);
    if (compositor == NULL || shm == NULL || seat == NULL || wm_base == NULL ||
        activation == NULL) {
        fprintf(stderr, "launcher: the compositor lacks a window, a seat or activation\n");
        return 1;
    }
    xdg_wm_base_add_listener(wm_base, &wm_base_listener, NULL);
    wl_seat_add_listener(seat, &seat_listener, NULL);
    surface = wl_compositor_create_surface(compositor);
    struct xdg_surface* xdg_surface = xdg_wm_base_get_xdg_surface(wm_base, surface);
    xdg_surface_add_listener(xdg_surface, &surface_listener, NULL);
    struct xdg_toplevel* toplevel = xdg_surface_get_toplevel(xdg_surface);
    xdg_toplevel_add_listener(toplevel, &toplevel_listener, NULL);
    xdg_toplevel_set_title(toplevel, "Launcher");
    wl_surface_commit(surface);
    if (!dispatch_until(display, &configured)) {
        fprintf(stderr, "launcher: the window was never configured\n");
        return 1;
    }
    struct wl_buffer* buffer = grey_buffer();
    if (buffer == NULL) {
        fprintf(stderr, "launcher: no buffer for the window\n");
        return 1;
    }
    wl_surface_attach(surface, buffer, 0, 0);
    wl_surface_commit(surface);
    fprintf(stderr, "launcher: shown, waiting for a key\n");
    if (!dispatch_until(display, &pressed)) {
        fprintf(stderr, "launcher: the compositor went away before a key came\n");
        return 1;
    }
    struct xdg_activation_token_v1* provider = xdg_activation_v1_get_activation_token(activation);
    xdg_activation_token_v1_add_listener(provider, &token_listener, NULL);
    xdg_activation_token_v1_set_serial(provider, press_serial, seat);
    xdg_activation_token_v1_set_surface(provider, surface);
    xdg_activation_token_v1_commit(provider);
    while (token == NULL) {
        if (wl_display_dispatch(display) < 0) {
            fprintf(stderr, "launcher: the compositor went away before the token came\n");
            return 1;
        }
    }
    fprintf(stderr, "launcher: token %s\n", token);
    const int status = run(display, argv + 1);
    fprintf(stderr, "launcher: the command ended with %d\n", status);
    while (wl_display_dispatch(display) >= 0) {
    }
    return 0;
}
