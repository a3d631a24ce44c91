#!/usr/bin/python3
"""Records the datagrams liblo sends for the serialosc messages the transport receives, and prints them as
the C++ header osc/RecordedDatagrams.h that the datagram fuzz test mutates. Run again to refresh it:
    /usr/bin/python3 peers/record_datagrams.py > osc/RecordedDatagrams.h
"""

import socket

import liblo

MESSAGES = [
    ("/serialosc/device", [("s", "m1000001"), ("s", "monome 128"), ("i", 17284)]),
    ("/serialosc/add", [("s", "m1000002"), ("s", "monome 64"), ("i", 0)]),
    ("/serialosc/remove", [("s", "m1000001"), ("s", "monome 128"), ("i", 0)]),
    ("/sys/id", [("s", "m1000001")]),
    ("/sys/size", [("i", 16), ("i", 8)]),
    ("/sys/host", [("s", "127.0.0.1")]),
    ("/sys/port", [("i", 31234)]),
    ("/sys/prefix", [("s", "/monome")]),
    ("/sys/rotation", [("i", 0)]),
    ("/monome/grid/key", [("i", 3), ("i", 2), ("i", 1)]),
    ("/monome/grid/key", [("i", 15), ("i", 7), ("i", 0)]),
]


def main():
    capture = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    capture.bind(("127.0.0.1", 0))
    target = liblo.Address("127.0.0.1", capture.getsockname()[1])
    print("#pragma once")
    print("// Written by peers/record_datagrams.py: what liblo sends for each serialosc message.")
    print()
    print("#include <cstdint>")
    print("#include <vector>")
    print()
    print("inline const std::vector<std::vector<std::uint8_t>>& recordedSerialOscDatagrams()")
    print("{")
    print("    static const std::vector<std::vector<std::uint8_t>> datagrams{")
    for path, args in MESSAGES:
        liblo.send(target, path, *args)
        data = capture.recv(65536)
        print("        // " + path + " " + " ".join(str(value) for _, value in args))
        hexes = ", ".join("0x%02x" % byte for byte in data)
        line = "        {"
        for item in hexes.split(", "):
            if len(line) + len(item) + 2 > 110:
                print(line.rstrip())
                line = "         "
            line += item + ", "
        print(line.rstrip().rstrip(",") + "},")
    print("    };")
    print("    return datagrams;")
    print("}")


if __name__ == "__main__":
    main()
