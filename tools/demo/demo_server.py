"""A throw-away FTP server for the demo: one virtual user, explicit TLS, loopback only.

Usage: demo_server.py ROOT CERT KEY USER PASSWORD PORTFILE
Listens on 127.0.0.1 on a free port, writes the port to PORTFILE, serves until terminated.
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer


class DemoHandler(TLS_FTPHandler):
    """pyftpdlib's handler, with an ABOR that forgets the transfer it aborts.

    A RETR or STOR that arrives before its passive data connection is queued until the
    connection comes. An ABOR in that state closes the listener but keeps the queued transfer,
    which then runs on the next data connection, ahead of the next command's own: a resumed
    download would receive the aborted file's bytes first.
    """

    def ftp_ABOR(self, line):
        waiting = self._dtp_acceptor is not None or self._dtp_connector is not None
        super().ftp_ABOR(line)
        if waiting and self.data_channel is None:
            if self._out_dtp_queue is not None and self._out_dtp_queue[2]:
                self._out_dtp_queue[2].close()
            if self._in_dtp_queue is not None:
                self._in_dtp_queue[0].close()
            self._out_dtp_queue = None
            self._in_dtp_queue = None


def main():
    root, cert, key, user, password, port_file = sys.argv[1:7]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = DemoHandler
    handler.certfile = cert
    handler.keyfile = key
    handler.authorizer = authorizer
    handler.tls_control_required = False
    handler.tls_data_required = False
    handler.banner = "VelkorFTP demo server ready."
    server = FTPServer(("127.0.0.1", 0), handler)
    with open(port_file, "w") as f:
        f.write(str(server.address[1]))
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
