"""The package's build backend (PEP 517), from the standard library alone: a pure-Python wheel
and a source archive, so that `pip install bindings/python` needs nothing from a package index.

The package's metadata lives here, its version in velkorftp/__init__.py."""
import base64
import hashlib
import io
import os
import re
import tarfile
import zipfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
NAME = "velkorftp"
PACKAGE_FILES = (".py", ".pyi", "py.typed")
SOURCE_FILES = ["pyproject.toml", "README.md", "tools/wheel_backend.py",
                "tools/generate_stubs.py"]
METADATA = {
    "Summary": "Late binding to the VelkorFTP components by ProgID, over ctypes",
    "License": "Proprietary",
    "Requires-Python": ">=3.9",
    "Classifier": ["Operating System :: POSIX :: Linux", "Programming Language :: Python :: 3",
                   "Typing :: Typed"],
}
WHEEL_TAG = "py3-none-any"


def _version():
    with open(os.path.join(ROOT, NAME, "__init__.py"), encoding="utf-8") as f:
        return re.search(r'^__version__ = "([^"]+)"$', f.read(), re.M).group(1)


def _metadata():
    lines = ["Metadata-Version: 2.1", "Name: %s" % NAME, "Version: %s" % _version()]
    for key, value in METADATA.items():
        lines += ["%s: %s" % (key, v) for v in (value if isinstance(value, list) else [value])]
    lines.append("Description-Content-Type: text/markdown")
    with open(os.path.join(ROOT, "README.md"), encoding="utf-8") as f:
        return "\n".join(lines) + "\n\n" + f.read()


def _package_files():
    """The package's files as paths relative to ROOT, sorted, caches left out."""
    folder = os.path.join(ROOT, NAME)
    return sorted("%s/%s" % (NAME, name) for name in os.listdir(folder)
                  if name.endswith(PACKAGE_FILES) and os.path.isfile(os.path.join(folder, name)))


def _record_row(path, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (path, digest, len(data))


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    name = "%s-%s-%s.whl" % (NAME, _version(), WHEEL_TAG)
    info = "%s-%s.dist-info" % (NAME, _version())
    entries = []
    for path in _package_files():
        with open(os.path.join(ROOT, path), "rb") as f:
            entries.append((path, f.read()))
    entries += [
        (info + "/METADATA", _metadata().encode("utf-8")),
        (info + "/WHEEL", ("Wheel-Version: 1.0\nGenerator: %s wheel_backend\n"
                           "Root-Is-Purelib: true\nTag: %s\n" % (NAME, WHEEL_TAG)).encode()),
        (info + "/top_level.txt", (NAME + "\n").encode()),
    ]
    record = [_record_row(path, data) for path, data in entries] + [info + "/RECORD,,"]
    entries.append((info + "/RECORD", ("\n".join(record) + "\n").encode()))
    target = os.path.join(wheel_directory, name)
    with zipfile.ZipFile(target + ".part", "w", zipfile.ZIP_DEFLATED) as wheel:
        for path, data in entries:
            wheel.writestr(zipfile.ZipInfo(path, date_time=(1980, 1, 1, 0, 0, 0)), data,
                           zipfile.ZIP_DEFLATED)
    os.replace(target + ".part", target)  # a wheel is there whole or not at all
    return name


def build_sdist(sdist_directory, config_settings=None):
    base = "%s-%s" % (NAME, _version())
    target = os.path.join(sdist_directory, base + ".tar.gz")
    with tarfile.open(target + ".part", "w:gz", format=tarfile.PAX_FORMAT) as archive:
        for path in SOURCE_FILES + _package_files():
            archive.add(os.path.join(ROOT, path), "%s/%s" % (base, path), recursive=False)
        data = _metadata().encode("utf-8")
        entry = tarfile.TarInfo("%s/PKG-INFO" % base)
        entry.size, entry.mode = len(data), 0o644
        archive.addfile(entry, io.BytesIO(data))
    os.replace(target + ".part", target)
    return base + ".tar.gz"
