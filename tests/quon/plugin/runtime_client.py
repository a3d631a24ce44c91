"""A websocket client for the plug-in's runtime tests (python3-websockets, run by Debian's own python3).

    runtime_client.py run <port> <lua>...   runs each chunk in turn; one JSON line per chunk on stdout:
                                            {"console": [texts], "errors": [messages]}
    runtime_client.py hold <port> <lua>     runs the chunk, prints "started" once the chunk printed
                                            "started", then stays until the server closes the connection
"""
import asyncio
import json
import sys

import websockets

WAIT_SECONDS = 30


async def receive(socket):
    return json.loads(await asyncio.wait_for(socket.recv(), WAIT_SECONDS))


async def run_chunks(port, chunks):
    async with websockets.connect(f"ws://127.0.0.1:{port}/") as socket:
        for index, code in enumerate(chunks):
            request_id = f"r{index}"
            await socket.send(json.dumps({"type": "run_segment", "requestId": request_id, "code": code}))
            console, errors = [], []
            while True:
                message = await receive(socket)
                if message["type"] == "console":
                    console.append(message["text"])
                elif message["type"] == "error":
                    errors.append(message["message"])
                elif message["type"] == "status" and message.get("state") == "idle":
                    break
            print(json.dumps({"console": console, "errors": errors}), flush=True)


async def hold(port, code):
    async with websockets.connect(f"ws://127.0.0.1:{port}/") as socket:
        await socket.send(json.dumps({"type": "run_segment", "requestId": "h", "code": code}))
        while True:
            message = await receive(socket)
            if message["type"] == "console" and message["text"] == "started":
                print("started", flush=True)
                break
        try:
            while True:
                await socket.recv()
        except websockets.ConnectionClosed:
            print("closed", flush=True)


def main():
    mode, port, *chunks = sys.argv[1:]
    if mode == "run":
        asyncio.run(run_chunks(int(port), chunks))
    else:
        asyncio.run(hold(int(port), chunks[0]))


if __name__ == "__main__":
    main()
