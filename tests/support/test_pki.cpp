/*
 * Builds a small certificate authority in memory with OpenSSL and writes the certificates and keys
 * of the test servers as PEM files into a fresh temp folder. GetTestPki makes a static PkiHolder
 * on first use; its constructor runs Create, which names the paths, issues the CA, then issues one
 * leaf per table row through Issue and saves it with WritePem. OpenSSL failures are reported by
 * Fail, which throws, so the owning pointers free what was made so far and the holder removes the
 * folder.
 */
#include "support/test_pki.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace velkor::test {
namespace {

struct PkeyDeleter {
  void operator()(EVP_PKEY* p) const noexcept { EVP_PKEY_free(p); }
};
struct X509Deleter {
  void operator()(X509* p) const noexcept { X509_free(p); }
};
struct ExtensionDeleter {
  void operator()(X509_EXTENSION* p) const noexcept { X509_EXTENSION_free(p); }
};
struct BioDeleter {
  void operator()(BIO* p) const noexcept { BIO_free_all(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyDeleter>;
using Cert = std::unique_ptr<X509, X509Deleter>;

[[noreturn]] void Fail(const std::string& what) {
  std::string detail;
  char buffer[256];
  // Empties OpenSSL's error queue of this thread, so the message carries each queued reason and a
  // later failure does not report these again.
  while (unsigned long code = ERR_get_error()) {
    ERR_error_string_n(code, buffer, sizeof buffer);
    detail += std::string(" ") + buffer;
  }
  throw std::runtime_error("test PKI: " + what + detail);
}

// RSA for the servers' keys (proftpd's TLSRSACertificateFile wants one); the CA's key only
// signs, and an EC key is made in a fraction of the time.
Pkey NewRsaKey() {
  Pkey key(EVP_RSA_gen(2048));
  if (!key) Fail("RSA key generation failed");
  return key;
}

Pkey NewEcKey() {
  Pkey key(EVP_EC_gen("P-256"));
  if (!key) Fail("EC key generation failed");
  return key;
}

// The context gives OpenSSL the subject and issuer certificates, from which values such as "hash"
// and "keyid:always" are computed. The subject's public key must therefore be set before this is
// called for a key identifier. X509_add_ext stores a copy, so `ext` still frees its own object.
void AddExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  std::unique_ptr<X509_EXTENSION, ExtensionDeleter> ext(
      X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) Fail(std::string("extension ") + value);
}

struct CertRequest {
  std::string commonName;
  bool isCa = false;
  const char* subjectAltName = nullptr;  // nullptr: none
};

// Issues a certificate for `key`; with no issuer it signs itself.
Cert Issue(const CertRequest& request, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuerKey) {
  Cert cert(X509_new());
  if (!cert) Fail("X509_new");
  X509_set_version(cert.get(), 2);  // v3, for the extensions

  unsigned char serial[16];
  if (RAND_bytes(serial, sizeof serial) != 1) Fail("RAND_bytes");
  serial[0] &= 0x7f;  // keep it positive
  BIGNUM* bn = BN_bin2bn(serial, sizeof serial, nullptr);
  if (!bn || !BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()))) {
    // Fail throws and `bn` is a raw pointer, so it has to be freed first; BN_free accepts null.
    BN_free(bn);
    Fail("serial number");
  }
  BN_free(bn);

  // Backdated an hour so that a clock a little behind still accepts it.
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  // 30 * 24 * 3600 = 2592000 seconds from now, so the certificate lasts 30 days.
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 30L * 24 * 3600);

  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>("VelkorFTP tests"), -1, -1, 0);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(request.commonName.c_str()),
                             -1, -1, 0);
  // A self-signed certificate is its own signer: its issuer name is copied from the subject just
  // filled in, so the subject entries must come before this step.
  X509* signer = issuer ? issuer : cert.get();
  if (X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) != 1 ||
      X509_set_pubkey(cert.get(), key) != 1) {
    Fail("subject or key");
  }

  if (request.isCa) {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    AddExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
    AddExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature,keyEncipherment");
    AddExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
  }
  AddExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
  // The authority identifier is copied from the issuer's subject key identifier, which the CA
  // received from the line above when it was issued itself. A self-signed certificate has no other
  // certificate to point to.
  if (issuer) AddExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
  if (request.subjectAltName) {
    AddExtension(cert.get(), signer, NID_subject_alt_name, request.subjectAltName);
  }

  // Signing comes last because the signature covers the names, dates, key and extensions set
  // above; a change after it would make the signature invalid.
  if (X509_sign(cert.get(), issuer ? issuerKey : key, EVP_sha256()) <= 0) Fail("signing");
  return cert;
}

// Writes one object per file: the certificate when `cert` is given, otherwise the private key,
// unencrypted. With a certificate, `key` is ignored.
void WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
  std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(path.c_str(), "w"));
  if (!bio) Fail("cannot create " + path);
  bool ok = cert ? PEM_write_bio_X509(bio.get(), cert) == 1
                 : PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr,
                                            nullptr) == 1;
  // The flush brings out a write error, such as a full disk, while it can still be reported; the
  // deleter that closes the file later cannot report one.
  if (!ok || BIO_flush(bio.get()) != 1) Fail("cannot write " + path);
  // Keys are read by the servers, which start as root; nobody else needs them.
  ::chmod(path.c_str(), cert ? 0644 : 0600);
}

std::string MakeFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/velkorftp-pki-XXXXXX";
  // mkdtemp replaces the six X in place, so it needs a writable buffer with its own terminating
  // null.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!::mkdtemp(buffer.data())) {
    throw std::runtime_error("test PKI: mkdtemp " + pattern + " failed");
  }
  ::chmod(buffer.data(), 0755);  // certificates readable by servers that drop privileges
  return buffer.data();
}

void Create(TestPki& pki) {
  // Set before anything else can fail: PkiHolder finds the folder to delete through this field
  // when a later step throws.
  pki.folder = MakeFolder();
  const std::string& dir = pki.folder;
  pki.caFile = dir + "/ca.pem";
  pki.certFile = dir + "/server.pem";
  pki.keyFile = dir + "/server.key";
  pki.otherNameCertFile = dir + "/other-name.pem";
  pki.otherNameKeyFile = dir + "/other-name.key";
  pki.ipv6CertFile = dir + "/server6.pem";
  pki.ipv6KeyFile = dir + "/server6.key";
  pki.selfSignedCertFile = dir + "/self-signed.pem";
  pki.selfSignedKeyFile = dir + "/self-signed.key";

  // The CA's key stays in memory and is not written to the folder; it is needed until the last
  // leaf is signed.
  Pkey caKey = NewEcKey();
  Cert ca = Issue({"VelkorFTP Test CA", true, nullptr}, caKey.get(), nullptr, nullptr);
  WritePem(pki.caFile, ca.get(), nullptr);

  // The two paths are references to the strings in `pki`, so they must be filled in before the
  // loop below uses them.
  struct Leaf {
    CertRequest request;
    bool fromCa;
    const std::string& certFile;
    const std::string& keyFile;
  };
  const Leaf leaves[] = {
      {{"127.0.0.1", false, "IP:127.0.0.1,DNS:localhost"}, true, pki.certFile, pki.keyFile},
      {{"other.example", false, "DNS:other.example"}, true, pki.otherNameCertFile,
       pki.otherNameKeyFile},
      {{"127.0.0.1", false, "IP:127.0.0.1,DNS:localhost"}, false, pki.selfSignedCertFile,
       pki.selfSignedKeyFile},
      {{"::1", false, "IP:::1,DNS:localhost"}, true, pki.ipv6CertFile, pki.ipv6KeyFile},
  };
  // One server key for all of them: the tests tell them apart by chain and by name, not by key.
  Pkey key = NewRsaKey();
  for (const Leaf& leaf : leaves) {
    Cert cert = leaf.fromCa ? Issue(leaf.request, key.get(), ca.get(), caKey.get())
                            : Issue(leaf.request, key.get(), nullptr, nullptr);
    WritePem(leaf.certFile, cert.get(), nullptr);
    WritePem(leaf.keyFile, nullptr, key.get());
  }
}

// Owns the folder for the life of the process.
struct PkiHolder {
  TestPki pki;
  PkiHolder() {
    try {
      Create(pki);
    } catch (...) {
      // A constructor that throws never gets its destructor run, so a half-filled folder has to be
      // removed here.
      RemoveFolder();
      throw;
    }
  }
  ~PkiHolder() { RemoveFolder(); }
  PkiHolder(const PkiHolder&) = delete;
  PkiHolder& operator=(const PkiHolder&) = delete;

  void RemoveFolder() noexcept {
    std::error_code ignored;
    // An empty name means that MakeFolder failed and there is nothing to delete. Errors of the
    // removal go into `ignored`, since this also runs in a destructor and while an exception is
    // being handled.
    if (!pki.folder.empty()) std::filesystem::remove_all(pki.folder, ignored);
  }
};

}  // namespace

// The reference points into a function-local static, so it and the files stay valid until static
// objects are destroyed at a normal exit.
const TestPki& GetTestPki() {
  // A throw leaves the static unmade, so the next caller tries again.
  static const PkiHolder holder;
  return holder.pki;
}

}  // namespace velkor::test
