// The client side of the privileged TUN service.
//
// Capturing all traffic needs root rights, which the client never has. The
// helper executable is therefore installed once, with the administrator's
// consent, as a per-user system service running as root; a TUN session is
// opened by asking that service for a session socket and token. This module
// knows the service's well-known paths, checks its installed files, talks to
// its socket, asks it for sessions and runs the administrator-authorised
// installation and removal. It never writes into system folders itself: the
// helper does that when it runs as root with --install-service or
// --uninstall-service.
//
// On Linux the service is a systemd system unit named by the label
// "com.orvalo.apps.tun.{uid}"; the installed binary lives in a root-owned
// folder of that name under /usr/local/libexec, the socket is
// /run/{label}.sock and authorisation goes through polkit's pkexec. Every
// path is rooted at `Options::root` (normally "/") so tests can build the
// whole layout in a temporary folder, and the authoriser is a setting too.
//
// Threads: no shared state; every function runs on the caller's thread (the
// Runtime calls them with its mutex held). `rpc` is bounded by 5 s per read
// and write; `authorize` blocks for as long as the administrator prompt is
// open (there is deliberately no limit: the user may take their time).
#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <string>
#include <utility>

#include "base/json.h"
#include "helper_process/session_start.h"
#include "records/service_status.h"

namespace orvalo::service {

namespace message {
inline constexpr const char* kCannotReadBinary = "Cannot read TUN service binary";
inline constexpr const char* kCannotVerify = "Cannot verify TUN service";
inline constexpr const char* kNotRunning = "TUN service is not running; install or repair it in Settings";
inline constexpr const char* kCannotAuthenticatePeer = "Cannot authenticate service peer";
inline constexpr const char* kUntrustedPeer = "Untrusted TUN service peer";
inline constexpr const char* kCannotSetTimeout = "Cannot set service timeout";
inline constexpr const char* kUnavailable = "TUN service unavailable";
inline constexpr const char* kTimedOut = "TUN service timed out";
inline constexpr const char* kInvalidResponse = "Invalid TUN service response";
inline constexpr const char* kInstallFirst =
    "Please install or update the network helper in Settings first (TUN can remain off)";
inline constexpr const char* kInvalidSocket = "Invalid session socket";
inline constexpr const char* kInvalidToken = "Invalid session token";
inline constexpr const char* kCannotPrepare = "Cannot prepare TUN installer: ";
inline constexpr const char* kCannotStage = "Cannot stage TUN installer: ";
inline constexpr const char* kCannotProtect = "Cannot protect TUN installer: ";
inline constexpr const char* kCannotOpenAuthorization = "Cannot open administrator authorization";
inline constexpr const char* kAuthorizationCancelled = "Administrator authorization was cancelled";
inline constexpr const char* kOperationFailed = "TUN service operation failed: ";
inline constexpr const char* kNotReady = "TUN service did not become ready; retry installation";
inline constexpr const char* kStillInstalled = "TUN service is still installed";
}  // namespace message

// pkexec's exit status when the user dismissed the authentication dialog.
inline constexpr int kAuthorizerCancelled = 126;

// Where the service lives and how the administrator is asked.
struct Options {
  std::filesystem::path root = "/";                   // prefix of every system path
  std::filesystem::path authorizer = "/usr/bin/pkexec";  // run as: authorizer copy flag uid
  uid_t uid = 0;                                      // the client's real user id

  // The settings of this process: root and authoriser from ORVALO_SERVICE_ROOT
  // and ORVALO_SERVICE_AUTHORIZER when set (tests and packagers), else the
  // defaults above; uid is getuid().
  static Options standard();
};

// Names, all derived from the user id (pure).
std::string label(uid_t uid);                                           // com.orvalo.apps.tun.{uid}
std::filesystem::path directory(const Options& options, uid_t uid);   // root/usr/local/libexec/{label}
std::filesystem::path binary(const Options& options, uid_t uid);      // directory/orvalo-core-helper
std::filesystem::path unit(const Options& options, uid_t uid);        // root/etc/systemd/system/{label}.service
std::filesystem::path socket_path(const Options& options, uid_t uid); // root/run/{label}.sock
std::filesystem::path staging_parent(const Options& options);         // root/tmp

// True when `path` itself (a link is not followed) is a regular file owned
// by root with neither group- nor other-write permission.
bool installed_safely(const std::filesystem::path& path);

// Lower-case hexadecimal SHA-256 of the file's content.
std::expected<std::string, std::string> digest(const std::filesystem::path& path);

// One request to the service; the answer value, or the service's refusal
// (its `error` string) or a channel message.
std::expected<Json, std::string> rpc(const Options& options, uid_t uid, const Json& request);

// The service's state; never fails (every failure is a false flag).
ServiceStatus status(const Options& options, const std::filesystem::path& helper);

// A TUN session: the socket path and token of a session helper the service
// started for this user.
std::expected<std::pair<std::string, std::string>, std::string> session(
    const Options& options, const std::filesystem::path& helper);

// The control connection of a TUN session: asks the service for a session,
// then connects to the socket it named (the same attempts and time limits as
// a user-mode session). The caller sends "start" with the returned token.
std::expected<helper_process::OpenedSession, std::string> open_tun_session(
    const Options& options, const std::filesystem::path& helper);

// Installs (`install` true) or removes the service through the authoriser,
// then reports the new status.
std::expected<ServiceStatus, std::string> authorize(const Options& options,
                                                    const std::filesystem::path& helper,
                                                    bool install);

// What the Runtime's service operations need after their own stop():
// authorise, then judge the new status (installed, running and compatible
// after an installation; not installed after a removal).
std::expected<ServiceStatus, std::string> manage(const Options& options,
                                                 const std::filesystem::path& helper, bool install);

}  // namespace orvalo::service
