"""Opens N event streams on a node, then measures ordinary requests, an upload and a
download while they are open, how long one write takes to reach every stream, and the
node's resident memory per open stream. Prints one JSON object.

usage: client.py PORT COOKIE STREAMS NODE_PID RESOURCE_ID
"""
import asyncio, json, os, statistics, subprocess, sys, tempfile, time

port, cookie, streams, node_pid, resource = int(sys.argv[1]), sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5]
base = f"http://127.0.0.1:{port}"
PER_ADDRESS = 200  # under the node's limit of connections per client address


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def threads(pid):
    return len(os.listdir(f"/proc/{pid}/task"))


def curl(*args):
    t0 = time.perf_counter()
    out = subprocess.run(["curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-H", f"Cookie: {cookie}",
                          "-H", "X-Requested-With: bench", *args], capture_output=True, text=True, timeout=120)
    return out.stdout, (time.perf_counter() - t0) * 1000


received = []


async def stream(i):
    source = f"127.0.0.{2 + i // PER_ADDRESS}"
    reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
    writer.write(f"GET /api/events HTTP/1.1\r\nHost: 127.0.0.1:{port}\r\nCookie: {cookie}\r\n\r\n".encode())
    await writer.drain()
    head = await reader.readuntil(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.1 200"), head
    received.append(0)
    slot = len(received) - 1
    while True:
        data = await reader.read(65536)
        if not data:
            return
        received[slot] += data.count(b"event:change")


async def main():
    before = rss_kib(node_pid)
    tasks = [asyncio.create_task(stream(i)) for i in range(streams)]
    while len(received) < streams:
        await asyncio.sleep(0.05)
        for t in tasks:
            if t.done() and t.exception():
                raise t.exception()
    await asyncio.sleep(0.5)
    after = rss_kib(node_pid)
    loop = asyncio.get_running_loop()

    def ordinary():
        times = [curl(f"{base}/api/auth/me")[1] for _ in range(50)]
        return statistics.median(times), sorted(times)[int(len(times) * 0.99) - 1]

    me_p50, me_p99 = await loop.run_in_executor(None, ordinary)
    with tempfile.NamedTemporaryFile() as f:
        f.write(os.urandom(20 << 20))
        f.flush()
        code, up_ms = await loop.run_in_executor(None, lambda: curl("-F", f"file=@{f.name}", f"{base}/api/resources/{resource}/files"))
        assert code == "201", code
    listing = subprocess.run(["curl", "-s", "-H", f"Cookie: {cookie}", f"{base}/api/resources/{resource}/files"],
                             capture_output=True, text=True).stdout
    file_id = json.loads(listing)[-1]["id"]
    code, down_ms = await loop.run_in_executor(None, lambda: curl(f"{base}/api/resources/{resource}/files/{file_id}"))
    assert code == "200", code

    start = sum(received)
    t0 = time.perf_counter()
    code, _ = await loop.run_in_executor(None, lambda: curl("-X", "PUT", f"{base}/api/resources/{resource}/favorite"))
    while sum(received) - start < streams:
        await asyncio.sleep(0.001)
    fanout_ms = (time.perf_counter() - t0) * 1000
    print(json.dumps({
        "streams": streams,
        "rss_kib_before": before, "rss_kib_with_streams": after,
        "bytes_per_stream": round((after - before) * 1024 / max(streams, 1)),
        "node_threads": threads(node_pid),
        "me_p50_ms": round(me_p50, 2), "me_p99_ms": round(me_p99, 2),
        "upload_20mib_ms": round(up_ms), "download_20mib_ms": round(down_ms),
        "fanout_ms": round(fanout_ms, 1),
    }))
    for t in tasks:
        t.cancel()

asyncio.run(main())
