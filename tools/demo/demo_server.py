"""A throw-away FTP server for the demo: one virtual user, explicit TLS, loopback only.

Usage: demo_server.py ROOT CERT KEY USER PASSWORD PORTFILE
Listens on 127.0.0.1 on a free port, writes the port to PORTFILE, serves until terminated.
"""
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import TLS_FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    root, cert, key, user, password, port_file = sys.argv[1:7]
    authorizer = DummyAuthorizer()
    authorizer.add_user(user, password, root, perm="elradfmwMT")
    handler = TLS_FTPHandler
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
