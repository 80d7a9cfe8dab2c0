"""Scores every system's analyses of the corpus against the truth read from the MIDI files,
with mir_eval, and prints one Markdown table (and the figures per song).

    python3 bench/eval/score.py MIDI_DIR OUT_DIR AUDIO_SECONDS_JSON

OUT_DIR holds NAME.SYSTEM.json records: {bpm, beats, chords (one per beat, or per interval
between beats for essentia), key, seconds}; aubio's records hold bpm and beats only.
"""

import json
import os
import sys

import mir_eval
import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import midi  # noqa: E402

SYSTEMS = [("selvaro", "Selvaro (native)"), ("wasm", "Selvaro (wasm, Node)"),
           ("essentia", "essentia.js"), ("aubio", "aubio tempo/beat")]
MAJOR_OF_FIFTHS = ["Gb", "Db", "Ab", "Eb", "Bb", "F", "C", "G", "D", "A", "E", "B", "F#"]
NAMES = ["C", "C#", "D", "Eb", "E", "F", "F#", "G", "Ab", "A", "Bb", "B"]


def harte(label):
    """'F#m' -> 'F#:min', 'Bb7' -> 'Bb:7', 'C' -> 'C:maj', 'N.C.' -> 'N'."""
    if not label or label in ("N.C.", "N"):
        return "N"
    root = label[:2] if len(label) > 1 and label[1] in "#b" else label[:1]
    suffix = label[len(root):]
    quality = {"": "maj", "m": "min", "7": "7", "M": "maj"}.get(suffix)
    return f"{root}:{quality}" if quality else "X"


def key_name(label):
    """'F#m' or 'F# minor' -> 'F# minor'."""
    if " " in label:
        return label
    return f"{label[:-1]} minor" if label.endswith("m") else f"{label} major"


def truth(path, duration):
    t = midi.read(path)
    period = 60.0 / t["bpm"]
    markers = t["markers"]
    body_end = markers[-1][0]
    beats = np.arange(0, body_end - 1e-6, period)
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
    return {"bpm": t["bpm"], "beats": beats, "intervals": intervals, "labels": labels,
            "key": key, "drum_only": drum_only, "period": period}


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


def main():
    midi_dir, out_dir, durations_path = sys.argv[1:4]
    durations = json.load(open(durations_path))
    songs = sorted(n[:-4] for n in os.listdir(midi_dir) if n.endswith(".mid"))
    totals = {s: {"beatF": [], "beatFplaying": [], "acc1": [], "acc2": [], "majmin": [0.0, 0.0], "root": [0.0, 0.0],
                  "key": [], "nc": [0, 0], "seconds": 0.0, "n": 0} for s, _ in SYSTEMS}
    per_song = []
    identical = True
    for song in songs:
        duration = durations[song]
        ref = truth(os.path.join(midi_dir, song + ".mid"), duration)
        row = [song, f"{ref['bpm']:g}"]
        native = None
        for system, _ in SYSTEMS:
            path = os.path.join(out_dir, f"{song}.{system}.json")
            if not os.path.exists(path):
                row.append("")
                continue
            rec = json.load(open(path))
            if system == "selvaro":
                native = rec
            if system == "wasm" and native is not None:
                same = all(rec.get(k) == native.get(k) for k in ("bpm", "beats", "chords", "key"))
                identical = identical and same
            tot = totals[system]
            if "error" in rec:
                row.append("error")
                continue
            tot["n"] += 1
            tot["seconds"] += rec.get("seconds", 0.0)
            est_beats = np.array(rec.get("beats", []), dtype=float)
            tot["beatF"].append(mir_eval.beat.f_measure(
                mir_eval.beat.trim_beats(ref["beats"]), mir_eval.beat.trim_beats(est_beats), 0.07))
            # The rendered files run on for seconds of silence after the last note, where the
            # truth has no beats and every system keeps its grid: the same measure with each
            # system's beats cut half a beat after the last true one.
            playing = est_beats[est_beats <= ref["beats"][-1] + ref["period"] / 2]
            tot["beatFplaying"].append(mir_eval.beat.f_measure(
                mir_eval.beat.trim_beats(ref["beats"]), mir_eval.beat.trim_beats(playing), 0.07))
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
                for metric, fn in (("majmin", mir_eval.chord.majmin), ("root", mir_eval.chord.root)):
                    cmp = fn(r_lab, e_lab)
                    keep = cmp >= 0
                    tot[metric][0] += float(np.sum(cmp[keep] * dur[keep]))
                    tot[metric][1] += float(np.sum(dur[keep]))
                    if metric == "majmin":
                        cell += f" {np.sum(cmp[keep] * dur[keep]) / max(np.sum(dur[keep]), 1e-9):.2f}"
                tot["key"].append(mir_eval.key.weighted_score(ref["key"], key_name(rec["key"])))
                cell += f" {key_name(rec['key']).replace(' major', '').replace(' minor', 'm')}"
                for t in ref["drum_only"]:
                    tot["nc"][1] += 1
                    tot["nc"][0] += label_at(est_int, est_lab, t) == "N"
            row.append(cell)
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
    lines = [
        ("beat F-measure (70 ms)", "≥ 0.95", lambda t: mean(t["beatF"])),
        ("beat F-measure, beats while the music plays", "", lambda t: mean(t["beatFplaying"])),
        ("tempo Acc1 (4 %)", "≥ 0.95", lambda t: mean(t["acc1"])),
        ("tempo Acc2 (×2, ×3, ×½, ×⅓)", "", lambda t: mean(t["acc2"])),
        ("chords WCSR majmin", "≥ 0.90", lambda t: ratio(t["majmin"])),
        ("chords WCSR root", "", lambda t: ratio(t["root"])),
        ("key weighted score", "≥ 0.90", lambda t: mean(t["key"])),
        ("drum-only beats \"N.C.\"", "≥ 0.9", lambda t: ratio(t["nc"])),
        ("analysis time, whole corpus", "", lambda t: f"{t['seconds']:.2f} s"),
        ("real-time factor", "", lambda t: f"{audio / t['seconds']:.0f}×" if t["seconds"] else "—"),
    ]
    for title, target, fn in lines:
        cells = [fn(totals[s]) if (s != "aubio" or "chord" not in title and "key" not in title
                                    and "N.C." not in title) else "—" for s, _ in present]
        print(f"| {title} | {target} | " + " | ".join(cells) + " |")
    if totals["wasm"]["n"] and totals["selvaro"]["n"]:
        print(f"\nNative and wasm records {'identical on every song' if identical else 'DIFFER'}.")
    print(f"\nPer song (played BPM; per system: reported BPM, majmin WCSR, key):\n")
    print("| song | BPM | " + " | ".join(t for _, t in SYSTEMS) + " |")
    print("|---|---:|" + "---|" * len(SYSTEMS))
    for row in per_song:
        print("| " + " | ".join(row) + " |")
    return 0 if identical else 1


if __name__ == "__main__":
    sys.exit(main())
