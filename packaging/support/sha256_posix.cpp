// SHA-256 of the host tool: libcrypto's, which uses the processor's SHA
// instructions where it has them.
#include "support/sha256.h"

#include <openssl/evp.h>

#include <cstdlib>

struct Sha256::State {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : state_(new State) {
  // Only an allocation can fail here; without the context nothing can be hashed.
  if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) std::abort();
}
Sha256::~Sha256() = default;
Sha256::Sha256(Sha256&&) noexcept = default;
Sha256& Sha256::operator=(Sha256&&) noexcept = default;

void Sha256::Add(const void* data, size_t n) {
  if (n) EVP_DigestUpdate(state_->context, data, n);
}

std::string Sha256::HexDigest() {
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(state_->context, digest, &size);
  return HexOf(digest);
}
