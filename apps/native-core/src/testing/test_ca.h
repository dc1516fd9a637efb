// A throw-away certificate authority for tests.
//
// `TestCa::create()` makes a fresh P-256 CA key and self-signed certificate in
// memory and writes the CA certificate as PEM into a new temporary directory
// (removed again by the destructor), so a client under test can trust it
// through a CA file. `issue()` signs a server certificate for loopback names
// (127.0.0.1, ::1 and localhost by default). Nothing is read from or written to
// the system trust store.
//
// Not thread-safe: create and issue on the test's own thread, then hand the
// PEM strings to servers.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace orvalo::testing {

// A key pair and certificate, both PEM.
struct PemIdentity {
  std::string certificate;
  std::string private_key;
};

class TestCa {
 public:
  // Aborts the test program if OpenSSL fails: a test without its CA cannot run.
  static TestCa create(const std::string& common_name = "Orvalo Test CA");

  TestCa(TestCa&&) noexcept;
  TestCa& operator=(TestCa&&) noexcept;
  ~TestCa();

  // The CA certificate as PEM, and a file holding it.
  const std::string& certificate_pem() const;
  const std::filesystem::path& certificate_file() const;

  // A server certificate valid for the given DNS names and IP addresses,
  // signed by this CA, valid from one hour ago for one day.
  PemIdentity issue(const std::vector<std::string>& dns_names = {"localhost"},
                    const std::vector<std::string>& ip_addresses = {"127.0.0.1", "::1"}) const;

 private:
  struct State;
  explicit TestCa(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace orvalo::testing
