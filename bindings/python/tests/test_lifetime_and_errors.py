"""Without a server: raise_on_error, close() and the with form, and set-up errors that say
what to do."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

import velkorftp

from .test_binding import RegisteredTest

NOT_CONNECTED = 114


def run_child(script, **environment):
    """Runs `script` in a new interpreter (its own library state, its own crashes)."""
    env = dict(os.environ, **environment)
    return subprocess.run([sys.executable, "-c", textwrap.dedent(script)], env=env,
                          capture_output=True, text=True, timeout=60)


class RaiseOnErrorTest(RegisteredTest):
    def test_a_result_code_other_than_0_raises_and_the_default_returns_it(self):
        raising = velkorftp.Dispatch("VelkorFTP.DIRIR", raise_on_error=True)
        plain = velkorftp.Dispatch("VelkorFTP.DIRIR")
        meaning = velkorftp.describe(NOT_CONNECTED)
        for call in (lambda f: f.GetFileSize("/a"), lambda f: f.PresentDirectory(),
                     lambda f: f.CheckPermision("/a", iOwner=1, iGroup=0, iOthers=1)):
            with self.assertRaises(velkorftp.ResultError) as caught:
                call(raising)
            error = caught.exception
            self.assertEqual((error.code, error.meaning), (NOT_CONNECTED, meaning))
            self.assertEqual(str(error), "%s: %d %s" % (error.member, NOT_CONNECTED, meaning))
            self.assertIn(error.member, ("GetFileSize", "PresentDirectory", "CheckPermision"))
            result = call(plain)
            self.assertEqual(result if isinstance(result, int) else result[0], NOT_CONNECTED)
        self.assertIsNone(raising.Logout())  # 0 with nothing logged in: no outputs, None
        # Properties have no result code: the same in both forms.
        raising.TimeOut = 7
        self.assertEqual(raising.TimeOut, 7)


class LifetimeTest(RegisteredTest):
    def test_close_and_with(self):
        for leave_by_exception in (False, True):
            with self.subTest(leave_by_exception=leave_by_exception):
                try:
                    with velkorftp.Dispatch("VelkorFTP.DIRIR", raise_on_error=True) as ftp:
                        self.assertFalse(ftp.closed)
                        if leave_by_exception:
                            raise KeyError("inside")
                except KeyError:
                    self.assertTrue(leave_by_exception)
                self.assertTrue(ftp.closed)
                self.assertIn("closed", repr(ftp))
                uses = [lambda: ftp.TimeOut, lambda: setattr(ftp, "TimeOut", 5),
                        lambda: ftp.GetFileSize("/a"), lambda: ftp.__enter__()]
                for use in uses:
                    self.assertRaises(ValueError, use)
                ftp.close()  # again: nothing

    def test_close_releases_the_object_while_python_still_holds_it(self):
        done = run_child("""
            import velkorftp
            ftp = velkorftp.Dispatch("VelkorFTP.DIRIRProxy")
            can_unload = velkorftp._native.library().DllCanUnloadNow
            print(can_unload())
            ftp.close()
            print(can_unload())
            with velkorftp.Dispatch("VelkorFTP.DIRIRSideToSide") as sites:
                print(can_unload())
            print(can_unload(), sites.closed)
            """)
        self.assertEqual(done.returncode, 0, done.stderr)
        S_OK, S_FALSE = "0", "1"
        self.assertEqual(done.stdout.split(), [S_FALSE, S_OK, S_FALSE, S_OK, "True"])

    def test_copies_and_pickles_are_refused_and_the_object_lives_on(self):
        # In a child: a copy that shared the pointer crashed the interpreter when both went.
        done = run_child("""
            import copy, gc, pickle, velkorftp
            ftp = velkorftp.Dispatch("VelkorFTP.DIRIR")
            attempts = [("copy", copy.copy), ("deepcopy", copy.deepcopy)] + [
                ("pickle %d" % p, lambda o, p=p: pickle.dumps(o, protocol=p))
                for p in range(pickle.HIGHEST_PROTOCOL + 1)]
            for what, attempt in attempts:
                try:
                    attempt(ftp)
                    print(what, "made")
                except TypeError:
                    print(what, "refused")
                gc.collect()
            print(ftp.GetFileSize("/a"))
            del ftp
            gc.collect()
            print("done")
            """)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertTrue(all(line.endswith(" refused") for line in lines[:-2]), lines)
        self.assertEqual(lines[-2:], ["(114, 0)", "done"])


class SetUpErrorTest(unittest.TestCase):
    def test_a_missing_library_says_where_it_was_looked_for_and_what_to_do(self):
        with tempfile.TemporaryDirectory() as folder:
            missing = os.path.join(folder, "libvelkorftp.so.1")
            done = run_child("""
                import velkorftp  # the library is loaded at its first use, not here
                for use in (lambda: velkorftp.Dispatch("VelkorFTP.DIRIR"),
                            lambda: velkorftp.describe(0)):
                    try:
                        use()
                    except velkorftp.LibraryNotFoundError as error:
                        assert isinstance(error, OSError)
                        print(error)
                """, VELKORFTP_LIBRARY=missing)
        self.assertEqual(done.returncode, 0, done.stderr)
        lines = done.stdout.splitlines()
        self.assertEqual(len(lines), 2, done.stdout)
        for line in lines:
            self.assertIn("VELKORFTP_LIBRARY=" + missing, line)
            self.assertIn("Set VELKORFTP_LIBRARY to the path of libvelkorftp.so.1", line)
            self.assertIn("install the library", line)


if __name__ == "__main__":
    unittest.main()
