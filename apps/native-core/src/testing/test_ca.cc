/*
 * Generates P-256 keys and X.509 certificates with OpenSSL and hands them out as PEM. create() and
 * issue() follow the same path: make a key, fill in a certificate, set the issuer name, add the
 * extensions, then sign with the CA's key. Signing comes last because the signature covers
 * everything set before it. State keeps the CA key and certificate for later issue() calls, and
 * only the CA certificate is written to disk.
 */
#include "testing/test_ca.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>

namespace orvalo::testing {
namespace {

[[noreturn]] void die(const char* what) {
  std::fprintf(stderr, "test CA: %s failed\n", what);
  std::abort();
}

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;
using Cert = std::unique_ptr<X509, CertDeleter>;

Key new_key() {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  if (key == nullptr) die("EVP_EC_gen");
  return Key(key);
}

// The context lets OpenSSL work out values that depend on other data: "hash" is computed from the
// subject's public key, and "keyid:always" is taken from the issuer's own key identifier.
// X509_add_ext appends a copy, so the extension made here still has to be freed.
void add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (ext == nullptr) die("X509V3_EXT_conf_nid");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert new_certificate(EVP_PKEY* key, const std::string& common_name) {
  Cert cert(X509_new());
  if (!cert) die("X509_new");
  // The version field counts from zero, so 2 means X.509 v3, the version that allows extensions.
  X509_set_version(cert.get(), 2);
  static std::mt19937_64 serials{std::random_device{}()};
  // Dropping two bits keeps the serial below 2^62, so it is never negative in DER and fits in
  // eight bytes.
  ASN1_INTEGER_set_uint64(X509_get_serialNumber(cert.get()), serials() >> 2);
  // Both offsets are seconds from now; starting an hour back tolerates a verifier whose clock runs
  // slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key);
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                             reinterpret_cast<const unsigned char*>(common_name.c_str()), -1, -1, 0);
  return cert;
}

std::string cert_pem(X509* cert) {
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  // The data pointer refers to the BIO's own buffer, so the bytes are copied out before BIO_free.
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

std::string key_pem(EVP_PKEY* key) {
  BIO* bio = BIO_new(BIO_s_mem());
  // No cipher and no passphrase callback: the key is written as unencrypted PEM.
  PEM_write_bio_PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(len));
  BIO_free(bio);
  return out;
}

}  // namespace

struct TestCa::State {
  Key key;
  Cert cert;
  std::string pem;
  std::filesystem::path dir;
  std::filesystem::path file;
};

TestCa::TestCa(std::unique_ptr<State> state) : state_(std::move(state)) {}
TestCa::TestCa(TestCa&&) noexcept = default;
TestCa& TestCa::operator=(TestCa&&) noexcept = default;

TestCa::~TestCa() {
  // A moved-from TestCa has a null state_ and must not touch the directory, which now belongs to
  // the new owner.
  if (state_ && !state_->dir.empty()) {
    std::error_code ignored;
    std::filesystem::remove_all(state_->dir, ignored);
  }
}

TestCa TestCa::create(const std::string& common_name) {
  auto state = std::make_unique<State>();
  state->key = new_key();
  state->cert = new_certificate(state->key.get(), common_name);
  X509_set_issuer_name(state->cert.get(), X509_get_subject_name(state->cert.get()));
  add_extension(state->cert.get(), state->cert.get(), NID_basic_constraints, "critical,CA:TRUE");
  add_extension(state->cert.get(), state->cert.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  // issue() depends on this identifier: its "keyid:always" extension copies it from the CA
  // certificate.
  add_extension(state->cert.get(), state->cert.get(), NID_subject_key_identifier, "hash");
  if (X509_sign(state->cert.get(), state->key.get(), EVP_sha256()) == 0) die("X509_sign");
  state->pem = cert_pem(state->cert.get());

  std::string pattern = (std::filesystem::temp_directory_path() / "orvalo-ca-XXXXXX").string();
  // mkdtemp replaces the X's in place, so afterwards the pattern holds the real directory name.
  if (mkdtemp(pattern.data()) == nullptr) die("mkdtemp");
  state->dir = pattern;
  state->file = state->dir / "ca.pem";
  // The temporary stream closes at the end of this statement, so the file is written out before
  // create() returns.
  std::ofstream(state->file) << state->pem;
  return TestCa(std::move(state));
}

const std::string& TestCa::certificate_pem() const { return state_->pem; }
const std::filesystem::path& TestCa::certificate_file() const { return state_->file; }

PemIdentity TestCa::issue(const std::vector<std::string>& dns_names,
                          const std::vector<std::string>& ip_addresses) const {
  Key key = new_key();
  // At least one of the two lists must hold a name, since front() on an empty vector is undefined.
  std::string common_name = dns_names.empty() ? ip_addresses.front() : dns_names.front();
  Cert cert = new_certificate(key.get(), common_name);
  X509_set_issuer_name(cert.get(), X509_get_subject_name(state_->cert.get()));
  std::string names;
  for (const auto& dns : dns_names) names += (names.empty() ? "DNS:" : ",DNS:") + dns;
  for (const auto& ip : ip_addresses) names += (names.empty() ? "IP:" : ",IP:") + ip;
  add_extension(cert.get(), state_->cert.get(), NID_basic_constraints, "critical,CA:FALSE");
  add_extension(cert.get(), state_->cert.get(), NID_key_usage, "critical,digitalSignature");
  add_extension(cert.get(), state_->cert.get(), NID_ext_key_usage, "serverAuth");
  add_extension(cert.get(), state_->cert.get(), NID_subject_alt_name, names);
  add_extension(cert.get(), state_->cert.get(), NID_authority_key_identifier, "keyid:always");
  if (X509_sign(cert.get(), state_->key.get(), EVP_sha256()) == 0) die("X509_sign");
  return PemIdentity{cert_pem(cert.get()), key_pem(key.get())};
}

}  // namespace orvalo::testing
