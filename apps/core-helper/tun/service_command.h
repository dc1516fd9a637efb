// The helper's privileged roles, run as root:
//   --install-service UID    copy this executable into the service folder,
//                            write the systemd unit and start the service
//                            (systemctl when systemd runs, else directly);
//                            exit 0 once the service answers
//   --uninstall-service UID  stop the service and delete everything the
//                            installation wrote
//   --service UID            the service itself (what the unit runs)
//
// The service listens on /run/com.orvalo.apps.tun.{UID}.sock. The socket is
// owned by root; only UID (and root) get an answer: every connection's peer
// is checked with SO_PEERCRED before its request is read. One JSON line in,
// one out, then the connection is closed:
//   {"op":"status"}   -> {"version":"2.1.2"}
//   {"op":"session"}  -> {"socket":"/tmp/orvalo-probe-{UID}-{uuid}.sock","token":"..."}
//                        a TUN session helper started as root for UID
//   anything else     -> {"error":"..."}
//
// Threads: each role is the whole process; call from main().
#pragma once

namespace orvalo::helper::tun {

// True when argv names one of the roles above (argc 3, argv[1] the flag).
bool is_service_command(int argc, char** argv);

// Runs the role; the process exit code. Failures are one line on stderr,
// which the client shows after "TUN service operation failed: ".
int run_service_command(int argc, char** argv);

// The role flag with which the service starts a TUN session helper:
// `helper UID SOCKET TOKEN --tun`.
inline constexpr const char* kTunSessionFlag = "--tun";

}  // namespace orvalo::helper::tun
