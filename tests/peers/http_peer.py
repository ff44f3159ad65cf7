"""A loopback HTTP server for URL sources: http.server serving a folder, plus paths that misbehave.

Usage: http_peer.py --root DIR   prints "READY 127.0.0.1 PORT" once it listens.
  /status/N      answers status N with a short text body
  /empty         200 with an empty body
  /short         announces 1000 bytes, sends 10, closes
  /slow          sends the headers, then nothing for 30 seconds
  /endless       200 without a length, then bytes until the client goes
  /redirect?to=U 302 to U
Anything else is a file below DIR (below DIR/HOST with --by-host, HOST the request's Host name).
--host, --port, --cert and --key serve HTTPS on another address; --host alone serves HTTP there
("::" listens on every IPv6 and IPv4 address).
"""
import argparse
import functools
import http.server
import socket
import ssl
import sys
import time
import urllib.parse


BY_HOST = False


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        path = url.path
        if path.startswith("/status/"):
            body = b"error page"
            self.send_response(int(path.split("/")[2]))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif path == "/empty":
            self.send_response(200)
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif path == "/short":
            self.send_response(200)
            self.send_header("Content-Length", "1000")
            self.end_headers()
            self.wfile.write(b"0123456789")
            self.wfile.flush()
            self.close_connection = True
        elif path == "/slow":
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.flush()
            time.sleep(30)
        elif path == "/endless":
            self.send_response(200)
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"x" * 65536
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
            self.close_connection = True
        elif path == "/redirect":
            self.send_response(302)
            self.send_header("Location", urllib.parse.parse_qs(url.query)["to"][0])
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            if BY_HOST:
                self.path = "/" + self.headers.get("Host", "").split(":")[0] + self.path
            super().do_GET()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--cert")
    parser.add_argument("--key")
    parser.add_argument("--by-host", action="store_true")
    args = parser.parse_args()
    global BY_HOST
    BY_HOST = args.by_host
    handler = functools.partial(Handler, directory=args.root)
    server_class = http.server.ThreadingHTTPServer
    if ":" in args.host:  # an IPv6 address; "::" also takes every IPv4 one
        server_class = type("ThreadingHTTPServer6", (server_class,), {"address_family": socket.AF_INET6})
    server = server_class((args.host, args.port), handler)
    server.daemon_threads = True
    if args.cert:
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("READY %s %d" % (args.host, server.server_address[1]), flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
