#include "tun/service_command.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "tun/service_roles.h"

namespace orvalo::helper::tun {

bool is_service_command(int argc, char** argv) {
  if (argc != 3) return false;
  const std::string flag = argv[1];
  return flag == "--install-service" || flag == "--uninstall-service" || flag == "--service";
}

int run_service_command(int argc, char** argv) {
  if (!is_service_command(argc, argv)) return 2;
  const auto uid = parse_uid(argv[2]);
  if (!uid) {
    std::fprintf(stderr, "Invalid user id\n");
    return 2;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "The TUN service needs administrator rights\n");
    return 1;
  }
  const ServiceLayout layout = ServiceLayout::for_user(*uid);
  const std::string flag = argv[1];
  if (flag == "--install-service") return install_service(layout);
  if (flag == "--uninstall-service") return uninstall_service(layout);
  return serve(layout);
}

}  // namespace orvalo::helper::tun
