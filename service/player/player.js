// The player page's behaviour: plays the play description the page carries, through the
// streaming player its kind needs, and reports to the service how far playback got. Plain ES5:
// the Windows program's engine runs it too.
(function () {
  var HLS_TYPE = "application/vnd.apple.mpegurl";
  // The service ends a play that has not been heard of for a while; this keeps it alive.
  var HEARTBEAT_MS = 30000;
  // Separate audio further off than this jumps to where the video is; nearer, it catches up by
  // playing a little faster or slower, which is not heard as a skip.
  var AUDIO_JUMP_S = 0.5;
  var AUDIO_IN_STEP_S = 0.1;
  var AUDIO_MAX_NUDGE = 0.1;

  var holder = document.getElementById("play");
  var play = JSON.parse(holder.text || holder.textContent);
  var v = document.getElementById("player");
  var state = document.getElementById("state");
  var playQuery = play.token ? "&play=" + encodeURIComponent(play.token) : "";
  var last = -1;

  // A failed report changes nothing on the page.
  function report(query) {
    quorvelReports.send("/progress?" + query + playQuery);
  }

  function show(text) {
    state.textContent = text;
  }

  function cannotPlay(why, query) {
    show("cannot play (" + why + ")");
    report("error=" + query);
  }

  function start(media) {
    var started = media.play();
    if (started && started["catch"]) {
      started["catch"](function (e) {
        // An interrupted start (a pause or a new source came first) is no refusal.
        if (e.name !== "AbortError") report("blocked=" + encodeURIComponent(e.name));
      });
    }
  }

  // Streaming players get the address whole: a relay path alone is no URL to some of them.
  function absolute(address) {
    var link = document.createElement("a");
    link.href = address;
    return link.href;
  }

  function hasMediaSource() {
    return !!(window.MediaSource || window.WebKitMediaSource || window.ManagedMediaSource);
  }

  setInterval(function () { report("alive=1"); }, HEARTBEAT_MS);
  var left = false;
  function leave() {
    if (left) return;
    left = true;
    quorvelReports.leave("/progress?gone=1" + playQuery);
  }
  window.addEventListener("pagehide", leave);
  window.addEventListener("unload", leave);

  // F toggles fullscreen, as in most players.
  document.addEventListener("keydown", function (e) {
    if (!e.key || e.key.toLowerCase() !== "f" || e.ctrlKey || e.altKey || e.metaKey) return;
    var d = document;
    if (d.fullscreenElement || d.webkitFullscreenElement || d.msFullscreenElement) {
      (d.exitFullscreen || d.webkitExitFullscreen || d.msExitFullscreen).call(d);
    } else {
      var enter = v.requestFullscreen || v.webkitRequestFullscreen || v.msRequestFullscreen;
      if (enter) enter.call(v);
    }
  });

  v.addEventListener("timeupdate", function () {
    var live = play.live || v.duration === Infinity;
    show((live ? "live, " : "") + v.currentTime.toFixed(1) + " s");
    if (v.currentTime - last >= 0.25 || v.currentTime < last) {
      last = v.currentTime;
      report("t=" + v.currentTime.toFixed(3));
    }
  });
  v.addEventListener("ended", function () {
    show("ended");
    report("ended=1&t=" + v.currentTime.toFixed(3));
  });
  v.addEventListener("error", function () {
    var code = v.error ? v.error.code : 0;
    cannotPlay("error " + code, code);
  });

  // A media pipeline may hang in a seek before its first frame (seen with hls.js skipping the
  // gap before a stream's first sample) although the data is buffered; seeking again to where
  // playback stands starts it. Playback that moves is not stuck, whatever its ready state says
  // (after a seek in a progressive file it may stay below "future data" while playing).
  var stuckSince = null;
  var checkedAt = -1;
  setInterval(function () {
    var buffered = false;
    for (var i = 0; i < v.buffered.length; i++) {
      if (v.buffered.start(i) <= v.currentTime + 0.1 && v.currentTime + 0.5 < v.buffered.end(i))
        buffered = true;
    }
    var moved = v.currentTime !== checkedAt;
    checkedAt = v.currentTime;
    var now = new Date().getTime();
    if (v.paused || v.ended || v.readyState >= 3 || !buffered || moved) {
      stuckSince = null;
    } else if (stuckSince === null) {
      stuckSince = now;
    } else if (now - stuckSince >= 1000) {
      stuckSince = null;
      report("restarted=" + v.currentTime.toFixed(3));
      v.currentTime = v.currentTime;
    }
  }, 500);

  // A separate audio stream follows the video: play, pause, seeks and rate, volume from the
  // video's own controls, and its position whenever it drifts. It waits while the video waits
  // for data, and plays again once the video's time moves on: after a seek the engine may
  // resume the video without a "playing" event.
  function followWithAudio(address) {
    var a = document.createElement("audio");
    a.preload = "auto";
    a.src = address;
    a.volume = v.volume;
    a.muted = v.muted;
    document.body.appendChild(a);
    var refused = false;
    var lastTime = v.currentTime;
    function follow() {
      lastTime = v.currentTime;
      var behind = v.currentTime - a.currentTime;
      var nudge = 0;
      if (a.seeking) {
        // it is on its way
      } else if (Math.abs(behind) > AUDIO_JUMP_S) {
        a.currentTime = v.currentTime;
      } else if (Math.abs(behind) > AUDIO_IN_STEP_S) {
        nudge = Math.max(-AUDIO_MAX_NUDGE, Math.min(AUDIO_MAX_NUDGE, behind));
      }
      a.playbackRate = v.playbackRate * (1 + nudge);
      if (!a.paused || refused) return;
      var started = a.play();
      if (started && started["catch"]) {
        started["catch"](function (e) {
          if (e.name === "AbortError") return;  // a pause came first
          refused = true;
          report("blocked=" + encodeURIComponent(e.name));
        });
      }
    }
    function hold() { a.pause(); }
    // The user's own play may be allowed where a started one was not.
    v.addEventListener("play", function () { refused = false; });
    v.addEventListener("playing", follow);
    v.addEventListener("timeupdate", function () {
      var moved = v.currentTime - lastTime;
      lastTime = v.currentTime;
      if (!v.paused && !v.seeking && moved > 0 && moved < 1) follow();
    });
    v.addEventListener("pause", hold);
    v.addEventListener("waiting", hold);
    v.addEventListener("ended", hold);
    v.addEventListener("seeking", function () { a.currentTime = v.currentTime; });
    v.addEventListener("ratechange", function () { a.playbackRate = v.playbackRate; });
    v.addEventListener("volumechange", function () {
      a.volume = v.volume;
      a.muted = v.muted;
    });
    a.addEventListener("error", function () {
      var code = a.error ? a.error.code : 0;
      cannotPlay("audio error " + code, "audio&details=" + code);
    });
  }

  // Renditions no larger than the player (so the screen at most, in fullscreen), from the live
  // edge where the stream is live.
  function playHls() {
    if (!window.Hls) {
      return cannotPlay("this engine cannot play HLS itself, and the HLS player did not load",
                        "hls&details=unsupported");
    }
    if (!hasMediaSource() || !Hls.isSupported()) {
      return cannotPlay("this engine has no Media Source Extensions, which HLS needs here",
                        "hls&details=unsupported");
    }
    var hls = new Hls({ capLevelToPlayerSize: true, startPosition: -1 });
    hls.on(Hls.Events.ERROR, function (event, data) {
      if (!data.fatal) return;
      cannotPlay(data.type + ": " + data.details,
                 "hls&details=" + encodeURIComponent(data.details));
      hls.destroy();
    });
    hls.on(Hls.Events.MANIFEST_PARSED, function () { start(v); });
    hls.loadSource(absolute(play.address));
    hls.attachMedia(v);
  }

  function playDash() {
    if (!window.dashjs) {
      return cannotPlay("the DASH player did not load in this engine",
                        "dash&details=unsupported");
    }
    // Not every release of the DASH player has its own check; where it has, it knows best.
    var dashCan = typeof dashjs.supportsMediaSource === "function"
      ? dashjs.supportsMediaSource() : true;
    if (!hasMediaSource() || !dashCan) {
      return cannotPlay("this engine has no Media Source Extensions, which DASH needs",
                        "dash&details=unsupported");
    }
    var dash = dashjs.MediaPlayer().create();
    dash.updateSettings({
      streaming: { abr: { limitBitrateByPortal: true, usePixelRatioInLimitBitrateByPortal: true } }
    });
    dash.on(dashjs.MediaPlayer.events.ERROR, function (e) {
      var error = e.error || {};
      cannotPlay("dash: " + (error.message || error.code),
                 "dash&details=" + encodeURIComponent(error.code));
      dash.reset();
    });
    dash.initialize(v, absolute(play.address), true);
  }

  if (play.kind === "dash") {
    playDash();
  } else if (play.kind === "hls" && !v.canPlayType(HLS_TYPE)) {
    playHls();
  } else {
    if (play.audio) followWithAudio(play.audio);
    v.src = play.address;
    start(v);
  }
})();
