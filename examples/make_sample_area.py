#!/usr/bin/env python3
"""Writes the sample message area in examples/area.

Eight messages of a small echo: a welcome, replies that quote it and each
other in the usual " XY> " style, one reply whose quote matches nothing, and
a tosser's 1.msg high-water mark. Also a "lastread" file with the mark 4.
Run it again to recreate the area byte for byte.
"""
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))
AREA = os.path.join(HERE, "area")


def field(text, width):
    data = text.encode("ascii")
    return data[:width - 1].ljust(width, b"\0")


def message(number, author, to, subject, body, date="22 Dec 26  04:00:00"):
    header = (field(author, 36) + field(to, 36) + field(subject, 72) +
              field(date, 20) +
              struct.pack("<hhhhhh", 0, 100 + number, 200, 0, 2, 2) +
              b"\0" * 8 +
              struct.pack("<hhh", 0, 0x0100, 0))
    assert len(header) == 190
    kludges = "\x01MSGID: 2:250/1 %08x\r\x01PID: sample\r" % (0x5a000000 + number)
    text = kludges + "\r".join(body) + "\r\r--- sample\r * Origin: The Sample Board (2:250/1)\r\0"
    return header + text.encode("ascii")


MESSAGES = {
    2: ("Joe Sysop", "All", "Welcome", [
        "Hello all,",
        "",
        "Welcome to the new sample echo. Please keep it friendly and on topic;",
        "the moderator reads every message twice a week.",
    ]),
    3: ("Ann Reader", "Joe Sysop", "Re: Welcome", [
        "Hi Joe!",
        "",
        " JS> Welcome to the new sample echo. Please keep it friendly",
        "",
        "Thanks, glad to be here. Is there a file area as well?",
    ]),
    4: ("Joe Sysop", "Ann Reader", "Re: Welcome", [
        "Hello Ann,",
        "",
        " AR> Thanks, glad to be here. Is there a file area as well?",
        "",
        "Yes: the files are on line 2, from midnight to six.",
    ]),
    5: ("Bob Writer", "All", "Modem settings", [
        "Has anyone got the init string for the old 14k4 modems?",
        "Mine drops the carrier after a few minutes of idle time.",
    ]),
    6: ("Ann Reader", "Bob Writer", "Re: Modem settings", [
        "Hello Bob,",
        "",
        " BW> Mine drops the carrier after a few minutes of idle time.",
        "",
        "Try raising S10; the default is far too short for that line.",
    ]),
    7: ("Carl Lurker", "Joe Sysop", "Rules", [
        "Joe,",
        "",
        " JS> Nobody ever said anything like this in the echo",
        "",
        "Just wondering where the rules are posted.",
    ]),
    8: ("Bob Writer", "Joe Sysop", "Re: Welcome", [
        "Joe,",
        "",
        " JS> the moderator reads every message twice a week.",
        "",
        "Twice a week is plenty. Thanks for setting it up.",
    ]),
}


def main():
    os.makedirs(AREA, exist_ok=True)
    for name in os.listdir(AREA):
        os.remove(os.path.join(AREA, name))
    # The tosser's high-water mark: a header with no text.
    with open(os.path.join(AREA, "1.msg"), "wb") as out:
        out.write(field("Tosser", 36) + field("Highwater", 36) +
                  field("High-water mark", 72) + b"\0" * 20 + b"\0" * 20 +
                  struct.pack("<hhh", 8, 0, 0))
    for number, (author, to, subject, body) in MESSAGES.items():
        with open(os.path.join(AREA, "%d.msg" % number), "wb") as out:
            out.write(message(number, author, to, subject, body))
    with open(os.path.join(AREA, "lastread"), "wb") as out:
        out.write(struct.pack("<h", 4))


if __name__ == "__main__":
    main()
