"""The site-to-site class through the package between two vsftpd servers on ::1 only: EPSV to
the first, EPRT with the first one's address to the second; the copy compared byte for byte, and the
transcript of both sites."""
import os
import unittest

import velkorftp

from .support import RealServer, TempRegistry


class SiteToSiteIpv6Test(unittest.TestCase):
    def setUp(self):
        self.first = RealServer("vsftpd", "--ipv6")
        self.addCleanup(self.first.close)
        self.second = RealServer("vsftpd", "--ipv6")
        self.addCleanup(self.second.close)
        registry = TempRegistry().__enter__()
        self.addCleanup(registry.__exit__, None, None, None)
        velkorftp.register()

    def test_transmit_file_between_two_ipv6_servers(self):
        payload = os.urandom(300 * 1024) + b"\r\n\n\r"
        source = os.path.join(self.first.root, "six.bin")
        with open(source, "wb") as f:
            f.write(payload)
        # vsftpd serves the files of its login user only.
        root = os.stat(self.first.root)
        os.chown(source, root.st_uid, root.st_gid)
        sites = velkorftp.Dispatch("VelkorFTP.DIRIRSideToSide")
        rc = sites.Login("::1", self.first.port, self.first.user, self.first.password,
                         "[::1]", self.second.port, self.second.user, self.second.password)
        self.assertEqual(rc, 0, velkorftp.describe(rc, sites))
        # The login's exchanges with both sites, each line after its site's tag.
        self.assertIn("first: PASS ***\r\nsecond: PASS ***\r\n", sites.FTPServerResponse)
        self.assertNotIn(self.first.password, sites.FTPServerResponse)
        rc = sites.TransmitFile("/six.bin", "/six-copy.bin")
        self.assertEqual(rc, 0, velkorftp.describe(rc, sites))
        # Logout reads both sites' completion replies first: 0 means the copy is whole.
        self.assertEqual(sites.Logout(), 0)
        self.assertIn("first: QUIT\r\nsecond: QUIT\r\n", sites.FTPServerResponse)
        with open(os.path.join(self.second.root, "six-copy.bin"), "rb") as f:
            self.assertEqual(f.read(), payload)


if __name__ == "__main__":
    unittest.main()
