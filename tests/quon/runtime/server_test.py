"""The runtime server from outside: a real websocket client (python3-websockets), curl and ss against the
in-memory test host (vorl_quon_web_test_host, named by VORL_QUON_WEB_TEST_HOST).

Run by Debian's own /usr/bin/python3, which has python3-websockets.
"""
import asyncio
import json
import os
import pathlib
import select
import socket
import statistics
import subprocess
import time
import unittest

import websockets

HOST_PROGRAM = os.environ["VORL_QUON_WEB_TEST_HOST"]
DIST = pathlib.Path(__file__).resolve().parents[3] / "quon" / "web" / "dist"
WAIT_SECONDS = 20

HELLO_ACK = ('{"capabilities":["run_segment","run_file","reset_vm","completion","clock","metro"],'
             '"protocolVersion":"1","runtimeVersion":"0.1.0","type":"hello_ack"}')


class TestHost:
    """The test host as a child process; start() returns once it prints "listening <port>"."""

    def __init__(self, args=(), env=None):
        self.process = subprocess.Popen([HOST_PROGRAM, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                        env={**os.environ, **(env or {})}, text=True)
        self.port = None

    def start(self):
        ready, _, _ = select.select([self.process.stdout], [], [], WAIT_SECONDS)
        line = self.process.stdout.readline() if ready else ""
        if not line.startswith("listening "):
            self.stop()
            raise AssertionError(f"no 'listening' line, got {line!r}; stderr: {self.stderr}")
        self.port = int(line.split()[1])
        return self

    def wait_failed(self):
        code = self.process.wait(WAIT_SECONDS)
        self.stop()
        return code

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            self.process.wait(WAIT_SECONDS)
        self.stderr = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()


def free_port_pair():
    """A port p held by the caller's socket, with p + 1 free at the moment of asking."""
    for _ in range(50):
        held = socket.socket()
        held.bind(("127.0.0.1", 0))
        held.listen()
        port = held.getsockname()[1]
        if port < 65535:
            probe = socket.socket()
            try:
                probe.bind(("127.0.0.1", port + 1))
                probe.close()
                return held, port
            except OSError:
                probe.close()
        held.close()
    raise AssertionError("no free pair of ports")


def raw_request(port, head_lines, body=b""):
    """Sends a hand-written request and answers the status line (the server closes after answering)."""
    with socket.create_connection(("127.0.0.1", port), timeout=WAIT_SECONDS) as connection:
        connection.sendall(("\r\n".join(head_lines) + "\r\n\r\n").encode() + body)
        answer = b""
        while b"\r\n" not in answer:
            chunk = connection.recv(4096)
            if not chunk:
                break
            answer += chunk
        return answer.split(b"\r\n", 1)[0].decode()


def upgrade_head(port, host=None, origin=None):
    lines = ["GET / HTTP/1.1", f"Host: {host or f'127.0.0.1:{port}'}", "Upgrade: websocket", "Connection: Upgrade",
             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==", "Sec-WebSocket-Version: 13"]
    if origin:
        lines.append(f"Origin: {origin}")
    return lines


def masked_text_frame(text):
    payload = text.encode()
    assert len(payload) < 126
    mask = b"\x01\x02\x03\x04"
    return bytes([0x81, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload))


class Client:
    def __init__(self, socket_):
        self.socket = socket_

    async def send(self, message):
        await self.socket.send(message if isinstance(message, str) else json.dumps(message))

    async def receive(self):
        return json.loads(await asyncio.wait_for(self.socket.recv(), WAIT_SECONDS))

    async def until(self, done):
        """Messages up to and including the first for which done(message) holds."""
        messages = []
        while True:
            messages.append(await self.receive())
            if done(messages[-1]):
                return messages

    async def run(self, code, request_id="r", filename=None):
        request = {"type": "run_segment", "requestId": request_id, "code": code}
        if filename is not None:
            request["filename"] = filename
        await self.send(request)
        return await self.until(lambda m: m["type"] == "status" and m["state"] == "idle" or
                                m["type"] == "error" and m.get("requestId") == request_id and "traceback" not in m
                                and m.get("message", "").startswith("missing"))

    async def ping(self, request_id="p"):
        await self.send({"type": "ping", "requestId": request_id})
        return await self.until(lambda m: m["type"] == "pong")

    async def complete(self, code, line, column, max_items=64):
        await self.send({"type": "completion_request", "requestId": "c", "code": code, "maxItems": max_items,
                         "cursor": {"line": line, "column": column}})
        answer = await self.until(lambda m: m["type"] in ("completion_response", "error"))
        return answer[-1]


class ServerCase(unittest.IsolatedAsyncioTestCase):
    def setUp(self):
        self.host = TestHost(["--port", "0"]).start()
        self.url = f"ws://127.0.0.1:{self.host.port}/"

    def tearDown(self):
        self.host.stop()

    def connect(self, **options):
        return websockets.connect(self.url, max_size=None, **options)


class ProtocolTest(ServerCase):
    async def test_hello_and_ping(self):
        async with self.connect() as ws:
            await ws.send('{"type":"hello"}')
            self.assertEqual(await asyncio.wait_for(ws.recv(), WAIT_SECONDS), HELLO_ACK)
            client = Client(ws)
            for ts, expected in [(4294967297, 1), (12.9, 12), (True, 1), (-7, -7)]:
                await client.send({"type": "ping", "ts": ts})
                self.assertEqual(await client.receive(), {"type": "pong", "requestId": "", "ts": expected}, ts)
            await client.send({"type": "ping"})
            self.assertEqual(await client.receive(), {"type": "pong", "requestId": "", "ts": 0})

    async def test_a_run_answers_its_sender_and_broadcasts_its_output(self):
        async with self.connect() as ws, self.connect() as other_ws:
            client, other = Client(ws), Client(other_ws)
            await other.ping()  # the second connection is open before the run
            messages = await client.run('print("a") print("b") print("c")', filename="three.lua")
            self.assertEqual([(m["type"], m.get("state"), m.get("text")) for m in messages], [
                ("status", "running", None), ("console", None, "a"), ("console", None, "b"),
                ("console", None, "c"), ("result", None, None), ("status", "idle", None)])
            console = messages[1]
            self.assertEqual(set(console), {"type", "stream", "text", "source", "ts"})
            self.assertEqual((console["stream"], console["source"]), ("stdout", "lua"))
            self.assertIsInstance(console["ts"], int)
            seen = await other.until(lambda m: m.get("text") == "c")
            self.assertEqual([m["text"] for m in seen], ["a", "b", "c"])
            self.assertEqual((await other.ping())[0]["type"], "pong", "the other connection saw nothing else")

    async def test_replies_leave_at_once(self):
        """A run's replies are small frames written one after another: each leaves at once instead of waiting for
        the client's delayed acknowledgement of the one before (40 ms and more on Linux)."""
        # The run takes 2 ms, so that "running" has gone out alone when the rest is written. What is measured
        # starts at the console line's "ts", when the runtime wrote it: how fast the machine runs Lua drops out.
        code = "local t = os.clock() repeat until os.clock() - t > 0.002 print('done')"
        async with self.connect() as ws:
            client = Client(ws)
            await client.ping()
            # A client that delays its acknowledgements (the kernel leaves that mode on its own now and then).
            raw_socket = ws.transport.get_extra_info("socket")
            delays = []
            for attempt in range(12):
                raw_socket.setsockopt(socket.IPPROTO_TCP, socket.TCP_QUICKACK, 0)
                messages = await client.run(code, request_id=f"t{attempt}")
                delays.append(time.time() * 1000 - messages[1]["ts"])
                self.assertEqual([m["type"] for m in messages], ["status", "console", "result", "status"])
            # The median, so that a busy machine's odd slow turn does not count.
            self.assertLess(statistics.median(delays), 30, [round(delay) for delay in delays])

    async def test_bad_input_is_answered_and_the_server_goes_on(self):
        cases = [
            ("not json", lambda m: m["message"].startswith("invalid json: ") and "requestId" not in m),
            ("", lambda m: m["message"].startswith("invalid json: ")),
            ("[1,2]", lambda m: "requestId" not in m),
            ("5", lambda m: "requestId" not in m),
            ('{"type":"run_segment","requestId":"r"}',
             lambda m: m["message"] == "missing or invalid string key: code" and m["requestId"] == "r"),
            ('{"type":"run_segment","code":"x = 1"}',
             lambda m: m["message"] == "missing or invalid string key: requestId" and "requestId" not in m),
            ('{"type":"bogus","requestId":"q"}',
             lambda m: m["message"] == "unknown command type" and m["requestId"] == "q"),
            ('{"requestId":"q"}', lambda m: m["message"] == "unknown command type"),
            ('{"type":5,"requestId":"q"}', lambda m: "type must be string" in m["message"] and m["requestId"] == "q"),
            ('{"type":"hello","protocolVersion":1}', lambda m: "type must be string" in m["message"]),
            ('{"type":"ping","ts":null}', lambda m: "type must be number" in m["message"]),
            ('{"type":"ping","ts":1e300}', None),  # held at the 32-bit range, not undefined
        ]
        async with self.connect() as ws:
            client = Client(ws)
            for payload, check in cases:
                await client.send(payload)
                answer = await client.receive()
                if check is None:
                    self.assertEqual(answer, {"type": "pong", "requestId": "", "ts": 2147483647})
                else:
                    self.assertEqual((answer["type"], answer["ok"]), ("error", False), payload)
                    self.assertTrue(check(answer), f"{payload!r}: {answer}")
                self.assertEqual((await client.ping())[-1]["type"], "pong", payload)

    async def test_failed_runs_and_bytes_that_are_not_utf8(self):
        async with self.connect() as ws:
            client = Client(ws)
            messages = await client.run('error("boom")', filename="t.lua")
            self.assertEqual(messages[1], {"type": "error", "ok": False, "requestId": "r",
                                           "message": '[string "t.lua"]:1: boom',
                                           "traceback": '[string "t.lua"]:1: boom\nstack traceback:'})
            self.assertEqual(messages[-1]["state"], "idle")
            messages = await client.run("x = = 1", filename="")
            self.assertEqual(messages[1]["message"], "[string \"run_segment\"]:1: unexpected symbol near '='")
            self.assertNotIn("traceback", messages[1])

            messages = await client.run('print("\\255", "ok\\200")')
            self.assertEqual(messages[1]["text"], "\ufffd\tok\ufffd")
            self.assertEqual((await client.ping())[-1]["type"], "pong")

    async def test_reset_and_runtime_errors_from_clocks(self):
        async with self.connect() as ws, self.connect() as other_ws:
            client, other = Client(ws), Client(other_ws)
            await client.run("x = 5")
            await client.send({"type": "reset_vm", "requestId": "z"})
            answers = await client.until(lambda m: m["type"] == "status" and m["state"] == "idle")
            self.assertEqual([(m["type"], m.get("state")) for m in answers],
                             [("status", "resetting"), ("result", None), ("status", "idle")])
            self.assertEqual((await client.run("print(x)"))[1]["text"], "nil")
            await client.run("clock.run(function() clock.sleep(0.01) error('late') end)")
            broadcast = await other.until(lambda m: m["type"] == "error")
            self.assertEqual(broadcast[-1], {"type": "error", "ok": False, "message": '[string "run_segment"]:1: late'})

    async def test_completion(self):
        blank = "\n" * (1 << 20)
        ascii_and_more = 's = "ééé" o.cr'
        cases = [
            ("o.pl", 1, 5, 64, ["play"]),
            ("o:", 1, 3, 64, ["bpm", "clear", "create", "delete", "duplicate", "get", "jump", "jumpn", "list",
                              "play", "record", "set"]),
            ("local p = o\np.cr", 2, 5, 64, ["create"]),
            ("local q = o.play\nq.j", 2, 4, 64, ["jump", "jumpn"]),
            ("a.\nlocal a = o", 1, 3, 64, []),
            ("o.j", 1, 40, 64, ["jump", "jumpn"]),
            (ascii_and_more, 1, len(ascii_and_more.encode()) + 1, 64, ["create"]),
            ("local p = o" + blank + "p.cr", (1 << 20) + 1, 5, 64, ["create"]),
        ]
        async with self.connect() as ws:
            client = Client(ws)
            for code, line, column, max_items, labels in cases:
                answer = await client.complete(code, line, column, max_items)
                self.assertEqual(answer["type"], "completion_response", code[:20])
                self.assertEqual([item["label"] for item in answer["items"]], labels, code[:20])
                self.assertTrue(all(set(item) == {"kind", "label"} for item in answer["items"]))
            self.assertEqual(len((await client.complete("", 1, 1, 0))["items"]), 1)
            three = [item["label"] for item in (await client.complete("", 1, 1, 3))["items"]]
            self.assertEqual(len(three), 3)
            self.assertEqual(three, sorted(three))

            await client.run("setmetatable(_G, {__index = function() error('x') end})")
            self.assertEqual((await client.complete("zz.a", 1, 5))["items"], [])
            self.assertEqual((await client.ping())[-1]["type"], "pong")


class StopTest(unittest.IsolatedAsyncioTestCase):
    async def test_stop_ends_running_lua_at_once(self):
        """SIGTERM stops the server while Lua spins or a fast metro runs; the runaway guard alone would take 2 s."""
        for code in ['print("spinning") while true do end',
                     'o.create() metro.event.tick = function() o.get(1) end metro.start(1, 0.01, -1, 0) '
                     'print("spinning")']:
            host = TestHost(["--port", "0"]).start()
            try:
                async with websockets.connect(f"ws://127.0.0.1:{host.port}/") as ws:
                    client = Client(ws)
                    await client.send({"type": "run_segment", "requestId": "s", "code": code})
                    await client.until(lambda m: m.get("text") == "spinning")
                    host.process.terminate()
                    self.assertEqual(await asyncio.to_thread(host.process.wait, 1), 0, code)
            finally:
                host.stop()


class SecurityTest(ServerCase):
    async def test_foreign_pages_are_refused(self):
        port = self.host.port
        async with self.connect() as ws:
            own = Client(ws)
            # A page of another site: refused, and the run it sends at once reaches nothing.
            status = raw_request(port, upgrade_head(port, origin="http://evil.example"),
                                 masked_text_frame('{"type":"run_segment","requestId":"x","code":"print(1)"}'))
            self.assertEqual(status, "HTTP/1.1 403 Forbidden")
            with self.assertRaises(websockets.exceptions.InvalidStatusCode) as refused:
                async with self.connect(origin="http://evil.example"):
                    pass
            self.assertEqual(refused.exception.status_code, 403)
            # DNS rebinding: the right port under another name.
            self.assertEqual(raw_request(port, upgrade_head(port, host=f"evil.example:{port}")),
                             "HTTP/1.1 403 Forbidden")
            for origin in [f"http://127.0.0.1:{port}", f"http://localhost:{port}", None]:
                async with self.connect(origin=origin) as accepted:
                    await Client(accepted).ping()
            messages = await own.run('print("own")')
            self.assertEqual([m["text"] for m in messages if m["type"] == "console"], ["own"])

    def test_http_from_other_hosts_and_origins(self):
        port = self.host.port
        cases = [
            ([], "200"),
            (["-H", f"Host: evil.example:{port}"], "403"),
            (["-H", "Origin: http://evil.example"], "403"),
            (["-H", f"Origin: http://localhost:{port}"], "200"),
            (["-H", f"Host: localhost:{port}", "-H", f"Origin: http://127.0.0.1:{port}"], "200"),
        ]
        for extra, status in cases:
            result = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", *extra,
                                     f"http://127.0.0.1:{port}/index.html"], capture_output=True, text=True)
            self.assertEqual(result.stdout, status, extra)


def listening_addresses(port):
    lines = subprocess.run(["ss", "-ltnH"], capture_output=True, text=True, check=True).stdout.splitlines()
    return sorted({line.split()[3] for line in lines if line.split()[3].endswith(f":{port}")})


class ListeningTest(unittest.TestCase):
    def test_only_the_loopback_address_even_when_asked_for_all(self):
        held, port = free_port_pair()
        held.close()
        host = TestHost(env={"VORL_QUON_RUNTIME_HOST": "0.0.0.0", "VORL_QUON_RUNTIME_PORT": str(port)}).start()
        try:
            self.assertEqual(listening_addresses(host.port), [f"127.0.0.1:{host.port}"])
        finally:
            host.stop()
        self.assertIn("[quon] runtime host must be 127.0.0.1 or localhost; falling back to 127.0.0.1", host.stderr)

    def test_port_search_moves_past_a_busy_port(self):
        held, port = free_port_pair()
        try:
            host = TestHost(env={"VORL_QUON_RUNTIME_PORT": str(port)}).start()
            host.stop()
        finally:
            held.close()
        self.assertEqual(host.port, port + 1)
        self.assertIn(f"[quon] runtime listening on ws://127.0.0.1:{port + 1}", host.stderr)

    def test_search_never_passes_65535(self):
        held = socket.socket()
        try:
            held.bind(("127.0.0.1", 65535))
            held.listen()
        except OSError:
            pass  # someone else holds it: busy either way
        try:
            host = TestHost(env={"VORL_QUON_RUNTIME_PORT": "65535", "VORL_QUON_RUNTIME_PORT_SEARCH_COUNT": "32"})
            self.assertEqual(host.wait_failed(), 1)
        finally:
            held.close()
        self.assertIn("[quon] runtime failed to start: no available port in search window (base=65535, attempts=1)",
                      host.stderr)


class HttpTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.host = TestHost(["--port", "0"]).start()
        cls.script = "/assets/" + next(p.name for p in (DIST / "assets").iterdir() if p.suffix == ".js")

    @classmethod
    def tearDownClass(cls):
        cls.host.stop()

    def fetch(self, method, path):
        how = ["-I"] if method == "HEAD" else ["-D", "-", "-X", method, "--output", "-"]
        result = subprocess.run(["curl", "-s", *how, f"http://127.0.0.1:{self.host.port}{path}"],
                                capture_output=True, check=True)
        head, _, body = result.stdout.partition(b"\r\n\r\n")
        lines = head.decode("latin-1").split("\r\n")
        headers = {k.lower(): v.strip() for k, _, v in (line.partition(":") for line in lines[1:])}
        return int(lines[0].split()[1]), headers.get("content-type"), headers.get("cache-control"), body

    def test_answers(self):
        index = (DIST / "index.html").read_bytes()
        page = (200, "text/html; charset=utf-8", "no-cache", index)
        missing = (404, "text/plain; charset=utf-8", None, b"not found")
        cases = [
            ("GET", "/", page),
            ("GET", "/index.html", page),
            ("GET", "/loops/3", page),
            ("GET", "/fonts/", page),
            ("POST", "/index.html", page),
            ("HEAD", "/index.html", page[:3] + (b"",)),
            ("GET", "/missing.png", missing),
            ("GET", "/x.y/z.js", missing),
            ("GET", "/INDEX.HTML", missing),
            ("GET", self.script + "?v=1", missing),
            ("POST", "/missing.png", missing),
            ("GET", self.script, (200, "text/javascript; charset=utf-8", "public, max-age=604800, immutable",
                                  (DIST / self.script.lstrip("/")).read_bytes())),
            ("GET", "/manifest.json", (200, "application/json; charset=utf-8", "public, max-age=604800, immutable",
                                       (DIST / "manifest.json").read_bytes())),
        ]
        for method, path, expected in cases:
            self.assertEqual(self.fetch(method, path), expected, f"{method} {path}")


if __name__ == "__main__":
    unittest.main()
