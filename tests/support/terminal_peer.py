#!/usr/bin/env python3
"""A stand-in for the client extension on the user's computer, for the terminal bridge's tests.

Listens on a Unix stream socket (the channel "VESK_T2" of a channel folder), serves a folder as the
client's disk, answers by client version, misbehaves on cue and logs every record it receives or
sends as one JSON line.

Records: 344 bytes, struct "<i51p256pBqqqq" (command, request, file name, execute, size, block size,
block count, block index); data follows in blocks. Client names map into the disk folder: "\\" and
"/" separate, a drive ("C:") and leading separators are dropped, ".." is refused.

Cues (--cue, repeatable):
  dummy:N            N keep-alive records "(DUMMY)" before each reply
  silent             never reply to a read request
  size-negative      reply Size -1
  blocksize-0        reply BlockSize 0
  blocksize-262145   reply BlockSize 262145 (BlockCount to match)
  blockcount-huge    reply BlockCount 2**40
  long-request-byte  the reply's Request length byte says 255
  close-mid-block    close the connection half-way through the first block
  scan-fail          close the connection instead of answering a scan request
  scan-silent        never answer a scan request
  list-bom-utf8 / list-bom-utf16   the file list with that byte-order mark (else Windows-1252)
  cancel-directory   the folder choice answers empty
  version-name-byte  the file version's length byte says 200
"""
import argparse
import hashlib
import json
import os
import socket
import struct
import sys
import threading
import zlib

RECORD = struct.Struct("<i51p256pBqqqq")
assert RECORD.size == 344
BLOCK = 262144
ZIP_HEADER = b"WTS$TRANSFER$ZIP"

TEXTS = {
    "CLIENT_USER_ID": "S-1-5-21-4711",
    "CLIENT_STATION_ID": "RDP-Tcp#7",
    "CLIENT_USER_NAME": "Jürgen Müller",
    "CLIENT_COMPUTER_NAME": "PC-GRÜNWALD",
}


class Peer:
    def __init__(self, args):
        self.args = args
        self.cues = set(args.cue or [])
        self.dummies = 0
        for cue in self.cues:
            if cue.startswith("dummy:"):
                self.dummies = int(cue.split(":", 1)[1])
        self.log_lock = threading.Lock()
        self.connections = 0

    # ----- logging -----
    def log(self, entry):
        with self.log_lock:
            with open(self.args.log, "a", encoding="utf-8") as f:
                f.write(json.dumps(entry, ensure_ascii=False) + "\n")

    def log_record(self, conn, direction, rec):
        self.log({"conn": conn, "dir": direction, "request": rec["request"], "filename": rec["filename"],
                  "execute": rec["execute"], "size": rec["size"], "blocksize": rec["blocksize"],
                  "blockcount": rec["blockcount"], "blockindex": rec["blockindex"]})

    # ----- records -----
    @staticmethod
    def unpack(raw):
        command, request, filename, execute, size, blocksize, blockcount, blockindex = RECORD.unpack(raw)
        return {"command": command, "request": request.decode("cp1252"), "filename": filename.decode("cp1252"),
                "execute": execute, "size": size, "blocksize": blocksize, "blockcount": blockcount,
                "blockindex": blockindex}

    @staticmethod
    def pack(rec):
        return RECORD.pack(1, rec["request"].encode("cp1252"), rec["filename"].encode("cp1252"), rec["execute"],
                           rec["size"], rec["blocksize"], rec["blockcount"], rec["blockindex"])

    def send_record(self, sock, conn, rec, raw=None):
        sock.sendall(raw if raw is not None else self.pack(rec))
        self.log_record(conn, "out", rec)

    def send_keepalives(self, sock, conn):
        for _ in range(self.dummies):
            self.send_record(sock, conn, record("(DUMMY)", "", 0, 0, 0))

    # ----- the disk -----
    def disk_path(self, name):
        name = name.replace("\\", "/")
        if len(name) >= 2 and name[1] == ":":
            name = name[2:]
        parts = [p for p in name.split("/") if p not in ("", ".")]
        if not parts or ".." in parts:
            return None
        return os.path.join(self.args.disk, *parts)

    def version_info(self):
        info = bytearray(276)
        struct.pack_into("<i", info, 0, self.args.version)
        info[260] = 1 if self.args.twain else 0
        return bytes(info)

    def client_file(self, name):
        if name == "VESKTERM$VERSION":
            return self.version_info()
        path = self.disk_path(name)
        if path is None or not os.path.isfile(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    # ----- answers -----
    def send_data(self, sock, conn, data, name):
        """The reading procedure's answer: a reply record, then the blocks, each after an acknowledgement."""
        if "silent" in self.cues:
            self.drain(sock)
            return False
        self.send_keepalives(sock, conn)
        size = len(data) if data is not None else 0
        blocksize = BLOCK
        if "blocksize-0" in self.cues:
            blocksize = 0
        if "blocksize-262145" in self.cues:
            blocksize = BLOCK + 1
        blockcount = -(-size // blocksize) if blocksize > 0 else 1
        if "blockcount-huge" in self.cues:
            blockcount = 2 ** 40
        if "size-negative" in self.cues:
            size = -1
        reply = record("OK", name, size, blocksize, blockcount)
        raw = self.pack(reply)
        if "long-request-byte" in self.cues:
            raw = bytearray(raw)
            raw[4] = 255
            raw[5:55] = b"L" * 50
            raw = bytes(raw)
        self.send_record(sock, conn, reply, raw)
        if data is None or size <= 0 or blocksize <= 0 or blocksize > BLOCK or "blockcount-huge" in self.cues:
            return True
        for index in range(blockcount):
            block = data[index * blocksize:(index + 1) * blocksize]
            if "close-mid-block" in self.cues:
                sock.sendall(block[:len(block) // 2])
                self.log({"conn": conn, "event": "closed-mid-block"})
                sock.shutdown(socket.SHUT_RDWR)
                return False
            sock.sendall(block)
            self.log({"conn": conn, "event": "block", "name": name, "index": index + 1, "bytes": len(block)})
            if index + 1 < blockcount:
                raw_ack = recv_exact(sock, RECORD.size)
                if raw_ack is None:
                    return False
                ack = self.unpack(raw_ack)
                self.log_record(conn, "in", ack)
        return True

    @staticmethod
    def drain(sock):
        while sock.recv(65536):
            pass

    def receive_file(self, sock, conn, rec):
        data = bytearray()
        while len(data) < rec["size"]:
            chunk = sock.recv(min(BLOCK, rec["size"] - len(data)))
            if not chunk:
                self.log({"conn": conn, "event": "incomplete", "name": rec["filename"], "bytes": len(data)})
                return
            data += chunk
        compressed = data.startswith(ZIP_HEADER)
        content = zlib.decompress(bytes(data[len(ZIP_HEADER):])) if compressed else bytes(data)
        path = self.disk_path(rec["filename"])
        if path is not None:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(content)
        self.log({"conn": conn, "event": "saved", "name": rec["filename"], "compressed": compressed,
                  "wire": len(data), "bytes": len(content), "execute": rec["execute"]})

    def answer(self, sock, conn, rec):
        req, name, v = rec["request"], rec["filename"], self.args.version
        if req == "VERSION":
            return True
        if req == "LOAD_CLIENT_FILE":
            return self.send_data(sock, conn, self.client_file(name), name)
        if req == "LOAD_SERVER_FILE":
            self.receive_file(sock, conn, rec)
            return True
        if req == "CLIENTFILE_DELETE":
            path = self.disk_path(name)
            if path is not None and os.path.isfile(path):
                os.remove(path)
            return True
        if req == "CLIENTFILE_EXISTS":
            data = self.client_file(name)
            return self.send_data(sock, conn, struct.pack("<i", 1 if data is not None else 0), name)
        if req == "CLIENTFILE_SIZE":
            data = self.client_file(name)
            return self.send_data(sock, conn, struct.pack("<q", len(data) if data is not None else 0), name)
        if req == "CLIENTFILE_VERSION":
            text = b"7.3.0.815"
            raw = bytearray(65)
            raw[0] = 200 if "version-name-byte" in self.cues else len(text)
            raw[1:1 + len(text)] = text
            if "version-name-byte" in self.cues:
                raw[1:65] = b"9" * 64
            return self.send_data(sock, conn, bytes(raw), name)
        if req == "CLIENTFILE_MD5" and v >= 10:
            data = self.client_file(name) or b""
            return self.send_data(sock, conn, hashlib.md5(data).hexdigest().upper().encode("utf-16-le"), name)
        if req == "CLIENT_SELECTDIRECTORY" and v >= 10:
            chosen = "" if "cancel-directory" in self.cues else "C:\\Users\\Jürgen\\Dokumente"
            return self.send_data(sock, conn, (" " + chosen + " ").encode("utf-16-le"), name)
        if req in TEXTS and v >= 10:
            return self.send_data(sock, conn, TEXTS[req].encode("utf-16-le"), name)
        if req == "CLIENTFILES_SELECT" and v >= 14:
            lines = "C:\\Bilder\\Größe 1.jpg\r\nC:\\Bilder\\Übersicht.pdf\r\n"
            if "list-bom-utf8" in self.cues:
                data = b"\xef\xbb\xbf" + lines.encode("utf-8")
            elif "list-bom-utf16" in self.cues:
                data = b"\xff\xfe" + lines.encode("utf-16-le")
            else:
                data = lines.encode("cp1252")
            return self.send_data(sock, conn, data, name)
        if req in ("TWAIN_ACQUIRE", "CLIENT_SCAN_THREAD"):
            if "scan-fail" in self.cues:
                self.log({"conn": conn, "event": "scan-failed"})
                sock.shutdown(socket.SHUT_RDWR)
                return False
            if "scan-silent" in self.cues:
                self.drain(sock)
                return False
            self.send_keepalives(sock, conn)
            result = self.args.scan_result or ""
            data = self.client_file(result) or b""
            self.send_record(sock, conn, record("OK", result, len(data), BLOCK, -(-len(data) // BLOCK)))
            return True
        return True  # plain commands: CLIENTFILE_EXECUTE, the scan source choice, anything else

    def serve(self, sock, conn):
        with sock:
            while True:
                raw = recv_exact(sock, RECORD.size)
                if raw is None:
                    break
                rec = self.unpack(raw)
                self.log_record(conn, "in", rec)
                try:
                    if not self.answer(sock, conn, rec):
                        break
                except (BrokenPipeError, ConnectionResetError, OSError):
                    break
        self.log({"conn": conn, "event": "closed"})

    def run(self):
        # The socket appears under its name only once it listens.
        partial = self.args.socket + ".partial"
        for name in (partial, self.args.socket):
            if os.path.exists(name):
                os.remove(name)
        server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        server.bind(partial)
        server.listen(8)
        os.rename(partial, self.args.socket)
        print("ready", flush=True)
        while True:
            sock, _ = server.accept()
            self.connections += 1
            self.log({"conn": self.connections, "event": "connected"})
            threading.Thread(target=self.serve, args=(sock, self.connections), daemon=True).start()


def record(request, filename, size, blocksize, blockcount, execute=0, blockindex=0):
    return {"command": 1, "request": request, "filename": filename, "execute": execute, "size": size,
            "blocksize": blocksize, "blockcount": blockcount, "blockindex": blockindex}


def recv_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        try:
            chunk = sock.recv(n - len(data))
        except OSError:
            return None
        if not chunk:
            return None
        data += chunk
    return bytes(data)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--socket", required=True)
    parser.add_argument("--disk", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--version", type=int, default=15)
    parser.add_argument("--twain", type=int, default=1)
    parser.add_argument("--scan-result", default="")
    parser.add_argument("--cue", action="append")
    Peer(parser.parse_args()).run()


if __name__ == "__main__":
    sys.exit(main())
