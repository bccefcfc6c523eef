// OpenSSL objects owned by RAII types, and the bounded, SIGPIPE-free socket BIO they run over.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "platform/socket.h"

namespace velkor::detail {

struct SslCtxDeleter {
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct SslDeleter {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
struct SslSessionDeleter {
  void operator()(SSL_SESSION* session) const noexcept { SSL_SESSION_free(session); }
};
using SslCtxPtr = std::unique_ptr<SSL_CTX, SslCtxDeleter>;
using SslPtr = std::unique_ptr<SSL, SslDeleter>;
using SslSessionPtr = std::unique_ptr<SSL_SESSION, SslSessionDeleter>;

// A client context that verifies the server's chain against the default trust store
// (SSL_CERT_FILE / SSL_CERT_DIR are honoured; read before the context's first connection) and
// offers TLS 1.2 and 1.3. Null on failure.
SslCtxPtr MakeClientContext();

// A TLS client object over `fd`. Its socket reads and writes never raise SIGPIPE and never wait
// past the deadline armed by the last ArmDeadline (until the first, any wait has already
// expired). Null on failure.
SslPtr MakeClientConnection(SSL_CTX* ctx, int fd);

// Every socket read and write of `ssl` from now on ends by `deadline`: one TLS call, however
// many records and socket reads it takes, ends within the bound of the wait that armed it.
void ArmDeadline(SSL* ssl, const Deadline& deadline);

// From now on each socket read and write of `ssl` waits at most `bound` on its own: a stream
// that keeps moving, however slowly, is not cut off (data connections, like plain ones).
void BoundEachSocketCall(SSL* ssl, Millis bound);

// Before the handshake: the certificate must name `host` (a DNS name, or an IPv4 address given
// in dotted form); names also go out as SNI.
bool ExpectPeerName(SSL* ssl, const std::string& host);

// The client handshake, all of it within `bound`; true when it completed and the chain and name
// verified.
bool Handshake(SSL* ssl, int* rawResult, Millis bound);

// Appends to `out` the application bytes of `ssl` that can be had without waiting (decrypted
// already, or in records that have arrived), at most `limit` in all. The connection stays usable.
void ReadArrived(SSL* ssl, std::string* out, std::size_t limit);

// Sends close_notify (within `bound`) without waiting for the peer's.
void SendCloseNotify(SSL* ssl, Millis bound);

}  // namespace velkor::detail
