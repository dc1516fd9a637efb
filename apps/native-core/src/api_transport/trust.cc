#include "api_transport/trust.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <memory>

#include "base/private_files.h"

namespace orvalo::api_transport {
namespace {

// A trust file is a handful of certificates; anything larger is not one.
constexpr std::size_t kMaxTrustFileBytes = 1024 * 1024;

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct X509Deleter {
  void operator()(X509* cert) const { X509_free(cert); }
};

// Calls `each` with every certificate of `pem`; the number found.
template <typename Each>
int for_each_certificate(std::string_view pem, Each each) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return 0;
  int count = 0;
  while (true) {
    std::unique_ptr<X509, X509Deleter> cert(
        PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) break;
    each(cert.get());
    ++count;
  }
  return count;
}

}  // namespace

std::expected<std::string, std::string> extra_trust_pem() {
  const char* setting = std::getenv(kExtraCaVariable);
  if (setting == nullptr || *setting == '\0') return std::string();
  auto text = base::read_whole_file(setting, kMaxTrustFileBytes);
  if (!text) return std::unexpected("the extra trust file cannot be read");
  if (for_each_certificate(*text, [](X509*) {}) == 0) {
    return std::unexpected("the extra trust file holds no certificate");
  }
  return std::move(*text);
}

bool add_trust_anchors(void* ssl_ctx, std::string_view pem) {
  X509_STORE* store = SSL_CTX_get_cert_store(static_cast<SSL_CTX*>(ssl_ctx));
  if (store == nullptr) return false;
  int added = 0;
  for_each_certificate(pem, [&](X509* cert) {
    // A certificate already in the store counts as added.
    if (X509_STORE_add_cert(store, cert) == 1) ++added;
  });
  ERR_clear_error();
  return added > 0;
}

}  // namespace orvalo::api_transport
