#pragma once
// Certificates made at run time for the loopback test servers: one CA per process and server
// certificates of several kinds, good and faulty.

#include <openssl/types.h>

#include <memory>
#include <string>

#include "demo/temp_file.h"

namespace dh {

struct X509Deleter {
  void operator()(X509* cert) const;
};
struct EvpPkeyDeleter {
  void operator()(EVP_PKEY* key) const;
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, EvpPkeyDeleter>;

enum class CertKind {
  Trusted,     // issued by the test CA for DNS localhost and IP 127.0.0.1
  SelfSigned,  // right names and dates, but signed by its own key
  Expired,     // issued by the test CA, valid until yesterday
  WrongHost,   // issued by the test CA for wrong.example only
  WrongUsage,  // issued by the test CA for the right names, but only for client authentication
  None,        // no TLS at all: the server speaks plain HTTP
};

struct ServerCredentials {
  X509Ptr cert;
  EvpPkeyPtr key;
};

class TestCa {
 public:
  TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  bool valid() const { return cert_ && key_ && !caFile_.path().empty(); }
  // A PEM file holding the CA certificate, for a client's CA-file option.
  const std::string& caFile() const { return caFile_.path(); }
  const std::string& caPem() const { return caPem_; }
  X509* cert() const { return cert_.get(); }

  // A fresh key and certificate of the given kind; both null for CertKind::None or on failure.
  ServerCredentials Issue(CertKind kind) const;

 private:
  X509Ptr cert_;
  EvpPkeyPtr key_;
  std::string caPem_;
  TempFile caFile_;
};

// The process-wide CA that every test server's certificate chains to.
const TestCa& SharedTestCa();

std::string ToPem(X509* cert);

}  // namespace dh
