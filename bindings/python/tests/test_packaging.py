"""`pip install bindings/python` into a new virtual environment, with no package index: the
wheel that pip builds works from any folder, with its stubs and py.typed."""
import os
import subprocess
import sys
import tempfile
import textwrap
import unittest

PACKAGE = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


class PipInstallTest(unittest.TestCase):
    def test_the_installed_wheel_works_from_another_folder(self):
        with tempfile.TemporaryDirectory() as folder:
            venv = os.path.join(folder, "venv")
            made = subprocess.run([sys.executable, "-m", "venv", venv], capture_output=True,
                                  text=True, timeout=120)
            self.assertEqual(made.returncode, 0, "python3 -m venv failed (install the "
                             "python3-venv package): " + made.stderr)
            python = os.path.join(venv, "bin", "python")
            installed = subprocess.run(
                [python, "-m", "pip", "install", "--no-index", "--disable-pip-version-check",
                 PACKAGE], capture_output=True, text=True, timeout=120)
            self.assertEqual(installed.returncode, 0, installed.stdout + installed.stderr)
            elsewhere = os.path.join(folder, "elsewhere")
            os.mkdir(elsewhere)
            env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
            env["VELKORFTP_REGISTRY"] = os.path.join(folder, "registry")
            script = textwrap.dedent("""
                import os, velkorftp
                here = os.path.dirname(velkorftp.__file__)
                print(here.startswith(%r))
                print(sorted(n for n in os.listdir(here) if n.endswith(("pyi", "typed"))))
                velkorftp.register()
                with velkorftp.Dispatch("VelkorFTP.DIRIR", raise_on_error=True) as ftp:
                    try:
                        ftp.GetFileSize("/a")
                    except velkorftp.ResultError as error:
                        print(error.code)
                """ % venv)
            ran = subprocess.run([python, "-c", script], cwd=elsewhere, env=env,
                                 capture_output=True, text=True, timeout=60)
            self.assertEqual(ran.returncode, 0, ran.stderr)
            self.assertEqual(ran.stdout.splitlines(),
                             ["True", "['dispatch.pyi', 'py.typed']", "114"])


if __name__ == "__main__":
    unittest.main()
