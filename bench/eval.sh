#!/usr/bin/env bash
# Accuracy of the analysis on our own corpus: arrangements written as MIDI (bench/eval/corpus.py),
# rendered with fluidsynth and the General MIDI sound font, analysed by the engine (native CLI
# and engine.wasm in Node, in both chord vocabularies) and, on the same files in the same run, by
# essentia.js and aubio; scored with mir_eval against the truth carried by the MIDI files (chords
# with their quality and bass, key, beats, metre and bars). Some songs go through an MP3 or a
# reverberant room after the synthesiser (corpus.py says which). Prints a Markdown table.
#   bench/eval.sh [BUILD_DIR]   (SELVARO_ANALYZE=path: score another build of the CLI;
#                                EVAL_PEERS=0: skip essentia.js and the wasm run;
#                                EVAL_WORK=dir: keep the corpus there, and reuse its audio;
#                                EVAL_ESSENTIA_RHYTHM=degara: essentia's faster beat tracker;
#                                EVAL_CORPUS=heldout: the held-out variant of the corpus, in
#                                other keys and tempi, on other instruments)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD=${1:-build}
ANALYZE=${SELVARO_ANALYZE:-$BUILD/selvaro-analyze}
PY=/usr/bin/python3  # Debian's, which has mir_eval
FONT=/usr/share/sounds/sf2/FluidR3_GM.sf2
if [ -n "${EVAL_WORK:-}" ]; then
  work=$EVAL_WORK
  rm -rf "$work/out"
else
  work=$(mktemp -d /tmp/selvaro-eval.XXXXXX)
  trap 'rm -rf "$work"' EXIT
fi
mkdir -p "$work/midi" "$work/audio" "$work/out"

"$PY" bench/eval/corpus.py "$work/midi"
for mid in "$work/midi"/*.mid; do
  name=$(basename "$mid" .mid)
  wav=$work/audio/$name.wav
  post=$work/midi/$name.post  # what the recording goes through after the synthesiser
  if [ -s "$wav" ] && [ "$wav" -nt "$mid" ] && { [ ! -e "$post" ] || [ "$wav" -nt "$post" ]; }; then
    continue
  fi
  fluidsynth -ni -q -g 0.6 -r 44100 -F "$work/$name.wav" "$FONT" "$mid" >/dev/null 2>&1
  case "$(cat "$post" 2>/dev/null || true)" in
    mp3)  # 128 kbit/s and back, as a file shared or downloaded would be
      ffmpeg -loglevel error -y -i "$work/$name.wav" -c:a libmp3lame -b:a 128k "$work/$name.mp3"
      ffmpeg -loglevel error -y -i "$work/$name.mp3" -c:a pcm_s16le -ar 44100 "$wav"
      rm -f "$work/$name.wav" "$work/$name.mp3" ;;
    reverb)  # a large, live room
      sox -G "$work/$name.wav" "$wav" reverb 60 50 90
      rm -f "$work/$name.wav" ;;
    *) mv "$work/$name.wav" "$wav" ;;
  esac
done
# Lengths of the rendered files (the sound font's release tails included).
"$PY" - "$work/audio" >"$work/durations.json" <<'PYEOF'
import json, os, sys, wave
d = sys.argv[1]
out = {}
for f in sorted(os.listdir(d)):
    with wave.open(os.path.join(d, f)) as w:
        out[f[:-4]] = w.getnframes() / w.getframerate()
print(json.dumps(out))
PYEOF

# Wall-clock nanoseconds of one command, its standard output kept.
timed() {
  local out=$1
  shift
  local t0
  t0=$(date +%s%N)
  "$@" >"$out"
  echo $(($(date +%s%N) - t0))
}

for wav in "$work/audio"/*.wav; do
  name=$(basename "$wav" .wav)
  for vocabulary in standard extended; do
    suffix=$([ $vocabulary = extended ] && echo -ext || true)
    s=$(timed "$work/record.json" "$ANALYZE" "$wav" --vocabulary $vocabulary)
    "$PY" -c 'import json,sys; r=json.load(open(sys.argv[1])); r["seconds"]=float(sys.argv[2])/1e9; print(json.dumps(r))' \
      "$work/record.json" "$s" >"$work/out/$name.selvaro$suffix.json"
  done
  if command -v aubio >/dev/null; then
    st=$(timed "$work/tempo.txt" aubio tempo -i "$wav")
    sb=$(timed "$work/beat.txt" aubio beat -i "$wav")
    "$PY" - "$work/tempo.txt" "$work/beat.txt" "$st" "$sb" >"$work/out/$name.aubio.json" <<'PYEOF'
import json, sys
tempo = [l.split()[0] for l in open(sys.argv[1]) if l.strip().endswith("bpm")]
beats = [float(l.split()[0]) for l in open(sys.argv[2]) if l.strip()]
print(json.dumps({"bpm": float(tempo[-1]) if tempo else 0, "beats": beats,
                  "seconds": (float(sys.argv[3]) + float(sys.argv[4])) / 1e9}))
PYEOF
  fi
done
if [ "${EVAL_PEERS:-1}" != 0 ]; then
  nice node bench/eval/node.mjs "$work/audio" "$work/out"
fi
"$PY" bench/eval/score.py "$work/midi" "$work/out" "$work/durations.json"
