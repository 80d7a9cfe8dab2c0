// The song page: one open song at a time, its media, the frame loop that keeps every chord
// display on the one display time, and the page's lifecycle.
import './player.css';
import { AppState, apiRequest } from '../frame/api.js';
import { byLang } from '../frame/lang.js';
import { Prefs, Recents, StorageKeys, storageGet } from '../frame/stores.js';
import { isMobile, toast } from '../frame/ui.js';
import { isFavorite, loadPlaylists } from '../catalog/song-forms.js';
import { bindPlayerView } from '../theory/diagrams.js';
import { ringsBackdrop } from '../visual/rings-backdrop.js';
import { audioContext, beatSeekPosition, createClock, displayTime, loopEnd, outputLatency, processingDelay, readSyncOffsetMs } from './clock.js';
import { createAudioShift, shiftSetting } from './audio-shift.js';
import { createMetronome, scheduleClicks } from './metronome.js';
import { workingOffline } from '../desktop/host.js';
import { createAudioMedia, createVideoMedia, loadYT as sharedLoadYT, videoErrorMessage } from './media.js';
import { barCount, barNumber, beatAt, freezeSong, normalizeSong, shapeChord } from './timeline.js';
import {
  beatCell,
  bigCardChord,
  bigChordCard,
  buildTimeline,
  buildWave,
  drawTransport,
  findDisplays,
  hasBeatCells,
  refreshNowNext,
  showBeat,
  showGridNotice,
  showPageNotice,
} from './displays.js';
import { mountWide, RINGS_OPTIONS } from './wide-layout.js';
import { mountNarrow } from './narrow-layout.js';
import { bindControls, originOf } from './controls.js';
import { removePrintSheet } from './print-sheet.js';
import { createView, rememberedView } from './view.js';
import { closeEditor } from './editor.js';
import { captureOffset } from './alignment.js';
import { navigate } from '../frame/navigation.js';
import { nextInSetHref, playerTranspose, setlistContext } from './setlist.js';

// The open page: its song (read-only), the listener's view of it, its clock, its layout
// (`'wide'` or `'narrow'`) and elements, and where the page stands (the beat shown, a seek not
// yet shown, the modes of the controls).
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
  instrument: () => state?.view.instrument ?? 'piano',
  shapeChord: (chord) => (state ? shapeChord(state, chord) : chord),
  capo: () => state?.view.capo ?? 0,
});

// Phones and tablets held upright (at most 768 px wide) get the narrow page, and so do windows
// the size of a tablet on its side (at most 1024 × 768): a music stand, where the chord must read
// from a distance and every tool must take a finger.
export function pageLayout() {
  if (isMobile()) return 'narrow';
  const tablet = typeof window.matchMedia === 'function' && window.matchMedia('(max-width: 1024px) and (max-height: 768px)').matches;
  return tablet ? 'narrow' : 'wide';
}

function durationOf(s) {
  return Number(s.clock.media?.duration) || Number(s.song.duration) || 1;
}

// One click, now or at a later time of the audio clock; returns its nodes so that a click
// scheduled ahead can be called off.
export function metronomeClick(accent = false, s = state, at = null) {
  if (!s) return null;
  try {
    const ctx = audioContext(s.clock);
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
  const media = s?.clock.media;
  if (!media) return;
  if (!media.paused) {
    media.pause();
    return;
  }
  try {
    const ctx = audioContext(s.clock);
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
  const loop = s.view.loop;
  const beats = s.song.beats;
  const media = s.clock.media;
  if (loop.a == null || loop.b == null || typeof beats[loop.a] !== 'number') return;
  const raw = Number(media.currentTime) || 0;
  if (raw < beats[loop.a] || raw >= loopEnd(beats, loop, durationOf(s)) - 0.02) media.currentTime = beats[loop.a];
}

// The beat a step of the arrows or of previous starts from: the beat of the last seek until a
// frame has shown it (two quick presses move two beats), else the beat in force.
function stepBase(s) {
  return s.seek?.beat ?? s.curBeat;
}

export function seekToBeat(index, s = state) {
  const beats = s?.song.beats;
  if (!s?.clock.media || !beats?.length) return;
  const i = Math.max(0, Math.min(beats.length - 1, Math.round(Number(index) || 0)));
  s.clock.media.currentTime = beatSeekPosition(s.clock, beats, i);
  s.seek = { beat: i, at: performance.now() };
}

export function stepBeats(step, s = state) {
  if (s) seekToBeat(stepBase(s) + step, s);
}

export function seekFraction(fraction, s = state) {
  const media = s?.clock.media;
  if (!media) return;
  const f = Math.max(0, Math.min(1, Number(fraction) || 0));
  media.currentTime = f * (Number(media.duration) || Number(s.song.duration) || 0);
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
  const { clock, view, song } = s;
  const media = clock.media;
  if (!media) return;
  const nowMs = performance.now();
  // What is heard lags the media by the output's latency and the transposer's delay, and the
  // display follows what is heard. Both appear only once the audio is routed (a transposition,
  // a first play); paused, the page keeps the beat it shows by moving the media with them, or
  // transposing a paused song would show the beat before the one sought.
  const heardLag = outputLatency(clock) + processingDelay(clock);
  if (heardLag !== (s.heardLag ?? 0)) {
    if (media.paused && !media._yt) media.currentTime = Math.max(0, (Number(media.currentTime) || 0) + heardLag - (s.heardLag ?? 0));
    s.heardLag = heardLag;
  }
  const T = displayTime(clock, nowMs / 1000);
  s.time = T;
  const L = durationOf(s);
  const raw = Number(media.currentTime) || 0;
  const playing = !media.paused;
  const narrow = s.layout === 'narrow';

  if (narrow) {
    if (playing && raw < 0.1) {
      s.stuck.since ??= nowMs;
      if (!s.stuck.told && nowMs - s.stuck.since > STUCK_MS) {
        s.stuck.told = true;
        toast(byLang('Tap the video to start playback', 'Touchez la vidéo pour lancer la lecture'));
      }
    } else {
      s.stuck = { since: null, told: false };
    }
  }

  if (view.loop.a != null && view.loop.b != null && playing) {
    const end = loopEnd(song.beats, view.loop, L);
    if (raw >= end - 0.02) {
      media.currentTime = song.beats[view.loop.a] ?? 0;
      return;
    }
  }

  if (!narrow) bigChordCard(s, bigCardChord(s, T));

  scheduleClicks(s.clicks, s, {
    T,
    nowMs,
    playing,
    ctx: view.metronome ? audioContext(clock) : clock.context,
    latency: outputLatency(clock),
    rate: media.playbackRate,
    click: (accent, at) => metronomeClick(accent, s, at),
  });

  const B = hasBeatCells(s) ? beatAt(s, T) : 0;
  // A seek counts as shown once a frame lands on its beat (or the media never got there).
  if (s.seek && (B === s.seek.beat || nowMs - s.seek.at > SEEK_SETTLE_MS)) s.seek = null;
  if (B !== s.curBeat) {
    showBeat(s, B);
    if (narrow && view.autoscroll && playing && Date.now() - s.userScrolledAt > SCROLL_QUIET_MS) {
      beatCell(s, B)?.scrollIntoView?.({ inline: 'center', block: 'nearest', behavior: 'smooth' });
    }
    if (narrow) showBarChip(s, B);
  }

  drawTransport(s, { T, L, playing });

  if (playing && nowMs - s.lastSave > SAVE_EVERY_MS) {
    s.lastSave = nowMs;
    Recents.touch(song.id, T / L);
  }
}

function showBarChip(s, B) {
  if (s.dom.barChip && s.song.beats.length) s.dom.barChip.textContent = `${byLang('Bar', 'Mesure')} ${barNumber(s, B)} / ${barCount(s)}`;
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
    closeEditor();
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
    if (state !== s || s.clock.media !== audio || !audio.getAttribute('src')) return;
    // Offline, a song opened before still has its chords: the chart stays, and says why it
    // is silent.
    if (workingOffline() && s.song.beats.length) {
      showPageNotice(s, byLang('The audio is not available offline — the chords are shown without it.', 'L’audio n’est pas disponible hors ligne — les accords sont affichés sans lui.'));
      return;
    }
    toast(byLang('Audio unavailable', 'Audio indisponible'), true);
    showGridNotice(s, 'music', byLang('Audio unavailable', 'Audio indisponible'), byLang('The audio file could not be loaded.', 'Le fichier audio ne peut pas être lu.'));
  });
  return audio;
}

// The recording follows the view's key and speed through the transposing worklet, made on the
// first change that needs it. When the worklet cannot run, the element plays on by itself (in
// its own key, at the chosen speed) and the listener is told once.
function hearInView(s) {
  const shift = createAudioShift(s.clock, {
    onLatency: (seconds) => {
      if (state === s) s.clock.shiftDelay = seconds;
    },
    onError: (err) => {
      if (state !== s) return;
      s.clock.shiftDelay = 0;
      const media = s.clock.media;
      if (media && 'preservesPitch' in media && !shift.routed) media.preservesPitch = true;
      toast(
        byLang('The audio cannot be transposed here: ', 'L’audio ne peut pas être transposé ici : ') +
          (err?.message || String(err)),
        true,
      );
    },
  });
  s.audioShift = shift;
  s.hear = () => {
    if (state !== s) return Promise.resolve();
    return shift.apply(shiftSetting(s.view, Prefs.get().transposeAudio !== false));
  };
  s.hear();
}

function attachBackdrop(s) {
  const host = s.root.querySelector('[data-cp-rings]');
  if (!host) return;
  const rings = ringsBackdrop(host, RINGS_OPTIONS);
  if (!rings) return;
  s.rings = rings;
  const media = s.clock.media;
  const onPlay = () => rings.setPlaying(true);
  const onPause = () => rings.setPlaying(false);
  media?.addEventListener?.('play', onPlay);
  media?.addEventListener?.('pause', onPause);
  rings.setPlaying(!!media && !media.paused);
  s.ringsCleanup = () => {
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
  const song = freezeSong(normalizeSong(raw));
  const s = {
    song,
    view: createView(prefs, rememberedView(AppState.user, song.id)),
    clock: createClock({ lead: readSyncOffsetMs(storageGet(StorageKeys.syncOffsetMs)) / 1000 }),
    clicks: createMetronome(),
    layout: pageLayout(),
    root,
    dom: {},
    curBeat: 0,
    // The display time of the last frame.
    time: 0,
    // A seek not yet shown by a frame: its beat and when it was asked for.
    seek: null,
    editMode: false,
    loopSelect: false,
    countedPlay: false,
    favorite: isFavorite(song.id),
    related: relatedSongs(song),
    // Where the page leads back to: { href, label }.
    from: originOf(options.from),
    setlist: setlistContext(AppState.playlists, options.setlistId, options.index, song.id),
    userScrolledAt: 0,
    lastSave: performance.now(),
    // A video that reports playing but does not move (a touch device waiting for a tap).
    stuck: { since: null, told: false },
    raf: 0,
    rings: null,
    ringsCleanup: null,
  };
  // A set plays the song in its own key, whatever the member last chose for the song alone.
  if (s.setlist?.transpose) s.view.transpose = playerTranspose(s.setlist.transpose);
  else if (!s.setlist && Number.isInteger(options.transpose) && Math.abs(options.transpose) <= 11) s.view.transpose = playerTranspose(options.transpose);
  state = s;
  Recents.touch(song.id);
  root.replaceChildren();
  const pageEl = s.layout === 'narrow' ? mountNarrow(s, root) : mountWide(s, root);
  s.dom = findDisplays(pageEl);
  bindControls(s, pageEl, {
    togglePlay: () => togglePlay(s),
    seekToBeat: (i) => seekToBeat(i, s),
    stepBeats: (n) => stepBeats(n, s),
    seekFraction: (f) => seekFraction(f, s),
    metronomeClick: (accent) => metronomeClick(accent, s),
    captureFromVideo: () => captureFromVideo(s),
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
  s.clock.media = media;
  if (media && s.view.speed !== 1) {
    if ('preservesPitch' in media) media.preservesPitch = true;
    media.playbackRate = s.view.speed;
  }
  if (media && !media._yt) hearInView(s);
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
  beatCell(s, 0)?.classList.add('active');
  if (s.layout === 'narrow') showBarChip(s, 0);
  refreshNowNext(s, true);
  if (s.layout === 'wide') bigChordCard(s, bigCardChord(s, 0), true);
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

// The video capture flow loads on an administrator's first use.
function captureFromVideo(s) {
  return import('./capture.js')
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
    s.ringsCleanup?.();
    s.rings?.();
  });
  const media = s.clock.media;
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
  guarded(() => s.audioShift?.close());
  guarded(() => {
    const closing = s.clock.context?.close?.();
    closing?.catch?.(() => {});
  });
  guarded(() => closeEditor());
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
