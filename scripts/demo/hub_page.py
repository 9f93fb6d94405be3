#!/usr/bin/env python3
"""What the demo's members do on the hub's web page, through the page's own HTTP API: sign in, confirm a
PC's code, push a mute or a quiet and lift it, upload tracks into a channel's queue, read the queue.

  hub_page.py BASE SESSIONS NAME PASSWORD COMMAND [ARGS]

BASE is the hub's address (http://127.0.0.1:PORT), SESSIONS a folder where each member's session cookie
and CSRF token are kept between runs (one sign-in per member for the whole demo). Commands:

  confirm CODE                 confirms a PC's code (the /link page's "Confirm")
  mute PERSON HASH             pushes a mute of that Mumble user to the whole clan; prints the push's id
  quiet [SECONDS]              pushes a deafen ("quiet") to the whole clan; prints the push's id
  lift ID                      lifts a push
  upload CHANNEL FILE [NAME]   adds an audio file to the channel's queue; prints "title (duration)"
  music CHANNEL                prints the channel's now playing and queue, one line each
  report MUMBLE_NAME HASH CHANNEL
                               links a PC of this member and reports once from it, as an overlay does,
                               that he is on Mumble under that name and certificate hash, in CHANNEL:
                               the hub then knows him on Mumble (an officer is spared by a quiet)

Prints the hub's refusal and exits 1 when the hub says no.
"""
import base64
import json
import os
import socket
import struct
import sys
import time
import urllib.error
import urllib.parse
import urllib.request


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    base, sessions, name, password, command = sys.argv[1:6]
    args = sys.argv[6:]
    page = Page(base, os.path.join(sessions, name + ".json"), name, password)
    if command == "confirm":
        page.post("/api/link", {"code": args[0]})
        print(f"{name} confirmed the code {args[0]}")
    elif command == "mute":
        answer = page.post("/api/pushes", {"kind": "mute", "scope": "clan", "person_name": args[0],
                                           "person_hash": args[1]})
        print(answer["id"])
    elif command == "quiet":
        body = {"kind": "deafen", "scope": "clan"}
        if args:
            body["duration_s"] = int(args[0])
        print(page.post("/api/pushes", body)["id"])
    elif command == "lift":
        page.post("/api/pushes/lift", {"id": int(args[0])})
    elif command == "upload":
        channel, path = args[0], args[1]
        shown = args[2] if len(args) > 2 else os.path.basename(path)
        with open(path, "rb") as f:
            data = f.read()
        query = urllib.parse.urlencode({"channel": channel, "name": shown})
        track = page.send("/api/music/upload?" + query, data, "application/octet-stream")["track"]
        print(f"\"{track['title']}\" {track['duration_ms'] / 1000:.0f} s")
    elif command == "music":
        state = page.get("/api/music")
        for ch in state.get("channels", []):
            if ch.get("channel") != args[0]:
                continue
            if ch.get("now"):
                print(f"now playing: \"{ch['now']['title']}\" (added by {ch['now']['added_by']})")
            for t in ch.get("queue", []):
                print(f"next: \"{t['title']}\" (added by {t['added_by']})")
    elif command == "report":
        report(page, base, *args[:3])
    else:
        sys.exit(__doc__)


def report(page, base, mumble_name, cert_hash, channel):
    """A second member's overlay for a moment: the device grant, then one presence over /ws/overlay."""
    def form(path, fields):
        req = urllib.request.Request(base + path, data=urllib.parse.urlencode(fields).encode(), method="POST")
        req.add_header("Content-Type", "application/x-www-form-urlencoded")
        with urllib.request.urlopen(req, timeout=20) as res:
            return json.loads(res.read())

    device = form("/oauth/device", {"client_id": "veskar-overlay", "device_name": mumble_name + "'s PC"})
    page.post("/api/link", {"code": device["user_code"]})
    token = form("/oauth/token", {"grant_type": "urn:ietf:params:oauth:grant-type:device_code",
                                  "client_id": "veskar-overlay",
                                  "device_code": device["device_code"]})["access_token"]
    host, port = urllib.parse.urlsplit(base).hostname, urllib.parse.urlsplit(base).port
    with socket.create_connection((host, port), timeout=20) as sock:
        key = base64.b64encode(os.urandom(16)).decode()
        sock.sendall((f"GET /ws/overlay HTTP/1.1\r\nHost: {host}:{port}\r\nUpgrade: websocket\r\n"
                      f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n"
                      f"Authorization: Bearer {token}\r\n\r\n").encode())
        answer = b""
        while b"\r\n\r\n" not in answer:
            answer += sock.recv(4096)
        if b" 101 " not in answer.split(b"\r\n")[0]:
            sys.exit("the hub refused the overlay connection: " + answer.split(b"\r\n")[0].decode())
        presence = {"type": "presence", "self": {"name": mumble_name, "hash": cert_hash}, "channel": channel,
                    "channels": ["Root", channel],
                    "users": [{"name": mumble_name, "hash": cert_hash, "channel": channel, "talking": False}]}
        sock.sendall(ws_text(json.dumps(presence)))
        # The hub's answers (hello, the pushes, synced, the channel's music) are not needed here; a moment
        # lets it take the report in before the connection goes.
        time.sleep(1)
        sock.sendall(bytes([0x88, 0x80]) + os.urandom(4))  # close, empty and masked
    print(f"{mumble_name}'s own overlay reported: on Mumble as {mumble_name} ({cert_hash[:8]}...), in {channel}")


def ws_text(text):
    """One masked WebSocket text frame, as a client sends it."""
    data = text.encode()
    head = bytearray([0x81])
    if len(data) < 126:
        head.append(0x80 | len(data))
    else:
        head.append(0x80 | 126)
        head += struct.pack(">H", len(data))
    mask = os.urandom(4)
    return bytes(head) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))


class Page:
    """One member's signed-in session, as the hub's page keeps it: the session cookie and the CSRF token."""

    def __init__(self, base, state, name, password):
        self.base, self.state = base, state
        self.cookie = self.csrf = ""
        if os.path.exists(state):
            with open(state) as f:
                saved = json.load(f)
            self.cookie, self.csrf = saved["cookie"], saved["csrf"]
        else:
            answer, headers = self.request("/api/signin", json.dumps({"name": name, "password": password}).encode(),
                                           "application/json")
            self.cookie = headers.get("Set-Cookie", "").split(";")[0]
            self.csrf = answer["csrf"]
            os.makedirs(os.path.dirname(state), exist_ok=True)
            with open(state, "w") as f:
                json.dump({"cookie": self.cookie, "csrf": self.csrf}, f)

    def request(self, path, data=None, content_type=None):
        req = urllib.request.Request(self.base + path, data=data, method="POST" if data is not None else "GET")
        if content_type:
            req.add_header("Content-Type", content_type)
        if self.cookie:
            req.add_header("Cookie", self.cookie)
        if self.csrf:
            req.add_header("X-CSRF-Token", self.csrf)
        try:
            with urllib.request.urlopen(req, timeout=20) as res:
                return json.loads(res.read() or b"{}"), res.headers
        except urllib.error.HTTPError as e:
            body = e.read().decode(errors="replace")
            sys.exit(f"the hub refused {path}: {e.code} {body}")

    def send(self, path, data, content_type):
        return self.request(path, data, content_type)[0]

    def post(self, path, body):
        return self.send(path, json.dumps(body).encode(), "application/json")

    def get(self, path):
        return self.request(path)[0]


if __name__ == "__main__":
    main()
