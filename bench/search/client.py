"""A keep-alive HTTP client for bench/search/run.sh.

  client.py tags PORT COOKIE ROOT...
      creates a tag tree four levels deep: each root, 3 children of it, 3 of each child, 3 of each
      of those (a root of 8 gives 320 tags).
  client.py measure PORT COOKIE RUNS WARMUP MAX_SECONDS < cases   (one "name<TAB>path" a line)
      sequential GETs; prints per case "name runs rows p50_ms p99_ms", rows being the size of the
      last answer. A case stops early (after at least 20 runs) once MAX_SECONDS have gone by, and
      its warm-up after a tenth of that, so a slow case still ends in time.
"""
import http.client
import json
import math
import sys
import time


class Client:
    def __init__(self, port, cookie):
        self.conn = http.client.HTTPConnection("127.0.0.1", int(port), timeout=300)
        self.headers = {"Cookie": cookie, "X-Requested-With": "bench", "Content-Type": "application/json"}

    def call(self, method, path, body=None, want=200):
        self.conn.request(method, path, body=json.dumps(body) if body is not None else None, headers=self.headers)
        resp = self.conn.getresponse()
        data = resp.read()
        if resp.status != want:
            sys.exit(f"{method} {path}: {resp.status} {data[:200]!r}")
        return data


def make_tags(client, roots):
    def tag(name, parent=None):
        body = {"name": name, "parentIds": [parent] if parent else []}
        return json.loads(client.call("POST", "/api/tags", body, want=201))["id"]

    for root in roots:
        r = tag(root)
        for a in "abc":
            p2 = tag(f"{root}-{a}", r)
            for b in "123":
                p3 = tag(f"{root}-{a}{b}", p2)
                for c in "甲乙丙":
                    tag(f"{root}-{a}{b}{c}", p3)


def percentile(sorted_ms, p):
    return sorted_ms[max(0, math.ceil(p * len(sorted_ms)) - 1)]


def measure(client, runs, warmup, max_seconds):
    for line in sys.stdin:
        name, path = line.rstrip("\n").split("\t")
        warm_until = time.monotonic() + max_seconds / 10
        for _ in range(warmup):
            client.call("GET", path)
            if time.monotonic() > warm_until:
                break
        times = []
        deadline = time.monotonic() + max_seconds
        body = b"[]"
        while len(times) < runs and (len(times) < 20 or time.monotonic() < deadline):
            start = time.perf_counter_ns()
            body = client.call("GET", path)
            times.append((time.perf_counter_ns() - start) / 1e6)
        times.sort()
        rows = len(json.loads(body))
        print(f"{name} {len(times)} {rows} {percentile(times, 0.5):.3f} {percentile(times, 0.99):.3f}", flush=True)


def main():
    mode, port, cookie = sys.argv[1:4]
    client = Client(port, cookie)
    if mode == "tags":
        make_tags(client, sys.argv[4:])
    else:
        measure(client, int(sys.argv[4]), int(sys.argv[5]), float(sys.argv[6]))


if __name__ == "__main__":
    main()
