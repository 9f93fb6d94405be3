#!/usr/bin/env python3
"""The Windows transport tests' peer (WinHTTP has no server side), answering as loopback_server.h says.

  loopback_server.py start PORTFILE   serves on 127.0.0.1 in a background process; returns once the
                                      ports are in PORTFILE ("<port>\\n<pid>\\n<tls port>\\n")
  loopback_server.py stop PORTFILE    ends that process
"""
import base64
import hashlib
import os
import signal
import socket
import socketserver
import ssl
import subprocess
import tempfile
import threading
import struct
import sys
import time

MAX_BODY = 1024 * 1024
GOOD = "Bearer good-token"
GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def read_frame(sock_file):
    head = sock_file.read(2)
    if len(head) < 2:
        return None, None
    opcode = head[0] & 0x0F
    length = head[1] & 0x7F
    if length == 126:
        length = struct.unpack("!H", sock_file.read(2))[0]
    elif length == 127:
        length = struct.unpack("!Q", sock_file.read(8))[0]
    mask = sock_file.read(4) if head[1] & 0x80 else b"\0\0\0\0"
    data = bytearray(sock_file.read(length))
    for i in range(len(data)):
        data[i] ^= mask[i % 4]
    return opcode, bytes(data)


def frame(opcode, data):
    n = len(data)
    if n < 126:
        head = struct.pack("!BB", 0x80 | opcode, n)
    elif n < 65536:
        head = struct.pack("!BBH", 0x80 | opcode, 126, n)
    else:
        head = struct.pack("!BBQ", 0x80 | opcode, 127, n)
    return head + data


class Handler(socketserver.StreamRequestHandler):
    def handle(self):
        line = self.rfile.readline(65536).decode("latin-1").strip()
        if not line:
            return
        method, target, _ = line.split(" ", 2)
        headers = {}
        while True:
            h = self.rfile.readline(65536).decode("latin-1").strip()
            if not h:
                break
            k, _, v = h.partition(":")
            headers[k.strip().lower()] = v.strip()
        body = self.rfile.read(int(headers.get("content-length", "0")))
        good = headers.get("authorization") == GOOD
        upgrade = headers.get("upgrade", "").lower() == "websocket"
        if upgrade and (target == "/ws-mute" or (target == "/ws" and good)):
            return self.websocket(headers, target == "/ws-mute")
        status, text = 404, b""
        if target == "/form" and method == "POST":
            status, text = 200, headers.get("content-type", "").encode() + b"|" + body
        elif target in ("/bearer", "/ws"):
            status, text = (200, b"hello") if good else (401, b"")
        elif target == "/big":
            status, text = 200, b"x" * (MAX_BODY + 1)
        reason = {200: "OK", 401: "Unauthorized", 404: "Not Found"}[status]
        self.wfile.write(f"HTTP/1.1 {status} {reason}\r\nContent-Length: {len(text)}\r\n"
                         f"Connection: close\r\n\r\n".encode() + text)

    def websocket(self, headers, mute):
        accept = base64.b64encode(hashlib.sha1((headers["sec-websocket-key"] + GUID).encode()).digest())
        self.wfile.write(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                         b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        pings = 0
        message = b""
        while True:
            opcode, data = read_frame(self.rfile)
            if opcode is None:
                return
            if opcode == 8:  # close: answer it and end
                self.wfile.write(frame(8, data[:2]))
                return
            if opcode == 9:
                self.wfile.write(frame(10, data))
                continue
            if opcode in (0, 1):
                message += data
                # Fragments are gathered; only a whole message is answered.
            if mute:
                continue
            text = message.decode()
            message = b""
            if text == '{"type":"ping"}':
                pings += 1
                self.wfile.write(frame(1, b'{"type":"pong"}'))
            elif text.startswith("close:"):
                self.wfile.write(frame(8, struct.pack("!H", int(text[6:]))))
            elif text == "count":
                self.wfile.write(frame(1, str(pings).encode()))
            else:
                self.wfile.write(frame(1, text.encode()))


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


def tls_server():
    """The same answers over TLS with a self-signed certificate that no system trusts: the client
    must refuse it."""
    folder = tempfile.mkdtemp(prefix="clan-tls-")
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                    "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(("127.0.0.1", 0), Handler)
    server.socket = context.wrap_socket(server.socket, server_side=True, do_handshake_on_connect=False)
    return server


def start(port_file):
    stop(port_file)  # a repeated run starts the fixture again: one server at a time
    server = Server(("127.0.0.1", 0), Handler)
    secure = tls_server()
    pid = os.fork()
    if pid:
        with open(port_file + ".tmp", "w") as f:
            f.write(f"{server.server_address[1]}\n{pid}\n{secure.server_address[1]}\n")
        os.replace(port_file + ".tmp", port_file)
        return
    os.setsid()
    devnull = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):  # CTest waits for the fixture's output to close
        os.dup2(devnull, fd)
    signal.alarm(3600)  # never outlives a forgotten stop by long
    threading.Thread(target=secure.serve_forever, daemon=True).start()
    server.serve_forever()


def stop(port_file):
    try:
        with open(port_file) as f:
            pid = int(f.read().split()[1])
        os.kill(pid, signal.SIGTERM)
    except (OSError, IndexError, ValueError):
        pass
    try:
        os.remove(port_file)
    except OSError:
        pass


if __name__ == "__main__":
    {"start": start, "stop": stop}[sys.argv[1]](sys.argv[2])
