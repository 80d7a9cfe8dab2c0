"""Writes the evaluation corpus: our own arrangements of the styles the app is played with
(worship ballads, hymns in 3/4, gospel shuffles, upbeat praise, minor keys, sustained pads,
drum intros and count-ins, lead lines, extended and slash chords) as General MIDI files. The
truth of each song travels inside its file: tempo, metre, key signature, and a marker with the
chord (in Harte's notation, "N" for none) at every change.

    python3 bench/eval/corpus.py OUT_DIR     -> OUT_DIR/NAME.mid for every song

EVAL_CORPUS=heldout writes the held-out variant instead: the same songs moved to another key
(up to a tritone either way), played 6-12 % faster or slower, on other General MIDI instruments
and with other random velocities and lead lines, so that a mend tuned to the first corpus shows.
"""

import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from midi import PPQ, Song  # noqa: E402

NAMES = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
QUALITIES = {  # suffix: (intervals above the root, Harte quality)
    "": ([0, 4, 7], "maj"), "m": ([0, 3, 7], "min"), "7": ([0, 4, 7, 10], "7"),
    "maj7": ([0, 4, 7, 11], "maj7"), "m7": ([0, 3, 7, 10], "min7"),
    "sus4": ([0, 5, 7], "sus4"), "sus2": ([0, 2, 7], "sus2"), "add9": ([0, 4, 7, 14], "maj(9)"),
}
DEGREES = {2: "2", 3: "b3", 4: "3", 5: "4", 7: "5", 9: "6", 10: "b7", 11: "7"}
FIFTHS = {"C": 0, "G": 1, "D": 2, "A": 3, "E": 4, "B": 5, "F#": 6, "F": -1, "Bb": -2, "Eb": -3,
          "Ab": -4, "Db": -5, "Gb": -6}


def pitch_class(name):
    pc = NAMES[name[0]]
    for accidental in name[1:]:
        pc += 1 if accidental == "#" else -1
    return pc % 12


def parse(symbol):
    """'F#m7/E' -> (root pc, intervals, bass pc, Harte label)."""
    head, _, bass = symbol.partition("/")
    root_len = 2 if len(head) > 1 and head[1] in "#b" else 1
    root_name, suffix = head[:root_len], head[root_len:]
    intervals, quality = QUALITIES[suffix]
    root = pitch_class(root_name)
    label = f"{root_name}:{quality}"
    bass_pc = root
    if bass:
        bass_pc = pitch_class(bass)
        label += "/" + DEGREES[(bass_pc - root) % 12]
    return root, intervals, bass_pc, label


def near(pc, low):
    """The lowest pitch of class pc at or above low."""
    return low + (pc - low) % 12


# General MIDI drum notes.
KICK, STICK, SNARE, HAT, OPEN_HAT, RIDE, CRASH, SHAKER, STICKS = 36, 37, 38, 42, 46, 51, 49, 70, 31

# The drum patterns: (position in beats within the bar, note, velocity).
def drum_bar(style, beats, swing):
    hits = []
    off = 2 / 3 if swing else 0.5
    for b in range(beats):
        if style == "rock":
            hits += [(b, KICK if b % 2 == 0 else SNARE, 100 if b % 2 == 0 else 96), (b, HAT, 70),
                     (b + off, HAT, 55)]
            if b == 2:
                hits.append((b + off, KICK, 80))
        elif style == "ballad":
            hits += [(b, HAT, 45), (b + off, HAT, 35)]
            if b == 0:
                hits.append((b, KICK, 80))
            if b == 2:
                hits.append((b, STICK, 70))
        elif style == "waltz":
            hits += [(b, KICK if b == 0 else HAT, 85 if b == 0 else 50)]
        elif style == "shaker":
            hits += [(b, SHAKER, 60), (b + off, SHAKER, 45)]
    return hits


SONGS = [
    # name, bpm, metre, key, progression (chord or (chord, beats)), bars, style, options
    dict(name="ballad-in-d", bpm=68, metre=4, key="D", chords=["D", "A/C#", "Bm", "G"],
         bars=18, style="ballad", drums="ballad", melody=True),
    dict(name="ballad-eb-sus", bpm=72, metre=4, key="Eb", chords=["Eb", "Bbsus4", "Cm7", "Abadd9"],
         bars=18, style="ballad", drums=None, melody=False),
    dict(name="ballad-slow-g", bpm=62, metre=4, key="G", chords=["G", "Em", "Cmaj7", "D"],
         bars=16, style="ballad", drums="ballad", intro="countin", melody=True),
    dict(name="ballad-minor", bpm=76, metre=4, key="Em", chords=["Em", "C", "G", "D/F#"],
         bars=18, style="ballad", drums="ballad", melody=True),
    dict(name="hymn-f-waltz", bpm=92, metre=3, key="F", chords=["F", "Bb", "F/C", "C7"],
         bars=28, style="hymn", drums=None),
    dict(name="hymn-g-organ", bpm=100, metre=3, key="G", chords=["G", "C", "D7", "G", "Em", "Am", "D", "G"],
         bars=32, style="hymn", drums="waltz", intro="countin"),
    dict(name="hymn-minor", bpm=84, metre=3, key="Am", chords=["Am", "Dm", "E7", "Am"],
         bars=28, style="hymn", drums=None),
    dict(name="shuffle-bb", bpm=96, metre=4, key="Bb", chords=["Bb7", "Eb7", "Bb7", "F7"],
         bars=24, style="shuffle", drums="rock", swing=True, intro="drums"),
    dict(name="shuffle-c", bpm=108, metre=4, key="C", chords=["C", "F", "C/E", "G7"],
         bars=24, style="shuffle", drums="rock", swing=True, melody=True),
    dict(name="praise-120", bpm=120, metre=4, key="C", chords=["C", "G", "Am", "F"],
         bars=32, style="praise", drums="rock", intro="drums"),
    dict(name="praise-128-e", bpm=128, metre=4, key="E", chords=["E", "B", "C#m7", "A"],
         bars=32, style="praise", drums="rock", melody=True),
    dict(name="praise-138-a", bpm=138, metre=4, key="A", chords=["A", "E/G#", "F#m", "D"],
         bars=36, style="praise", drums="rock", intro="countin"),
    dict(name="praise-150-g", bpm=150, metre=4, key="G", chords=["G", "D", "Em7", "Cadd9"],
         bars=40, style="praise", drums="rock", intro="drums", melody=True),
    dict(name="praise-minor-132", bpm=132, metre=4, key="Bm", chords=["Bm", "G", "D", "A"],
         bars=36, style="praise", drums="rock"),
    dict(name="pad-worship-f", bpm=70, metre=4, key="F", chords=["F", "Dm7", "Bbmaj7", "Csus4"],
         bars=16, style="pad", drums="shaker", melody=True),
    dict(name="pad-minor-c", bpm=80, metre=4, key="Cm", chords=["Cm", "Ab", "Eb", "Bb"],
         bars=18, style="pad", drums="shaker", intro="drums"),
    dict(name="gospel-ab", bpm=88, metre=4, key="Ab", chords=["Ab", "Fm7", "Db", ("Eb7", 2), ("Eb", 2)],
         bars=20, style="shuffle", drums="rock", swing=True, melody=True),
    dict(name="praise-d-slash", bpm=116, metre=4, key="D", chords=["D", "D/F#", "G", "Asus4", ("A", 4)],
         bars=30, style="praise", drums="rock", melody=True),
]


def expand(chords, bars, metre):
    """The chord of every beat of the song's body."""
    cycle = []
    for c in chords:
        cycle += [c[0]] * c[1] if isinstance(c, tuple) else [c] * metre
    return [cycle[i % len(cycle)] for i in range(bars * metre)]


# The held-out variant's instruments: (chords, second part) per style, then bass and lead.
HELD_OUT_PROGRAMS = {"ballad": (1, 49), "hymn": (20, 20), "shuffle": (17, 2), "praise": (5, 24),
                     "pad": (88, 1)}
FLAT_MAJORS = {"F", "Bb", "Eb", "Ab", "Db", "Gb"}


def transpose_name(name, steps, flat):
    pc = (pitch_class(name) + steps) % 12
    return (["C", "Db", "D", "Eb", "E", "F", "Gb", "G", "Ab", "A", "Bb", "B"] if flat else
            ["C", "C#", "D", "D#", "E", "F", "F#", "G", "G#", "A", "A#", "B"])[pc]


def transpose(plan, steps):
    """The plan moved by `steps` semitones, spelled in the new key's accidentals."""
    minor = plan["key"].endswith("m")
    major_pc = (pitch_class(plan["key"].rstrip("m")) + (3 if minor else 0) + steps) % 12
    major = min((n for n in FIFTHS if pitch_class(n) == major_pc), key=lambda n: abs(FIFTHS[n]))
    flat = major in FLAT_MAJORS
    key = transpose_name(plan["key"].rstrip("m"), steps, flat) + ("m" if minor else "")

    def symbol(c):
        head, slash, bass = c.partition("/")
        n = 2 if len(head) > 1 and head[1] in "#b" else 1
        out = transpose_name(head[:n], steps, flat) + head[n:]
        return out + (slash + transpose_name(bass, steps, flat) if slash else "")

    chords = [(symbol(c[0]), c[1]) if isinstance(c, tuple) else symbol(c) for c in plan["chords"]]
    return dict(plan, key=key, chords=chords, fifths=FIFTHS[major])


def held_out(plan):
    rng = random.Random("held-out " + plan["name"])
    steps = rng.choice([-5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6])
    scale = rng.choice([0.88, 0.91, 0.94, 1.06, 1.09, 1.12])
    return dict(transpose(plan, steps), bpm=round(plan["bpm"] * scale),
                programs=HELD_OUT_PROGRAMS[plan["style"]], bass=34, lead=71)


def arrange(plan, rng):
    metre, bpm = plan["metre"], plan["bpm"]
    key = plan["key"]
    minor = key.endswith("m")
    fifths = plan["fifths"] if "fifths" in plan else FIFTHS[key.rstrip("m")] - (3 if minor else 0)
    song = Song(bpm, metre, fifths, minor)
    beat = PPQ
    swing = plan.get("swing", False)
    off = 2 / 3 if swing else 0.5
    style = plan["style"]
    programs = plan.get("programs") or {"ballad": (0, 48), "hymn": (19, 19), "shuffle": (16, 0),
                                        "praise": (4, 25), "pad": (89, 0)}[style]
    song.program(0, programs[0])
    song.program(1, programs[1])
    song.program(2, plan.get("bass") or (33 if style != "hymn" else 32))
    song.program(3, plan.get("lead") or (73 if style != "shuffle" else 65))  # flute, or alto sax
    intro = plan.get("intro")
    intro_bars = {"drums": 2, "countin": 1}.get(intro, 0)
    start = intro_bars * metre  # first beat of the body
    body = expand(plan["chords"], plan["bars"], metre)
    hit = lambda ch, at_beats, length_beats, pitch, vel: song.note(
        ch, round(at_beats * beat), max(1, round(length_beats * beat)), pitch,
        vel + rng.randint(-6, 6))

    if intro:
        song.marker(0, "N")
    for bar in range(intro_bars):
        for b in range(metre):
            if intro == "countin":
                hit(9, bar * metre + b, 0.2, STICKS, 100)
        if intro == "drums":
            for pos, note, vel in drum_bar(plan.get("drums") or "rock", metre, swing):
                hit(9, bar * metre + pos, 0.2, note, vel)

    previous = None
    for i, symbol in enumerate(body):
        at = start + i
        if symbol != previous:
            song.marker(round(at * beat), parse(symbol)[3])
            previous = symbol
        root, intervals, bass_pc, _ = parse(symbol)
        b = i % metre
        change = i == 0 or body[i - 1] != symbol
        span = 1  # beats until the chord changes or the bar ends
        while i + span < len(body) and body[i + span] == symbol and (i + span) % metre:
            span += 1
        tones = sorted(near((root + iv) % 12, 60) + (12 if iv >= 12 else 0) for iv in intervals)
        bass = near(bass_pc, 36)
        if style == "ballad":
            if b == 0 or change:
                hit(2, at, span, bass, 80)
                hit(1, at, span, tones[0] - 12, 50)
                for t in tones[1:]:
                    hit(1, at, span, t, 48)
            arp = tones + [tones[0] + 12]
            hit(0, at, 0.5, bass + 12 if b % 2 == 0 else arp[0], 82)
            hit(0, at + 0.5, 0.5, arp[(2 * b + 1) % len(arp)], 58)
        elif style == "hymn":
            hit(0, at, 0.95, bass + 12 if b == 0 else near(root, 48), 74)
            for t in tones[:3]:
                hit(0, at, 0.95, t, 72)
            if b == 0 or change:
                hit(2, at, span, bass, 78)
        elif style == "shuffle":
            for t in tones:
                if b in (1, 3):
                    hit(0, at, 0.5, t, 78)
                hit(0, at + off, 0.3, t, 60)
            hit(1, at, 0.9, tones[0] - 12, 64)
            walk = [bass, near((root + intervals[1]) % 12, 36), near((root + 7) % 12, 36),
                    near((root + intervals[1]) % 12, 36)]
            hit(2, at, 0.9, walk[b % 4], 84)
        elif style == "praise":
            if b == 0 or change:
                for t in tones:
                    hit(0, at, span, t, 64)
            for t in tones:
                hit(1, at, 0.45, t - 12 if t > 64 else t, 70)
                hit(1, at + off, 0.35, t - 12 if t > 64 else t, 55)
            hit(2, at, 0.45, bass, 90)
            hit(2, at + off, 0.4, bass, 70)
        elif style == "pad":
            if b == 0 or change:
                for t in tones:
                    hit(0, at, span, t, 70)
                hit(2, at, span, bass, 70)
            if b == 0:
                for t in tones:
                    hit(1, at, 1, t + 12, 60)
        if plan.get("drums"):
            for pos, note, vel in drum_bar(plan["drums"], metre, swing):
                if pos >= b and pos < b + 1:
                    hit(9, start + i - b + pos, 0.2, note, vel)
            if i == 0:
                hit(9, at, 1, CRASH, 90)
        if plan.get("melody"):
            # A lead line over the chords: chord tones on the beats, passing notes between.
            scale = [0, 2, 3, 5, 7, 8, 10] if minor else [0, 2, 4, 5, 7, 9, 11]
            tonic = pitch_class(key.rstrip("m"))
            top = near(rng.choice(intervals[:3]) + root, 67)
            hit(3, at, 0.5 if rng.random() < 0.5 else 0.9, top, 76)
            if rng.random() < 0.5:
                step = [near((tonic + s) % 12, 67) for s in scale]
                hit(3, at + 0.5, 0.45, min(step, key=lambda p: abs(p - top - 2)), 66)
    end = round((start + len(body)) * beat)
    song.marker(end, "N")
    return song


def main():
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    variant = os.environ.get("EVAL_CORPUS", "")
    if variant not in ("", "heldout"):
        sys.exit(f"corpus.py: EVAL_CORPUS is '' or 'heldout', not {variant!r}")
    for plan in SONGS:
        rng = random.Random(plan["name"])
        if variant == "heldout":
            plan = held_out(plan)
            rng = random.Random("held-out " + plan["name"])
        arrange(plan, rng).write(os.path.join(out, plan["name"] + ".mid"))


if __name__ == "__main__":
    main()
