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
    "6": ([0, 4, 7, 9], "maj6"), "m6": ([0, 3, 7, 9], "min6"), "dim": ([0, 3, 6], "dim"),
    "aug": ([0, 4, 8], "aug"), "m7b5": ([0, 3, 6, 10], "hdim7"),
}
DEGREES = {1: "b2", 2: "2", 3: "b3", 4: "3", 5: "4", 6: "b5", 7: "5", 8: "b6", 9: "6", 10: "b7",
           11: "7"}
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
        elif style == "sixeight":  # beats are eighths: kick on one, cross-stick on four
            hits += [(b, HAT, 50 if b % 3 == 0 else 38)]
            if b in (0, 3):
                hits.append((b, KICK if b == 0 else STICK, 82 if b == 0 else 66))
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
    # Colour chords as keyboard players voice them.
    dict(name="colour-maj7-f", bpm=70, metre=4, key="F", chords=["Fmaj7", "Gm7", "Am7", "Bbmaj7"],
         bars=16, style="ballad", drums="ballad", melody=True),
    dict(name="colour-sus-c", bpm=76, metre=4, key="C", chords=["Csus2", "Fadd9", "Gsus4", "G", "F6", "C"],
         bars=18, style="pad", drums="shaker"),
    dict(name="colour-praise-d", bpm=124, metre=4, key="D", chords=["D", "Em7", "Gmaj7", "A6"],
         bars=32, style="praise", drums="rock", melody=True),
    # Walking slash basses.
    dict(name="walk-down-c", bpm=72, metre=4, key="C",
         chords=["C", "G/B", "Am", "C/G", "F", "C/E", "Dm7", "G"], bars=16, style="ballad",
         drums="ballad"),
    dict(name="walk-down-f", bpm=84, metre=4, key="F",
         chords=["F", "C/E", "Dm", "Dm/C", "Bb", "F/A", "Gm7", "C"], bars=18, style="pad",
         drums="shaker", melody=True),
    dict(name="walk-down-g", bpm=132, metre=4, key="G", chords=["G", "D/F#", "Em", "C"],
         bars=32, style="praise", drums="rock", intro="drums"),
    # Minor keys on their usual progressions.
    dict(name="minor-am-vi", bpm=74, metre=4, key="Am", chords=["Am", "F", "C", "G"],
         bars=18, style="ballad", drums="ballad", melody=True),
    dict(name="minor-dm-cadence", bpm=104, metre=4, key="Dm",
         chords=["Dm", "Gm", "A", "Dm", "Dm", "Gm", "A7", "Dm"], bars=24, style="praise",
         drums="rock"),
    dict(name="minor-bm-descent", bpm=140, metre=4, key="Bm", chords=["Bm", "A", "G", "F#"],
         bars=36, style="praise", drums="rock", melody=True),
    # Hymns in 3/4 and songs in 6/8 (the beat is the eighth).
    dict(name="hymn-bb-34", bpm=120, metre=3, key="Bb",
         chords=["Bb", "Eb", "Bb", "F", "Gm", "Cm", "F7", "Bb"], bars=32, style="hymn", drums=None),
    dict(name="sixeight-d", bpm=156, metre=6, key="D", chords=["D", "G", "D", "A", "Bm", "G", "A", "D"],
         bars=24, style="sixeight", drums=None, melody=True),
    dict(name="sixeight-em", bpm=180, metre=6, key="Em", chords=["Em", "C", "G", "D"],
         bars=28, style="sixeight", drums="sixeight"),
    # A syncopated piano ballad: the right hand on the off-beats, one bass note a bar.
    dict(name="syncopated-eb", bpm=68, metre=4, key="Eb", chords=["Eb", "Bb/D", "Cm7", "Ab"],
         bars=16, style="syncopated", drums=None),
    # Up a step for the last choruses; the song's key is the one it starts and mostly stays in.
    dict(name="key-change-g", bpm=126, metre=4, key="G", chords=["G", "D", "Em", "C"],
         bars=40, style="praise", drums="rock", melody=True, modulate=(28, 2)),
    # A band tuned to A=432, a tempo that drifts up by a tenth.
    dict(name="a432-praise-d", bpm=118, metre=4, key="D", chords=["D", "A", "Bm", "G"],
         bars=32, style="praise", drums="rock", tuning=-31.77),
    dict(name="drift-praise-c", bpm=100, metre=4, key="C", chords=["C", "Am", "F", "G"],
         bars=32, style="praise", drums="rock", drift=0.10),
    # A loud lead vocal over a distorted guitar, the band playing plain triads.
    dict(name="vocal-guitar-e", bpm=152, metre=4, key="E", chords=["E", "B", "C#m", "A"],
         bars=40, style="praise", drums="rock", melody=True, lead=53, lead_gain=34, guitar=30),
    # Through a 128 kbit/s MP3 and back; a reverberant room.
    dict(name="mp3-praise-bb", bpm=112, metre=4, key="Bb", chords=["Bb", "F", "Gm7", "Eb"],
         bars=28, style="praise", drums="rock", melody=True, post="mp3"),
    dict(name="reverb-ballad-a", bpm=66, metre=4, key="A", chords=["A", "E/G#", "F#m", "D"],
         bars=16, style="ballad", drums="ballad", melody=True, post="reverb"),
]


def expand(chords, bars, metre):
    """The chord of every beat of the song's body."""
    cycle = []
    for c in chords:
        cycle += [c[0]] * c[1] if isinstance(c, tuple) else [c] * metre
    return [cycle[i % len(cycle)] for i in range(bars * metre)]


# The held-out variant's instruments: (chords, second part) per style, then bass and lead.
HELD_OUT_PROGRAMS = {"ballad": (1, 49), "hymn": (20, 20), "shuffle": (17, 2), "praise": (5, 24),
                     "pad": (88, 1), "sixeight": (1, 49), "syncopated": (1, 1)}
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

    symbol = lambda c: move(c, steps, flat)
    chords = [(symbol(c[0]), c[1]) if isinstance(c, tuple) else symbol(c) for c in plan["chords"]]
    return dict(plan, key=key, chords=chords, fifths=FIFTHS[major])


def move(symbol, steps, flat):
    head, slash, bass = symbol.partition("/")
    n = 2 if len(head) > 1 and head[1] in "#b" else 1
    out = transpose_name(head[:n], steps, flat) + head[n:]
    return out + (slash + transpose_name(bass, steps, flat) if slash else "")


def key_fifths(key):
    """'Bb' -> -2, 'F#m' -> 3: the key signature of a major or minor key."""
    minor = key.endswith("m")
    major_pc = (pitch_class(key.rstrip("m")) + (3 if minor else 0)) % 12
    major = min((n for n in FIFTHS if pitch_class(n) == major_pc), key=lambda n: abs(FIFTHS[n]))
    return FIFTHS[major], major in FLAT_MAJORS


def held_out(plan):
    rng = random.Random("held-out " + plan["name"])
    steps = rng.choice([-5, -4, -3, -2, -1, 1, 2, 3, 4, 5, 6])
    scale = rng.choice([0.88, 0.91, 0.94, 1.06, 1.09, 1.12])
    voices = {"lead": 54 if plan.get("lead") == 53 else 71}  # a synth voice for the singer
    if plan.get("guitar"):
        voices["guitar"] = 29  # overdriven rather than distorted
    return dict(transpose(plan, steps), bpm=round(plan["bpm"] * scale),
                programs=HELD_OUT_PROGRAMS[plan["style"]], bass=34, **voices)


def arrange(plan, rng):
    metre, bpm = plan["metre"], plan["bpm"]
    key = plan["key"]
    minor = key.endswith("m")
    fifths = plan["fifths"] if "fifths" in plan else FIFTHS[key.rstrip("m")] - (3 if minor else 0)
    song = Song(bpm, metre, fifths, minor, 8 if metre == 6 else 4)
    beat = song.beat_ticks
    swing = plan.get("swing", False)
    off = 2 / 3 if swing else 0.5
    style = plan["style"]
    programs = plan.get("programs") or {"ballad": (0, 48), "hymn": (19, 19), "shuffle": (16, 0),
                                        "praise": (4, 25), "pad": (89, 0), "sixeight": (0, 48),
                                        "syncopated": (0, 0)}[style]
    song.program(0, programs[0])
    song.program(1, programs[1])
    song.program(2, plan.get("bass") or (33 if style != "hymn" else 32))
    song.program(3, plan.get("lead") or (73 if style != "shuffle" else 65))  # flute, or alto sax
    if plan.get("guitar"):
        song.program(4, plan["guitar"])
    if plan.get("tuning"):
        for channel in range(5):
            song.bend(channel, plan["tuning"])
    intro = plan.get("intro")
    intro_bars = {"drums": 2, "countin": 1}.get(intro, 0)
    start = intro_bars * metre  # first beat of the body
    body = expand(plan["chords"], plan["bars"], metre)
    modulate_at, modulate_by = plan.get("modulate", (plan["bars"], 0))
    if modulate_by:
        new_fifths, flat = key_fifths(move(key, modulate_by, False))
        body = body[:modulate_at * metre] + [move(c, modulate_by, flat)
                                               for c in body[modulate_at * metre:]]
        song.key(round((start + modulate_at * metre) * beat), new_fifths, minor)
    if plan.get("drift"):
        for i in range(len(body)):
            song.tempo(round((start + i) * beat), bpm * (1 + plan["drift"] * i / len(body)))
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
            for t in tones:  # four voices where the chord has four notes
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
        elif style == "sixeight":
            # Broken chords on every eighth, the bass on the two strong beats of the bar.
            arp = [bass + 12, tones[0], tones[1], tones[-1], tones[1], tones[0]]
            hit(0, at, 0.95, arp[b % 6], 78 if b % 3 == 0 else 60)
            if b % 3 == 0 or change:
                hit(2, at, min(span, 3 - b % 3), bass, 76)
                hit(1, at, min(span, 3 - b % 3), tones[0] - 12, 44)
                for t in tones[1:]:
                    hit(1, at, min(span, 3 - b % 3), t, 42)
        elif style == "syncopated":
            # The left hand's bass once a bar, the right hand's chords only between the beats.
            if b == 0 or change:
                hit(0, at, span, bass, 84)
                hit(0, at, span, bass + 12, 70)
            for t in tones:
                hit(0, at + 0.5, 0.4, t, 72 if b % 2 else 64)
        if plan.get("drums"):
            for pos, note, vel in drum_bar(plan["drums"], metre, swing):
                if pos >= b and pos < b + 1:
                    hit(9, start + i - b + pos, 0.2, note, vel)
            if i == 0:
                hit(9, at, 1, CRASH, 90)
        if plan.get("guitar"):
            # Distorted guitar: root, fifth, octave and third, in eighths.
            low = near(root, 40)
            for t in (low, low + 7, low + 12, near((root + intervals[1]) % 12, low + 12)):
                hit(4, at, 0.45, t, 84)
                hit(4, at + off, 0.4, t, 72)
        if plan.get("melody"):
            # A lead line over the chords: chord tones on the beats, passing notes between.
            scale = [0, 2, 3, 5, 7, 8, 10] if minor else [0, 2, 4, 5, 7, 9, 11]
            tonic = pitch_class(key.rstrip("m")) + (modulate_by if i >= modulate_at * metre else 0)
            gain = plan.get("lead_gain", 0)
            top = near(rng.choice(intervals[:3]) + root, 67)
            hit(3, at, 0.5 if rng.random() < 0.5 else 0.9, top, 76 + gain)
            if rng.random() < 0.5:
                step = [near((tonic + s) % 12, 67) for s in scale]
                hit(3, at + 0.5, 0.45, min(step, key=lambda p: abs(p - top - 2)), 66 + gain)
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
        # What the rendered audio goes through afterwards (bench/eval.sh applies it).
        post = os.path.join(out, plan["name"] + ".post")
        if plan.get("post"):
            write_if_changed(post, plan["post"] + "\n")
        elif os.path.exists(post):
            os.remove(post)


def write_if_changed(path, text):
    try:
        with open(path) as f:
            if f.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w") as f:
        f.write(text)


if __name__ == "__main__":
    main()
