// What the viewer played and how far, kept in this web view's own storage for the service's
// origin: nothing of it goes to the service. The player page resumes from it; the home page
// lists it. Plain ES5, and where storage is missing or refuses (old engines, private modes, a
// full quota) both are simply absent.
var quorvelMemory = (function () {
  var HISTORY = "quorvel.history";
  var OFF = "quorvel.remember-off";
  var LIMIT = 100;
  // Longer addresses are not remembered: a hundred of them would fill the quota.
  var KEY_LIMIT = 4096;
  var TITLE_LIMIT = 160;
  // Control characters and the marks that reorder text around them: a title is a stranger's.
  var UNSAFE = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\ufeff]/g;

  function open() {
    try {
      var store = window.localStorage;
      if (!store) return null;
      store.setItem("quorvel.probe", "1");
      store.removeItem("quorvel.probe");
      return store;
    } catch (e) {
      return null;
    }
  }
  var store = open();

  function number(value) {
    return typeof value === "number" && isFinite(value) ? value : null;
  }

  function text(value) {
    return typeof value === "string" ? value : "";
  }

  // Only well-formed entries: whatever else is in storage is ignored, never trusted.
  function valid(entry) {
    if (!entry || typeof entry.key !== "string" || !entry.key) return null;
    if (entry.key.length > KEY_LIMIT) return null;
    return {
      key: entry.key, title: clean(text(entry.title), TITLE_LIMIT), page: text(entry.page),
      when: number(entry.when) || 0, position: number(entry.position) || 0,
      duration: number(entry.duration), ended: entry.ended === true, live: entry.live === true
    };
  }

  function read() {
    if (!store) return [];
    try {
      var list = JSON.parse(store.getItem(HISTORY) || "[]");
      var entries = [];
      for (var i = 0; list && i < list.length && entries.length < LIMIT; i++) {
        var entry = valid(list[i]);
        if (entry) entries.push(entry);
      }
      return entries;
    } catch (e) {
      return [];
    }
  }

  function write(list) {
    try {
      if (list.length) store.setItem(HISTORY, JSON.stringify(list));
      else store.removeItem(HISTORY);
      return true;
    } catch (e) {
      // A full quota: the older half goes, once.
      try {
        store.setItem(HISTORY, JSON.stringify(list.slice(0, Math.ceil(list.length / 2))));
        return true;
      } catch (again) {
        return false;
      }
    }
  }

  function remembering() {
    if (!store) return false;
    try {
      return store.getItem(OFF) !== "1";
    } catch (e) {
      return false;
    }
  }

  function without(list, key) {
    var kept = [];
    for (var i = 0; i < list.length; i++) {
      if (list[i].key !== key) kept.push(list[i]);
    }
    return kept;
  }

  function find(key) {
    var list = read();
    for (var i = 0; i < list.length; i++) {
      if (list[i].key === key) return list[i];
    }
    return null;
  }

  // The newest first; the oldest beyond the limit are dropped.
  function remember(entry) {
    entry = valid(entry);
    if (!entry || !remembering()) return false;
    var list = without(read(), entry.key);
    list.unshift(entry);
    return write(list.slice(0, LIMIT));
  }

  function forget(key) {
    if (store) write(without(read(), key));
  }

  function forgetAll() {
    if (!store) return;
    try {
      store.removeItem(HISTORY);
    } catch (e) {}
  }

  // Turning remembering off forgets everything too.
  function setRemembering(on) {
    if (!store) return;
    try {
      if (on) {
        store.removeItem(OFF);
      } else {
        store.setItem(OFF, "1");
        store.removeItem(HISTORY);
      }
    } catch (e) {}
  }

  // Text fit to show: no control or reordering characters, whitespace runs as one space, and
  // at most `limit` characters (a pair of surrogates is never split).
  function clean(value, limit) {
    var plain = text(value).replace(UNSAFE, " ").replace(/\s+/g, " ");
    plain = plain.replace(/^ +| +$/g, "");
    if (plain.length <= limit) return plain;
    var cut = limit - 1;
    var code = plain.charCodeAt(cut - 1);
    if (code >= 0xd800 && code <= 0xdbff) cut -= 1;
    return plain.slice(0, cut) + "\u2026";
  }

  function two(n) {
    return n < 10 ? "0" + n : String(n);
  }

  // 75 -> "1:15", 3723 -> "1:02:03".
  function clock(seconds) {
    var s = Math.max(0, Math.floor(seconds || 0));
    var h = Math.floor(s / 3600);
    var m = Math.floor(s / 60) % 60;
    return (h ? h + ":" + two(m) : String(m)) + ":" + two(s % 60);
  }

  // Where an entry resumes, or null: not a live stream, not one that ended (or nearly), not
  // one under 5 % in.
  function resumeAt(entry) {
    if (!entry || entry.live || entry.ended || !entry.duration || entry.duration <= 0) {
      return null;
    }
    if (entry.position < entry.duration * 0.05) return null;
    if (entry.position >= entry.duration - 1) return null;
    return entry.position;
  }

  return {
    available: !!store, remembering: remembering, list: read, find: find, remember: remember,
    forget: forget, forgetAll: forgetAll, setRemembering: setRemembering, clean: clean,
    clock: clock, resumeAt: resumeAt, KEY_LIMIT: KEY_LIMIT, TITLE_LIMIT: TITLE_LIMIT
  };
})();

// The player page's part: resumes where the viewer stopped, offering to start over, and keeps
// how far they got.
(function () {
  var memory = quorvelMemory;

  function keyOf(ctx) {
    var key = ctx && typeof ctx.key === "string" ? ctx.key : "";
    return memory.remembering() && key && key.length <= memory.KEY_LIMIT ? key : "";
  }

  function part(ctx) {
    var key = keyOf(ctx);
    if (!key) return;
    // Positions are written sparingly while playing; pause, end and leaving write at once.
    var SAVE_EVERY_MS = 3000;
    var OFFER_MS = 10000;
    var v = ctx.video;
    var play = ctx.play || {};
    // The player started there (see startAt below).
    var at = typeof ctx.startAt === "number" && ctx.startAt > 0 ? ctx.startAt : null;
    // Nothing is written before the resume is settled, nor before anything played: a page left
    // while it loads must not overwrite the place it was to resume from.
    var settled = at === null;
    var played = false;
    var ended = false;
    var lastSave = null;

    function now() {
      return new Date().getTime();
    }

    function live() {
      return !!play.live || v.duration === Infinity;
    }

    function save() {
      if (!settled || !played) return;
      lastSave = now();
      var duration = v.duration;
      memory.remember({
        key: key, title: play.title || "", page: play.page || play.media || key, when: lastSave,
        position: live() ? 0 : v.currentTime, duration: isFinite(duration) ? duration : null,
        ended: ended, live: live()
      });
    }

    function place(element) {
      var bar = null;
      try {
        bar = ctx.element ? ctx.element("bar") : null;
      } catch (e) {}
      if (bar) {
        bar.appendChild(element);
      } else if (v.parentNode) {
        v.parentNode.insertBefore(element, v);
      }
    }

    function button(label, id, onClick) {
      var b = document.createElement("button");
      b.type = "button";
      b.id = id;
      b.textContent = label;
      b.addEventListener("click", onClick);
      return b;
    }

    function offer(position) {
      var box = document.createElement("div");
      box.id = "resume";
      box.className = "quorvel-resume";
      // Beside the other controls of the bar, not on a line of its own.
      box.style.display = "inline-block";
      box.style.margin = "0 12px";
      function close() {
        if (box.parentNode) box.parentNode.removeChild(box);
      }
      box.appendChild(button("Resume from " + memory.clock(position), "resume-keep", close));
      box.appendChild(document.createTextNode(" \u00b7 "));
      box.appendChild(button("Start over", "resume-over", function () {
        close();
        v.currentTime = 0;
        save();
      }));
      place(box);
      setTimeout(close, OFFER_MS);
    }

    function resume() {
      if (settled) return;
      settled = true;
      // What the engine now knows of the media may rule it out after all.
      if (live()) return;
      if (isFinite(v.duration) && v.duration > 0 && at >= v.duration - 1) {
        if (v.currentTime > 0) v.currentTime = 0;
        return;
      }
      offer(at);
    }

    if (!settled) {
      if (v.readyState >= 1) resume();
      else v.addEventListener("loadedmetadata", resume);
    }

    v.addEventListener("playing", function () {
      played = true;
    });
    v.addEventListener("timeupdate", function () {
      if (v.currentTime > 0) played = true;
      if (lastSave === null || now() - lastSave >= SAVE_EVERY_MS) save();
    });
    v.addEventListener("pause", save);
    v.addEventListener("seeked", function () {
      ended = false;
    });
    v.addEventListener("ended", function () {
      ended = true;
      save();
    });
    // Engines without pagehide still unload.
    window.addEventListener("pagehide", save);
    window.addEventListener("unload", save);
  }

  // Asked by the player before it sets up the media, so that each way of playing starts there
  // rather than being moved once it has begun.
  part.startAt = function (ctx) {
    var key = keyOf(ctx);
    var play = (ctx && ctx.play) || {};
    return key && !play.live ? memory.resumeAt(memory.find(key)) : null;
  };

  (window.quorvelParts = window.quorvelParts || []).push(part);
})();
