#!/usr/bin/python3
"""A grid on a pseudo-terminal speaking the public monome serial protocol ("mext"), for the serial transport
tests. It plays "monome 128", 16 x 8: answers the system, id and size queries and prints every message the
host writes as one JSON line on stdout:
    {"msg": "query_system" | "query_id" | "query_size" | "all_off"}
    {"msg": "level_all", "level": n}
    {"msg": "level_map", "x": x, "y": y, "hex": "<the 32 packed bytes>", "levels": [64 levels]}
    {"msg": "unknown", "byte": n}
Commands arrive as JSON lines on stdin; each is answered with {"event": "done", "cmd": ...}:
    {"cmd": "write", "hex": "210302"}        bytes from the grid to the host
    {"cmd": "close"}                          the grid goes away (the pty's master side closes)
    {"cmd": "set", "silent": true, "size": [0, 8], "name": "..."}
It prints {"event": "ready", "path": "/dev/pts/N"} once the terminal exists.
"""

import json
import os
import select
import sys
import tty

ID_BYTES = 32


def emit(record):
    sys.stdout.write(json.dumps(record, separators=(",", ":")) + "\n")
    sys.stdout.flush()


class Grid:
    def __init__(self):
        self.master, self.slave = os.openpty()
        tty.setraw(self.slave)
        self.path = os.ttyname(self.slave)
        self.name = "monome 128"
        self.size = [16, 8]
        self.silent = False
        self.received = b""

    def reply(self, data):
        if not self.silent and self.master is not None:
            os.write(self.master, bytes(data))

    def take(self, data):
        self.received += data
        while self.received:
            header = self.received[0]
            length = {0x00: 1, 0x01: 1, 0x05: 1, 0x12: 1, 0x19: 2, 0x18: 4, 0x1A: 35}.get(header, 1)
            if len(self.received) < length:
                return
            message, self.received = self.received[:length], self.received[length:]
            if header == 0x00:
                emit({"msg": "query_system"})
                self.reply([0x00, 0x01, 0x01])
            elif header == 0x01:
                emit({"msg": "query_id"})
                text = self.name.encode("ascii")[:ID_BYTES]
                self.reply(b"\x01" + text + b" " * min(2, ID_BYTES - len(text)) +
                           b"\x00" * max(0, ID_BYTES - len(text) - 2))
            elif header == 0x05:
                emit({"msg": "query_size"})
                self.reply([0x03, self.size[0], self.size[1]])
            elif header == 0x12:
                emit({"msg": "all_off"})
            elif header == 0x19:
                emit({"msg": "level_all", "level": message[1]})
            elif header == 0x18:
                emit({"msg": "level_set", "x": message[1], "y": message[2], "level": message[3]})
            elif header == 0x1A:
                packed = message[3:]
                levels = []
                for byte in packed:
                    levels += [byte >> 4, byte & 0x0F]
                emit({"msg": "level_map", "x": message[1], "y": message[2], "hex": packed.hex(),
                      "levels": levels})
            else:
                emit({"msg": "unknown", "byte": header})

    def close(self):
        if self.master is not None:
            os.close(self.master)
            os.close(self.slave)
            self.master = None

    def run_command(self, command):
        kind = command["cmd"]
        if kind == "write":
            os.write(self.master, bytes.fromhex(command["hex"]))
        elif kind == "close":
            self.close()
        elif kind == "set":
            for key in ("name", "size", "silent"):
                if key in command:
                    setattr(self, key, command[key])
        else:
            raise ValueError("unknown command " + kind)
        emit({"event": "done", "cmd": kind})


def main():
    grid = Grid()
    emit({"event": "ready", "path": grid.path})
    pending = b""
    while True:
        watched = [0] + ([grid.master] if grid.master is not None else [])
        readable, _, _ = select.select(watched, [], [], 0.5)
        if grid.master is not None and grid.master in readable:
            try:
                grid.take(os.read(grid.master, 4096))
            except OSError:
                pass
        if 0 in readable:
            chunk = os.read(0, 65536)
            if not chunk:
                grid.close()
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                if line.strip():
                    try:
                        grid.run_command(json.loads(line))
                    except Exception as error:  # a test's mistake: say so and keep serving
                        emit({"event": "error", "text": repr(error)})


if __name__ == "__main__":
    main()
