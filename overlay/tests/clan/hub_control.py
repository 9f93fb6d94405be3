#!/usr/bin/env python3
"""A real veskar-hub on loopback for the Windows clan link tests, which run under Wine and cannot start a
Linux program themselves, and a small control server that does for them what the hub's web page does:
confirm a PC's code, make and lift pushes, signed in as the hub's owner "boss".

  hub_control.py start HUB STATEFILE   initialises a hub in a temporary folder and serves it; returns once
                                       STATEFILE holds "<control port>\\n<hub port>\\n<pids...>" (ports 0
                                       when HUB has not been built)
  hub_control.py stop STATEFILE        ends both and removes the folder

Control requests (form bodies): POST /confirm code=..., POST /push <the push's fields>, POST /lift id=...,
POST /devices (the owner's linked PCs). Each answers with the hub's own status and body.
"""
import http.cookiejar
import http.server
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import urllib.parse
import urllib.request

PASSWORD = "owner password 1"


def start(hub, state):
    if not os.access(hub, os.X_OK):
        # The Linux build makes the hub; without it the tests say so and skip.
        with open(state, "w") as f:
            f.write(f"0\n0\n\n\n\nno hub at {hub}: build the linux preset first\n")
        return
    data = tempfile.mkdtemp(prefix="veskar-hub-wine-")
    subprocess.run([hub, "init", "--data", data, "--clan", "Test Clan"], check=True, capture_output=True)
    with open(os.path.join(data, "owner.pw"), "w") as f:
        f.write(PASSWORD + "\n")
    subprocess.run([hub, "add-member", "--data", data, "boss", "--role", "owner", "--password-file",
                    os.path.join(data, "owner.pw")], check=True, capture_output=True)
    log = open(os.path.join(data, "hub.log"), "w")
    proc = subprocess.Popen([hub, "serve", "--data", data, "--listen", "127.0.0.1:0", "--device-interval", "1"],
                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT, start_new_session=True)
    port = None
    for _ in range(200):
        text = open(os.path.join(data, "hub.log")).read()
        at = text.find("listening on 127.0.0.1:")
        if at >= 0:
            port = int(text[at + 23:].split()[0])
            break
        time.sleep(0.05)
    if port is None:
        proc.kill()
        sys.exit("veskar-hub did not start")
    read, write = os.pipe()
    child = os.fork()
    if child == 0:
        os.close(read)
        os.setsid()
        # CTest waits for every holder of the fixture's output to let go: the server keeps none of it.
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        serve_control(port, write)
        os._exit(0)
    os.close(write)
    control = int(os.read(read, 32).decode())
    with open(state, "w") as f:
        f.write(f"{control}\n{port}\n{proc.pid}\n{child}\n{data}\n")


def serve_control(hub_port, ready_fd):
    base = f"http://127.0.0.1:{hub_port}"
    jar = http.cookiejar.CookieJar()
    opener = urllib.request.build_opener(urllib.request.HTTPCookieProcessor(jar))
    csrf = {"token": ""}

    def post_json(path, body):
        req = urllib.request.Request(base + path, data=json.dumps(body).encode(), method="POST",
                                     headers={"Content-Type": "application/json", "X-CSRF-Token": csrf["token"]})
        try:
            with opener.open(req, timeout=10) as r:
                status, text = r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            status, text = e.code, e.read().decode()
        try:
            j = json.loads(text)
            if status == 200 and isinstance(j, dict) and "csrf" in j:
                csrf["token"] = j["csrf"]
        except ValueError:
            pass
        return status, text

    def signed_in(path, body):
        if not csrf["token"]:
            post_json("/api/signin", {"name": "boss", "password": PASSWORD})
        return post_json(path, body)

    def signed_in_get(path):
        if not csrf["token"]:
            post_json("/api/signin", {"name": "boss", "password": PASSWORD})
        try:
            with opener.open(base + path, timeout=10) as r:
                return r.status, r.read().decode()
        except urllib.error.HTTPError as e:
            return e.code, e.read().decode()

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *args):
            pass

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            form = dict(urllib.parse.parse_qsl(self.rfile.read(length).decode()))
            if self.path == "/confirm":
                status, text = signed_in("/api/link", {"code": form.get("code", "")})
            elif self.path == "/push":
                body = dict(form)
                if "duration_s" in body:
                    body["duration_s"] = int(body["duration_s"])
                status, text = signed_in("/api/pushes", body)
            elif self.path == "/lift":
                status, text = signed_in("/api/pushes/lift", {"id": int(form.get("id", "0"))})
            elif self.path == "/devices":
                status, text = signed_in_get("/api/devices")
            else:
                status, text = 404, "{}"
            data = text.encode()
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    os.write(ready_fd, str(server.server_address[1]).encode())
    os.close(ready_fd)
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    server.serve_forever()


def stop(state):
    try:
        lines = open(state).read().split("\n")
    except OSError:
        return
    for pid in lines[2:4]:
        try:
            os.kill(int(pid), signal.SIGTERM)
        except (ValueError, OSError):
            pass
    time.sleep(0.3)
    if len(lines) > 4 and lines[4].startswith(tempfile.gettempdir()):
        shutil.rmtree(lines[4], ignore_errors=True)
    os.remove(state)


if __name__ == "__main__":
    if sys.argv[1] == "start":
        start(sys.argv[2], sys.argv[3])
    else:
        stop(sys.argv[2])
