#!/usr/bin/python3
"""A stand-in serialosc daemon for the grid transport tests, on Debian's python3-liblo.

It answers the public serialosc protocol: /serialosc/list and /serialosc/notify on its own port, and for
each device /sys/host, /sys/port and /sys/info on the device's port, with /sys/id, /sys/size, /sys/host,
/sys/port, /sys/prefix and /sys/rotation. Every message it receives is printed on stdout as one JSON line:
    {"to": "serialosc" | <device id>, "path": ..., "types": ..., "args": [...], "from": <sender port>}

Commands arrive as JSON lines on stdin; each is answered with {"event": "done", "cmd": ...}:
    {"cmd": "key", "x": 3, "y": 2, "s": 1}                 a key from the (first) device
    {"cmd": "remove", "id": "m1"}                          /serialosc/remove to the notify target
    {"cmd": "add", "id": "m2", "type": "monome 64"}        /serialosc/add to the notify target
    {"cmd": "set", "device": "m1", "size": [16, 8], "prefix": "grid/", "id_reply": "x", "silent": true}
    {"cmd": "send", "from": "m1" | "serialosc", "path": "/sys/size", "args": [["i", 1], ["f", 2.5]]}
    {"cmd": "raw", "hex": "2f6100..."}                     raw bytes to the plug-in's port
    {"cmd": "raw", "path": ..., "args": [...], "cut": 10}  liblo's encoding of a message, cut short
    {"cmd": "raw", ..., "source": "127.0.0.2"}             sent from another loopback address
Start: fake_serialosc.py --device ID,TYPE,COLS,ROWS[,PREFIX] ... [--reverse-list] [--port N]
The serialosc port is one the OS hands out, or N (at 12002 it stands where a real daemon listens, to show
that a test program sends it nothing). It prints {"event": "ready", "port": <serialosc port>, "devices":
{id: port}} once listening.
"""

import argparse
import json
import os
import select
import socket
import sys

import liblo

LOOPBACK = "127.0.0.1"


def new_server(port=None):
    """A liblo server on the given port, or on one the kernel hands out. liblo's own choice of a free port
    follows one fixed sequence in every process: a fake started as another test's fake ends would take over its
    ports, and with them what that test's plug-in still sends there."""
    return liblo.Server(port if port else "0")


def port_of(server):
    # liblo reports 0 for a port the kernel chose; the socket knows it.
    with socket.socket(fileno=os.dup(server.fileno())) as bound:
        return bound.getsockname()[1]


def emit(record):
    sys.stdout.write(json.dumps(record, separators=(",", ":")) + "\n")
    sys.stdout.flush()


def typed_args(pairs):
    return [(kind, value) for kind, value in pairs]


class Device:
    def __init__(self, fake, spec):
        fields = spec.split(",")
        self.fake = fake
        self.id = fields[0]
        self.type = fields[1]
        self.size = [int(fields[2]), int(fields[3])]
        self.prefix = fields[4] if len(fields) > 4 else "/monome"
        self.id_reply = None
        self.silent = False
        self.host = None
        self.port = None
        self.server = new_server()
        self.server_port = port_of(self.server)
        self.server.add_method(None, None, self.on_message)

    def on_message(self, path, args, types, src):
        emit({"to": self.id, "path": path, "types": types, "args": list(args), "from": src.port})
        if path == "/sys/host" and types == "s":
            self.host = args[0]
        elif path == "/sys/port" and types == "i":
            self.port = args[0]
        elif path == "/sys/info" and not self.silent:
            if types == "i":
                target = (self.host or LOOPBACK, args[0])
            elif types == "si":
                target = (args[0], args[1])
            else:
                target = (self.host or LOOPBACK, self.port)
            self.reply_info(liblo.Address(target[0], target[1]))

    def reply_info(self, address):
        send = self.server.send
        send(address, "/sys/id", ("s", self.id_reply or self.id))
        send(address, "/sys/size", ("i", self.size[0]), ("i", self.size[1]))
        send(address, "/sys/host", ("s", self.host or LOOPBACK))
        send(address, "/sys/port", ("i", self.port or 0))
        send(address, "/sys/prefix", ("s", self.prefix))
        send(address, "/sys/rotation", ("i", 0))

    def key_address(self):
        prefix = self.prefix if self.prefix.startswith("/") else "/" + self.prefix
        return (prefix.rstrip("/") or "/") + "/grid/key"

    def app_address(self):
        if self.port is None:
            return None
        return liblo.Address(self.host or LOOPBACK, self.port)


class FakeSerialOsc:
    def __init__(self, device_specs, reverse_list, port=None):
        self.server = new_server(port)
        self.server_port = port_of(self.server)
        self.server.add_method(None, None, self.on_message)
        self.devices = [Device(self, spec) for spec in device_specs]
        self.reverse_list = reverse_list
        self.notify_target = None
        self.list_target = None
        self.capture = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.capture.bind((LOOPBACK, 0))

    def on_message(self, path, args, types, src):
        emit({"to": "serialosc", "path": path, "types": types, "args": list(args), "from": src.port})
        if types != "si":
            return
        target = (args[0], args[1])
        if path == "/serialosc/notify":
            self.notify_target = target
        elif path == "/serialosc/list":
            self.list_target = target
            address = liblo.Address(*target)
            devices = list(reversed(self.devices)) if self.reverse_list else self.devices
            for device in devices:
                self.server.send(address, "/serialosc/device", ("s", device.id), ("s", device.type),
                                 ("i", device.server_port))

    def device(self, device_id):
        for device in self.devices:
            if device_id is None or device.id == device_id:
                return device
        raise KeyError(device_id)

    def app_port(self):
        for device in self.devices:
            if device.port is not None:
                return device.port
        target = self.notify_target or self.list_target
        return target[1] if target else None

    def encode(self, path, args):
        liblo.send(liblo.Address(LOOPBACK, self.capture.getsockname()[1]), path, *typed_args(args))
        return self.capture.recv(65536)

    def run_command(self, command):
        kind = command["cmd"]
        if kind == "key":
            device = self.device(command.get("device"))
            device.server.send(device.app_address(), device.key_address(), ("i", command["x"]),
                               ("i", command["y"]), ("i", command["s"]))
        elif kind == "remove":
            self.devices = [d for d in self.devices if d.id != command["id"]]
            self.server.send(liblo.Address(*self.notify_target), "/serialosc/remove", ("s", command["id"]),
                             ("s", "monome"), ("i", 0))
        elif kind == "add":
            self.server.send(liblo.Address(*self.notify_target), "/serialosc/add", ("s", command["id"]),
                             ("s", command.get("type", "monome")), ("i", 0))
        elif kind == "set":
            device = self.device(command.get("device"))
            for key in ("size", "prefix", "id_reply", "silent"):
                if key in command:
                    setattr(device, key, command[key])
        elif kind == "send":
            source = command.get("from", "serialosc")
            server = self.server if source == "serialosc" else self.device(source).server
            server.send(liblo.Address(LOOPBACK, self.app_port()), command["path"],
                        *typed_args(command.get("args", [])))
        elif kind == "raw":
            data = bytes.fromhex(command["hex"]) if "hex" in command else self.encode(command["path"],
                                                                                      command.get("args", []))
            if "cut" in command:
                data = data[:command["cut"]]
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as raw:
                raw.bind((command.get("source", LOOPBACK), 0))
                raw.sendto(data, (LOOPBACK, self.app_port()))
        else:
            raise ValueError("unknown command " + kind)
        emit({"event": "done", "cmd": kind})

    def servers(self):
        return [self.server] + [device.server for device in self.devices]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--device", action="append", default=[])
    parser.add_argument("--reverse-list", action="store_true")
    parser.add_argument("--port", type=int)
    options = parser.parse_args()
    fake = FakeSerialOsc(options.device, options.reverse_list, options.port)
    emit({"event": "ready", "port": fake.server_port,
          "devices": {device.id: device.server_port for device in fake.devices}})

    pending = b""
    while True:
        servers = fake.servers()
        readable, _, _ = select.select([0] + [server.fileno() for server in servers], [], [], 0.5)
        for server in servers:
            if server.fileno() in readable:
                server.recv(0)
        if 0 in readable:
            chunk = os.read(0, 65536)
            if not chunk:
                return
            pending += chunk
            while b"\n" in pending:
                line, pending = pending.split(b"\n", 1)
                if line.strip():
                    try:
                        fake.run_command(json.loads(line))
                    except Exception as error:  # a test's mistake: say so and keep serving
                        emit({"event": "error", "text": repr(error)})


if __name__ == "__main__":
    main()
