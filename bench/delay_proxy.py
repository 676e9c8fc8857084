#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A TCP proxy that adds a round trip to every exchange, and optionally caps each
connection's download rate, as a distant or throttling CDN would.

Usage: delay_proxy.py LISTEN_PORT UPSTREAM_PORT RTT_MS [BYTES_PER_SECOND]

Bytes in each direction are held for half the round trip before they are passed on, and a
new connection waits one round trip (its handshake) before its first request goes upstream.
With a rate, the bytes towards the client are paced to it from the first byte on, with no
initial burst (nginx's limit_rate lets a second's worth through at once, so it cannot cap
segments smaller than that).
"""
import asyncio
import sys
import time

CHUNK = 256 * 1024


async def delayed_pipe(reader, writer, one_way, handshake, rate=0):
    queue = asyncio.Queue()
    ready_at = time.monotonic() + handshake  # nothing passes before the handshake is over

    async def take():
        while True:
            data = await reader.read(CHUNK)
            await queue.put((max(time.monotonic(), ready_at) + one_way, data))
            if not data:
                return

    async def give():
        paced_from, paced = None, 0
        while True:
            due, data = await queue.get()
            wait = due - time.monotonic()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            if not rate:
                writer.write(data)
                await writer.drain()
                continue
            for at in range(0, len(data), 16 * 1024):
                piece = data[at:at + 16 * 1024]
                if paced_from is None:
                    paced_from = time.monotonic()
                writer.write(piece)
                await writer.drain()
                paced += len(piece)
                wait = paced_from + paced / rate - time.monotonic()
                if wait > 0:
                    await asyncio.sleep(wait)

    try:
        await asyncio.gather(take(), give())
    except (ConnectionError, OSError):
        pass


async def serve(upstream_port, rtt, rate):
    async def handle(client_reader, client_writer):
        try:
            up_reader, up_writer = await asyncio.open_connection("127.0.0.1", upstream_port)
        except OSError:
            client_writer.close()
            return
        try:
            await asyncio.gather(
                delayed_pipe(client_reader, up_writer, rtt / 2, rtt),
                delayed_pipe(up_reader, client_writer, rtt / 2, 0, rate),
            )
        except Exception as e:  # one broken connection must not disturb the others
            print(f"delay_proxy: {e!r}", file=sys.stderr)
        finally:
            for w in (client_writer, up_writer):
                w.close()

    return handle


async def main():
    listen_port, upstream_port, rtt_ms = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3])
    rate = float(sys.argv[4]) if len(sys.argv) > 4 else 0
    handle = await serve(upstream_port, rtt_ms / 1000, rate)
    # A deep accept queue: 128 connections opened at once must not lose SYNs.
    server = await asyncio.start_server(handle, "127.0.0.1", listen_port, backlog=1024)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    asyncio.run(main())
