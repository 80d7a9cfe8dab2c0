// The listener's view of the open song: everything a player chooses about how the song is shown
// and heard, as opposed to the song itself (which the page never changes) and the clock (which
// says where the song is). Stage mode and the song page read the same record, so a choice made
// in one shows in the other.
export const INSTRUMENTS = Object.freeze(['piano', 'guitar', 'ukulele']);

export function createView(prefs = {}) {
  return {
    transpose: 0,
    capo: 0,
    instrument: INSTRUMENTS.includes(prefs.instrument) ? prefs.instrument : 'piano',
    simplify: true,
    // The playback rate the listener asked for (1 = as recorded).
    speed: 1,
    // A loop region by beat indices, both ends included; null ends mean no loop.
    loop: { a: null, b: null },
    metronome: false,
    autoscroll: prefs.autoscroll !== false,
    // How chords are named: "letters", "nashville" or "roman" (numbers in the key shown).
    chordNames: ['nashville', 'roman'].includes(prefs.chordNames) ? prefs.chordNames : 'letters',
  };
}
