// The three service roles behind run_service_command, and the small process
// tools they share. Internal to the tun library.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

#include "tun/service_layout.h"

namespace orvalo::helper::tun {

int install_service(const ServiceLayout& layout);
int uninstall_service(const ServiceLayout& layout);
int serve(const ServiceLayout& layout);

// Runs `program args...` with stdin and stdout on /dev/null and waits for it
// (systemctl finishes within its own default time limit of 90 s per job);
// the exit status, -1 when it could not run.
int run_program(const std::string& program, const std::vector<std::string>& args);

// One "status" request on the service socket with 1 s limits; true when the
// service answered with a version.
bool service_answers(const ServiceLayout& layout);

// 32 lower-case hexadecimal digits from the kernel's random source (a
// version-4 UUID in simple form); hyphenated when `hyphens`.
std::string random_uuid_text(bool hyphens);

// Closes every descriptor from 3 up (before exec of a long-lived child, so
// it keeps no pipe of its caller open).
void close_inherited_descriptors();

}  // namespace orvalo::helper::tun
