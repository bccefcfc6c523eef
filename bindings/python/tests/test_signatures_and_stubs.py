"""What help(), inspect.signature and type checkers see: the type library's parameter names,
types and help strings, and stubs generated from it that are current."""
import inspect
import os
import pydoc
import subprocess
import sys
import unittest
from typing import Optional, Tuple, Union

import velkorftp

from .test_binding import RegisteredTest

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PATH = Union[str, os.PathLike]


class SignatureTest(RegisteredTest):
    def test_signatures_name_and_type_the_parameters_and_the_result(self):
        rows = [
            ("VelkorFTP.DIRIR", False, "GetFileSize", [("strRemotePath", PATH)], Tuple[int, int]),
            ("VelkorFTP.DIRIR", True, "GetFileSize", [("strRemotePath", PATH)], int),
            ("VelkorFTP.DIRIR", False, "OperatingSystemType", [], Tuple[int, Optional[str]]),
            ("VelkorFTP.DIRIR", True, "OperatingSystemType", [], str),
            ("VelkorFTP.DIRIR", True, "CheckPermision",
             [("strRemotePath", PATH), ("iOwner", int), ("iGroup", int), ("iOthers", int)], str),
            ("VelkorFTP.DIRIR", False, "ExecuteCommand", [("strRemoteCommand", str)], int),
            ("VelkorFTP.DIRIRProxy", True, "Login",
             [("strProxyHost", str), ("strUserID", str), ("strPassword", str)], None),
            ("VelkorFTP.DIRIRProxy", False, "DirectoryInfo",
             [("strDirName", PATH), ("strFilePath", PATH)], int),
            ("VelkorFTP.DIRIRSideToSide", False, "Login",
             [("strFirstSiteName", str), ("FirstSidePort", int), ("strFirstSiteUserName", str),
              ("strFirstSitePassword", str), ("strSecondSiteName", str), ("SecondSitePort", int),
              ("strSecondSiteUserName", str), ("strSecondSitePassword", str)], int),
        ]
        for prog_id, raising, name, params, returns in rows:
            with self.subTest(prog_id=prog_id, raising=raising, member=name):
                member = getattr(velkorftp.Dispatch(prog_id, raise_on_error=raising), name)
                sig = inspect.signature(member)
                self.assertEqual([(p.name, p.annotation) for p in sig.parameters.values()],
                                 params)
                self.assertEqual(sig.return_annotation, returns)

    def test_help_shows_the_signature_and_the_help_string(self):
        for raising, says in [(False, "Returns the result code (0 is success)."),
                              (True, "a result code other than 0 raises velkorftp.ResultError")]:
            with self.subTest(raising=raising):
                ftp = velkorftp.Dispatch("VelkorFTP.DIRIR", raise_on_error=raising)
                text = pydoc.render_doc(ftp.DownloadFile, renderer=pydoc.plaintext)
                self.assertIn("DownloadFile(strRemoteFilePath: ", text)
                self.assertIn("method DownloadFile", text)
                self.assertIn(says, text)
        # Too few, too many or unknown arguments name the member and the parameter.
        ftp = velkorftp.Dispatch("VelkorFTP.DIRIR")
        for call, text in [(lambda: ftp.Login("h", "u"), "Login: missing a required argument: "
                                                         "'strPassword'"),
                           (lambda: ftp.Logout(1), "Logout: too many positional arguments"),
                           (lambda: ftp.GetFileSize("/a", strNothing=1),
                            "GetFileSize: got an unexpected keyword argument 'strNothing'")]:
            with self.assertRaises(TypeError) as caught:
                call()
            self.assertIn(text, str(caught.exception))


class StubTest(unittest.TestCase):
    def test_the_stubs_are_the_ones_the_type_library_gives(self):
        self.assertTrue(os.path.isfile(os.path.join(PACKAGE, "velkorftp", "py.typed")))
        done = subprocess.run([sys.executable, os.path.join(PACKAGE, "tools", "generate_stubs.py"),
                               "--check"], capture_output=True, text=True, timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)


if __name__ == "__main__":
    unittest.main()
