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


def subfield(field, data):
    return struct.pack("<HHI", field, 0, len(data)) + data


def jam_seed(messages, sign_extend=False):
    """A JAM base in fuzz_jam's form: the sizes of the .jdx and of the .jhr
    after its fixed header (in units of four bytes), then the three files."""
    jhr, jdt, jdx = b"", b"", b""
    for number, (sender, msgid, reply, text, reply_to) in enumerate(messages, 1):
        fields = subfield(2, sender) + subfield(3, b"All") + subfield(6, b"Subject")
        if msgid:
            fields += subfield(4, msgid)
        if reply:
            fields += subfield(5, reply)
        jdx += struct.pack("<II", 0x1234, 1024 + len(jhr))
        length = len(fields)
        if sign_extend and 128 <= length <= 255:
            length |= 0xFFFFFF00
        jhr += b"JAM\0" + struct.pack("<HHIIIIIIIIIIIIIIIII", 1, 0, length, 0, 0, 0, reply_to,
                                      0, 0, 0, 0, 0, number, 0x01000000, 0, len(jdt),
                                      len(text), 0xFFFFFFFF, 0)
        jhr += fields
        jdt += text
    jhr += b"\0" * (-len(jhr) % 4)
    return struct.pack("<HH", len(jdx), len(jhr) // 4) + jdx + jhr + jdt


def squish_seed(messages, order=None):
    """A Squish base in fuzz_squish's form: the size of the .sqi, the .sqi,
    then the frames of the .sqd after its 256-byte header."""
    frames, offsets = b"", {}
    order = order or list(range(len(messages)))
    for i in order:
        sender, msgid, reply, body, reply_to = messages[i]
        control = b""
        if msgid:
            control += b"\x01MSGID: " + msgid
        if reply:
            control += b"\x01REPLY: " + reply
        control += b"\0"
        header = struct.pack("<I", 0x00020100) + sender.ljust(36, b"\0")[:36]
        header += b"All".ljust(36, b"\0") + b"Subject".ljust(72, b"\0") + b"\0" * 24
        header += struct.pack("<hI", 0, reply_to) + b"\0" * 36 + struct.pack("<I", 100 + i)
        header += b"\0" * 20
        length = len(header) + len(control) + len(body)
        offsets[i] = 256 + len(frames)
        frames += struct.pack("<IIIIIIHH", 0xAFAE4453, 0, 0, length, length, len(control), 0, 0)
        frames += header + control + body
    sqi = b"".join(struct.pack("<III", offsets[i], 100 + i, 0) for i in range(len(messages)))
    return struct.pack("<H", len(sqi)) + sqi + frames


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
    write("jam", "two", jam_seed([(b"Joe Sysop", b"2:250/2 1", None, b"Welcome\r", 0),
                                  (b"Ann Reader", b"2:250/3 2", b"2:250/2 1",
                                   b" JS> Welcome\r", 1)]))
    # A header whose SubfieldLen of 128 to 255 is stored sign-extended.
    write("jam", "signext", jam_seed([(b"Joe", b"2:250/2 " + b"a" * 120, None, b"x\r", 0),
                                      (b"Ann", None, None, b"y\r", 0)], sign_extend=True))
    squish_messages = [(b"Joe Sysop", b"2:250/2 1", None, b"Welcome\r", 0),
                       (b"Ann Reader", b"2:250/3 2", b"2:250/2 1", b" JS> Welcome\r", 100)]
    write("squish", "two", squish_seed(squish_messages))
    write("squish", "reversed", squish_seed(squish_messages, [1, 0]))


if __name__ == "__main__":
    main()
