#!/usr/bin/python3
"""An independent RUVO peer for the socket engine tests.

It speaks the wire format from its description alone: every frame is an
8-byte header (payload length as 32-bit little-endian, the bytes FF 80, the
frame type, a flag byte) followed by the payload; types are 0 data, 1 probe,
2 probe answer, 3 close. Record payloads are packet texts:
    ruvo://from/to/command[.return]?name:len=value&name:len=value<0 byte>

Usage: ruvo_peer.py <control port>
The peer connects to 127.0.0.1:<control port> (the test listens there) and
reads one command per line; it ends when that connection closes. A command:
    <id> connect <port> <steps>     connect to 127.0.0.1:<port>, run the steps
    <id> listen <steps>             answer "<id> port <p>", accept one client, run the steps
Steps are separated by ';', their words by blanks. Every result line starts
with the command's id; the last one is "<id> end".
"""

import os
import select
import socket
import struct
import sys
import threading
import time

SIGNATURE = b"\xff\x80"
DATA, PROBE, ANSWER, CLOSE = 0, 1, 2, 3

out_lock = threading.Lock()
control = None


def report(cid, *words):
    line = " ".join([str(cid)] + [str(w) for w in words]) + "\n"
    with out_lock:
        control.sendall(line.encode("ascii"))


def frame(ftype, flag, payload=b"", length=None, signature=SIGNATURE):
    if length is None:
        length = len(payload)
    return struct.pack("<I", length) + signature + bytes([ftype, flag]) + payload


# ---- packet text ----------------------------------------------------------

def packet_text(sender, target, command, ret, items):
    text = b"ruvo://" + sender + b"/" + target + b"/" + command
    if ret:
        text += b"." + ret
    text += b"?"
    text += b"&".join(name + b":" + str(len(value)).encode() + b"=" + value
                      for name, value in items if name and value)
    return text + b"\x00"


def parse_packet_text(data):
    """Returns (sender, target, command, return, {name: value}) or None."""
    if not data.startswith(b"ruvo://"):
        return None
    rest = data[7:]
    sender, sep, rest = rest.partition(b"/")
    target, sep2, rest = rest.partition(b"/")
    segment, sep3, rest = rest.partition(b"?")
    if not (sep and sep2 and sep3):
        return None
    command, _, ret = segment.partition(b".")
    items = {}
    pos = 0
    while pos < len(rest) and rest[pos:pos + 1] != b"\x00":
        colon = rest.index(b":", pos)
        equal = rest.index(b"=", colon)
        length = int(rest[colon + 1:equal])
        name = rest[pos:colon].lower()
        items[name] = rest[equal + 1:equal + 1 + length]
        pos = equal + 1 + length + 1  # skip the '&' (or the 0 byte at the end)
    return sender, target, command, ret, items


# ---- reading frames -------------------------------------------------------

class Reader:
    def __init__(self, sock):
        self.sock = sock
        self.buffer = b""
        self.ended = None  # "eof" or "reset" once the stream is over

    def fill(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            return False
        ready, _, _ = select.select([self.sock], [], [], remaining)
        if not ready:
            return False
        try:
            chunk = self.sock.recv(1 << 20)
        except ConnectionResetError:
            self.ended = "reset"
            return False
        except OSError:
            self.ended = "reset"
            return False
        if not chunk:
            self.ended = "eof"
            return False
        self.buffer += chunk
        return True

    def frame(self, deadline):
        """(type, flag, payload), or None at the end of the stream or time."""
        while True:
            if len(self.buffer) >= 8:
                length = struct.unpack("<I", self.buffer[:4])[0]
                if len(self.buffer) >= 8 + length:
                    header, self.buffer = self.buffer[:8], self.buffer[8:]
                    payload, self.buffer = self.buffer[:length], self.buffer[length:]
                    if header[4:6] != SIGNATURE:
                        return ("badsig", 0, payload)
                    return (header[6], header[7], payload)
            if self.ended or not self.fill(deadline):
                return None


def end_word(reader):
    return reader.ended or "timeout"


# ---- steps ----------------------------------------------------------------

def run_steps(cid, sock, steps):
    reader = Reader(sock)
    started = time.monotonic()
    for step in steps:
        words = step.split()
        if not words:
            continue
        op, args = words[0], words[1:]
        if op == "frame":  # type flag hexpayload
            sock.sendall(frame(int(args[0]), int(args[1]), bytes.fromhex(args[2] if len(args) > 2 else "")))
        elif op == "frames":  # count type flag hexpayload: that many frames in one write
            one = frame(int(args[1]), int(args[2]), bytes.fromhex(args[3] if len(args) > 3 else ""))
            sock.sendall(one * int(args[0]))
        elif op == "twoframes":  # hexA hexB: two data frames in one write
            sock.sendall(frame(DATA, 0, bytes.fromhex(args[0])) + frame(DATA, 0, bytes.fromhex(args[1])))
        elif op == "pieces":  # size delay_ms hexpayload: one data frame in pieces
            whole = frame(DATA, 0, bytes.fromhex(args[2]))
            size, delay = int(args[0]), int(args[1]) / 1000.0
            for i in range(0, len(whole), size):
                sock.sendall(whole[i:i + size])
                time.sleep(delay)
        elif op == "badsig":
            sock.sendall(frame(DATA, 0, b"abc", signature=b"\xff\x81"))
        elif op == "hugelength":  # a header announcing this many bytes, and a few of them
            sock.sendall(frame(DATA, 0, b"x" * 16, length=int(args[0])))
        elif op == "record":  # from to command return name=hex,name=hex
            items = []
            if len(args) > 4 and args[4] != "-":
                for pair in args[4].split(","):
                    name, _, value = pair.partition("=")
                    items.append((name.encode(), bytes.fromhex(value)))
            ret = b"" if args[3] == "-" else args[3].encode()
            text = packet_text(args[0].encode(), args[1].encode(), args[2].encode(), ret, items)
            sock.sendall(frame(DATA, 0, text))
        elif op == "expect":  # timeout_ms: one frame
            got = reader.frame(time.monotonic() + int(args[0]) / 1000.0)
            if got is None:
                report(cid, end_word(reader))
            else:
                report(cid, "frame", got[0], got[1], got[2].hex() or "-")
        elif op == "expectrecord":  # timeout_ms: one data frame holding a packet text
            got = reader.frame(time.monotonic() + int(args[0]) / 1000.0)
            if got is None:
                report(cid, end_word(reader))
                continue
            parsed = parse_packet_text(got[2])
            if got[0] != DATA or parsed is None:
                report(cid, "notarecord", got[0], got[2].hex() or "-")
                continue
            sender, target, command, ret, items = parsed
            pairs = ",".join(n.hex() + "=" + v.hex() for n, v in sorted(items.items())) or "-"
            report(cid, "record", (sender + b"|" + target + b"|" + command + b"|" + ret).hex(),
                   len(got[2]), got[2][-1], pairs)
        elif op == "echo":  # timeout_ms: echo data frames, answer probes, until the end
            deadline = time.monotonic() + int(args[0]) / 1000.0
            echoed = 0
            while True:
                got = reader.frame(deadline)
                if got is None:
                    break
                if got[0] == DATA:
                    sock.sendall(frame(DATA, 0, got[2]))
                    echoed += 1
                elif got[0] == PROBE:
                    sock.sendall(frame(ANSWER, 0))
            report(cid, "echoed", echoed, end_word(reader))
        elif op == "waitclose":  # timeout_ms: read silently until the stream ends
            deadline = time.monotonic() + int(args[0]) / 1000.0
            types = []
            while True:
                got = reader.frame(deadline)
                if got is None:
                    break
                types.append(str(got[0]))
            report(cid, "closed", end_word(reader), int((time.monotonic() - started) * 1000),
                   ",".join(types) or "-")
        elif op == "answer":  # ms: answer probes for that long, silently otherwise
            deadline = time.monotonic() + int(args[0]) / 1000.0
            answered = 0
            while True:
                got = reader.frame(deadline)
                if got is None:
                    break
                if got[0] == PROBE:
                    sock.sendall(frame(ANSWER, 0))
                    answered += 1
            report(cid, "answered", answered, end_word(reader))
        elif op == "flood":  # ms pause_ms hexpayload: bursts of 8 data frames, for that long
            deadline = time.monotonic() + int(args[0]) / 1000.0
            pause = int(args[1]) / 1000.0
            burst = frame(DATA, 0, bytes.fromhex(args[2])) * 8
            sent, how = 0, "time"
            try:
                while time.monotonic() < deadline:
                    sock.sendall(burst)
                    sent += 8
                    time.sleep(pause)
            except OSError:
                how = "broken"
            report(cid, "flooded", sent, how)
        elif op == "sleep":
            time.sleep(int(args[0]) / 1000.0)
        elif op == "nodelay":
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        elif op == "close":
            sock.close()
            return
        elif op == "reset":
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            sock.close()
            return
        else:
            report(cid, "error", "unknown-step", op)
    sock.close()


def run_command(line):
    cid, op, rest = (line.split(" ", 2) + ["", ""])[:3]
    try:
        if op == "connect":
            port, _, steps = rest.partition(" ")
            sock = socket.create_connection(("127.0.0.1", int(port)))
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            run_steps(cid, sock, steps.split(";"))
        elif op == "listen":
            listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            listener.bind(("127.0.0.1", 0))
            listener.listen(4)
            report(cid, "port", listener.getsockname()[1])
            listener.settimeout(20)
            sock, _ = listener.accept()
            listener.close()
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            run_steps(cid, sock, rest.split(";"))
        else:
            report(cid, "error", "unknown-command", op)
    except Exception as error:  # the test reads the failure instead of a hang
        report(cid, "error", type(error).__name__)
    report(cid, "end")


def main():
    global control
    control = socket.create_connection(("127.0.0.1", int(sys.argv[1])))
    pending = b""
    while True:
        try:
            chunk = control.recv(65536)
        except OSError:
            break
        if not chunk:
            break
        pending += chunk
        while b"\n" in pending:
            line, pending = pending.split(b"\n", 1)
            threading.Thread(target=run_command, args=(line.decode("ascii").strip(),), daemon=True).start()
    # The test has gone: so does the peer, with whatever it still holds open.
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
