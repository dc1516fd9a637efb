/*
 * Hands a heap-held copy of the job to a GLib source, whose destroy notify deletes it.
 */
#include "shell/platform/gtk/main_thread.h"

#include <glib.h>

namespace orvalo::shell::gtk {

void post_to_main(std::function<void()> job) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        // Removing the source keeps the job from running again.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(job)),
      [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace orvalo::shell::gtk
