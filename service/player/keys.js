// The player's keys, as in the players viewers know. Esc is not taken: it stays the program's
// (it leaves fullscreen, else it closes the window). Keys typed into the page's own menus and
// fields are theirs. Plain ES5: the Windows program's engine runs it too, and names some keys
// its own way.
(function () {
  var ctx = null;
  var IE_NAMES = { Spacebar: " ", Left: "ArrowLeft", Right: "ArrowRight", Up: "ArrowUp",
                   Down: "ArrowDown" };
  var CODES = { 32: " ", 37: "ArrowLeft", 38: "ArrowUp", 39: "ArrowRight", 40: "ArrowDown",
                219: "[", 221: "]" };

  function keyOf(e) {
    var key = e.key;
    if (!key || key === "Unidentified") {
      var code = e.keyCode || e.which || 0;
      if (CODES[code]) return CODES[code];
      if (code >= 48 && code <= 57) return String(code - 48);
      if (code >= 96 && code <= 105) return String(code - 96);
      if (code >= 65 && code <= 90) return String.fromCharCode(code + 32);
      return "";
    }
    key = IE_NAMES[key] || key;
    return key.length === 1 ? key.toLowerCase() : key;
  }

  // Fields and menus take their own keys; a focused button or link takes Space and Enter.
  function takenByTarget(target, key) {
    var tag = target && target.tagName ? target.tagName.toUpperCase() : "";
    if (tag === "INPUT" || tag === "SELECT" || tag === "TEXTAREA" || tag === "OPTION") return true;
    if (target && target.isContentEditable) return true;
    return (tag === "BUTTON" || tag === "A" || tag === "SUMMARY") && (key === " " || key === "Enter");
  }

  function note(text) {
    if (ctx.note) ctx.note(text);
  }

  function clock(seconds) {
    var s = Math.max(0, Math.floor(seconds));
    var h = Math.floor(s / 3600);
    var m = Math.floor(s / 60) % 60;
    var rest = s % 60;
    return (h ? h + ":" + (m < 10 ? "0" : "") : "") + m + ":" + (rest < 10 ? "0" : "") + rest;
  }

  // Where seeking may go: the whole file, or what a live stream still holds.
  function seekRange(v) {
    if (isFinite(v.duration) && v.duration > 0) return [0, v.duration];
    var s = v.seekable;
    if (s && s.length) return [s.start(0), s.end(s.length - 1)];
    return null;
  }

  function seekTo(v, time) {
    var range = seekRange(v);
    if (!range) return false;
    v.currentTime = Math.max(range[0], Math.min(range[1], time));
    return true;
  }

  function seekBy(seconds) {
    var v = ctx.video;
    if (!seekTo(v, v.currentTime + seconds)) return false;
    note((seconds < 0 ? "\u2212" : "+") + Math.abs(seconds) + " s \u00b7 " + clock(v.currentTime));
    return true;
  }

  function playOrPause() {
    var v = ctx.video;
    if (v.paused || v.ended) {
      var started = v.play();
      if (started && started["catch"]) started["catch"](function () {});
      note("Play");
    } else {
      v.pause();
      note("Pause");
    }
    return true;
  }

  function volumeBy(step) {
    var v = ctx.video;
    v.volume = Math.max(0, Math.min(1, Math.round((v.volume + step) * 100) / 100));
    if (step > 0) v.muted = false;
    note("Volume " + Math.round(v.volume * 100) + "%");
    return true;
  }

  function mute() {
    var v = ctx.video;
    v.muted = !v.muted;
    note(v.muted ? "Muted" : "Sound on");
    return true;
  }

  // The player's own box when the page has one (so its menus come along), else the video.
  function fullscreenElement() {
    var v = ctx.video;
    var bar = ctx.element ? ctx.element("bar") : null;
    var box = v.parentNode;
    if (bar && box && box !== document.body && box.contains && box.contains(bar)) return box;
    return v;
  }

  function fullscreen() {
    var d = document;
    if (d.fullscreenElement || d.webkitFullscreenElement || d.msFullscreenElement) {
      var leave = d.exitFullscreen || d.webkitExitFullscreen || d.msExitFullscreen;
      if (leave) leave.call(d);
      return true;
    }
    var element = fullscreenElement();
    var enter = element.requestFullscreen || element.webkitRequestFullscreen ||
      element.msRequestFullscreen;
    if (!enter) return false;
    enter.call(element);
    return true;
  }

  function jump(tenth) {
    var v = ctx.video;
    if (!isFinite(v.duration) || !(v.duration > 0)) return false;
    v.currentTime = v.duration * tenth / 10;
    note(tenth * 10 + "% \u00b7 " + clock(v.currentTime));
    return true;
  }

  function choices() {
    return window.quorvelChoices ? quorvelChoices.current() : null;
  }

  function speed(direction) {
    var menus = choices();
    if (!menus) return false;
    menus.stepSpeed(direction);
    return true;
  }

  function subtitles() {
    var menus = choices();
    if (!menus) return false;
    menus.toggleSubtitles();
    return true;
  }

  function move(name, text) {
    if (!ctx[name]) return false;
    note(text);
    ctx[name]();
    return true;
  }

  var ACTIONS = {
    " ": playOrPause, k: playOrPause,
    ArrowLeft: function () { return seekBy(-5); },
    ArrowRight: function () { return seekBy(5); },
    j: function () { return seekBy(-10); },
    l: function () { return seekBy(10); },
    ArrowUp: function () { return volumeBy(0.1); },
    ArrowDown: function () { return volumeBy(-0.1); },
    m: mute, f: fullscreen, c: subtitles,
    "[": function () { return speed(-1); },
    "]": function () { return speed(1); },
    n: function () { return move("next", "Next"); },
    p: function () { return move("previous", "Previous"); }
  };

  document.addEventListener("keydown", function (e) {
    if (!ctx || e.ctrlKey || e.altKey || e.metaKey || e.defaultPrevented) return;
    var key = keyOf(e);
    if (takenByTarget(e.target, key)) return;
    var action = ACTIONS[key];
    if (!action && /^[0-9]$/.test(key)) {
      action = function () { return jump(+key); };
    }
    // A key that did something is not also the engine's (arrows would scroll the page).
    if (action && action()) e.preventDefault();
  });

  (window.quorvelParts = window.quorvelParts || []).push(function (context) {
    ctx = context;
  });
})();
