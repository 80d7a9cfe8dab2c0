"""Scores every system's analyses of the corpus against the truth read from the MIDI files,
with mir_eval, and prints one Markdown table (and the figures per song).

    python3 bench/eval/score.py MIDI_DIR OUT_DIR AUDIO_SECONDS_JSON

OUT_DIR holds NAME.SYSTEM.json records: {bpm, beats, chords (one per beat, or per interval
between beats for essentia), key, seconds}, ours with timeSignature and downbeat too; aubio's
records hold bpm and beats only.
"""

import json
import os
import sys

import mir_eval
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import midi  # noqa: E402

SYSTEMS = [("selvaro", "Selvaro standard (native)"), ("selvaro-ext", "Selvaro extended (native)"),
           ("wasm", "Selvaro standard (wasm, Node)"), ("wasm-ext", "Selvaro extended (wasm, Node)"),
           ("essentia", "essentia.js"), ("aubio", "aubio tempo/beat")]
TWINS = [("selvaro", "wasm"), ("selvaro-ext", "wasm-ext")]  # native and wasm: the same records
OURS = {"selvaro", "selvaro-ext", "wasm", "wasm-ext"}
MAJOR_OF_FIFTHS = ["Gb", "Db", "Ab", "Eb", "Bb", "F", "C", "G", "D", "A", "E", "B", "F#"]
NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]
PITCH = {"C": 0, "D": 2, "E": 4, "F": 5, "G": 7, "A": 9, "B": 11}
QUALITY = {"": "maj", "M": "maj", "m": "min", "7": "7", "m7": "min7", "maj7": "maj7", "6": "maj6",
           "m6": "min6", "sus2": "sus2", "sus4": "sus4", "dim": "dim", "aug": "aug",
           "m7b5": "hdim7", "add9": "maj(9)"}
DEGREE = ["1", "b2", "2", "b3", "3", "4", "b5", "5", "b6", "6", "b7", "7"]


def pitch_class(name):
    pc = PITCH[name[0]]
    for accidental in name[1:]:
        pc += 1 if accidental == "#" else -1
    return pc % 12


def harte(label):
    """'F#m' -> 'F#:min', 'Dm7/C' -> 'D:min7/b7', 'C' -> 'C:maj', 'N.C.' -> 'N'."""
    if not label or label in ("N.C.", "N"):
        return "N"
    head, slash, bass = label.partition("/")
    root = head[:2] if len(head) > 1 and head[1] in "#b" else head[:1]
    quality = QUALITY.get(head[len(root):])
    if not quality or root[:1] not in PITCH:
        return "X"
    out = f"{root}:{quality}"
    if slash:
        if not bass or bass[:1] not in PITCH:
            return "X"
        out += "/" + DEGREE[(pitch_class(bass) - pitch_class(root)) % 12]
    return out


def key_name(label):
    """'F#m' or 'F# minor' -> 'F# minor'."""
    if " " in label:
        return label
    return f"{label[:-1]} minor" if label.endswith("m") else f"{label} major"


def truth(path, duration):
    t = midi.read(path)
    beats = np.array(t["beats"])
    period = 60.0 / t["bpm"]
    markers = t["markers"]
    body_end = markers[-1][0]
    starts = [m[0] for m in markers] + [max(duration, body_end + 1e-3)]
    intervals = np.array([[starts[i], starts[i + 1]] for i in range(len(markers))])
    labels = [m[1] for m in markers]
    fifths, minor = t["key"]
    tonic = MAJOR_OF_FIFTHS[fifths + 6]
    if minor:
        tonic = NAMES[(NAMES.index({"Gb": "F#", "Db": "C#"}.get(tonic, tonic)) - 3) % 12]
    key = f"{tonic} {'minor' if minor else 'major'}"
    # Beats where only drums sound: no pitched note overlaps the beat, some drum note starts in it.
    drum_only = []
    for b in beats:
        pitched = any(s < b + period and e > b for s, e, ch in t["notes"] if ch != 9)
        drums = any(b <= s < b + period for s, _, ch in t["notes"] if ch == 9)
        if drums and not pitched:
            drum_only.append(b + period / 2)
    # Every song starts on a bar line (count-ins and drum intros are whole bars).
    return {"bpm": t["bpm"], "beats": beats, "intervals": intervals, "labels": labels,
            "key": key, "drum_only": drum_only, "period": period, "meter": t["numerator"],
            "downbeats": beats[::t["numerator"]]}


def estimate_intervals(record, duration):
    times = list(record.get("chordTimes") or record["beats"])
    chords = [harte(c) for c in record["chords"]]
    bounds = times[:len(chords)] + [times[len(chords)] if len(times) > len(chords) else duration]
    intervals = [[0.0, bounds[0]]] if bounds[0] > 0 else []
    labels = ["N"] if bounds[0] > 0 else []
    for i, label in enumerate(chords):
        if bounds[i + 1] > bounds[i]:
            intervals.append([bounds[i], bounds[i + 1]])
            labels.append(label)
    if intervals[-1][1] < duration:
        intervals.append([intervals[-1][1], duration])
        labels.append("N")
    return np.array(intervals), labels


def label_at(intervals, labels, t):
    for (s, e), label in zip(intervals, labels):
        if s <= t < e:
            return label
    return "N"


CHORD_METRICS = ("majmin", "root", "sevenths", "majmin_inv", "mirex")


def main():
    midi_dir, out_dir, durations_path = sys.argv[1:4]
    durations = json.load(open(durations_path))
    songs = sorted(n[:-4] for n in os.listdir(midi_dir) if n.endswith(".mid"))
    totals = {s: {"beatF": [], "beatFplaying": [], "acc1": [], "acc2": [], "key": [],
                  "meter": [], "downbeatF": [], "nc": [0, 0], "seconds": 0.0, "n": 0,
                  **{m: [0.0, 0.0] for m in CHORD_METRICS}} for s, _ in SYSTEMS}
    per_song = []
    differ = set()
    for song in songs:
        duration = durations[song]
        ref = truth(os.path.join(midi_dir, song + ".mid"), duration)
        row = [song, f"{ref['bpm']:g}", f"{ref['meter']}", ref["key"].replace(" major", "")
               .replace(" minor", "m")]
        records = {}
        for system, _ in SYSTEMS:
            path = os.path.join(out_dir, f"{song}.{system}.json")
            if not os.path.exists(path):
                row.append("")
                continue
            rec = records[system] = json.load(open(path))
            tot = totals[system]
            if "error" in rec:
                row.append("error")
                continue
            tot["n"] += 1
            tot["seconds"] += rec.get("seconds", 0.0)
            est_beats = np.array(rec.get("beats", []), dtype=float)
            true_beats = mir_eval.beat.trim_beats(ref["beats"])
            tot["beatF"].append(mir_eval.beat.f_measure(
                true_beats, mir_eval.beat.trim_beats(est_beats), 0.07))
            # The rendered files run on for seconds of silence after the last note, where the
            # truth has no beats and every system keeps its grid: the same measure with each
            # system's beats cut half a beat after the last true one.
            playing = est_beats[est_beats <= ref["beats"][-1] + ref["period"] / 2]
            tot["beatFplaying"].append(mir_eval.beat.f_measure(
                true_beats, mir_eval.beat.trim_beats(playing), 0.07))
            bpm = float(rec.get("bpm") or 0)
            tot["acc1"].append(abs(bpm - ref["bpm"]) <= 0.04 * ref["bpm"])
            tot["acc2"].append(any(abs(bpm - f * ref["bpm"]) <= 0.04 * f * ref["bpm"]
                                   for f in (1, 2, 3, 0.5, 1 / 3)))
            cell = f"{bpm:.1f}"
            if "chords" in rec:
                est_int, est_lab = estimate_intervals(rec, duration)
                est_int, est_lab = mir_eval.util.adjust_intervals(
                    est_int, est_lab, ref["intervals"].min(), ref["intervals"].max(), "N", "N")
                merged, r_lab, e_lab = mir_eval.util.merge_labeled_intervals(
                    ref["intervals"], ref["labels"], est_int, est_lab)
                dur = mir_eval.util.intervals_to_durations(merged)
                scores = {}
                for metric in CHORD_METRICS:
                    cmp = getattr(mir_eval.chord, metric)(r_lab, e_lab)
                    keep = cmp >= 0
                    tot[metric][0] += float(np.sum(cmp[keep] * dur[keep]))
                    tot[metric][1] += float(np.sum(dur[keep]))
                    scores[metric] = (np.sum(cmp[keep] * dur[keep]) / np.sum(dur[keep])
                                      if np.sum(dur[keep]) else None)
                shown = ("majmin", "sevenths", "majmin_inv") if system in OURS else ("majmin",)
                cell += " " + "/".join("—" if scores[m] is None else f"{scores[m]:.2f}"
                                       for m in shown)
                tot["key"].append(mir_eval.key.weighted_score(ref["key"], key_name(rec["key"])))
                cell += f" {key_name(rec['key']).replace(' major', '').replace(' minor', 'm')}"
                for t in ref["drum_only"]:
                    tot["nc"][1] += 1
                    tot["nc"][0] += label_at(est_int, est_lab, t) == "N"
            if "timeSignature" in rec:
                meter = int(rec["timeSignature"])
                tot["meter"].append(meter == ref["meter"])
                downbeats = playing[int(rec.get("downbeat", 0))::max(1, meter)]
                f = mir_eval.beat.f_measure(mir_eval.beat.trim_beats(ref["downbeats"]),
                                            mir_eval.beat.trim_beats(downbeats), 0.07)
                tot["downbeatF"].append(f)
                cell += f" {meter}:{f:.2f}"
            row.append(cell)
        for native, wasm in TWINS:
            a, b = records.get(native), records.get(wasm)
            if a is not None and b is not None:
                if any(a.get(k) != b.get(k) for k in set(a) | set(b) if k != "seconds"):
                    differ.add(song)
        per_song.append(row)

    audio = sum(durations[s] for s in songs)
    mean = lambda xs: f"{np.mean(xs):.3f}" if xs else "—"
    ratio = lambda pair: f"{pair[0] / pair[1]:.3f}" if pair[1] else "—"
    present = [(s, title) for s, title in SYSTEMS if totals[s]["n"]]
    variant = " (held-out variant)" if os.environ.get("EVAL_CORPUS") == "heldout" else ""
    print(f"Corpus{variant}: {len(songs)} songs, {audio:.0f} s of audio rendered from MIDI with "
          "FluidR3 GM.\n")
    print("| figure | target | " + " | ".join(t for _, t in present) + " |")
    print("|---|---:|" + "---:|" * len(present))
    chords = lambda metric: lambda t: ratio(t[metric])
    lines = [  # title, target, figure, which systems give it
        ("beat F-measure (70 ms)", "≥ 0.95", lambda t: mean(t["beatF"]), "beats"),
        ("beat F-measure, beats while the music plays", "", lambda t: mean(t["beatFplaying"]),
         "beats"),
        ("tempo Acc1 (4 %)", "≥ 0.95", lambda t: mean(t["acc1"]), "beats"),
        ("tempo Acc2 (×2, ×3, ×½, ×⅓)", "", lambda t: mean(t["acc2"]), "beats"),
        ("metre (beats per bar) accuracy", "", lambda t: mean(t["meter"]), "metre"),
        ("downbeat F-measure (70 ms)", "", lambda t: mean(t["downbeatF"]), "metre"),
        ("chords WCSR majmin", "≥ 0.98", chords("majmin"), "chords"),
        ("chords WCSR root", "", chords("root"), "chords"),
        ("chords WCSR sevenths", "≥ 0.90", chords("sevenths"), "chords"),
        ("chords WCSR majmin_inv", "≥ 0.95", chords("majmin_inv"), "chords"),
        ("chords WCSR mirex", "", chords("mirex"), "chords"),
        ("key weighted score", "≥ 0.95", lambda t: mean(t["key"]), "chords"),
        ("drum-only beats \"N.C.\"", "≥ 0.9", lambda t: ratio(t["nc"]), "chords"),
        ("analysis time, whole corpus", "", lambda t: f"{t['seconds']:.2f} s", "beats"),
        ("real-time factor", "", lambda t: f"{audio / t['seconds']:.0f}×" if t["seconds"] else "—",
         "beats"),
    ]
    gives = {"aubio": {"beats"}, "essentia": {"beats", "chords"}}
    for title, target, fn, kind in lines:
        cells = [fn(totals[s]) if kind in gives.get(s, {"beats", "chords", "metre"}) else "—"
                 for s, _ in present]
        print(f"| {title} | {target} | " + " | ".join(cells) + " |")
    print("\nTargets are the extended vocabulary's; the standard one keeps its chords. "
          "A 6/8 song's beat is the eighth.")
    twins = [(n, w) for n, w in TWINS if totals[n]["n"] and totals[w]["n"]]
    if twins:
        print(f"\nNative and wasm records {'identical on every song' if not differ else 'DIFFER on ' + ', '.join(sorted(differ))}.")
    print("\nPer song (played BPM, beats per bar, key; per system: reported BPM, majmin WCSR "
          "(ours: majmin/sevenths/majmin_inv), key, and ours: beats per bar:downbeat F):\n")
    print("| song | BPM | metre | key | " + " | ".join(t for _, t in SYSTEMS) + " |")
    print("|---|---:|---:|---|" + "---|" * len(SYSTEMS))
    for row in per_song:
        print("| " + " | ".join(row) + " |")
    return 0 if not differ else 1


if __name__ == "__main__":
    sys.exit(main())
