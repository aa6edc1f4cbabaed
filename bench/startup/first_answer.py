"""Starts a node and reports when it first answers: for bench/startup/run.sh.

  first_answer.py NODE DATA_DIR PORT
      prints the milliseconds from starting NODE (on DATA_DIR, listening on PORT) to the first
      HTTP answer to GET /api/auth/me (401 counts: the node answered), then stops the node
      with SIGTERM and waits for it. Fails when the node exits or has not answered in 600 s.
"""
import http.client
import os
import signal
import subprocess
import sys
import time


def main():
    node, data_dir, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
    env = dict(os.environ, NODE_DATA_DIR=data_dir, PORT=str(port), NODE_OPEN_BROWSER="false")
    log = open(os.path.join(data_dir, "..", "node.log"), "ab")
    start = time.monotonic()
    proc = subprocess.Popen([node], env=env, stdout=subprocess.DEVNULL, stderr=log)
    try:
        while True:
            if proc.poll() is not None:
                sys.exit(f"node exited with {proc.returncode}; see {log.name}")
            if time.monotonic() - start > 600:
                sys.exit("node did not answer within 600 s")
            try:
                conn = http.client.HTTPConnection("127.0.0.1", port, timeout=600)
                conn.request("GET", "/api/auth/me")
                conn.getresponse().read()
                break
            except (ConnectionRefusedError, ConnectionResetError):
                time.sleep(0.002)
        print(f"{(time.monotonic() - start) * 1000:.0f}")
    finally:
        proc.send_signal(signal.SIGTERM)
        proc.wait()


if __name__ == "__main__":
    main()
