// The fault tests' own network: before main runs (while the process has one
// thread, so every later thread and child inherits it) the test program
// moves into a fresh network namespace, brings its loopback interface up and
// gives it one more address, kPanelAddress. That address is local but not a
// loopback address, so a panel there is one the API transport sends through
// its proxy worker, and nothing outside the namespace is ever reached.
// Without root, or when any step fails, the program stays where it is and
// the tests that need the address are skipped with the reason.
#pragma once

#include <string>

namespace orvalo::fault {

inline constexpr const char* kPanelAddress = "192.0.2.1";

// Why the private network is missing; empty when the tests run in it.
const std::string& private_network_problem();

}  // namespace orvalo::fault
