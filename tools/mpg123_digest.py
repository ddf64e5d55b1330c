#!/usr/bin/env python3
"""Prints the length and FNV-1a digest (64 bits) of a libmpg123 library file, as ParallelDecoding
computes them, for decoder/decoder.cpp's REVIEWED_RELEASES: a release that cannot name itself
(1.31) is known by its file.

    python3 tools/mpg123_digest.py "$(readlink -f /usr/lib/x86_64-linux-gnu/libmpg123.so.0)"
"""
import sys

for name in sys.argv[1:]:
    digest = 0xCBF29CE484222325
    with open(name, "rb") as library:
        data = library.read()
    for byte in data:
        digest = ((digest ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    print("{%d, 0x%016XULL},  // %s" % (len(data), digest, name))
