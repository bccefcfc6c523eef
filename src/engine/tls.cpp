#include "engine/tls.h"

#include <arpa/inet.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <optional>

namespace velkor::detail {

namespace {

// The BIO keeps the descriptor and the deadline of the wait in progress, or the bound of each
// socket call when only progress is asked for.
struct BoundedSocket {
  int fd;
  Deadline deadline = Deadline::In(Millis(0));
  std::optional<Millis> eachCall;
  // While set, a read that would wait reports "try again" instead of a failure, so that TLS
  // takes it as no data yet rather than a broken connection.
  bool onlyWhatHasArrived = false;
  Deadline Current() const { return eachCall ? Deadline::In(*eachCall) : deadline; }
};

BoundedSocket* StateOf(BIO* bio) { return static_cast<BoundedSocket*>(BIO_get_data(bio)); }

int BioWrite(BIO* bio, const char* data, int size) {
  BIO_clear_retry_flags(bio);
  BoundedSocket* s = StateOf(bio);
  IoResult r = SendSome(s->fd, data, static_cast<std::size_t>(size), s->Current());
  if (r.ok()) return static_cast<int>(r.bytes);
  if (r.status == IoStatus::kTimedOut) errno = ETIMEDOUT;
  return -1;
}

int BioRead(BIO* bio, char* buffer, int size) {
  BIO_clear_retry_flags(bio);
  BoundedSocket* s = StateOf(bio);
  IoResult r = ReceiveSome(s->fd, buffer, static_cast<std::size_t>(size), s->Current());
  if (r.ok()) return static_cast<int>(r.bytes);
  if (r.status == IoStatus::kClosed) return 0;
  if (r.status == IoStatus::kTimedOut && s->onlyWhatHasArrived) {
    BIO_set_retry_read(bio);
    return -1;
  }
  if (r.status == IoStatus::kTimedOut) errno = ETIMEDOUT;
  return -1;
}

int BioPuts(BIO* bio, const char* text) {
  return BioWrite(bio, text, static_cast<int>(std::char_traits<char>::length(text)));
}

long BioCtrl(BIO*, int cmd, long, void*) {
  // The SSL layer asks to flush after each record; writes go straight to the socket.
  return cmd == BIO_CTRL_FLUSH ? 1 : 0;
}

int BioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

int BioDestroy(BIO* bio) {
  delete StateOf(bio);
  BIO_set_data(bio, nullptr);
  return 1;
}

int BoundedSocketType() {
  static const int type = BIO_get_new_index() | BIO_TYPE_SOURCE_SINK;
  return type;
}

BIO_METHOD* BoundedSocketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BoundedSocketType(), "velkor socket");
    if (m) {
      BIO_meth_set_write(m, BioWrite);
      BIO_meth_set_read(m, BioRead);
      BIO_meth_set_puts(m, BioPuts);
      BIO_meth_set_ctrl(m, BioCtrl);
      BIO_meth_set_create(m, BioCreate);
      BIO_meth_set_destroy(m, BioDestroy);
    }
    return m;
  }();
  return method;
}

}  // namespace

SslCtxPtr MakeClientContext() {
  static std::once_flag initialised;
  std::call_once(initialised, [] { OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS, nullptr); });
  SslCtxPtr ctx(SSL_CTX_new(TLS_client_method()));
  if (!ctx) return ctx;
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx.get(), SSL_VERIFY_PEER, nullptr);
  return ctx;
}

namespace {

// Reading the system trust store takes some 50 ms per context; a plain session never needs it,
// so each context reads it before its first connection instead of when it is made.
int TrustLoadedIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void LoadDefaultTrustOnce(SSL_CTX* ctx) {
  static char loaded;
  if (SSL_CTX_get_ex_data(ctx, TrustLoadedIndex()) != nullptr) return;
  if (SSL_CTX_set_default_verify_paths(ctx) != 1) ERR_clear_error();
  SSL_CTX_set_ex_data(ctx, TrustLoadedIndex(), &loaded);
}

}  // namespace

SslPtr MakeClientConnection(SSL_CTX* ctx, int fd) {
  if (ctx == nullptr || BoundedSocketMethod() == nullptr) return nullptr;
  LoadDefaultTrustOnce(ctx);
  SslPtr ssl(SSL_new(ctx));
  if (!ssl) return nullptr;
  BIO* bio = BIO_new(BoundedSocketMethod());
  if (bio == nullptr) return nullptr;
  BIO_set_data(bio, new BoundedSocket{fd, Deadline::In(Millis(0)), std::nullopt});
  SSL_set_bio(ssl.get(), bio, bio);  // the SSL object owns the BIO from here on
  return ssl;
}

namespace {
// Reads and writes share the one BIO.
BoundedSocket* SocketOf(SSL* ssl) {
  BIO* bio = ssl == nullptr ? nullptr : SSL_get_rbio(ssl);
  if (bio == nullptr || BIO_method_type(bio) != BoundedSocketType()) return nullptr;
  return StateOf(bio);
}
}  // namespace

void ArmDeadline(SSL* ssl, const Deadline& deadline) {
  if (BoundedSocket* s = SocketOf(ssl)) {
    s->deadline = deadline;
    s->eachCall.reset();
  }
}

void BoundEachSocketCall(SSL* ssl, Millis bound) {
  if (BoundedSocket* s = SocketOf(ssl)) s->eachCall = bound;
}

bool ExpectPeerName(SSL* ssl, const std::string& host) {
  in_addr ipv4{};
  if (inet_pton(AF_INET, host.c_str(), &ipv4) == 1) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  }
  // An IPv6 literal ("::1", "[::1]") is checked against the certificate's IP addresses, as an
  // IPv4 one is; an address is never sent as a server name.
  if (std::optional<SocketAddress> ipv6 = ParseIPv6(host, 0)) {
    return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), ipv6->Text().c_str()) == 1;
  }
  return SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 && SSL_set1_host(ssl, host.c_str()) == 1;
}

bool Handshake(SSL* ssl, int* rawResult, Millis bound) {
  ArmDeadline(ssl, Deadline::In(bound));
  int r = SSL_connect(ssl);
  if (rawResult) *rawResult = r;
  bool ok = r == 1 && SSL_get_verify_result(ssl) == X509_V_OK;
  if (ok) {
    X509* cert = SSL_get1_peer_certificate(ssl);
    ok = cert != nullptr;
    X509_free(cert);
  }
  ERR_clear_error();
  return ok;
}

void ReadArrived(SSL* ssl, std::string* out, std::size_t limit) {
  BoundedSocket* s = SocketOf(ssl);
  if (s == nullptr) return;
  const BoundedSocket saved = *s;
  s->deadline = Deadline::In(Millis(0));
  s->eachCall.reset();
  s->onlyWhatHasArrived = true;
  char chunk[4096];
  while (out->size() < limit) {
    const int n = SSL_read(ssl, chunk, sizeof chunk);
    if (n <= 0) break;
    out->append(chunk, static_cast<std::size_t>(n));
  }
  ERR_clear_error();
  *s = saved;
}

void SendCloseNotify(SSL* ssl, Millis bound) {
  if (ssl == nullptr) return;
  ArmDeadline(ssl, Deadline::In(bound));
  if (SSL_is_init_finished(ssl)) SSL_shutdown(ssl);
  ERR_clear_error();
}

}  // namespace velkor::detail
