#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that holds every piece of data for a fixed time before passing it
on, in both directions: a server that far away, for the benchmark of crawls over a slow link
(the kernel's netem queue is not available everywhere). A new connection is also made to wait
that long, as a handshake would. Runs until it is killed.

    delay_proxy.py --listen PORT --to PORT [--delay-ms 50]
"""

import argparse
import asyncio
import time


async def pipe(reader, writer, delay):
    """Copies `reader` to `writer`, each piece sent `delay` seconds after it arrived, in order."""
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            if data is None:
                break
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.ensure_future(send())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            queue.put_nowait((time.monotonic() + delay, data))
    except ConnectionError:
        pass
    queue.put_nowait((time.monotonic() + delay, None))
    try:
        await sender
    except ConnectionError:
        pass


async def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--listen", type=int, required=True)
    ap.add_argument("--to", type=int, required=True)
    ap.add_argument("--delay-ms", type=float, default=50)
    args = ap.parse_args()
    delay = args.delay_ms / 1000

    async def serve(client_reader, client_writer):
        await asyncio.sleep(delay)
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.to)
        except OSError:
            client_writer.close()
            return
        await asyncio.gather(pipe(client_reader, server_writer, delay),
                             pipe(server_reader, client_writer, delay))

    server = await asyncio.start_server(serve, "127.0.0.1", args.listen, backlog=256)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
