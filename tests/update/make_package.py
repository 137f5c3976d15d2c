#!/usr/bin/env python3
"""Writes a gzip-compressed tar package for the updater tests.

usage: make_package.py OUT KIND
KIND is "good" (bin/brackwen and a data file) or one of the refused shapes:
"parent" (an entry named ../x), "absolute" (/x), "symlink", "setuid",
"lying-size" (a header that promises more bytes than follow), "no-program".
"""
import gzip
import io
import sys
import tarfile

PROGRAM = b"#!/bin/sh\necho brackwen\n"


def add(tar, name, data=b"", mode=0o644, kind=tarfile.REGTYPE, link=""):
    info = tarfile.TarInfo(name)
    info.mode = mode
    info.type = kind
    info.mtime = 0
    if kind == tarfile.REGTYPE:
        info.size = len(data)
        tar.addfile(info, io.BytesIO(data))
    else:
        info.linkname = link
        tar.addfile(info)


def build(kind):
    raw = io.BytesIO()
    with tarfile.open(fileobj=raw, mode="w", format=tarfile.USTAR_FORMAT) as tar:
        add(tar, "bin", kind=tarfile.DIRTYPE, mode=0o755)
        if kind != "no-program":
            add(tar, "bin/brackwen", PROGRAM, mode=0o755)
        add(tar, "share/readme.txt", b"hello\n")
        if kind == "parent":
            add(tar, "../x", b"out")
        elif kind == "absolute":
            add(tar, "/tmp/x", b"out")
        elif kind == "symlink":
            add(tar, "bin/link", kind=tarfile.SYMTYPE, link="/etc/passwd")
        elif kind == "setuid":
            add(tar, "bin/helper", PROGRAM, mode=0o4755)
        elif kind == "lying-size":
            add(tar, "share/last.txt", b"tail")
    data = bytearray(raw.getvalue())
    if kind == "lying-size":
        # The last member's header sits before its one data block and the
        # two closing zero blocks; claim 1 MiB instead of 4 bytes.
        header = len(data) - 512 * 4
        while data[header : header + 14] != b"share/last.txt":
            header -= 512
        data[header + 124 : header + 136] = b"%011o\0" % (1 << 20)
        data[header + 148 : header + 156] = b"        "
        checksum = sum(data[header : header + 512])
        data[header + 148 : header + 156] = b"%06o\0 " % checksum
    return gzip.compress(bytes(data), mtime=0)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(build(sys.argv[2]))
