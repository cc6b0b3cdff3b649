#!/usr/bin/env python3
"""Takes the uncompressed kernel (an ELF image) out of a bzImage: finds the
compressed payload by its magic bytes, decompresses from there and keeps the
first candidate that is an ELF file. usage: extract_vmlinux.py BZIMAGE OUT"""
import bz2
import lzma
import sys
import zlib


def candidates(data):
    magics = [
        (b"\xfd7zXZ\x00", lambda b: lzma.LZMADecompressor().decompress(b)),
        (b"\x1f\x8b\x08", lambda b: zlib.decompressobj(16 + zlib.MAX_WBITS).decompress(b)),
        (b"BZh", lambda b: bz2.BZ2Decompressor().decompress(b)),
        (b"\x5d\x00\x00", lambda b: lzma.LZMADecompressor(format=lzma.FORMAT_ALONE).decompress(b)),
    ]
    for magic, unpack in magics:
        at = data.find(magic)
        while at >= 0:
            yield at, unpack
            at = data.find(magic, at + 1)


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    data = open(sys.argv[1], "rb").read()
    for at, unpack in candidates(data):
        try:
            out = unpack(data[at:])
        except (lzma.LZMAError, zlib.error, OSError, EOFError, ValueError):
            continue
        if out[:4] == b"\x7fELF":
            with open(sys.argv[2], "wb") as f:
                f.write(out)
            return 0
    print("no ELF payload found in " + sys.argv[1], file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
