// Putting back the desktop's proxy settings after a helper died.
//
// A user-mode session applies the system proxy inside the helper, which keeps
// a private record of the earlier desktop values and restores them when its
// session ends in an orderly way or its control connection closes. A helper
// that is killed restores nothing: the record stays behind and the desktop
// keeps pointing at a port nobody serves. `restore_system_proxy` runs the
// helper once as `helper --restore-system-proxy`, which puts back any record
// whose session is gone and leaves a live session's record alone (the
// session holds a lock on it for as long as it lives).
//
// Callers: the application at every start, and the Runtime when it finds the
// helper of a system-proxy session gone. It does not wait: the helper runs as
// its own process (each desktop call it makes is limited to 5 s) and is
// reaped by its own thread; a session started meanwhile waits in its helper
// until the restore is done. Any thread.
#pragma once

#include <filesystem>

namespace orvalo::helper_process {

void restore_system_proxy(const std::filesystem::path& helper);

}  // namespace orvalo::helper_process
