// The song page: one open song at a time, its media, the frame loop that keeps every chord
// display on the one display time, and the page's lifecycle.
import './player.css';
import { AppState, apiRequest } from '../frame/api.js';
import { byLang } from '../frame/lang.js';
import { Prefs, Recents, StorageKeys, storageGet } from '../frame/stores.js';
import { formatDuration, isMobile, toast } from '../frame/ui.js';
import { icon } from '../frame/icons.js';
import { isFavorite, loadPlaylists } from '../catalog/song-forms.js';
import { bindPlayerView } from '../theory/diagrams.js';
import { ringsBackdrop } from '../visual/rings-backdrop.js';
import { beatSeekPosition, displayTime, loopEnd, outputLatency, readSyncOffsetMs } from './clock.js';
import { scheduleClicks } from './metronome.js';
import { createAudioMedia, createVideoMedia, loadYT as sharedLoadYT, videoErrorMessage } from './media.js';
import {
  barCount,
  barNumber,
  beatAt,
  nextRunStart,
  normalizeSong,
  runStart,
  shapeChord,
  waveHeights,
} from './timeline.js';
import {
  bigCardChord,
  bigChordCard,
  beatWindow,
  buildTimeline,
  buildWave,
  markWave,
  refreshNowNext,
  showGridNotice,
} from './displays.js';
import { buildLayout, removePrintSheet, RINGS_OPTIONS } from './layout.js';
import { chordEditor, closeEditor, shiftSync } from './editor.js';
import { captureOffset } from './alignment.js';
import { navigate } from '../frame/router.js';
import { nextInSetHref, playerTranspose, setlistContext } from './setlist.js';

let state = null;
// Bumped by every render and teardown: a render whose song record arrives after the page has
// moved on draws nothing.
let epoch = 0;

const STUCK_MS = 3000;
const SAVE_EVERY_MS = 5000;
const SCROLL_QUIET_MS = 2500;
const SEEK_SETTLE_MS = 1000;

// The diagrams draw for the open song's instrument and capo.
bindPlayerView({
  instrument: () => state?.instrument ?? 'piano',
  shapeChord: (chord) => (state ? shapeChord(state, chord) : chord),
});

function durationOf(s) {
  return Number(s.audio?.duration) || Number(s.song.duration) || 1;
}

function ensureAudioContext(s) {
  if (s.actx) return s.actx;
  try {
    const Ctx = globalThis.AudioContext ?? globalThis.webkitAudioContext;
    if (Ctx) s.actx = new Ctx();
  } catch {
    s.actx = null;
  }
  return s.actx;
}

// One click, now or at a later time of the audio clock; returns its nodes so that a click
// scheduled ahead can be called off.
export function metronomeClick(accent = false, s = state, at = null) {
  if (!s) return null;
  try {
    const ctx = ensureAudioContext(s);
    if (!ctx) return null;
    const t = Math.max(ctx.currentTime, Number(at) || 0);
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.frequency.value = accent ? 1180 : 850;
    gain.gain.setValueAtTime(accent ? 0.22 : 0.13, t);
    gain.gain.exponentialRampToValueAtTime(0.0001, t + 0.06);
    osc.connect(gain);
    gain.connect(ctx.destination);
    osc.start(t);
    osc.stop(t + 0.07);
    return { osc, gain };
  } catch {
    // A click that cannot sound is simply skipped.
    return null;
  }
}

export async function togglePlay(s = state) {
  const media = s?.audio;
  if (!media) return;
  if (!media.paused) {
    media.pause();
    return;
  }
  try {
    const ctx = ensureAudioContext(s);
    if (ctx?.state === 'suspended') await ctx.resume().catch(() => {});
  } catch {
    // Latency and clicks do without a context.
  }
  startInsideLoop(s);
  try {
    await media.play();
  } catch (err) {
    if (state === s) toast(`${byLang('Playback failed: ', 'Échec de la lecture : ')}${err?.message ?? err}`, true);
    return;
  }
  // Plays are counted for members only; a visitor's would be refused anyway.
  if (state !== s || s.countedPlay || !AppState.user) return;
  s.countedPlay = true;
  apiRequest(`/api/songs/${encodeURIComponent(s.song.id)}/play`, { method: 'POST' }).catch(() => {});
}

// Play with a loop set and the position outside it starts at the loop's first beat, rather than
// running on to the loop's end first. The loop itself works on the raw position (what is heard),
// so this does too.
function startInsideLoop(s) {
  const { a, b } = s.loop;
  const beats = s.song.beats;
  if (a == null || b == null || typeof beats[a] !== 'number') return;
  const raw = Number(s.audio.currentTime) || 0;
  if (raw < beats[a] || raw >= loopEnd(s, durationOf(s)) - 0.02) s.audio.currentTime = beats[a];
}

// The beat a step of the arrows or of previous starts from: the beat of the last seek until a
// frame has shown it (two quick presses move two beats), else the beat in force.
function stepBase(s) {
  return s._seekBeat ?? s.curBeat;
}

export function seekToBeat(index, s = state) {
  const beats = s?.song.beats;
  if (!s?.audio || !beats?.length) return;
  const i = Math.max(0, Math.min(beats.length - 1, Math.round(Number(index) || 0)));
  s.audio.currentTime = beatSeekPosition(s, i);
  s._seekBeat = i;
  s._seekAt = performance.now();
}

export function stepBeats(step, s = state) {
  if (s) seekToBeat(stepBase(s) + step, s);
}

export function seekFraction(fraction, s = state) {
  if (!s?.audio) return;
  const f = Math.max(0, Math.min(1, Number(fraction) || 0));
  s.audio.currentTime = f * (Number(s.audio.duration) || Number(s.song.duration) || 0);
}

function moveBeat(s, B) {
  const cells = s.cells;
  const old = cells[s.curBeat];
  if (old) {
    old.classList.remove('active');
    old.classList.add('past');
  }
  for (let i = B; i < cells.length && cells[i].classList.contains('past'); i++) cells[i].classList.remove('past');
  // Jumping forward marks the skipped beats as played.
  for (let i = Math.max(0, s.curBeat); i < B; i++) cells[i].classList.add('past');
  s.curBeat = B;
  const el = cells[B];
  if (el) {
    el.classList.add('active');
    el.classList.remove('past');
  }
}

export function frameTick(s = state) {
  if (!s || s !== state) return;
  s.raf = requestAnimationFrame(() => frameTick(s));
  // The benchmark times each frame's work through this probe; it is never set otherwise.
  const probe = globalThis.__selvaroFrameProbe;
  if (typeof probe !== 'function') return tick(s);
  const t0 = performance.now();
  tick(s);
  probe(performance.now() - t0);
}

function tick(s) {
  const media = s.audio;
  if (!media) return;
  const nowMs = performance.now();
  const T = displayTime(s, nowMs / 1000);
  s._lastT = T;
  const L = durationOf(s);
  const raw = Number(media.currentTime) || 0;
  const playing = !media.paused;

  if (s.mobile) {
    if (playing && raw < 0.1) {
      s._stuckSince ??= nowMs;
      if (!s._stuckTold && nowMs - s._stuckSince > STUCK_MS) {
        s._stuckTold = true;
        toast(byLang('Tap the video to start playback', 'Touchez la vidéo pour lancer la lecture'));
      }
    } else {
      s._stuckSince = null;
      s._stuckTold = false;
    }
  }

  if (s.loop.a != null && s.loop.b != null && playing) {
    const end = loopEnd(s, L);
    if (raw >= end - 0.02) {
      media.currentTime = s.song.beats[s.loop.a] ?? 0;
      return;
    }
  }

  if (!s.mobile) bigChordCard(s, bigCardChord(s, T));

  if (s.metronome || s._metro) {
    scheduleClicks(s, {
      T,
      nowMs,
      playing,
      ctx: s.metronome ? ensureAudioContext(s) : s.actx,
      latency: outputLatency(s),
      click: (accent, at) => metronomeClick(accent, s, at),
    });
  }

  const B = s.cells.length ? beatAt(s, T) : 0;
  // A seek counts as shown once a frame lands on its beat (or the media never got there).
  if (s._seekBeat != null && (B === s._seekBeat || nowMs - s._seekAt > SEEK_SETTLE_MS)) s._seekBeat = null;
  if (B !== s.curBeat) {
    moveBeat(s, B);
    if (s.mobile && s.autoscroll && playing && Date.now() - s.userScrolledAt > SCROLL_QUIET_MS) {
      s.cells[B]?.scrollIntoView?.({ inline: 'center', block: 'nearest', behavior: 'smooth' });
    }
    if (s.mobile && s.dom.barChip) {
      s.dom.barChip.textContent = `${byLang('Bar', 'Mesure')} ${barNumber(s, B)} / ${barCount(s)}`;
    }
    beatWindow(s);
    refreshNowNext(s, false);
  }

  const dom = s.dom;
  const tText = formatDuration(T);
  if (tText !== s._tText) {
    s._tText = tText;
    if (dom.curTime) dom.curTime.textContent = tText;
  }
  const lText = formatDuration(L);
  if (lText !== s._lText) {
    s._lText = lText;
    if (dom.totTime) dom.totTime.textContent = lText;
  }
  const frac = Math.max(0, Math.min(1, T / L));
  const width = `${(frac * 100).toFixed(2)}%`;
  if (dom.progFill && width !== s._progText) {
    s._progText = width;
    dom.progFill.style.width = width;
  }
  if (s.waveCols) markWave(s, Math.floor(frac * s.waveCols.length));

  if (dom.comingFill && s.song.beats.length) {
    // The run around the current beat changes only with the beat or the displayed chords.
    const N = Math.max(0, s.curBeat);
    if (s._run?.beat !== N || s._run.dc !== s._dc) {
      const nextIdx = nextRunStart(s, N);
      s._run = { beat: N, dc: s._dc, start: s.song.beats[runStart(s, N)], next: nextIdx < s.song.beats.length ? s.song.beats[nextIdx] : null };
    }
    const start = s._run.start;
    const next = s._run.next ?? L;
    const pct = Math.max(0, Math.min(100, ((T - start) / Math.max(0.001, next - start)) * 100)).toFixed(1);
    if (pct !== s._fillText) {
      s._fillText = pct;
      dom.comingFill.style.width = `${pct}%`;
    }
  }

  const ico = playing ? 'pause' : 'play';
  if (ico !== s.playIco && dom.playBtn) {
    s.playIco = ico;
    dom.playBtn.innerHTML = icon(ico, s.mobile ? 22 : 20);
  }

  if (playing && nowMs - s.lastSave > SAVE_EVERY_MS) {
    s.lastSave = nowMs;
    Recents.touch(s.song.id, T / L);
  }
}

function onKey(e) {
  const s = state;
  if (!s) return;
  const tag = e.target?.tagName;
  if (tag === 'INPUT' || tag === 'SELECT' || tag === 'TEXTAREA') return;
  if (e.key === ' ' || e.code === 'Space') {
    e.preventDefault();
    togglePlay(s);
  } else if (e.key === 'ArrowRight') {
    stepBeats(e.shiftKey ? 4 : 1, s);
  } else if (e.key === 'ArrowLeft') {
    stepBeats(e.shiftKey ? -4 : -1, s);
  } else if (e.key === 'Escape') {
    s.closeEditor?.();
  }
}

function onUserScroll() {
  if (state) state.userScrolledAt = Date.now();
}

function relatedSongs(song) {
  const others = (AppState.songs ?? []).filter((x) => x && String(x.id) !== String(song.id));
  const same = others.filter((x) => x.artist === song.artist);
  const rest = others.filter((x) => x.artist !== song.artist);
  return [...same, ...rest].slice(0, 4);
}

async function createMedia(s) {
  const song = s.song;
  if (song.youtubeId && !song.audioUrl) {
    let YT;
    try {
      YT = await Player.loadYT();
    } catch (err) {
      if (state === s) {
        showGridNotice(s, 'youtube', byLang('YouTube player unavailable', 'Lecteur YouTube indisponible'), err?.message || byLang('Please try again later.', 'Réessayez plus tard.'));
      }
      return null;
    }
    if (state !== s) return null;
    let host = s.root.querySelector('[data-yt-cover]');
    if (host) {
      host.replaceChildren();
      host.classList.add('yt-live');
    } else {
      host = document.createElement('div');
      host.className = 'yt-embed-m';
      const page = s.root.querySelector('.mplayer');
      const head = page?.querySelector('.mp-head');
      if (head) head.after(host);
      else (page ?? s.root).appendChild(host);
    }
    const onError = (code) => {
      if (state === s) showGridNotice(s, 'youtube', byLang('This video is unavailable', 'Vidéo indisponible'), videoErrorMessage(code));
    };
    try {
      const { media, ready } = createVideoMedia(YT, host, song, { onError });
      await ready;
      return media;
    } catch (err) {
      if (state === s) {
        showGridNotice(s, 'youtube', byLang('YouTube player unavailable', 'Lecteur YouTube indisponible'), err?.message || byLang('Please try again later.', 'Réessayez plus tard.'));
      }
      return null;
    }
  }
  if (!song.audioUrl) return null;
  const audio = createAudioMedia(song);
  // Kept in the page (hidden), so it goes with the page and tools can find what is playing.
  if (typeof audio.nodeType === 'number') {
    audio.hidden = true;
    (s.dom.page ?? s.root).appendChild(audio);
  }
  audio.addEventListener('error', () => {
    // A cleared source at teardown also raises this; only the open page reports it.
    if (state !== s || s.audio !== audio || !audio.getAttribute('src')) return;
    toast(byLang('Audio unavailable', 'Audio indisponible'), true);
    showGridNotice(s, 'music', byLang('Audio unavailable', 'Audio indisponible'), byLang('The audio file could not be loaded.', 'Le fichier audio ne peut pas être lu.'));
  });
  return audio;
}

function attachBackdrop(s) {
  const host = s.root.querySelector('[data-cp-rings]');
  if (!host) return;
  const rings = ringsBackdrop(host, RINGS_OPTIONS);
  if (!rings) return;
  s.rings = rings;
  const media = s.audio;
  const onPlay = () => rings.setPlaying(true);
  const onPause = () => rings.setPlaying(false);
  media?.addEventListener?.('play', onPlay);
  media?.addEventListener?.('pause', onPause);
  rings.setPlaying(!!media && !media.paused);
  s._ringsCleanup = () => {
    media?.removeEventListener?.('play', onPlay);
    media?.removeEventListener?.('pause', onPause);
  };
}

async function render(root, id, options = {}) {
  Player.teardown();
  const opening = ++epoch;
  // A song opened from a playlist by its address (a reload, a shared link) may come before the
  // member's playlists are in memory: fetch them beside the song so the set's order holds.
  const needsSets =
    options.setlistId != null &&
    options.setlistId !== '' &&
    !(AppState.playlists ?? []).some((p) => p && String(p.id) === String(options.setlistId));
  const [raw] = await Promise.all([apiRequest(`/api/songs/${encodeURIComponent(id)}`), needsSets ? loadPlaylists() : null]);
  if (opening !== epoch) return;
  const prefs = Prefs.get();
  const song = normalizeSong(raw);
  const s = {
    song,
    transpose: 0,
    capo: 0,
    simplify: true,
    instrument: ['piano', 'guitar', 'ukulele'].includes(prefs.instrument) ? prefs.instrument : 'piano',
    autoscroll: prefs.autoscroll !== false,
    speed: 1,
    editMode: false,
    loop: { a: null, b: null },
    loopSelect: false,
    metronome: false,
    curBeat: 0,
    cells: [],
    dom: {},
    userScrolledAt: 0,
    nowSig: '',
    scSig: '',
    bigChordSig: '',
    playIco: '',
    countedPlay: false,
    lastSave: performance.now(),
    mobile: isMobile(),
    layout: 'pw',
    syncOffset: readSyncOffsetMs(storageGet(StorageKeys.syncOffsetMs)) / 1000,
    audio: null,
    actx: null,
    raf: 0,
    rings: null,
    root,
    options,
    related: relatedSongs(song),
    setlist: setlistContext(AppState.playlists, options.setlistId, options.index, song.id),
    _waveHeights: waveHeights(song.id),
  };
  if (s.setlist?.transpose) s.transpose = playerTranspose(s.setlist.transpose);
  state = s;
  bindCorrections(s);
  Recents.touch(song.id);
  s.favorite = isFavorite(song.id);
  root.replaceChildren();
  buildLayout(s, {
    togglePlay: () => togglePlay(s),
    seekToBeat: (i) => seekToBeat(i, s),
    stepBeats: (n) => stepBeats(n, s),
    seekFraction: (f) => seekFraction(f, s),
    metronomeClick: (accent) => metronomeClick(accent, s),
    alive: () => state === s,
  });
  buildWave(s);

  const media = await createMedia(s);
  if (state !== s) {
    if (media && !media._yt) {
      media.pause();
      media.removeAttribute?.('src');
    }
    return;
  }
  if (!media) {
    // A video that cannot load leaves the page without keyboard handling or frame loop; a
    // song with nothing to play still shows its chords.
    if (s.song.youtubeId && !s.song.audioUrl) return;
  }
  s.audio = media;
  // Played from a playlist, the end of the song moves on to the set's next song (unless repeat
  // holds it here).
  media?.addEventListener?.('ended', () => {
    const next = nextInSetHref(s.setlist);
    if (state === s && next && !media.loop) navigate(next);
  });

  window.addEventListener('keydown', onKey);
  window.addEventListener('wheel', onUserScroll, { passive: true });
  window.addEventListener('touchmove', onUserScroll, { passive: true });

  const failed = s.dom.grid?.querySelector('.cp-empty') && s.song.beats.length;
  if (!failed) buildTimeline(s);
  s.cells[0]?.classList.add('active');
  if (s.mobile && s.dom.barChip && s.song.beats.length) {
    s.dom.barChip.textContent = `${byLang('Bar', 'Mesure')} ${barNumber(s, 0)} / ${barCount(s)}`;
  }
  refreshNowNext(s, true);
  if (!s.mobile) bigChordCard(s, bigCardChord(s, 0), true);
  s.raf = requestAnimationFrame(() => frameTick(s));
  // The backdrop's shaders compile slowly where WebGL is drawn in software: it is created in a
  // task of its own after the next frame, so the first chord is painted without waiting for it.
  if (media) {
    requestAnimationFrame(() =>
      setTimeout(() => {
        if (state === s) attachBackdrop(s);
      }, 0),
    );
  }
}

// Administrators' corrections and the video capture; the capture flow loads on first use.
function bindCorrections(s) {
  s.editorPop = null;
  s.editorCell = null;
  s.openEditor = (i, el) => chordEditor(s, i, el);
  s.closeEditor = () => closeEditor(s);
  s.shiftSync = (step) => shiftSync(s, step);
  s.captureFromVideo = () =>
    import('./capture.js')
      .then((m) => m.captureFromVideo(s, { page: () => state }))
      .catch((err) => {
        console.error(err);
        toast(err?.message ?? String(err), true);
      });
}

function guarded(fn) {
  try {
    fn();
  } catch (err) {
    console.error(err);
  }
}

function teardown() {
  epoch++;
  const s = state;
  if (!s) return;
  cancelAnimationFrame(s.raf);
  guarded(() => {
    s._ringsCleanup?.();
    s.rings?.();
  });
  const media = s.audio;
  if (media) {
    guarded(() => {
      const pos = Number(media.currentTime) || 0;
      if (pos > 1) {
        const dur = Number(media.duration) || Number(s.song.duration) || 1;
        Recents.touch(s.song.id, pos / dur);
      }
    });
  }
  guarded(() => media?._yt?.destroy?.());
  guarded(() => {
    if (!media) return;
    media.pause();
    if (!media._yt) {
      media.removeAttribute('src');
      media.load();
    }
  });
  guarded(() => {
    const closing = s.actx?.close?.();
    closing?.catch?.(() => {});
  });
  guarded(() => s.closeEditor?.());
  window.removeEventListener('keydown', onKey);
  window.removeEventListener('wheel', onUserScroll);
  window.removeEventListener('touchmove', onUserScroll);
  guarded(() => removePrintSheet());
  state = null;
}

export const Player = {
  render,
  teardown,
  loadYT: sharedLoadYT,
  captureOffset,
  get state() {
    return state;
  },
};
