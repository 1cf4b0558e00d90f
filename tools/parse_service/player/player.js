// The player page's behaviour: plays the play description the page carries, through the
// streaming player its kind needs, and reports to the service how far playback got. Plain ES5:
// the Windows program's engine runs it too.
(function () {
  var HLS_TYPE = "application/vnd.apple.mpegurl";
  // The service ends a play that has not been heard of for a while; this keeps it alive.
  var HEARTBEAT_MS = 30000;
  // Separate audio further off than this is put back where the video is.
  var AUDIO_DRIFT_S = 0.3;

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
      started["catch"](function (e) { report("blocked=" + encodeURIComponent(e.name)); });
    }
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
    show(v.currentTime.toFixed(1) + " s");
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
  // playback stands starts it.
  var stuckSince = null;
  setInterval(function () {
    var buffered = false;
    for (var i = 0; i < v.buffered.length; i++) {
      if (v.buffered.start(i) <= v.currentTime + 0.1 && v.currentTime + 0.5 < v.buffered.end(i))
        buffered = true;
    }
    var now = new Date().getTime();
    if (v.paused || v.ended || v.readyState >= 3 || !buffered) {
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
  // video's own controls, and its position whenever it drifts.
  function followWithAudio(address) {
    var a = document.createElement("audio");
    a.preload = "auto";
    a.src = address;
    a.volume = v.volume;
    a.muted = v.muted;
    function align() {
      if (!a.seeking && Math.abs(a.currentTime - v.currentTime) > AUDIO_DRIFT_S) {
        a.currentTime = v.currentTime;
      }
    }
    v.addEventListener("playing", function () {
      align();
      if (a.paused) start(a);
    });
    function hold() { a.pause(); }
    v.addEventListener("pause", hold);
    v.addEventListener("waiting", hold);
    v.addEventListener("ended", hold);
    v.addEventListener("seeking", function () { a.currentTime = v.currentTime; });
    v.addEventListener("timeupdate", function () { if (!v.paused) align(); });
    v.addEventListener("ratechange", function () { a.playbackRate = v.playbackRate; });
    v.addEventListener("volumechange", function () {
      a.volume = v.volume;
      a.muted = v.muted;
    });
    a.addEventListener("error", function () {
      var code = a.error ? a.error.code : 0;
      cannotPlay("audio error " + code, "audio&details=" + code);
    });
    return a;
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
    hls.loadSource(play.address);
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
    dash.initialize(v, play.address, true);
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
