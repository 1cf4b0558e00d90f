// The player page's behaviour: plays the play description the page carries and reports to the
// service how far playback got. Plain ES5 for the Windows program's engine.
(function () {
  var HLS_TYPE = "application/vnd.apple.mpegurl";
  var holder = document.getElementById("play");
  var play = JSON.parse(holder.text || holder.textContent);
  var v = document.getElementById("player");
  var state = document.getElementById("state");
  var last = -1;

  // A failed report changes nothing on the page.
  function report(query) {
    quorvelReports.send("/progress?" + query);
  }

  // F toggles fullscreen, as in most players.
  document.addEventListener("keydown", function (e) {
    if (!e.key || e.key.toLowerCase() !== "f" || e.ctrlKey || e.altKey || e.metaKey) return;
    if (document.fullscreenElement || document.webkitFullscreenElement) {
      (document.exitFullscreen || document.webkitExitFullscreen).call(document);
    } else if (v.requestFullscreen || v.webkitRequestFullscreen) {
      (v.requestFullscreen || v.webkitRequestFullscreen).call(v);
    }
  });
  v.addEventListener("timeupdate", function () {
    state.textContent = v.currentTime.toFixed(1) + " s";
    if (v.currentTime - last >= 0.25 || v.currentTime < last) {
      last = v.currentTime;
      report("t=" + v.currentTime.toFixed(3));
    }
  });
  v.addEventListener("ended", function () {
    state.textContent = "ended";
    report("ended=1&t=" + v.currentTime.toFixed(3));
  });
  v.addEventListener("error", function () {
    var code = v.error ? v.error.code : 0;
    state.textContent = "cannot play (error " + code + ")";
    report("error=" + code);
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
    if (v.paused || v.ended || v.readyState >= 3 || !buffered) {
      stuckSince = null;
    } else if (stuckSince === null) {
      stuckSince = new Date().getTime();
    } else if (new Date().getTime() - stuckSince >= 1000) {
      stuckSince = null;
      report("restarted=" + v.currentTime.toFixed(3));
      v.currentTime = v.currentTime;
    }
  }, 500);
  function start() {
    var started = v.play();
    if (started && started["catch"]) {
      started["catch"](function (e) { report("blocked=" + encodeURIComponent(e.name)); });
    }
  }
  if (play.kind === "file" || (play.kind === "hls" && v.canPlayType(HLS_TYPE))) {
    v.src = play.address;
    start();
  } else if (play.kind === "hls" && window.Hls && Hls.isSupported()) {
    var hls = new Hls();
    hls.on(Hls.Events.ERROR, function (event, data) {
      if (!data.fatal) return;
      state.textContent = "cannot play (" + data.type + ": " + data.details + ")";
      report("error=hls&details=" + encodeURIComponent(data.details));
      hls.destroy();
    });
    hls.on(Hls.Events.MANIFEST_PARSED, start);
    hls.loadSource(play.address);
    hls.attachMedia(v);
  } else if (play.kind === "hls") {
    state.textContent = window.Hls
      ? "cannot play: this engine has no Media Source Extensions for HLS"
      : "cannot play: this engine cannot play HLS itself, and the service has no hls.js";
    report("error=hls&details=unsupported");
  } else {
    state.textContent = "cannot play: no player for " + play.kind + " here yet";
    report("error=" + encodeURIComponent(play.kind) + "&details=unsupported");
  }
})();
