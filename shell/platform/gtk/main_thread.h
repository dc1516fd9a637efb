// Handing work to the GUI thread through GLib's default main context.
//
// `post_to_main` queues a job with g_idle_add; the job runs once on the GUI
// thread, or is destroyed without running when the loop ends first. Any
// thread. The GTK platform and its tray are the only users.
#pragma once

#include <functional>

namespace orvalo::shell::gtk {

void post_to_main(std::function<void()> job);

}  // namespace orvalo::shell::gtk
