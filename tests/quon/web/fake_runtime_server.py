#!/usr/bin/python3
"""Stand-in for the live-coding runtime server, for testing the web editor in a browser.

Serves the built page over HTTP with the runtime's lookup, content types and caching headers, and speaks the
runtime's websocket protocol on the same port through python3-websockets. Its "Lua" understands only the few
statement forms the page's tests run: print(...), error("..."), name = literal, and
for i = 1, N do print("text" .. i) end.

    fake_runtime_server.py --root quon/web/dist [--port N]     prints "listening <port>" once it accepts
"""
import argparse
import asyncio
import json
import os
import re
import signal
import sys
import time

from websockets.frames import Opcode
from websockets.server import ServerConnection

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".json": "application/json; charset=utf-8",
    ".xml": "text/xml; charset=utf-8",
    ".png": "image/png",
    ".ico": "image/x-icon",
    ".woff2": "font/woff2",
}


def load_assets(root):
    assets = {}
    for folder, _, files in os.walk(root):
        for name in files:
            full = os.path.join(folder, name)
            path = "/" + os.path.relpath(full, root).replace(os.sep, "/")
            with open(full, "rb") as f:
                assets[path.encode()] = (CONTENT_TYPES[os.path.splitext(name)[1]], f.read())
    return dict(sorted(assets.items()))


def find_web_asset(assets, path):
    if path in (b"", b"/"):
        return assets.get(b"/index.html")
    if path in assets:
        return assets[path]
    if path.endswith(b"/") and path + b"index.html" in assets:
        return assets[path + b"index.html"]
    if path.rfind(b".") > path.rfind(b"/"):
        return None
    return assets.get(b"/index.html")


def http_response(assets, target):
    found = find_web_asset(assets, target)
    if found is None:
        status, headers, body = "404 Not Found", [("Content-Type", "text/plain; charset=utf-8")], b"not found"
    else:
        content_type, body = found
        cache = "no-cache" if "text/html" in content_type else "public, max-age=604800, immutable"
        status, headers = "200 OK", [("Content-Type", content_type), ("Cache-Control", cache)]
    head = f"HTTP/1.1 {status}\r\n" + "".join(f"{k}: {v}\r\n" for k, v in headers)
    head += f"Content-Length: {len(body)}\r\n\r\n"
    return head.encode() + body


O_FUNCTIONS = ["create", "duplicate", "delete", "clear", "list", "set", "get", "record", "play", "jump", "jumpn", "bpm"]
BASE_GLOBALS = {
    "assert": "function", "error": "function", "ipairs": "function", "pairs": "function", "print": "function",
    "select": "function", "tonumber": "function", "tostring": "function", "type": "function",
    "math": {"floor": "function", "random": "function", "pi": "variable"},
    "string": {"format": "function", "rep": "function"},
    "table": {"concat": "function", "insert": "function"},
    "clock": {"run": "function", "sleep": "function", "sync": "function", "cancel": "function"},
    "metro": {"start": "function", "stop": "function", "clear": "function", "event": {}},
    "o": {name: "function" for name in O_FUNCTIONS},
    "quon": {"clock_get_tempo": "function", "metro_start": "function"},
}
MEMBER_ALIAS = re.compile(r"(?:^|\n)\s*local\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([A-Za-z_][A-Za-z0-9_]*)\s*[:.]\s*[A-Za-z_][A-Za-z0-9_]*")
PLAIN_ALIAS = re.compile(r"(?:^|\n)\s*local\s+([A-Za-z_][A-Za-z0-9_]*)\s*=\s*([A-Za-z_][A-Za-z0-9_]*)")
WORD_BYTES = set(b"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_.:")


class FakeLua:
    def __init__(self):
        self.reset()

    def reset(self):
        self.user_values = {}  # global name -> printed value; a new state forgets them

    @property
    def globals(self):
        return {**BASE_GLOBALS, **{name: "variable" for name in self.user_values}}

    def value_text(self, expression):
        expression = expression.strip()
        if literal := re.fullmatch(r"""(["'])(.*)\1""", expression):
            return literal.group(2)
        if re.fullmatch(r"-?\d+(\.\d+)?", expression):
            return expression
        return self.user_values.get(expression, "nil")

    def run(self, code, chunk, output):
        """Returns None on success, else the error text as Lua would give it."""
        for number, line in enumerate(code.split("\n"), 1):
            statement = line.strip()
            if call := re.fullmatch(r"print\((.*)\)", statement):
                args = call.group(1).split(",") if call.group(1).strip() else []
                output("stdout", "\t".join(self.value_text(a) for a in args))
            elif loop := re.fullmatch(r"""for i = 1, (\d+) do print\((["'])(.*)\2 \.\. i\) end""", statement):
                for i in range(1, int(loop.group(1)) + 1):
                    output("stdout", f"{loop.group(3)}{i}")
            elif call := re.fullmatch(r"""error\((["'])(.*)\1\)""", statement):
                return f'[string "{chunk}"]:{number}: {call.group(2)}'
            elif assignment := re.fullmatch(r"([A-Za-z_]\w*)\s*=\s*(.+)", statement):
                self.user_values[assignment.group(1)] = self.value_text(assignment.group(2))
        return None

    @staticmethod
    def collect(table, prefix, limit):
        items = []
        for key, value in table.items():
            if key.startswith(prefix):
                kind = "module" if isinstance(value, dict) else value
                items.append({"kind": kind, "label": key})
                if len(items) == limit:
                    break
        return sorted(items, key=lambda item: item["label"].encode())

    def complete(self, code, line, column, max_items):
        limit = max(1, max_items)
        data = code.encode()
        if line < 1 or column < 1:
            start = cursor = 0
        else:
            start = 0
            for _ in range(line - 1):
                feed = data.find(b"\n", start)
                if feed < 0:
                    break
                start = feed + 1
            end = data.find(b"\n", start)
            end = len(data) if end < 0 else end
            cursor = start + min(column - 1, end - start)
        begin = cursor
        while begin > start and data[begin - 1] in WORD_BYTES:
            begin -= 1
        prefix = data[begin:cursor].decode()
        separator = max(prefix.rfind("."), prefix.rfind(":"))
        if separator > 0:
            base, member = prefix[:separator], prefix[separator + 1:]
            table = self.globals.get(base)
            items = self.collect(table, member, limit) if isinstance(table, dict) else []
            if items:
                return items
            aliases = {}
            text = data[:cursor].decode(errors="replace")
            for match in MEMBER_ALIAS.finditer(text):
                aliases[match.group(1)] = match.group(2)
            for match in PLAIN_ALIAS.finditer(text):
                aliases.setdefault(match.group(1), match.group(2))
            if base in aliases:
                table = self.globals.get(aliases[base])
                return self.collect(table, member, limit) if isinstance(table, dict) else []
        return self.collect(self.globals, prefix, limit)


def compact(message):
    return json.dumps(message, separators=(",", ":"), sort_keys=True, ensure_ascii=False)


class FakeRuntimeServer:
    def __init__(self, root):
        self.assets = load_assets(root)
        self.lua = FakeLua()
        self.clients = []  # (ServerConnection, StreamWriter), in opening order
        self.port = 0

    def send(self, client, message):
        connection, writer = client
        connection.send_text(compact(message).encode())
        self.flush(client)

    def flush(self, client):
        connection, writer = client
        for data in connection.data_to_send():
            if data:
                writer.write(data)
            elif not writer.is_closing():
                writer.close()

    def broadcast(self, message):
        for client in list(self.clients):
            self.send(client, message)

    def console(self, stream, text):
        self.broadcast({"type": "console", "stream": stream, "text": text, "source": "lua", "ts": int(time.time() * 1000)})

    def handle_command(self, client, payload):
        try:
            request = json.loads(payload)
        except ValueError as error:
            return self.send(client, {"type": "error", "ok": False, "message": f"invalid json: {error}"})
        kind = request.get("type", "")
        request_id = request.get("requestId", "")
        reply = lambda message: self.send(client, message)
        if kind == "hello":
            reply({"type": "hello_ack", "protocolVersion": request.get("protocolVersion", "1"), "runtimeVersion": "0.1.0",
                   "capabilities": ["run_segment", "run_file", "reset_vm", "completion", "clock", "metro"]})
        elif kind in ("run_segment", "run_file"):
            reply({"type": "status", "state": "running", "requestId": request_id})
            failure = self.lua.run(request["code"], request.get("filename") or kind, self.console)
            if failure is None:
                reply({"type": "result", "ok": True, "requestId": request_id})
            else:
                reply({"type": "error", "ok": False, "message": failure, "requestId": request_id,
                       "traceback": "stack traceback:\n\t[C]: in function 'error'"})
            reply({"type": "status", "state": "idle", "requestId": request_id})
        elif kind == "reset_vm":
            reply({"type": "status", "state": "resetting", "requestId": request_id})
            self.lua.reset()
            reply({"type": "result", "ok": True, "requestId": request_id})
            reply({"type": "status", "state": "idle", "requestId": request_id})
        elif kind == "completion_request":
            cursor = request.get("cursor") if isinstance(request.get("cursor"), dict) else {}
            items = self.lua.complete(request["code"], cursor.get("line", 1), cursor.get("column", 1), request.get("maxItems", 64))
            reply({"type": "completion_response", "requestId": request_id, "items": items})
        else:
            reply({"type": "error", "ok": False, "message": "unknown command type", "requestId": request_id})

    def own_origins(self):
        return [f"http://127.0.0.1:{self.port}", f"http://localhost:{self.port}"]

    async def serve_websocket(self, head, headers, reader, writer):
        connection = ServerConnection(origins=self.own_origins() + [None])
        client = (connection, writer)
        connection.receive_data(head)
        request = connection.events_received()[0]
        host_ok = headers.get("host") in (f"127.0.0.1:{self.port}", f"localhost:{self.port}")
        response = connection.accept(request) if host_ok else connection.reject(403, "forbidden host\n")
        connection.send_response(response)
        self.flush(client)
        if response.status_code != 101:
            writer.close()
            return
        self.clients.append(client)
        try:
            while not writer.is_closing():
                data = await reader.read(65536)
                if data:
                    connection.receive_data(data)
                else:
                    connection.receive_eof()
                for frame in connection.events_received():
                    if frame.opcode in (Opcode.TEXT, Opcode.BINARY):
                        self.handle_command(client, frame.data.decode(errors="replace"))
                self.flush(client)
                if not data:
                    break
        finally:
            self.clients.remove(client)
            writer.close()

    async def serve(self, reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                _, target, _ = lines[0].split(" ", 2)
                headers = {k.strip().lower(): v.strip() for k, _, v in (l.partition(":") for l in lines[1:] if l)}
                if headers.get("upgrade", "").lower() == "websocket":
                    return await self.serve_websocket(head, headers, reader, writer)
                await reader.readexactly(int(headers.get("content-length", "0")))
                writer.write(http_response(self.assets, target.encode("latin-1")))
                await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, ValueError):
            writer.close()

    def close_all(self):
        for client in list(self.clients):
            client[0].send_close(1001, "shutdown")
            self.flush(client)


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    server = FakeRuntimeServer(args.root)
    listener = await asyncio.start_server(server.serve, "127.0.0.1", args.port, reuse_address=True)
    server.port = listener.sockets[0].getsockname()[1]
    print(f"listening {server.port}", flush=True)
    stopped = asyncio.Event()
    for signal_number in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(signal_number, stopped.set)
    await stopped.wait()
    listener.close()
    server.close_all()
    await asyncio.sleep(0)


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
