// A helper with only the service roles (tests install and remove it).
#include "tun/service_command.h"

int main(int argc, char** argv) {
  if (!orvalo::helper::tun::is_service_command(argc, argv)) return 2;
  return orvalo::helper::tun::run_service_command(argc, argv);
}
