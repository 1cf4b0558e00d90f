// The player page's behaviour: it shows at once that the video is being looked for, asks the
// service's /find for the search's stages and outcome, then turns into the player (loading the
// streaming player the play needs), the refusal or the DRM notice. It plays through the
// streaming player its kind needs, reports to the service how far playback got, lists the
// other videos of a page that offers several, and hands each play to the player's parts
// (window.quorvelParts). Plain ES5: the Windows program's engine runs it too.
(function () {
  var HLS_TYPE = "application/vnd.apple.mpegurl";
  // The service ends a play that has not been heard of for a while; this keeps it alive.
  var HEARTBEAT_MS = 30000;
  // Separate audio further off than this jumps to where the video is; nearer, it catches up by
  // playing a little faster or slower, which is not heard as a skip.
  var AUDIO_JUMP_S = 0.5;
  var AUDIO_IN_STEP_S = 0.1;
  var AUDIO_MAX_NUDGE = 0.1;
  var NOTE_MS = 1500;
  var STAGES = {
    page: "Reading the page",
    extractor: "Asking the extractor",
    frames: "Reading the page's frames",
    media: "Checking the media"
  };

  var v = document.getElementById("player");
  var state = document.getElementById("state");
  // The query as the program gave it: options first, the address (taken whole) last.
  var query = location.search.replace(/^\?/, "");
  var at = query.search(/(^|&)url=/);
  var given = at < 0 ? "" : query.substring(at === 0 ? 0 : at + 1);
  var options = at <= 0 ? "" : "&" + query.substring(0, at) + "&";
  var autoNext = options.indexOf("&auto=0&") < 0;

  function byId(id) {
    return document.getElementById(id);
  }

  function say(id, text) {
    var element = byId(id);
    if (element) element.textContent = text;
  }

  function become(name) {
    document.body.className = name;
  }

  function hasMediaSource() {
    return !!(window.MediaSource || window.WebKitMediaSource || window.ManagedMediaSource);
  }

  // The host and the last part of the path: enough to tell one address from another.
  function short(address) {
    var match = /^[a-z][a-z0-9+.-]*:\/\/(?:[^\/?#@]*@)?([^\/?#]*)([^?#]*)/i.exec(address || "");
    if (!match) return address || "";
    var parts = match[2].split("/");
    var last = parts[parts.length - 1] || "";
    var between = parts.length > 2 ? "/\u2026/" : "/";
    return match[1] + (last ? between + last : "");
  }

  // --- the search --------------------------------------------------------------------------

  var settled = false;

  function stage(name) {
    var list = byId("stages");
    if (!list || !STAGES[name]) return;
    var items = list.getElementsByTagName("li");
    for (var i = 0; i < items.length; i++) items[i].className = "";
    var item = document.createElement("li");
    item.className = "now";
    item.textContent = STAGES[name];
    list.appendChild(item);
  }

  function refuse(reason, address) {
    become("refused");
    document.title = "Quorvel parse service: cannot play";
    say("reason", reason + (address && reason.indexOf(address) < 0 ? " (" + address + ")" : ""));
  }

  function take(line) {
    var said = JSON.parse(line);
    if (said.stage) return stage(said.stage);
    settled = true;
    if (said.play) {
      begin(said.play);
    } else if (said.protected) {
      // Nothing of the media is fetched: the notice is all.
      become("protected");
      document.title = "Quorvel parse service: protected video";
      say("protected-address", said.protected.address);
    } else {
      refuse(said.refused ? said.refused.reason : "The parse service gave no answer.",
             said.refused ? said.refused.address : "");
    }
  }

  function find() {
    var xhr = new XMLHttpRequest();
    var used = 0;
    function lines() {
      var text = xhr.responseText || "";
      var end = text.indexOf("\n", used);
      while (end >= 0 && !settled) {
        var line = text.substring(used, end);
        used = end + 1;
        if (line) take(line);
        end = text.indexOf("\n", used);
      }
    }
    xhr.onreadystatechange = function () {
      if (xhr.readyState === 3) {
        // Some engines hold the text back until the end; then the stages come all at once.
        try { lines(); } catch (e) {}
      } else if (xhr.readyState === 4) {
        try { lines(); } catch (e) {}
        if (!settled) {
          settled = true;
          refuse("The parse service did not finish the search (" +
                 (xhr.status ? "HTTP " + xhr.status : "no answer") + ").", "");
        }
      }
    };
    xhr.open("GET", "/find?" + (hasMediaSource() ? "" : "mse=0&") + query, true);
    xhr.send();
  }

  // The streaming players the play needs, one after another, then `done`. One that does not
  // load is noticed by the play itself.
  function load(sources, done) {
    var i = 0;
    function next() {
      if (i >= (sources || []).length) return done();
      var script = document.createElement("script");
      var loaded = false;
      script.onload = script.onerror = function () {
        if (loaded) return;
        loaded = true;
        next();
      };
      script.src = sources[i++];
      document.body.appendChild(script);
    }
    next();
  }

  // --- the player --------------------------------------------------------------------------

  var note = byId("note");
  var noteTimer = null;

  function showNote(text) {
    if (!note) return;
    note.textContent = text;
    note.style.display = "block";
    if (noteTimer) clearTimeout(noteTimer);
    noteTimer = setTimeout(function () { note.style.display = "none"; }, NOTE_MS);
  }

  function heading(play) {
    say("title", play.title || (play.page ? "untitled page" : ""));
    say("page", play.page ? "(" + play.page + "):" : "");
    say("playing", play.page ? "playing" : "Playing");
    var media = byId("media");
    media.textContent = short(play.media);
    media.title = play.media;
    document.title = play.title || "Quorvel parse service: playing";
  }

  // A page's other videos: each is found when it is about to play, by a page of its own.
  function entryAddress(play, item) {
    return "/?" + (autoNext ? "" : "auto=0&") + "list=" + encodeURIComponent(play.listToken) +
      "&item=" + item + "&" + given;
  }

  function listing(play) {
    if (!play.list || play.list.length < 2) return null;
    var side = byId("side");
    side.className = "listing";
    var label = document.createElement("label");
    label.id = "auto";
    var box = document.createElement("input");
    box.type = "checkbox";
    box.checked = autoNext;
    box.onclick = function () { autoNext = box.checked; };
    label.appendChild(box);
    label.appendChild(document.createTextNode(" Play the next when one ends"));
    side.appendChild(label);
    var list = document.createElement("ol");
    list.id = "list";
    for (var i = 0; i < play.list.length; i++) {
      var entry = play.list[i];
      var item = document.createElement("li");
      var link = document.createElement("a");
      link.href = entryAddress(play, i);
      link.textContent = (i + 1) + ". " + (entry.title || short(entry.address));
      link.title = entry.address;
      if (i === play.item) item.className = "now";
      item.appendChild(link);
      list.appendChild(item);
    }
    side.appendChild(list);
    function go(step) {
      var to = play.item + step;
      if (to < 0 || to >= play.list.length) {
        showNote(step > 0 ? "This is the last video" : "This is the first video");
        return;
      }
      location.href = entryAddress(play, to);
    }
    v.addEventListener("ended", function () {
      if (autoNext && play.item + 1 < play.list.length) go(1);
    });
    return go;
  }

  function begin(play) {
    become("playing");
    heading(play);
    var go = listing(play);
    var ctx = {
      play: play, video: v, audio: null, hls: null, dash: null,
      key: play.key || play.page || play.media,
      note: showNote,
      next: go && function () { go(1); },
      previous: go && function () { go(-1); },
      element: function (name) {
        if (name === "side") byId("side").className = "listing";
        return byId(name === "bar" || name === "side" ? name : "") || null;
      }
    };
    load(play.scripts, function () { run(play, ctx); });
  }

  function run(play, ctx) {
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

    setInterval(function () { report("alive=1"); }, HEARTBEAT_MS);
    var left = false;
    function leave() {
      if (left) return;
      left = true;
      quorvelReports.leave("/progress?gone=1" + playQuery);
    }
    window.addEventListener("pagehide", leave);
    window.addEventListener("unload", leave);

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
      var config = { capLevelToPlayerSize: true, startPosition: ctx.startAt || -1 };
      // The Windows program's engine (the only one with a document mode): no worker, no
      // low-latency parts, and hls.js's XMLHttpRequest loader rather than fetch.
      if (document.documentMode) {
        config.enableWorker = false;
        config.lowLatencyMode = false;
        config.loader = Hls.DefaultConfig.loader;
      }
      var hls = new Hls(config);
      ctx.hls = hls;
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
      ctx.dash = dash;
      dash.updateSettings({
        streaming: {
          abr: { limitBitrateByPortal: true, usePixelRatioInLimitBitrateByPortal: true }
        }
      });
      dash.on(dashjs.MediaPlayer.events.ERROR, function (e) {
        var error = e.error || {};
        cannotPlay("dash: " + (error.message || error.code),
                   "dash&details=" + encodeURIComponent(error.code));
        dash.reset();
      });
      dash.initialize(v, absolute(play.address), true, ctx.startAt || NaN);
    }

    // A file is moved there once the engine knows it is that long (and not endless); the
    // streaming players are told instead.
    function startFrom(media, at) {
      function seek() {
        media.removeEventListener("loadedmetadata", seek);
        if (isFinite(media.duration) && at < media.duration - 1) {
          try { media.currentTime = at; } catch (e) {}
        }
      }
      if (at) media.addEventListener("loadedmetadata", seek);
    }

    // Where a part (the memory of where the viewer stopped) says playback starts. The players
    // are told before they fetch: a seek while a streaming player fetches its first segments can
    // leave it waiting for good.
    var parts = window.quorvelParts || [];
    ctx.startAt = null;
    for (var s = 0; s < parts.length && ctx.startAt === null; s++) {
      try {
        var at = typeof parts[s].startAt === "function" ? parts[s].startAt(ctx) : null;
        if (typeof at === "number" && at > 0) ctx.startAt = at;
      } catch (e) {}
    }

    if (play.kind === "dash") {
      playDash();
    } else if (play.kind === "hls" && !v.canPlayType(HLS_TYPE)) {
      playHls();
    } else {
      if (play.audio) ctx.audio = followWithAudio(play.audio);
      v.src = play.address;
      startFrom(v, ctx.startAt);
      start(v);
    }

    // The parts get the play once its media is set up; a broken part never stops playback.
    for (var p = 0; p < parts.length; p++) {
      try {
        parts[p](ctx);
      } catch (e) {}
    }
  }

  find();
})();
