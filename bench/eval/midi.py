"""Standard MIDI files, just what the evaluation corpus needs: writing a type-1 file of note,
program, tempo, metre, key and marker events, and reading back its truth (tempo map, metre,
key, chord markers and the span of every instrument and drum note).
"""

import struct

PPQ = 480


def _varlen(n):
    out = [n & 0x7F]
    n >>= 7
    while n:
        out.append(0x80 | (n & 0x7F))
        n >>= 7
    return bytes(reversed(out))


def _track(events):
    """events: (tick, order, bytes) in any order; order breaks ties (note-offs first)."""
    data = bytearray()
    now = 0
    for tick, _, raw in sorted(events, key=lambda e: (e[0], e[1])):
        data += _varlen(tick - now) + raw
        now = tick
    data += _varlen(0) + b"\xff\x2f\x00"
    return b"MTrk" + struct.pack(">I", len(data)) + bytes(data)


def _meta(kind, payload):
    return bytes([0xFF, kind]) + _varlen(len(payload)) + payload


class Song:
    """Collects the events of one arrangement; ticks are PPQ per quarter note."""

    def __init__(self, bpm, numerator, key_fifths, minor):
        self.conductor = [
            (0, 0, _meta(0x51, struct.pack(">I", round(60_000_000 / bpm))[1:])),
            (0, 0, _meta(0x58, bytes([numerator, 2, 24, 8]))),
            (0, 0, _meta(0x59, struct.pack(">bB", key_fifths, 1 if minor else 0))),
        ]
        self.tracks = {}

    def marker(self, tick, text):
        self.conductor.append((tick, 1, _meta(0x06, text.encode())))

    def program(self, channel, program):
        self.tracks.setdefault(channel, []).append((0, 0, bytes([0xC0 | channel, program])))

    def note(self, channel, tick, length, pitch, velocity):
        if not 0 <= pitch < 128 or length <= 0:
            return
        velocity = max(1, min(127, int(velocity)))
        events = self.tracks.setdefault(channel, [])
        events.append((tick, 2, bytes([0x90 | channel, pitch, velocity])))
        events.append((tick + length, 1, bytes([0x80 | channel, pitch, 0])))

    def write(self, path):
        chunks = [_track(self.conductor)] + [_track(self.tracks[c]) for c in sorted(self.tracks)]
        data = b"MThd" + struct.pack(">IHHH", 6, 1, len(chunks), PPQ) + b"".join(chunks)
        try:
            with open(path, "rb") as f:
                if f.read() == data:
                    return  # unchanged: its rendering stays valid
        except FileNotFoundError:
            pass
        with open(path, "wb") as f:
            f.write(data)


def read(path):
    """Returns tempo (µs per quarter, first), numerator, key (fifths, minor), markers
    [(seconds, text)], notes [(start s, end s, channel)] and the end in seconds."""
    with open(path, "rb") as f:
        data = f.read()
    _, _, ntracks, ppq = struct.unpack(">IHHH", data[4:14])
    at = 14
    raw = []  # (tick, kind, value)
    for _ in range(ntracks):
        length = struct.unpack(">I", data[at + 4:at + 8])[0]
        body = data[at + 8:at + 8 + length]
        at += 8 + length
        i = tick = 0
        status = 0
        while i < len(body):
            delta = 0
            while True:
                b = body[i]
                i += 1
                delta = (delta << 7) | (b & 0x7F)
                if b < 0x80:
                    break
            tick += delta
            if body[i] == 0xFF:
                kind = body[i + 1]
                i += 2
                n = 0
                while True:
                    b = body[i]
                    i += 1
                    n = (n << 7) | (b & 0x7F)
                    if b < 0x80:
                        break
                raw.append((tick, ("meta", kind), body[i:i + n]))
                i += n
                continue
            if body[i] & 0x80:
                status = body[i]
                i += 1
            kind = status & 0xF0
            if kind in (0xC0, 0xD0):
                i += 1
                continue
            a, b = body[i], body[i + 1]
            i += 2
            if kind == 0x90 and b > 0:
                raw.append((tick, ("on", status & 0x0F, a), b))
            elif kind in (0x80, 0x90):
                raw.append((tick, ("off", status & 0x0F, a), 0))
    tempo = 500000
    numerator = 4
    key = (0, False)
    for tick, kind, value in raw:
        if kind == ("meta", 0x51) and tick == 0:
            tempo = int.from_bytes(value, "big")
        elif kind == ("meta", 0x58):
            numerator = value[0]
        elif kind == ("meta", 0x59):
            key = (struct.unpack(">b", value[:1])[0], value[1] == 1)
    seconds = lambda tick: tick / ppq * tempo / 1e6  # one tempo per song
    markers = sorted((seconds(t), v.decode()) for t, k, v in raw if k == ("meta", 0x06))
    open_notes = {}
    notes = []
    for tick, kind, _ in sorted(raw, key=lambda r: r[0]):
        if kind[0] == "on":
            open_notes.setdefault(kind[1:], []).append(tick)
        elif kind[0] == "off" and open_notes.get(kind[1:]):
            start = open_notes[kind[1:]].pop(0)
            notes.append((seconds(start), seconds(tick), kind[1]))
    end = max(seconds(t) for t, _, _ in raw)
    return {"tempo": tempo, "numerator": numerator, "key": key, "markers": markers,
            "notes": notes, "end": end, "bpm": 60e6 / tempo}
