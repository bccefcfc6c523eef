"""Values the way Python holds them: paths as os.PathLike, True and False for integers, ports
as the numbers 0 to 65535, and bytes refused before anything reaches the component."""
import os
import pathlib
import unittest

import velkorftp

from .test_binding import RegisteredTest


class BytesPath:
    """An os.PathLike that gives bytes."""

    def __fspath__(self):
        return b"/a"


class ValuesTest(RegisteredTest):
    def setUp(self):
        super().setUp()
        self.ftp = velkorftp.Dispatch("VelkorFTP.DIRIR")
        self.proxy = velkorftp.Dispatch("VelkorFTP.DIRIRProxy")
        self.sites = velkorftp.Dispatch("VelkorFTP.DIRIRSideToSide")

    def test_refused_values_name_the_member_and_the_parameter(self):
        ftp, proxy, sites = self.ftp, self.proxy, self.sites
        rows = [
            (lambda: ftp.DownloadFile(b"/a", "x"), TypeError, "DownloadFile: strRemoteFilePath"
                                                              " takes str, not bytes"),
            (lambda: ftp.DownloadFile("/a", BytesPath()), TypeError, "not bytes"),
            (lambda: setattr(ftp, "FirewallHostIP", b"h"), TypeError, "FirewallHostIP takes str"),
            (lambda: ftp.Login("h", 5, "p"), TypeError, "Login: strUserID takes str, not int"),
            (lambda: ftp.Login(pathlib.Path("h"), "u", "p"), TypeError, "not PosixPath"),
            (lambda: setattr(ftp, "Mode", "passive"), TypeError, "Mode takes int, not str"),
            (lambda: ftp.GetFileSize(["a"]), TypeError, "takes str or os.PathLike, not list"),
            (lambda: setattr(ftp, "ClientPort", 65536), ValueError, "from 0 to 65535, not 65536"),
            (lambda: setattr(ftp, "FirewallPort", -1), ValueError, "from 0 to 65535, not -1"),
            (lambda: setattr(proxy, "ProxyPort", 70000), ValueError, "ProxyPort takes a port"),
            (lambda: sites.Login("a", 70000, "u", "p", "b", 21, "u", "p"), ValueError,
             "Login: FirstSidePort takes a port number"),
            # A name whose bytes are not UTF-8, as os.fsdecode gives it: no text to pass.
            (lambda: ftp.DownloadFile("/a", pathlib.Path(os.fsdecode(b"caf\xe9"))),
             UnicodeEncodeError, "DownloadFile: strLocalFilePath holds '\\udce9'"),
            (lambda: setattr(ftp, "FirewallHostIP", "\ud800"), UnicodeEncodeError,
             "FirewallHostIP holds"),
        ]
        for call, error, text in rows:
            with self.subTest(text=text):
                with self.assertRaises(error) as caught:
                    call()
                self.assertIn(text, str(caught.exception))

    def test_values_that_are_taken(self):
        ftp, proxy = self.ftp, self.proxy
        # Ports: the whole range, also in FirewallPort, a short.
        for name, port in [("ClientPort", 0), ("ClientPort", 65535), ("FirewallPort", 40000),
                           ("FirewallPort", 65535), ("FirewallPort", 32767)]:
            with self.subTest(name=name, port=port):
                setattr(ftp, name, port)
                self.assertEqual(getattr(ftp, name), port)
        # True and False are 1 and 0 for integers (a bare boolean variant would be -1).
        for value, expected in [(True, 1), (False, 0)]:
            ftp.Mode = value
            ftp.TimeOut = value
            self.assertEqual((ftp.Mode, ftp.TimeOut), (expected, expected))
        self.assertEqual(ftp.CheckPermision("/a", True, False, True)[0], 114)
        # Paths as os.PathLike, remote ones as pure paths.
        self.assertEqual(ftp.DownloadFile(pathlib.PurePosixPath("/pub/a"),
                                          pathlib.Path("a.bin")), 114)
        self.assertEqual(ftp.GetFileSize(strRemotePath=pathlib.PurePosixPath("/a")), (114, 0))
        proxy.LocalPath = pathlib.Path("/tmp/listing.txt")


if __name__ == "__main__":
    unittest.main()
