/* Types keys through KWin's fake-input protocol, as a keyboard would: the
 * compositor sees them and runs its global shortcuts. Each argument is an
 * evdev key code: "99" presses and releases it, "+56" presses, "-56"
 * releases, "@700" waits 700 ms (a key held). Exits 0 once KWin has
 * taken every event, 1 when the compositor does not offer the interface. */

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

#include "fake-input-client-protocol.h"

static struct org_kde_kwin_fake_input* fake_input;

static void on_global(void* data, struct wl_registry* registry, uint32_t name,
                      const char* interface, uint32_t version) {
  (void)data;
  if (strcmp(interface, org_kde_kwin_fake_input_interface.name) == 0 && version >= 4)
    fake_input = wl_registry_bind(registry, name, &org_kde_kwin_fake_input_interface, 4);
}

static void on_global_remove(void* data, struct wl_registry* registry, uint32_t name) {
  (void)data;
  (void)registry;
  (void)name;
}

static const struct wl_registry_listener registry_listener = {on_global, on_global_remove};

static void key(struct wl_display* display, unsigned code, int pressed) {
  org_kde_kwin_fake_input_keyboard_key(fake_input, code, pressed ? 1 : 0);
  wl_display_roundtrip(display);
}

int main(int argc, char** argv) {
  struct wl_display* display = wl_display_connect(NULL);
  if (display == NULL) {
    fprintf(stderr, "kwin_keys: no Wayland display\n");
    return 1;
  }
  struct wl_registry* registry = wl_display_get_registry(display);
  wl_registry_add_listener(registry, &registry_listener, NULL);
  wl_display_roundtrip(display);
  if (fake_input == NULL) {
    fprintf(stderr, "kwin_keys: the compositor offers no org_kde_kwin_fake_input 4\n");
    return 1;
  }
  org_kde_kwin_fake_input_authenticate(fake_input, "snaprook tests", "types test keys");
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (arg[0] == '@') {
      const long ms = strtol(arg + 1, NULL, 10);
      const struct timespec pause = {ms / 1000, (ms % 1000) * 1000000L};
      nanosleep(&pause, NULL);
      continue;
    }
    const int press = arg[0] != '-';
    const int release = arg[0] != '+';
    char* end = NULL;
    const unsigned long code = strtoul(arg + (press && release ? 0 : 1), &end, 10);
    if (end == NULL || *end != '\0' || code == 0) {
      fprintf(stderr, "kwin_keys: not a key code: %s\n", arg);
      return 2;
    }
    if (press) key(display, (unsigned)code, 1);
    if (release) key(display, (unsigned)code, 0);
  }
  org_kde_kwin_fake_input_destroy(fake_input);
  wl_registry_destroy(registry);
  wl_display_disconnect(display);
  return 0;
}
