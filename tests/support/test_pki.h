// A throw-away certificate authority and the certificates the TLS tests need, made once per
// test process in a private temp folder that is removed when the process exits.
#pragma once

#include <string>

namespace velkor::test {

struct TestPki {
  std::string folder;  // holds every file below
  std::string caFile;  // PEM of the CA; point SSL_CERT_FILE (or curl --cacert) at it
  // Signed by the CA for CN 127.0.0.1, SAN IP:127.0.0.1 and DNS:localhost.
  std::string certFile, keyFile;
  // Signed by the CA, but naming another host only (SAN DNS:other.example, no IP).
  std::string otherNameCertFile, otherNameKeyFile;
  // Signed by the CA for the IPv6 loopback: SAN IP:::1 and DNS:localhost (no 127.0.0.1).
  std::string ipv6CertFile, ipv6KeyFile;
  // Names 127.0.0.1 and localhost like certFile, but signs itself: not from the CA.
  std::string selfSignedCertFile, selfSignedKeyFile;
};

// Creates the files on the first call (thread-safe); throws std::runtime_error when it cannot.
const TestPki& GetTestPki();

}  // namespace velkor::test
