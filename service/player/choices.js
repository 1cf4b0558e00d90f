// The player's menus: quality, audio, subtitles and speed, as plain <select>s in the page's bar.
// A menu shows only where the stream offers a choice and the engine can make it. Plain ES5: the
// Windows program's engine runs it too. keys.js reaches the play's menus through
// quorvelChoices.current().
var quorvelChoices = (function () {
  var SPEEDS = [0.5, 0.75, 1, 1.25, 1.5, 1.75, 2];
  var current = null;

  function on(target, name, listener, undo) {
    target.addEventListener(name, listener);
    undo.push(function () { target.removeEventListener(name, listener); });
  }

  function bitrateText(bits) {
    if (!bits) return "";
    return bits >= 1000000 ? (bits / 1000000).toFixed(1) + " Mb/s"
      : Math.round(bits / 1000) + " kb/s";
  }

  function qualityText(height, bits) {
    var parts = [];
    if (height) parts.push(height + "p");
    if (bits) parts.push(bitrateText(bits));
    return parts.join(" \u00b7 ") || "?";
  }

  function speedText(rate) {
    return rate + "\u00d7";
  }

  function keepPitch(media) {
    if (!media) return;
    media.preservesPitch = true;
    media.webkitPreservesPitch = true;
    media.mozPreservesPitch = true;
  }

  function byHeight(a, b) {
    return (b.height || 0) - (a.height || 0) || (b.bits || 0) - (a.bits || 0);
  }

  function Choices(ctx) {
    var self = this;
    var v = ctx.video;
    var play = ctx.play || {};
    var hls = ctx.hls;
    var dash = ctx.dash;
    var undo = [];
    var box = document.createElement("span");
    box.className = "quorvel-choices";
    var bar = ctx.element ? ctx.element("bar") : null;
    if (bar) bar.appendChild(box);
    undo.push(function () { if (box.parentNode) box.parentNode.removeChild(box); });

    function note(text) {
      if (ctx.note) ctx.note(text);
    }

    // One labelled <select>; hidden while it offers fewer than two entries.
    function Menu(name, label, changed) {
      var wrap = document.createElement("label");
      wrap.className = "quorvel-menu";
      wrap.style.display = "none";
      wrap.style.marginRight = "10px";
      wrap.appendChild(document.createTextNode(label + " "));
      var select = document.createElement("select");
      select.name = name;
      select.title = label;
      wrap.appendChild(select);
      box.appendChild(wrap);
      on(select, "change", function () { changed(select.value); }, undo);
      this.select = select;
      this.fill = function (entries, chosen) {
        while (select.firstChild) select.removeChild(select.firstChild);
        for (var i = 0; i < entries.length; i++) {
          var option = document.createElement("option");
          option.value = String(entries[i].value);
          option.textContent = entries[i].text;
          select.appendChild(option);
        }
        select.value = String(chosen);
        wrap.style.display = entries.length > 1 ? "" : "none";
      };
      this.show = function (chosen) { select.value = String(chosen); };
    }

    // --- quality -------------------------------------------------------------------------
    var quality = new Menu("quality", "Quality", function (value) { self.setQuality(value); });
    var qualityEntries = [];
    var autoText = "Auto";

    function fillQuality(chosen) {
      var entries = [{ value: "auto", text: autoText }].concat(qualityEntries);
      quality.fill(entries, chosen);
    }

    function hlsQuality() {
      qualityEntries = [];
      var levels = hls.levels || [];
      for (var i = 0; i < levels.length; i++) {
        qualityEntries.push({ value: i, height: levels[i].height, bits: levels[i].bitrate,
                              text: qualityText(levels[i].height, levels[i].bitrate) });
      }
      qualityEntries.sort(byHeight);
      fillQuality(hls.autoLevelEnabled === false ? hls.manualLevel : "auto");
    }

    function dashQuality() {
      qualityEntries = [];
      var representations = dash.getRepresentationsByType("video") || [];
      for (var i = 0; i < representations.length; i++) {
        var r = representations[i];
        qualityEntries.push({ value: r.id, height: r.height, bits: r.bandwidth,
                              text: qualityText(r.height, r.bandwidth) });
      }
      qualityEntries.sort(byHeight);
      fillQuality("auto");
    }

    // Progressive files the extraction offers: "Auto" is the one it chose.
    function fileQuality() {
      var formats = play.formats || [];
      qualityEntries = [];
      for (var i = 0; i < formats.length && !play.audio; i++) {
        qualityEntries.push({ value: i, height: formats[i].height, bits: formats[i].bitrate,
                              text: qualityText(formats[i].height, formats[i].bitrate) });
      }
      qualityEntries.sort(byHeight);
      fillQuality("auto");
    }

    // A new source at the same place, playing if it played. A switch before the last one's
    // source is known keeps the place that one kept (the new source is at 0 until then).
    var pending = null;
    function switchSource(address) {
      var kept = pending || { at: v.currentTime, playing: !v.paused, rate: v.playbackRate };
      if (pending) v.removeEventListener("loadedmetadata", pending.restore);
      pending = kept;
      kept.restore = function () {
        v.removeEventListener("loadedmetadata", kept.restore);
        pending = null;
        try { v.currentTime = kept.at; } catch (e) {}
        v.playbackRate = kept.rate;
        if (kept.playing) {
          var started = v.play();
          if (started && started["catch"]) started["catch"](function () {});
        }
      };
      on(v, "loadedmetadata", kept.restore, undo);
      v.src = address;
      if (v.load) v.load();
    }

    function entryText(value) {
      for (var i = 0; i < qualityEntries.length; i++) {
        if (String(qualityEntries[i].value) === String(value)) return qualityEntries[i].text;
      }
      return "Auto";
    }

    this.setQuality = function (value) {
      var auto = value === "auto";
      if (hls) {
        // Switched at once (the buffer ahead is dropped), at the same position.
        hls.currentLevel = auto ? -1 : +value;
      } else if (dash) {
        dash.updateSettings({ streaming: { abr: { autoSwitchBitrate: { video: auto } } } });
        if (!auto) dash.setRepresentationForTypeById("video", value, true);
      } else {
        switchSource(auto ? play.address : play.formats[+value].address);
      }
      quality.show(value);
      note("Quality: " + (auto ? "Auto" : entryText(value)));
    };

    // --- audio ---------------------------------------------------------------------------
    var audioTracks = [];
    var audio = new Menu("audio", "Audio", function (value) { self.setAudio(+value); });

    function trackText(name, lang, index) {
      return name || lang || "Track " + (index + 1);
    }

    function fillAudio(entries, chosen) {
      audioTracks = entries;
      // The stream's default first, the rest as the stream lists them.
      var shown = [];
      for (var i = 0; i < entries.length; i++) {
        if (entries[i].first) shown.unshift({ value: i, text: entries[i].text });
        else shown.push({ value: i, text: entries[i].text });
      }
      audio.fill(shown, chosen);
    }

    function hlsAudio() {
      var tracks = hls.audioTracks || [];
      var entries = [];
      for (var i = 0; i < tracks.length; i++) {
        entries.push({ text: trackText(tracks[i].name, tracks[i].lang, i),
                       first: !!tracks[i]["default"], index: i });
      }
      fillAudio(entries, hls.audioTrack);
    }

    function dashAudio() {
      var tracks = dash.getTracksFor("audio") || [];
      var playing = dash.getCurrentTrackFor("audio");
      var entries = [];
      var chosen = 0;
      for (var i = 0; i < tracks.length; i++) {
        var labels = tracks[i].labels || [];
        entries.push({ text: trackText(labels.length ? labels[0].text : "", tracks[i].lang, i),
                       first: tracks[i] === playing, track: tracks[i] });
        if (tracks[i] === playing) chosen = i;
      }
      fillAudio(entries, chosen);
    }

    this.setAudio = function (index) {
      var entry = audioTracks[index];
      if (!entry) return;
      if (hls) hls.audioTrack = entry.index;
      else if (dash) dash.setCurrentTrack(entry.track);
      audio.show(index);
      note("Audio: " + entry.text);
    };

    // --- subtitles -----------------------------------------------------------------------
    // Each: text, and show(on) that turns it on or off.
    var subtitles = [];
    var shownSubtitle = -1;
    var lastSubtitle = 0;
    var subtitleMenu = new Menu("subtitles", "Subtitles", function (value) {
      self.setSubtitles(+value);
    });

    function fillSubtitles(entries, chosen) {
      subtitles = entries;
      shownSubtitle = chosen;
      var shown = [{ value: -1, text: "Off" }];
      for (var i = 0; i < entries.length; i++) shown.push({ value: i, text: entries[i].text });
      subtitleMenu.fill(entries.length ? shown : [], chosen);
    }

    function hlsSubtitles() {
      var tracks = hls.subtitleTracks || [];
      var entries = [];
      for (var i = 0; i < tracks.length; i++) {
        entries.push({ text: trackText(tracks[i].name, tracks[i].lang, i), index: i,
                       show: function (index) {
                         return function (yes) {
                           if (yes) hls.subtitleDisplay = true;
                           hls.subtitleTrack = yes ? index : -1;
                         };
                       }(i) });
      }
      // The player itself turns on a track the stream marks default or forced.
      fillSubtitles(entries, typeof hls.subtitleTrack === "number" ? hls.subtitleTrack : -1);
    }

    function forced(track) {
      var roles = track.roles || [];
      for (var i = 0; i < roles.length; i++) {
        var role = roles[i] && (roles[i].value || roles[i]);
        if (role === "forced-subtitle" || role === "forced_subtitle") return true;
      }
      return !!track.isForced;
    }

    function dashSubtitles() {
      var tracks = dash.getTracksFor("text") || [];
      var entries = [];
      var chosen = -1;
      for (var i = 0; i < tracks.length; i++) {
        var labels = tracks[i].labels || [];
        entries.push({ text: trackText(labels.length ? labels[0].text : "", tracks[i].lang, i),
                       show: function (index) {
                         return function (yes) {
                           if (yes) dash.enableText(true);
                           dash.setTextTrack(yes ? index : -1);
                         };
                       }(i) });
        if (chosen < 0 && forced(tracks[i])) chosen = i;
      }
      fillSubtitles(entries, -1);
      if (chosen >= 0) self.setSubtitles(chosen, true);
      else dash.setTextTrack(-1);
    }

    // Subtitles the extraction found: WebVTT from the service, as <track>s of the video.
    function extractedSubtitles() {
      var found = play.subtitles || [];
      var probe = document.createElement("track");
      if (!found.length || !v.textTracks || !("track" in probe)) return;
      var entries = [];
      for (var i = 0; i < found.length; i++) {
        var element = document.createElement("track");
        element.kind = "subtitles";
        element.label = found[i].label || found[i].lang || "Track " + (i + 1);
        // Extractors key some files by a language's name ("English"), which is no tag.
        if (/^[a-z]{2,3}(-[a-z0-9]{2,8})*$/i.test(found[i].lang || "")) {
          element.srclang = found[i].lang;
        }
        element.src = found[i].address;
        v.appendChild(element);
        element.track.mode = "disabled";
        undo.push(function (element) {
          return function () { if (element.parentNode) element.parentNode.removeChild(element); };
        }(element));
        entries.push({ text: element.label, show: function (element) {
          return function (yes) { element.track.mode = yes ? "showing" : "disabled"; };
        }(element) });
      }
      fillSubtitles(entries, -1);
    }

    // index -1: off. Returns the note it gave.
    this.setSubtitles = function (index, quiet) {
      if (index >= subtitles.length) return "";
      for (var i = 0; i < subtitles.length; i++) {
        if (i !== index && i === shownSubtitle) subtitles[i].show(false);
      }
      if (index >= 0) {
        subtitles[index].show(true);
        lastSubtitle = index;
      } else if (shownSubtitle >= 0) {
        subtitles[shownSubtitle].show(false);
      }
      shownSubtitle = index;
      subtitleMenu.show(index);
      var text = index >= 0 ? "Subtitles: " + subtitles[index].text : "Subtitles off";
      if (!quiet) note(text);
      return text;
    };

    // C: the last subtitles shown (the first at first) on, or off.
    this.toggleSubtitles = function () {
      if (!subtitles.length) {
        note("No subtitles");
        return;
      }
      this.setSubtitles(shownSubtitle >= 0 ? -1 : lastSubtitle);
    };

    // --- speed ---------------------------------------------------------------------------
    var speed = new Menu("speed", "Speed", function (value) { self.setSpeed(+value); });
    var speeds = [];
    for (var s = 0; s < SPEEDS.length; s++) {
      speeds.push({ value: SPEEDS[s], text: speedText(SPEEDS[s]) });
    }
    speed.fill(speeds, 1);
    keepPitch(v);
    keepPitch(ctx.audio);

    this.setSpeed = function (rate) {
      keepPitch(v);
      keepPitch(ctx.audio);
      v.playbackRate = rate;
      speed.show(rate);
      note("Speed " + speedText(rate));
    };

    // [ and ]: the next speed down or up from where it is.
    this.stepSpeed = function (direction) {
      var rate = v.playbackRate;
      var next = direction < 0 ? SPEEDS[0] : SPEEDS[SPEEDS.length - 1];
      for (var i = 0; i < SPEEDS.length; i++) {
        var candidate = SPEEDS[direction < 0 ? SPEEDS.length - 1 - i : i];
        if (direction < 0 ? candidate < rate - 0.01 : candidate > rate + 0.01) {
          next = candidate;
          break;
        }
      }
      this.setSpeed(next);
    };
    on(v, "ratechange", function () { speed.show(v.playbackRate); }, undo);

    // --- what the stream offers, now and as its player learns it ------------------------
    if (hls && window.Hls) {
      var events = Hls.Events;
      var refresh = function () {
        hlsQuality();
        hlsAudio();
        hlsSubtitles();
      };
      var listen = function (name, listener) {
        if (!name) return;
        hls.on(name, listener);
        undo.push(function () { if (hls.off) hls.off(name, listener); });
      };
      listen(events.MANIFEST_PARSED, refresh);
      listen(events.AUDIO_TRACKS_UPDATED, hlsAudio);
      listen(events.SUBTITLE_TRACKS_UPDATED, hlsSubtitles);
      listen(events.SUBTITLE_TRACK_SWITCH, function () {
        shownSubtitle = hls.subtitleTrack;
        subtitleMenu.show(shownSubtitle);
      });
      listen(events.AUDIO_TRACK_SWITCHED, function () {
        for (var i = 0; i < audioTracks.length; i++) {
          if (audioTracks[i].index === hls.audioTrack) audio.show(i);
        }
      });
      // "Auto" says what it plays.
      listen(events.LEVEL_SWITCHED, function (event, data) {
        if (hls.autoLevelEnabled === false || !hls.levels || !hls.levels[data.level]) return;
        autoText = "Auto (" + (hls.levels[data.level].height || "?") + "p)";
        // Only the text: the list stays as it is under a viewer's pointer.
        var first = quality.select.options && quality.select.options[0];
        if (first) first.textContent = autoText;
      });
      refresh();
    } else if (dash && window.dashjs) {
      var dashEvents = dashjs.MediaPlayer.events;
      // Text stays off unless the stream forces a track.
      dash.updateSettings({ streaming: { text: { defaultEnabled: false } } });
      var dashRefresh = function () {
        dashQuality();
        dashAudio();
        dashSubtitles();
      };
      dash.on(dashEvents.STREAM_INITIALIZED, dashRefresh);
      undo.push(function () { dash.off(dashEvents.STREAM_INITIALIZED, dashRefresh); });
      if (dash.isReady && dash.isReady() && dash.getActiveStream && dash.getActiveStream()) {
        dashRefresh();
      }
    } else {
      fileQuality();
      extractedSubtitles();
    }

    this.dispose = function () {
      for (var i = undo.length - 1; i >= 0; i--) {
        try { undo[i](); } catch (e) {}
      }
      undo = [];
    };
  }

  (window.quorvelParts = window.quorvelParts || []).push(function (ctx) {
    if (current) current.dispose();
    current = null;
    current = new Choices(ctx);
  });

  return { current: function () { return current; }, speeds: SPEEDS };
})();
