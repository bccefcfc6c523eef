"""The package without a server: creation by ProgID, properties, methods, errors, result codes,
registration and the registration tool."""
import os
import re
import subprocess
import unittest

import velkorftp

from .support import TempRegistry, required_tool


def built_classes():
    return [c for c in velkorftp.classes() if c[3]]


class RegisteredTest(unittest.TestCase):
    def setUp(self):
        self.registry = TempRegistry().__enter__()
        self.addCleanup(self.registry.__exit__, None, None, None)
        velkorftp.register()


class DispatchTest(RegisteredTest):
    def test_every_built_class_is_created_by_both_prog_ids(self):
        self.assertTrue(built_classes())
        for name, prog_id, independent, _ in built_classes():
            for key in (prog_id, independent, independent.lower()):
                with self.subTest(prog_id=key):
                    obj = velkorftp.Dispatch(key)
                    self.assertIsInstance(obj, getattr(velkorftp, name))
                    self.assertEqual(obj.prog_id, key)
                    raising = velkorftp.Dispatch(key, raise_on_error=True)
                    self.assertIsInstance(raising, getattr(velkorftp, "Raising" + name))
                    self.assertIsInstance(raising, velkorftp.Dispatch)
        self.assertNotIn("VelkorFTP.DIRIRSiteToSite",
                         [p for row in velkorftp.registered_classes() for p in row[:1]])

    def test_properties_are_attributes_without_regard_to_case(self):
        ftp = velkorftp.Dispatch("VelkorFTP.DIRIR")
        self.assertEqual(ftp.TimeOut, 60)
        self.assertEqual(ftp.ClientPort, 21)
        ftp.packetsize = 8192
        ftp.MODE = 1
        self.assertEqual((ftp.PacketSize, ftp.mode), (8192, 1))
        ftp.FirewallHostIP = "192.0.2.1"
        self.assertEqual(ftp.FirewallHostIP, "192.0.2.1")
        self.assertEqual(ftp.FTPServerResponse, "")
        self.assertIn("Login", dir(ftp))

    def test_methods_return_the_result_code_and_their_outputs(self):
        ftp = velkorftp.Dispatch("VelkorFTP.DIRIR")
        # Nothing logged in: the connection check answers first, outputs keep their empty form.
        self.assertEqual(ftp.GetFileSize("/a"), (114, 0))
        self.assertIn(ftp.PresentDirectory(), [(114, None), (114, "")])
        # A VARIANT output left in its failure form reads as None (empty) or "" (null string).
        self.assertIn(ftp.OperatingSystemType(), [(114, None), (114, "")])
        # Arguments may be named after the parameters, in any case.
        self.assertEqual(ftp.GetFileSize(strremotepath="/a"), (114, 0))
        self.assertIn(ftp.CheckPermision("/a", iOthers=1, iGroup=0, iOwner=1),
                      [(114, None), (114, "")])
        self.assertRaises(TypeError, ftp.GetFileSize, strNothing="/a")
        self.assertRaises(TypeError, ftp.GetFileSize, "/a", strRemotePath="/b")
        self.assertRaises(TypeError, ftp.CheckPermision, "/a", iOwner=1)
        self.assertEqual(velkorftp.describe(114, ftp),
                         "not connected: no session is logged in, or the NOOP probe failed")

    def test_refused_invokes_raise_with_the_code_and_the_argument(self):
        ftp = velkorftp.Dispatch("VelkorFTP.DIRIR")
        with self.assertRaises(velkorftp.DispatchError) as caught:
            ftp.Mode = 70000  # Mode is a short: Invoke refuses what does not fit
        self.assertEqual((caught.exception.name, caught.exception.argument),
                         ("DISP_E_OVERFLOW", 0))
        self.assertRaises(TypeError, ftp.Login, "only one")
        self.assertRaises(AttributeError, getattr, ftp, "NoSuchMember")
        self.assertRaises(AttributeError, setattr, ftp, "Login", 1)
        self.assertRaises(AttributeError, setattr, ftp, "NoSuchMember", 1)

    def test_unknown_and_unregistered_prog_ids_say_how_to_register(self):
        with self.assertRaises(velkorftp.HresultError) as caught:
            velkorftp.Dispatch("VelkorFTP.Nothing")
        self.assertEqual(caught.exception.name, "CO_E_CLASSSTRING")
        self.assertIn("VelkorFTP.DIRIR", caught.exception.hint)
        self.assertIn("velkorftp-regsvr register", str(caught.exception))
        velkorftp.unregister()
        command = "velkorftp-regsvr register %s" % os.path.abspath(
            os.environ["VELKORFTP_LIBRARY"])
        for _, prog_id, independent, _ in velkorftp.classes():
            for key in (prog_id, independent):
                with self.subTest(prog_id=key):
                    with self.assertRaises(velkorftp.HresultError) as caught:
                        velkorftp.Dispatch(key)
                    self.assertEqual(caught.exception.name, "CO_E_CLASSSTRING")
                    self.assertIn(self.registry.path, str(caught.exception))
                    self.assertIn(command, str(caught.exception))
        self.assertEqual(velkorftp.registered_classes(), [])

    def test_a_damaged_registry_is_reported_and_kept(self):
        with open(self.registry.path, "w") as f:
            f.write("garbage\n")
        with self.assertRaises(velkorftp.HresultError) as caught:
            velkorftp.register()
        self.assertEqual(caught.exception.name, "E_REGISTRY_DAMAGED")
        with open(self.registry.path) as f:
            self.assertEqual(f.read(), "garbage\n")


    def test_a_registry_out_of_reach_says_why_and_what_to_do(self):
        os.chmod(self.registry.path, 0o666)  # others could plant a module in it
        with self.assertRaises(velkorftp.HresultError) as caught:
            velkorftp.Dispatch("VelkorFTP.DIRIR")
        self.assertEqual(caught.exception.name, "E_REGISTRY_NOT_TRUSTED")
        self.assertIn(self.registry.path, caught.exception.hint)
        self.assertIn("chmod go-w", str(caught.exception))
        os.chmod(self.registry.path, 0o444)
        with self.assertRaises(velkorftp.HresultError) as caught:
            velkorftp.unregister()
        self.assertEqual(caught.exception.name, "E_REGISTRY_READ_ONLY")
        self.assertIn("left as it is", str(caught.exception))
        self.assertIsInstance(velkorftp.Dispatch("VelkorFTP.DIRIR"), velkorftp.DIRIR)


class ErrorValueTest(unittest.TestCase):
    def test_errors_survive_copies_and_pickles(self):
        import copy
        import pickle
        errors = [velkorftp.HresultError(0x80070005, "CLSIDFromProgID('X')", "do this"),
                  velkorftp.HresultError(0x80070013, "DllUnregisterServer"),
                  velkorftp.DispatchError(0x8002000A, "Mode", 0),
                  velkorftp.ResultError(166, "the server answered 550", "DownloadFile")]
        for error in errors:
            for twin in (copy.copy(error), pickle.loads(pickle.dumps(error))):
                with self.subTest(error=str(error)):
                    self.assertIs(type(twin), type(error))
                    self.assertEqual(str(twin), str(error))
                    self.assertEqual(vars(twin), vars(error))


class ResultCodeTest(unittest.TestCase):
    def test_describe_reads_each_components_table(self):
        self.assertEqual(velkorftp.describe(0), "success")
        self.assertEqual(velkorftp.describe(166, "VelkorFTP.DIRIR.1"),
                         "the server answered 550 (file unavailable: not found, no access)")
        # A number DIRIR shares with the engine keeps DIRIR's own meaning.
        self.assertTrue(velkorftp.describe(100).startswith("a required argument is empty"))
        self.assertEqual(velkorftp.describe(999), "unknown result code 999")
        for name, _, _, built in velkorftp.classes():
            rows = velkorftp.result_codes(name)
            codes = [code for code, _, _ in rows]
            self.assertEqual(len(codes), len(set(codes)), name)
            for code, constant, meaning in rows:
                self.assertEqual(velkorftp.describe(code, name), meaning)
                self.assertRegex(constant, r"^k[A-Z]\w+$")
            if built:
                self.assertIn(0, codes, name)

    def test_the_readme_table_is_the_generated_one(self):
        tool = required_tool("VELKORFTP_REGSVR")
        table = subprocess.run([tool, "codes", "--markdown"], check=True, capture_output=True,
                               text=True).stdout
        with open(os.environ["VELKORFTP_README"]) as f:
            readme = f.read()
        found = re.search(r"<!-- result codes: begin -->\n(.*?)<!-- result codes: end -->",
                          readme, re.S)
        self.assertIsNotNone(found, "the README has no generated result-code table")
        self.assertEqual(found.group(1).strip(), table.strip(),
                         "README.md is stale: paste the output of "
                         "`velkorftp-regsvr codes --markdown`")


class RegistrationToolTest(unittest.TestCase):
    def run_tool(self, *args):
        tool = required_tool("VELKORFTP_REGSVR")
        return subprocess.run([tool, *args], capture_output=True, text=True)

    def test_register_list_unregister_version(self):
        module = os.environ["VELKORFTP_LIBRARY"]
        with TempRegistry() as registry:
            cases = [
                (["version"], 0, "1.0.0.2\nVelkorFTP Library\n"),
                (["version", module], 0, "1.0.0.2\nVelkorFTP Library\n"),
                (["list"], 0, "registry: %s\n(no classes registered)\n" % registry.path),
                (["register", module], 0, None),
                (["unregister", module], 0, None),
                (["register", registry.folder + "/missing.so"], 3, None),
                (["register", "/lib/x86_64-linux-gnu/libm.so.6"], 3, None),
                (["frobnicate"], 2, None),
                ([], 2, None),
            ]
            for args, status, output in cases:
                with self.subTest(args=args):
                    done = self.run_tool(*args)
                    self.assertEqual(done.returncode, status, done.stderr)
                    if output is not None:
                        self.assertEqual(done.stdout, output)
            self.run_tool("register", module)
            listing = self.run_tool("list").stdout.splitlines()
            # Recorded as given (made absolute), links kept: an update that moves the link works.
            server = os.path.abspath(module)
            for _, prog_id, independent, _ in built_classes():
                self.assertIn("%s\t" % prog_id, "\n".join(listing))
                self.assertIn(server, "\n".join(l for l in listing if l.startswith(independent)))
            with open(registry.path, "a") as f:
                f.write("[broken\n")
            done = self.run_tool("register", module)
            self.assertEqual(done.returncode, 1)
            self.assertIn("damaged", done.stderr)

    def test_type_library_text(self):
        done = self.run_tool("typelib")
        self.assertEqual(done.returncode, 0)
        self.assertEqual(done.stdout, velkorftp.type_library_text())
        self.assertIn("library VELKORFTPLib", done.stdout)
        for name, _, _, _ in built_classes():
            self.assertIn("coclass %s\n" % name, done.stdout)
        self.assertEqual(velkorftp.version(), ("1.0.0.2", "VelkorFTP Library"))


if __name__ == "__main__":
    unittest.main()
