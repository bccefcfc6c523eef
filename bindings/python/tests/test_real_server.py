"""The package against a real vsftpd: a whole session by ProgID, through Invoke only."""
import os
import pathlib
import tempfile
import threading
import unittest

import velkorftp

from .support import RealServer, TempRegistry


class RealServerTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = RealServer("vsftpd")
        cls.registry = TempRegistry().__enter__()
        velkorftp.register()

    @classmethod
    def tearDownClass(cls):
        cls.registry.__exit__(None, None, None)
        cls.server.close()

    def login(self):
        ftp = velkorftp.Dispatch("VelkorFTP.DIRIR")
        ftp.ClientPort = self.server.port
        ftp.TimeOut = 20
        rc = ftp.Login(self.server.host, self.server.user, self.server.password)
        self.assertEqual(rc, 0, velkorftp.describe(rc))
        return ftp

    def test_session_by_prog_id(self):
        ftp = self.login()
        # The transcript of the last exchange, without the password.
        self.assertIn("PASS ***", ftp.FTPServerResponse)
        self.assertIn("230", ftp.FTPServerResponse)
        self.assertNotIn(self.server.password, ftp.FTPServerResponse)
        self.assertEqual(ftp.PresentDirectory(), (0, "/"))
        self.assertEqual(ftp.ChangeToPresentDirectory(), (0, "/"))
        rc, system = ftp.OperatingSystemType()
        self.assertEqual(rc, 0)
        self.assertIn("UNIX", system)

        payload = bytes(range(256)) * 1000 + b"\r\n\n\r"
        with tempfile.TemporaryDirectory() as local:
            source = os.path.join(local, "up.bin")
            with open(source, "wb") as f:
                f.write(payload)
            steps = [
                ("CreateRemoteDirectory", ("/py",), 0),
                ("UploadFile", (source, "/py\\data.bin"), 0),
                ("MakeFile", ("/py/note.txt", "made by Python"), 0),
                ("RenameFile", ("/py/note.txt", "renamed.txt"), 0),
                ("DeleteFile", ("/py/missing.txt",), 166),
                ("ExecuteCommand", ("NOOP",), 0),
            ]
            for name, args, expected in steps:
                with self.subTest(step=name):
                    rc = getattr(ftp, name)(*args)
                    self.assertEqual(rc, expected, "%s: %s" % (name, velkorftp.describe(rc)))
            self.assertEqual(ftp.GetFileSize("/py/data.bin"), (0, len(payload)))
            self.assertEqual(ftp.GetFileSize("/py/renamed.txt"), (0, len("made by Python")))
            target = os.path.join(local, "down.bin")
            self.assertEqual(ftp.DownloadFile("/py/data.bin", target), 0)
            with open(target, "rb") as f:
                self.assertEqual(f.read(), payload)
            with open(os.path.join(self.server.root, "py", "renamed.txt"), "rb") as f:
                self.assertEqual(f.read(), b"made by Python")
        for path in ("/py/data.bin", "/py/renamed.txt"):
            self.assertEqual(ftp.DeleteFile(path), 0)
        self.assertEqual(ftp.DeleteRemoteDirectory("/py"), 0)
        self.assertEqual(ftp.Logout(), 0)
        self.assertEqual(ftp.GetFileSize("/py"), (114, 0))

    def test_raise_on_error_and_with(self):
        not_found = ("DeleteFile: 166 the server answered 550 (file unavailable: not found, "
                     "no access)")
        for leave_by_error in (False, True):
            quits = self.server.protocol_log().count('"QUIT"')
            with self.subTest(leave_by_error=leave_by_error), \
                    tempfile.TemporaryDirectory() as local:
                try:
                    with velkorftp.Dispatch("VelkorFTP.DIRIR", raise_on_error=True) as ftp:
                        ftp.ClientPort = self.server.port
                        ftp.TimeOut = 20
                        self.assertIsNone(ftp.Login(self.server.host, self.server.user,
                                                    self.server.password))
                        self.assertEqual(ftp.PresentDirectory(), "/")
                        self.assertIsNone(ftp.MakeFile("/raising.txt", "made by Python"))
                        self.assertEqual(ftp.GetFileSize("/raising.txt"), 14)
                        target = pathlib.Path(local, "down.txt")
                        ftp.DownloadFile(pathlib.PurePosixPath("/raising.txt"), target)
                        self.assertEqual(target.read_text(), "made by Python")
                        ftp.DeleteFile("/raising.txt")
                        if leave_by_error:
                            ftp.DeleteFile("/raising.txt")  # gone: 550
                except velkorftp.ResultError as error:
                    self.assertTrue(leave_by_error)
                    self.assertEqual((error.code, error.member), (166, "DeleteFile"))
                    self.assertEqual(str(error), not_found)
                # Leaving the block logged the session out and released the object.
                self.assertTrue(ftp.closed)
                self.assertEqual(self.server.protocol_log().count('"QUIT"'), quits + 1)

    def test_one_object_from_several_threads(self):
        # ctypes lets go of the interpreter lock during a call, so the object's own lock is all
        # that keeps two threads out of one session at once.
        ftp = self.login()
        self.assertEqual(ftp.MakeFile("/threads.txt", "twelve bytes"), 0)
        self.addCleanup(ftp.DeleteFile, "/threads.txt")
        texts = {"a" * 3, "b" * 3000}
        sizes, reads = [], []

        def ask_sizes():
            for _ in range(150):
                sizes.append(ftp.GetFileSize("/threads.txt"))

        def write_and_read():
            for i in range(300):
                ftp.FirewallHostIP = sorted(texts)[i % 2]
                reads.append(ftp.FirewallHostIP)

        threads = [threading.Thread(target=ask_sizes) for _ in range(2)]
        threads.append(threading.Thread(target=write_and_read))
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        self.assertEqual(set(sizes), {(0, 12)})
        self.assertEqual(len(sizes), 300)
        self.assertLessEqual(set(reads), texts)
        self.assertEqual(ftp.PresentDirectory(), (0, "/"))

    def test_refused_login_gives_the_mapped_code(self):
        ftp = velkorftp.Dispatch("VelkorFTP.DIRIR.1")
        ftp.ClientPort = self.server.port
        rc = ftp.Login(self.server.host, self.server.user, "wrong password")
        self.assertEqual(rc, 119)
        self.assertEqual(velkorftp.describe(rc, ftp), "the server answered 530 (not logged in)")


if __name__ == "__main__":
    unittest.main()
