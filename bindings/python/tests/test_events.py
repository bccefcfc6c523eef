"""DispatchWithEvents against a real vsftpd: progress reports, a cancel resumed byte for byte,
one OnItemDone per item, handlers that fail or call back, close() and disconnect_events()
inside an event."""
import contextlib
import io
import os
import signal
import tempfile
import unittest

import velkorftp

from .support import RealServer, TempRegistry

CANCELLED = 180


class Recorder:
    """A handler that records every event; `cancel_at` (1-based) cancels that report."""

    def __init__(self):
        self.reports, self.items = [], []
        self.cancel_at = None
        self.during = None  # called with the object at every report, its answer ignored

    def OnTransferProgress(self, path, done, total):
        self.reports.append((path, done, total))
        if self.during is not None:
            self.during(self)
        return len(self.reports) == self.cancel_at

    def OnItemDone(self, path, result):
        self.items.append((path, result))


class EventsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = RealServer("vsftpd")
        cls.registry = TempRegistry().__enter__()
        velkorftp.register()
        cls.payload = bytes(range(256)) * 4096  # 1 MiB
        cls.local = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.local.cleanup()
        cls.registry.__exit__(None, None, None)
        cls.server.close()

    def connect(self):
        ftp = velkorftp.DispatchWithEvents("VelkorFTP.DIRIR", Recorder)
        self.addCleanup(ftp.close)
        ftp.ClientPort = self.server.port
        ftp.TimeOut = 20
        self.assertEqual(ftp.Login(self.server.host, self.server.user, self.server.password), 0)
        return ftp

    def path(self, name):
        return os.path.join(self.local.name, name)

    def test_progress_then_cancel_and_resume(self):
        ftp = self.connect()
        self.assertIsInstance(ftp, Recorder)
        self.assertIsInstance(ftp, velkorftp.DIRIR)
        source = self.path("up.bin")
        with open(source, "wb") as f:
            f.write(self.payload)
        size = len(self.payload)
        self.assertEqual(ftp.UploadFile(source, "/\\events.bin"), 0)
        self.assertGreaterEqual(len(ftp.reports), 2)
        self.assertEqual(ftp.reports[0], ("/events.bin", 0, size))
        self.assertEqual(ftp.reports[-1], ("/events.bin", size, size))
        done = [report[1] for report in ftp.reports]
        self.assertEqual(done, sorted(done))

        # Cancelled at the first report: nothing read yet, the empty file kept and resumed.
        ftp.reports.clear()
        ftp.cancel_at = 1
        target = self.path("down.bin")
        self.assertEqual(ftp.DownloadFile("/events.bin", target), CANCELLED)
        self.assertEqual(velkorftp.describe(CANCELLED, ftp).split(":")[0], "cancelled by the host")
        self.assertEqual(os.path.getsize(target), 0)
        ftp.cancel_at = None
        ftp.reports.clear()
        self.assertEqual(ftp.ResumeDownloadFile("/events.bin", target), 0)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.payload)
        self.assertEqual(ftp.reports[-1], ("/events.bin", size, size))
        self.assertEqual(ftp.DeleteFile("/events.bin"), 0)

    def test_one_item_done_per_item(self):
        ftp = self.connect()
        self.assertEqual(ftp.MakeFile("/item-a.txt", "alpha"), 0)
        folder = tempfile.mkdtemp(dir=self.local.name)
        rc = ftp.DownloadMultipleFile("/item-a.txt|/item-missing.txt", folder, "", "")
        self.assertEqual(rc, 150)
        self.assertEqual(ftp.items, [("/item-a.txt", 0), ("/item-missing.txt", 166)])
        self.assertEqual(ftp.DeleteFile("/item-a.txt"), 0)

    def test_failing_and_calling_back_handlers_change_nothing(self):
        ftp = self.connect()
        self.assertEqual(ftp.MakeFile("/cb.txt", "x" * 5000), 0)
        seen = []

        def call_back(me):
            try:
                me.GetFileSize("/cb.txt")
            except velkorftp.HresultError as error:
                seen.append(error.name)
            try:
                me.close()
            except RuntimeError:
                seen.append("close refused")
            raise ValueError("a handler's own fault")

        ftp.during = call_back
        ftp.cancel_at = 1  # never answered: the handler raises first
        stderr = io.StringIO()
        with contextlib.redirect_stderr(stderr):
            self.assertEqual(ftp.DownloadFile("/cb.txt", self.path("cb.txt")), 0)
        self.assertIn("ValueError: a handler's own fault", stderr.getvalue())
        self.assertEqual(seen[:2], ["RPC_E_CANTCALLOUT_ININPUTSYNCCALL", "close refused"])
        with open(self.path("cb.txt")) as f:
            self.assertEqual(f.read(), "x" * 5000)
        ftp.during = None
        self.assertEqual(ftp.DeleteFile("/cb.txt"), 0)  # the object works on

    def test_disconnect_events_inside_a_handler(self):
        ftp = self.connect()
        self.assertEqual(ftp.MakeFile("/dc.txt", "d" * 5000), 0)
        ftp.reports.clear()
        ftp.during = lambda me: me.disconnect_events()
        self.assertEqual(ftp.DownloadFile("/dc.txt", self.path("dc.txt")), 0)
        self.assertEqual(len(ftp.reports), 1)  # the rest of the download went unheard
        with open(self.path("dc.txt")) as f:
            self.assertEqual(f.read(), "d" * 5000)
        ftp.reports.clear()
        self.assertEqual(ftp.DownloadMultipleFile("/dc.txt", self.local.name + "/", "", ""), 109)
        self.assertEqual((ftp.reports, ftp.items), ([], []))
        ftp.disconnect_events()  # once more: nothing to do
        self.assertEqual(ftp.DeleteFile("/dc.txt"), 0)

    def test_ctrl_c_cancels_the_transfer_and_raises_after_the_call(self):
        ftp = self.connect()
        source = self.path("ctrl-c.bin")
        with open(source, "wb") as f:
            f.write(self.payload)
        self.assertEqual(ftp.UploadFile(source, "/\\ctrl-c.bin"), 0)
        ftp.reports.clear()
        previous = signal.signal(signal.SIGINT, signal.default_int_handler)
        self.addCleanup(signal.signal, signal.SIGINT, previous)
        # Ctrl-C at the first report: the handler goes on and answers "no cancel".
        ftp.during = lambda me: os.kill(os.getpid(), signal.SIGINT) if len(me.reports) == 1 else 0
        target = self.path("ctrl-c-down.bin")
        with self.assertRaises(KeyboardInterrupt):
            ftp.DownloadFile("/ctrl-c.bin", target)
        self.assertIs(signal.getsignal(signal.SIGINT), signal.default_int_handler)
        self.assertLessEqual(len(ftp.reports), 2)  # cancelled then, not run to its end
        ftp.during = None
        ftp.reports.clear()
        self.assertEqual(ftp.ResumeDownloadFile("/ctrl-c.bin", target), 0)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), self.payload)
        self.assertEqual(ftp.DeleteFile("/ctrl-c.bin"), 0)

    def test_a_handler_without_methods_and_closing(self):
        class Nothing:
            pass

        ftp = velkorftp.DispatchWithEvents("VelkorFTP.DIRIR", Nothing)
        ftp.ClientPort = self.server.port
        self.assertEqual(ftp.Login(self.server.host, self.server.user, self.server.password), 0)
        self.assertEqual(ftp.MakeFile("/nothing.txt", "n"), 0)
        self.assertEqual(ftp.DeleteFile("/nothing.txt"), 0)
        ftp.close()
        self.assertTrue(ftp.closed)
        with self.assertRaises(TypeError):
            velkorftp.DispatchWithEvents("VelkorFTP.DIRIR", Nothing())


if __name__ == "__main__":
    unittest.main()
