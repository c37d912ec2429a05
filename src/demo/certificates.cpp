#include "demo/certificates.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <utility>
#include <vector>

namespace dh {

void X509Deleter::operator()(X509* cert) const {
  X509_free(cert);
}
void EvpPkeyDeleter::operator()(EVP_PKEY* key) const {
  EVP_PKEY_free(key);
}

namespace {

constexpr long kDay = 24 * 60 * 60;

struct BioDeleter {
  void operator()(BIO* bio) const { BIO_free(bio); }
};

EvpPkeyPtr NewKey() {
  return EvpPkeyPtr(EVP_EC_gen("P-256"));
}

bool AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

struct CertPlan {
  const char* commonName;
  const char* subjectAltName;  // null for none
  long notBeforeOffset;        // seconds from now
  long notAfterOffset;
  bool isCa;
  const char* extendedKeyUsage;
};

// Signs with issuerKey; a null issuer makes the certificate self-signed.
X509Ptr MakeCert(const CertPlan& plan, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  X509Ptr cert(X509_new());
  if (!cert) return {};
  X509* c = cert.get();
  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) return {};
  serial[0] &= 0x7f;  // positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  bool ok = bn && BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(c)) != nullptr;
  BN_free(bn);
  ok = ok && X509_set_version(c, 2) == 1;
  ok = ok && X509_gmtime_adj(X509_getm_notBefore(c), plan.notBeforeOffset) != nullptr;
  ok = ok && X509_gmtime_adj(X509_getm_notAfter(c), plan.notAfterOffset) != nullptr;
  ok = ok && X509_set_pubkey(c, key) == 1;
  X509_NAME* name = X509_get_subject_name(c);
  ok = ok && X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("dh test"), -1, -1,
                                        0) == 1;
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>(plan.commonName), -1,
                                        -1, 0) == 1;
  X509* signer = issuer ? issuer : c;
  ok = ok && X509_set_issuer_name(c, X509_get_subject_name(signer)) == 1;
  if (!ok) return {};
  if (plan.isCa) {
    ok = AddExtension(c, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         AddExtension(c, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    ok = AddExtension(c, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         AddExtension(c, signer, NID_key_usage, "critical,digitalSignature,keyEncipherment") &&
         AddExtension(c, signer, NID_ext_key_usage, plan.extendedKeyUsage);
  }
  ok = ok && AddExtension(c, signer, NID_subject_key_identifier, "hash");
  if (issuer) ok = ok && AddExtension(c, signer, NID_authority_key_identifier, "keyid:always");
  if (plan.subjectAltName)
    ok = ok && AddExtension(c, signer, NID_subject_alt_name, plan.subjectAltName);
  ok = ok && X509_sign(c, issuerKey, EVP_sha256()) > 0;
  if (!ok) return {};
  return cert;
}

constexpr const char* kLoopbackNames = "DNS:localhost,IP:127.0.0.1";

}  // namespace

std::string ToPem(X509* cert) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new(BIO_s_mem()));
  if (!bio || !cert || PEM_write_bio_X509(bio.get(), cert) != 1) return {};
  char* data = nullptr;
  long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

TestCa::TestCa() : key_(NewKey()) {
  if (!key_) return;
  CertPlan plan{"dh test CA", nullptr, -kDay, 30 * kDay, true, nullptr};
  cert_ = MakeCert(plan, key_.get(), nullptr, key_.get());
  caPem_ = ToPem(cert_.get());
  caFile_ = TempFile(caPem_, "dh-test-ca");
}

ServerCredentials TestCa::Issue(CertKind kind) const {
  if (kind == CertKind::None || !cert_) return {};
  EvpPkeyPtr key = NewKey();
  if (!key) return {};
  CertPlan plan{"localhost", kLoopbackNames, -kDay, 30 * kDay, false, "serverAuth"};
  X509* issuer = cert_.get();
  EVP_PKEY* issuerKey = key_.get();
  switch (kind) {
    case CertKind::Trusted:
    case CertKind::None:
      break;
    case CertKind::SelfSigned:
      issuer = nullptr;
      issuerKey = key.get();
      break;
    case CertKind::Expired:
      plan.notBeforeOffset = -30 * kDay;
      plan.notAfterOffset = -kDay;
      break;
    case CertKind::WrongHost:
      plan.commonName = "wrong.example";
      plan.subjectAltName = "DNS:wrong.example";
      break;
    case CertKind::WrongUsage:
      plan.extendedKeyUsage = "clientAuth";
      break;
  }
  X509Ptr cert = MakeCert(plan, key.get(), issuer, issuerKey);
  if (!cert) return {};
  return {std::move(cert), std::move(key)};
}

const TestCa& SharedTestCa() {
  static const TestCa ca;
  return ca;
}

}  // namespace dh
