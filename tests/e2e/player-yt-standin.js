// A stand-in for the online video service's iframe player script, served by the song page
// suites in its place. It implements the part of the published interface the player relies
// on: the constructor with its events, the state constants, time, duration, seek, rate,
// volume, play, pause and destroy. Like the real player, it reports its position in coarse
// steps. A video id "err-N" fails with error code N; "dNN" lasts NN seconds (30 otherwise).
(function () {
  var PlayerState = { UNSTARTED: -1, ENDED: 0, PLAYING: 1, PAUSED: 2, BUFFERING: 3, CUED: 5 };
  var live = [];

  function Player(el, opts) {
    var host = typeof el === 'string' ? document.getElementById(el) : el;
    var videoId = String(opts.videoId || '');
    var events = opts.events || {};
    var m = /^d(\d+)/.exec(videoId);
    var duration = m ? Number(m[1]) : 30;
    var state = PlayerState.UNSTARTED;
    var base = 0;
    var startedAt = 0;
    var rate = 1;
    var volume = 100;
    var self = this;
    var frame = document.createElement('div');
    frame.className = 'yt-standin';
    frame.setAttribute('data-video-id', videoId);
    frame.style.cssText = 'width:100%;height:100%;background:#111;color:#eee;display:grid;place-items:center;font:12px monospace';
    frame.textContent = 'video ' + videoId;
    host.appendChild(frame);

    // A suite that sounds the videos runs their time on its audio clock, as a real player's
    // position follows its sound.
    function now() { return window.__ytStandinClock ? window.__ytStandinClock() : performance.now() / 1000; }
    function position() {
      return state === PlayerState.PLAYING ? Math.min(duration, base + (now() - startedAt) * rate) : base;
    }
    // Suites that record the video's sound get told when it starts and stops sounding.
    function sound() {
      if (window.__ytStandinSound) window.__ytStandinSound(videoId, state, position());
    }
    function setState(s) {
      if (state === s) return;
      state = s;
      sound();
      if (events.onStateChange) events.onStateChange({ target: self, data: s });
    }
    var delay = 0;
    var timer = setInterval(function () {
      if (state === PlayerState.PLAYING && position() >= duration) {
        base = duration;
        setState(PlayerState.ENDED);
      }
    }, 50);

    this.truePosition = position;
    this.getCurrentTime = function () { return Math.floor(position() * 4) / 4; };
    this.getDuration = function () { return duration; };
    this.getPlayerState = function () { return state; };
    // window.__ytStandinStartMs makes the video buffer that long before it plays.
    this.playVideo = function () {
      base = position() >= duration ? 0 : position();
      var wait = Number(window.__ytStandinStartMs) || 0;
      if (!wait) {
        startedAt = now();
        return setState(PlayerState.PLAYING);
      }
      setState(PlayerState.BUFFERING);
      clearTimeout(delay);
      delay = setTimeout(function () {
        startedAt = now();
        setState(PlayerState.PLAYING);
      }, wait);
    };
    this.pauseVideo = function () { clearTimeout(delay); base = position(); setState(PlayerState.PAUSED); };
    this.seekTo = function (t) { base = Math.max(0, Math.min(duration, Number(t) || 0)); startedAt = now(); if (state === PlayerState.PLAYING) sound(); };
    this.setPlaybackRate = function (r) { base = position(); startedAt = now(); rate = Number(r) || 1; };
    this.getPlaybackRate = function () { return rate; };
    this.setVolume = function (v) { volume = v; };
    this.getVolume = function () { return volume; };
    this.destroy = function () {
      clearInterval(timer);
      clearTimeout(delay);
      state = PlayerState.UNSTARTED;
      sound();
      frame.remove();
      live.splice(live.indexOf(self), 1);
    };
    live.push(this);

    setTimeout(function () {
      var err = /^err-(\d+)$/.exec(videoId);
      if (err) {
        if (events.onError) events.onError({ target: self, data: Number(err[1]) });
      } else if (events.onReady) {
        events.onReady({ target: self });
      }
    }, 30);
  }

  window.YT = { Player: Player, PlayerState: PlayerState };
  window.__ytStandin = { live: live };
  setTimeout(function () {
    if (typeof window.onYouTubeIframeAPIReady === 'function') window.onYouTubeIframeAPIReady();
  }, 0);
})();
