"""The demo's Python part: every component created by ProgID through the registry, a short real
session with each, every call printed with its result code and meaning, and the design-time
pictures written as PNG files.

Usage: demo.py --pictures DIR --work DIR --host H --port P --user U
               [--proxy-port P] [--second-port P --second-root DIR]
The password comes in $VELKORFTP_DEMO_PASSWORD (both servers), the registry in
$VELKORFTP_REGISTRY.
"""
import argparse
import filecmp
import os
import sys
import time

import velkorftp

failures = []


def show(value):
    text = repr(value)
    return text if len(text) <= 60 else text[:57] + "...'"


def call(obj, name, *args, expect=0, hide=()):
    """Calls obj.name(*args), prints it with its result code and meaning, checks the code."""
    shown = ", ".join("***" if i in hide else show(a) for i, a in enumerate(args))
    result = getattr(obj, name)(*args)
    rc, outputs = (result[0], result[1:]) if isinstance(result, tuple) else (result, ())
    line = "  %s.%s(%s) -> %d %s" % (obj.prog_id.split(".")[1], name, shown, rc,
                                     velkorftp.describe(rc, obj))
    if outputs:
        line += "  [out: %s]" % ", ".join(show(o) for o in outputs)
    print(line)
    if rc != expect:
        failures.append("%s: %d, expected %d" % (name, rc, expect))
    return outputs[0] if len(outputs) == 1 else outputs


def check(what, ok):
    print("  %s: %s" % (what, "yes" if ok else "NO"))
    if not ok:
        failures.append(what)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def dirir_session(host, port, user, password, work):
    print("\nVelkorFTP.DIRIR: a session with the FTP server on %s:%d" % (host, port))
    ftp = velkorftp.Dispatch("VelkorFTP.DIRIR")
    ftp.ClientPort = port
    ftp.TimeOut = 20
    call(ftp, "Login", host, user, password, hide=(2,))
    call(ftp, "PresentDirectory")
    local = os.path.join(work, "local")
    payload = os.urandom(256 * 1024)
    write(os.path.join(local, "hello.bin"), payload)
    call(ftp, "CreateRemoteDirectory", "/demo")
    call(ftp, "UploadFile", os.path.join(local, "hello.bin"), "/demo\\hello.bin")
    call(ftp, "MakeFile", "/demo/note.txt", "made by the demo")
    call(ftp, "DirInfoToString", "/demo")
    call(ftp, "GetFileSize", "/demo/hello.bin")
    back = os.path.join(work, "back.bin")
    call(ftp, "DownloadFile", "/demo/hello.bin", back)
    check("downloaded bytes equal the uploaded ones", open(back, "rb").read() == payload)
    call(ftp, "SetPermissions", "/demo/note.txt", "rw-,r--,---", 1, 1, 1)
    call(ftp, "CheckPermision", "/demo/note.txt", 1, 1, 1)
    tree = os.path.join(work, "tree")
    for name, size in (("a.txt", 10), ("sub/b.bin", 3000), ("sub/deeper/c.bin", 70000)):
        write(os.path.join(tree, name), os.urandom(size))
    call(ftp, "UploadDirectory", tree, "/demo/tree")
    tree_back = os.path.join(work, "tree-back")
    os.makedirs(tree_back)
    call(ftp, "DownloadDirectory", "/demo/tree", tree_back)
    copy = os.path.join(tree_back, "tree")
    same = all(filecmp.cmp(os.path.join(tree, n), os.path.join(copy, n), shallow=False)
               for n in ("a.txt", "sub/b.bin", "sub/deeper/c.bin")) if os.path.isdir(copy) else False
    check("the tree came back whole", same)
    call(ftp, "DeleteFile", "/demo/missing.txt", expect=166)
    call(ftp, "Logout")


class ProgressBar:
    """DispatchWithEvents' handler: a text bar per report. With `cancel_part_way` set it takes
    its time over each report (as a slow window would), so the next one comes after the first
    block, and cancels there. `expected` stands in for a total the server does not announce."""

    width = 40

    def __init__(self):
        self.expected = -1
        self.cancel_part_way = False

    def OnTransferProgress(self, path, done, total):
        total = total if total >= 0 else self.expected
        share = min(done / total, 1.0) if total > 0 else 0.0
        # One line a report: the demo's output is read in a log as often as on a terminal.
        print("    [%-*s] %3d%%  %s  %d of %d bytes"
              % (self.width, "#" * int(share * self.width), share * 100, path, done, total),
              flush=True)
        if not self.cancel_part_way:
            return False
        time.sleep(0.15)
        return 0 < done < total  # True cancels the transfer

    def OnItemDone(self, path, result):
        print("    item %s -> %d" % (path, result))


def events_session(host, port, user, password, work):
    print("\nVelkorFTP.DIRIR with events: progress bars, and a download cancelled part way, "
          "then resumed")
    ftp = velkorftp.DispatchWithEvents("VelkorFTP.DIRIR", ProgressBar)
    ftp.ClientPort = port
    ftp.TimeOut = 20
    call(ftp, "Login", host, user, password, hide=(2,))
    payload = os.urandom(16 * 1024 * 1024)
    source = os.path.join(work, "large.bin")
    write(source, payload)
    call(ftp, "UploadFile", source, "/demo\\large.bin")
    ftp.expected = len(payload)
    target = os.path.join(work, "large-back.bin")
    call(ftp, "DownloadFile", "/demo/large.bin", target)
    check("the large file came back whole", open(target, "rb").read() == payload)
    os.remove(target)
    ftp.cancel_part_way = True
    call(ftp, "DownloadFile", "/demo/large.bin", target, expect=180)
    kept = os.path.getsize(target)
    check("the cancelled download kept part of the file (%d bytes)" % kept,
          0 < kept < len(payload))
    ftp.cancel_part_way = False
    call(ftp, "ResumeDownloadFile", "/demo/large.bin", target)
    check("the resumed download completes the file byte for byte",
          open(target, "rb").read() == payload)
    call(ftp, "DeleteFile", "/demo/large.bin")
    call(ftp, "Logout")
    ftp.close()


def proxy_session(host, port, user, password, proxy_port, work):
    print("\nVelkorFTP.DIRIRProxy: the same server through squid on %s:%d" % (host, proxy_port))
    proxy = velkorftp.Dispatch("VelkorFTP.DIRIRProxy")
    proxy.ProxyHost = host
    proxy.ProxyPort = proxy_port
    proxy.TimeOut = 20
    listing = os.path.join(work, "proxy-listing.txt")
    proxy.LocalPath = listing
    call(proxy, "Login", "%s:%d/demo/" % (host, port), user, password, hide=(2,))
    call(proxy, "PresentDirectory")
    listed = open(listing, errors="replace").read() if os.path.exists(listing) else ""
    check("the proxy's listing names hello.bin", "hello.bin" in listed)
    target = os.path.join(work, "via-proxy.bin")
    call(proxy, "DownloadFile", "/demo/hello.bin", target)
    check("the file came through the proxy whole",
          os.path.exists(target) and open(target, "rb").read() ==
          open(os.path.join(work, "local", "hello.bin"), "rb").read())
    call(proxy, "Logout")


def site_to_site_session(host, port, second_port, second_root, user, password, work):
    print("\nVelkorFTP.DIRIRSideToSide: from %s:%d straight to %s:%d" %
          (host, port, host, second_port))
    sites = velkorftp.Dispatch("VelkorFTP.DIRIRSideToSide")
    call(sites, "Login", host, port, user, password, host, second_port, user, password,
         hide=(3, 7))
    call(sites, "TransmitFile", "/demo/hello.bin", "/copied.bin")
    # The sites' completion replies are read before the next command on each site (here the
    # logout), so the second server may still be writing until then.
    call(sites, "Logout")
    copied = os.path.join(second_root, "copied.bin")
    check("the second server holds the file, byte for byte",
          os.path.exists(copied) and open(copied, "rb").read() ==
          open(os.path.join(work, "local", "hello.bin"), "rb").read())


def main():
    parser = argparse.ArgumentParser()
    for name in ("--pictures", "--work", "--host", "--user", "--second-root"):
        parser.add_argument(name)
    for name in ("--port", "--proxy-port", "--second-port"):
        parser.add_argument(name, type=int)
    args = parser.parse_args()
    pictures, work, host, port, user = args.pictures, args.work, args.host, args.port, args.user
    proxy_port = args.proxy_port
    password = os.environ["VELKORFTP_DEMO_PASSWORD"]
    version, description = velkorftp.version()
    print("%s %s, registry %s" % (description, version, velkorftp.registry_path()))
    for prog_id, clsid, server in velkorftp.registered_classes():
        print("  %-28s %s  %s" % (prog_id, clsid, server))
    built = {name for name, _, _, is_built in velkorftp.classes() if is_built}

    dirir_session(host, port, user, password, work)
    events_session(host, port, user, password, work)
    if "DIRIRProxy" in built and proxy_port:
        proxy_session(host, port, user, password, proxy_port, work)
    if "DIRIRSiteToSite" in built and args.second_port:
        site_to_site_session(host, port, args.second_port, args.second_root, user, password, work)

    print("\nDesign-time pictures:")
    os.makedirs(pictures, exist_ok=True)
    for name, _, _, _ in velkorftp.classes():
        path = os.path.join(pictures, "%s.png" % name)
        velkorftp.draw_design_time(name, path)
        print("  %s" % path)

    if failures:
        print("\ndemo: %d step(s) did not give the expected result: %s" %
              (len(failures), "; ".join(failures)))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
