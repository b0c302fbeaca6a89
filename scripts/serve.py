#!/usr/bin/env python3
"""Serves a folder over HTTP on 127.0.0.1, for ./save.sh to save its sample site.

Usage: scripts/serve.py FOLDER

Listens on a free port chosen by the system and prints that port alone on its
first line once it is listening; then serves the folder's files until it is
ended (SIGTERM or SIGINT). Requests are not logged.
"""
import functools
import http.server
import signal
import sys


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        pass


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    handler = functools.partial(QuietHandler, directory=sys.argv[1])
    with http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler) as server:
        print(server.server_address[1], flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
