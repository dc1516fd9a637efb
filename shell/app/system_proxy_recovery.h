// Puts back the desktop's proxy settings after a crash.
//
// A user-mode session applies the system proxy inside the helper, which keeps
// a private record of the earlier desktop values and restores them when the
// session ends in an orderly way or its control connection closes. When the
// helper itself is killed, the record stays behind and the desktop keeps
// pointing at a port nobody serves. The application therefore asks the
// helper once at every start (`--restore-system-proxy`) to put back any
// record whose session is gone; a record of a session that is still alive is
// left alone by the helper.
//
// Called once on the main thread during start-up. It does not wait: the
// helper runs as its own process (each desktop call it makes is limited to
// 5 s) and is reaped by its own thread; a session started meanwhile waits in
// its helper until the restore is done.
#pragma once

#include <filesystem>

namespace orvalo::shell {

void restore_system_proxy_after_crash(const std::filesystem::path& helper);

}  // namespace orvalo::shell
