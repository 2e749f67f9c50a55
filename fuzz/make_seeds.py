#!/usr/bin/env python3
"""Writes the fuzzers' seed corpora from the sample area in examples/area."""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
AREA = os.path.join(HERE, "..", "examples", "area")


def messages():
    for name in sorted(os.listdir(AREA)):
        if name.endswith(".msg") and name != "1.msg":
            with open(os.path.join(AREA, name), "rb") as f:
                yield int(name[:-4]), f.read()


def write(corpus, name, data):
    os.makedirs(os.path.join(HERE, "corpus", corpus), exist_ok=True)
    with open(os.path.join(HERE, "corpus", corpus, name), "wb") as f:
        f.write(data)


def main():
    for number, data in messages():
        write("summary", "%d.bin" % number, struct.pack("<hh", number, 0) + data)
        write("summary", "%d-marked.bin" % number, struct.pack("<hh", number, 4) + data)
    entries = b"".join(struct.pack("<BhH", 0, n, len(d)) + d for n, d in messages())
    write("run", "sample.bin", struct.pack("<BH", 0, 0) + entries)
    # With "/i" and a lastread file of two bytes holding 4.
    write("run", "sample-incremental.bin", struct.pack("<BH", 1 | 2 | (2 << 2), 4) + entries)
    # Upper-case names, a read-only message and a directory among them.
    mixed = b"".join(struct.pack("<BhH", kind, n, len(d)) + d
                     for kind, (n, d) in zip([1, 0, 0x20, 0, 0x40, 0, 2], messages()))
    write("run", "mixed.bin", struct.pack("<BH", 0, 0) + mixed)


if __name__ == "__main__":
    main()
