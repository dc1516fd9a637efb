// orvalo-core-helper: the proxy core the client runs as a child process.
//   --validate                      check the configuration on standard input
//   UID SOCKET TOKEN --user|--probe|--api|--tun
//                                   serve one session on the control socket
//                                   (--tun: as root, capturing all traffic)
//   --install-service UID | --uninstall-service UID | --service UID
//                                   the privileged TUN service (tun/)
//   --restore-system-proxy          put back the desktop proxy settings that
//                                   a session which is gone left applied
//                                   (the application runs this at start)
#include "config/providers.h"
#include "config/runtime_config.h"
#include "control/control_server.h"
#include "sysproxy/system_proxy.h"
#if ORVALO_HAVE_TUN
#include "tun/service_command.h"
#endif

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <iostream>
#include <iterator>
#include <string>

namespace {

using namespace orvalo::helper;

int validate() {
  std::string text;
  char chunk[65536];
  while (std::cin.read(chunk, sizeof(chunk)) || std::cin.gcount() > 0) {
    text.append(chunk, static_cast<std::size_t>(std::cin.gcount()));
    if (text.size() > kMaxConfigBytes) {
      std::fprintf(stderr, "配置超过 8 MiB 限制\n");
      return 1;
    }
  }
  auto config = load_config(text, OutboundRegistry::standard());
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().c_str());
    return 1;
  }
  auto sets = load_rule_sets(*config, default_provider_options());
  if (!sets) {
    std::fprintf(stderr, "%s\n", sets.error().c_str());
    return 1;
  }
  return 0;
}

bool parse_uid(const std::string& text, uid_t& uid) {
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  unsigned long value = std::stoul(text);
  if (value > 0xfffffffeUL) {
    return false;
  }
  uid = static_cast<uid_t>(value);
  return true;
}

int usage() {
  std::fprintf(stderr,
               "usage: orvalo-core-helper --validate < config.yaml\n"
               "       orvalo-core-helper UID SOCKET TOKEN --user|--probe|--api\n"
               "         (TOKEN \"-\": the token is in ORVALO_HELPER_TOKEN)\n"
               "       orvalo-core-helper --restore-system-proxy\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
#if ORVALO_HAVE_TUN
  if (orvalo::helper::tun::is_service_command(argc, argv)) {
    return orvalo::helper::tun::run_service_command(argc, argv);
  }
#endif
  if (argc == 2 && std::string(argv[1]) == "--validate") {
    return validate();
  }
  if (argc == 2 && std::string(argv[1]) == "--restore-system-proxy") {
    SystemProxy().restore();
    return 0;
  }
  if (argc != 5) {
    return usage();
  }
  uid_t uid = 0;
  std::string token = argv[3];
  std::string flag = argv[4];
  if (token == "-") {
    // The token comes in ORVALO_HELPER_TOKEN instead of on the command line,
    // which every local user can read; a process's environment is readable
    // only by its own user and root. Children of ours do not inherit it.
    const char* given = std::getenv("ORVALO_HELPER_TOKEN");
    token = given != nullptr ? given : "";
    ::unsetenv("ORVALO_HELPER_TOKEN");
  }
  if (!parse_uid(argv[1], uid) || token.empty() || token.size() > 256) {
    return usage();
  }
  HelperMode mode;
  if (flag == "--user") {
    mode = HelperMode::kUser;
  } else if (flag == "--probe") {
    mode = HelperMode::kProbe;
  } else if (flag == "--api") {
    mode = HelperMode::kApi;
#if ORVALO_HAVE_TUN
  } else if (flag == "--tun") {
    mode = HelperMode::kTun;
#endif
  } else {
    return usage();
  }
  int code = 0;
  {
    asio::io_context io(1);
    ControlServer server(io, argv[2], uid, token, mode);
    code = server.run();
    std::fflush(nullptr);
    // Pending coroutines refer to the session; end the process here rather
    // than unwinding them in an arbitrary order.
    std::_Exit(code);
  }
}
