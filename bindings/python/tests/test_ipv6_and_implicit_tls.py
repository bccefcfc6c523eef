"""The package against real servers on the newer paths: SecureFTP 3 (implicit TLS) and IPv6
(EPSV / EPRT on a vsftpd listening on ::1, squid on [::1] for the proxy class)."""
import os
import tempfile
import unittest

import velkorftp

from .support import RealServer, TempRegistry

PASSIVE, ACTIVE = 1, 0


class ServerTest(unittest.TestCase):
    flags = ()

    @classmethod
    def setUpClass(cls):
        cls.server = RealServer("vsftpd", *cls.flags)
        cls.registry = TempRegistry().__enter__()
        velkorftp.register()

    @classmethod
    def tearDownClass(cls):
        cls.registry.__exit__(None, None, None)
        cls.server.close()

    def login(self, host, **settings):
        ftp = velkorftp.Dispatch("VelkorFTP.DIRIR")
        ftp.ClientPort = self.server.port
        ftp.TimeOut = 20
        for name, value in settings.items():
            setattr(ftp, name, value)
        rc = ftp.Login(host, self.server.user, self.server.password)
        self.assertEqual(rc, 0, velkorftp.describe(rc))
        return ftp

    def round_trip(self, ftp, folder):
        """Upload, listing, download of one file under `folder`; bytes compared both ways."""
        payload = os.urandom(200 * 1024) + b"\r\n\n\r"
        with tempfile.TemporaryDirectory() as local:
            source = os.path.join(local, "up.bin")
            with open(source, "wb") as f:
                f.write(payload)
            self.assertEqual(ftp.CreateRemoteDirectory(folder), 0)
            # The remote name after a backslash, as in the package's other session test.
            self.assertEqual(ftp.UploadFile(source, folder + "\\data.bin"), 0)
            with open(os.path.join(self.server.root, folder.lstrip("/"), "data.bin"), "rb") as f:
                self.assertEqual(f.read(), payload)
            rc, listing = ftp.DirInfoToString(folder)
            self.assertEqual(rc, 0, velkorftp.describe(rc))
            self.assertIn("data.bin", listing)
            target = os.path.join(local, "down.bin")
            self.assertEqual(ftp.DownloadFile(folder + "/data.bin", target), 0)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), payload)
        self.assertEqual(ftp.DeleteFile(folder + "/data.bin"), 0)
        self.assertEqual(ftp.DeleteRemoteDirectory(folder), 0)


class ImplicitTlsTest(ServerTest):
    """vsftpd with implicit_ssl=YES: TLS from the first byte, private data connections."""
    flags = ("--implicit-tls",)

    def setUp(self):
        self.previous = os.environ.get("SSL_CERT_FILE")
        os.environ["SSL_CERT_FILE"] = self.server.ca_file

    def tearDown(self):
        if self.previous is None:
            os.environ.pop("SSL_CERT_FILE", None)
        else:
            os.environ["SSL_CERT_FILE"] = self.previous

    def test_secure_ftp_3_transfers_both_ways(self):
        for mode in (PASSIVE, ACTIVE):
            with self.subTest(mode=mode):
                ftp = self.login(self.server.host, SecureFTP=3, Mode=mode)
                self.round_trip(ftp, "/tls%d" % mode)
                self.assertEqual(ftp.Logout(), 0)


class Ipv6Test(ServerTest):
    """vsftpd on ::1 only: the data connections go by EPSV (passive) and EPRT (active); its
    PASV answer there, (0,0,0,0,p1,p2), could not be used."""
    flags = ("--ipv6",)

    def test_login_transfers_and_listing_passive_and_active(self):
        for host, mode in (("::1", PASSIVE), ("[::1]", ACTIVE)):
            with self.subTest(host=host, mode=mode):
                ftp = self.login(host, Mode=mode)
                self.round_trip(ftp, "/six%d" % mode)
                self.assertEqual(ftp.Logout(), 0)

    def test_proxy_through_squid_on_ipv6(self):
        squid = RealServer("squid", "--ipv6")
        self.addCleanup(squid.close)
        payload = os.urandom(64 * 1024)
        os.makedirs(os.path.join(self.server.root, "pxy"), exist_ok=True)
        with open(os.path.join(self.server.root, "pxy", "p.bin"), "wb") as f:
            f.write(payload)
        # vsftpd serves the files of its login user only.
        for path in ("pxy", "pxy/p.bin"):
            os.chown(os.path.join(self.server.root, path),
                     os.stat(self.server.root).st_uid, os.stat(self.server.root).st_gid)
        proxy = velkorftp.Dispatch("VelkorFTP.DIRIRProxy")
        proxy.ProxyHost = "[::1]"
        proxy.ProxyPort = squid.port
        proxy.TimeOut = 20
        with tempfile.TemporaryDirectory() as local:
            proxy.LocalPath = os.path.join(local, "listing.txt")
            target = "[::1]:%d/pxy/" % self.server.port
            rc = proxy.Login(target, self.server.user, self.server.password)
            self.assertEqual(rc, 0, velkorftp.describe(rc, proxy))
            with open(os.path.join(local, "listing.txt"), errors="replace") as f:
                self.assertIn("p.bin", f.read())
            down = os.path.join(local, "p.bin")
            self.assertEqual(proxy.DownloadFile("/pxy/p.bin", down), 0)
            with open(down, "rb") as f:
                self.assertEqual(f.read(), payload)
            self.assertEqual(proxy.Logout(), 0)


if __name__ == "__main__":
    unittest.main()
