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

    def __init__(self, bpm, numerator, key_fifths, minor, denominator=4):
        # A beat is the time signature's unit (a quarter in 4/4 and 3/4, an eighth in 6/8);
        # bpm counts those beats.
        self.denominator = denominator
        self.beat_ticks = PPQ * 4 // denominator
        self.conductor = [(0, 0, _meta(0x58, bytes([numerator, denominator.bit_length() - 1,
                                                    24, 8])))]
        self.tempo(0, bpm)
        self.key(0, key_fifths, minor)
        self.tracks = {}

    def tempo(self, tick, bpm):
        quarter = 60_000_000 / bpm * self.denominator / 4
        self.conductor.append((tick, 0, _meta(0x51, struct.pack(">I", round(quarter))[1:])))

    def key(self, tick, fifths, minor):
        self.conductor.append((tick, 0, _meta(0x59, struct.pack(">bB", fifths, 1 if minor else 0))))

    def bend(self, channel, cents):
        """Detunes a channel for the whole song (the default bend range of two semitones)."""
        value = max(0, min(16383, 8192 + round(cents / 200 * 8192)))
        self.tracks.setdefault(channel, []).append(
            (0, 0, bytes([0xE0 | channel, value & 0x7F, value >> 7])))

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
    """Returns the tempo map's beats up to the last marker (seconds), bpm (from the median beat),
    numerator and denominator, key (the first: fifths, minor), markers [(seconds, text)], notes
    [(start s, end s, channel)] and the end in seconds."""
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
    numerator, denominator = 4, 4
    key = None
    changes = {0: 500000}  # tick: µs per quarter from there
    for tick, kind, value in sorted(raw, key=lambda r: r[0]):
        if kind == ("meta", 0x51):
            changes[tick] = int.from_bytes(value, "big")
        elif kind == ("meta", 0x58) and tick == 0:
            numerator, denominator = value[0], 1 << value[1]
        elif kind == ("meta", 0x59) and key is None:
            key = (struct.unpack(">b", value[:1])[0], value[1] == 1)
    tempo_map = []  # (tick, seconds at tick, µs per quarter)
    for tick in sorted(changes):
        if tempo_map:
            t0, s0, q0 = tempo_map[-1]
            tempo_map.append((tick, s0 + (tick - t0) / ppq * q0 / 1e6, changes[tick]))
        else:
            tempo_map.append((tick, 0.0, changes[tick]))

    def seconds(tick):
        t0, s0, q0 = next(m for m in reversed(tempo_map) if m[0] <= tick)
        return s0 + (tick - t0) / ppq * q0 / 1e6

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
    beat_ticks = ppq * 4 // denominator
    last = max(t for t, k, _ in raw if k == ("meta", 0x06))
    beats = [seconds(t) for t in range(0, last, beat_ticks)]
    periods = sorted(b - a for a, b in zip(beats, beats[1:]))
    return {"beats": beats, "bpm": 60 / periods[len(periods) // 2], "numerator": numerator,
            "denominator": denominator, "key": key or (0, False), "markers": markers,
            "notes": notes, "end": end}
