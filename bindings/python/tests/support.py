"""Shared pieces of the package's tests: a registry file of their own, a real server."""
import json
import os
import shutil
import subprocess
import tempfile


class TempRegistry:
    """Points $VELKORFTP_REGISTRY at a file in a new temp folder while it is entered."""

    def __enter__(self):
        self.folder = tempfile.mkdtemp(prefix="velkorftp-pyreg-")
        self.path = os.path.join(self.folder, "registry")
        self.previous = os.environ.get("VELKORFTP_REGISTRY")
        os.environ["VELKORFTP_REGISTRY"] = self.path
        return self

    def __exit__(self, *exc):
        if self.previous is None:
            os.environ.pop("VELKORFTP_REGISTRY", None)
        else:
            os.environ["VELKORFTP_REGISTRY"] = self.previous
        shutil.rmtree(self.folder, ignore_errors=True)


def required_tool(variable):
    path = os.environ.get(variable)
    if not path or not os.path.exists(path):
        raise RuntimeError("%s is not set to a built program: run these tests through ctest "
                           "(ctest -R python_binding)" % variable)
    return path


class RealServer:
    """A real FTP server (Debian's vsftpd) or squid, started by the test launcher, stopped at
    close. Flags: "--ipv6" (listen on ::1), "--implicit-tls" (vsftpd, TLS from the first byte)."""

    def __init__(self, kind="vsftpd", *flags):
        launcher = required_tool("VELKORFTP_REAL_SERVER")
        # A sanitizer run preloads its runtimes into the interpreter only, not into the servers.
        env = {k: v for k, v in os.environ.items() if k != "LD_PRELOAD"}
        self.process = subprocess.Popen([launcher, kind, *flags], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        text=True, env=env)
        line = self.process.stdout.readline()
        if not line:
            error = self.process.stderr.read()
            self.process.wait()
            raise RuntimeError("the %s server did not start (install the %s package, "
                               "run as root): %s" % (kind, kind, error.strip()))
        self.__dict__.update(json.loads(line))

    def protocol_log(self):
        """What vsftpd logged of the commands it received (it logs beside the root it serves)."""
        with open(os.path.join(os.path.dirname(self.root), "vsftpd.log"), errors="replace") as f:
            return f.read()

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()  # the launcher stops the server by PID
            self.process.wait(timeout=30)
        self.process.stdout.close()
        self.process.stderr.close()
