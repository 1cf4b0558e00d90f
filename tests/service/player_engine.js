// Runs the player page's scripts in a stand-in browser engine and says what the page did.
// Usage: node player_engine.js  < {"play": {...}, "engine": {...}, "steps": [...],
//                                   "query": "?url=...", "searching": false, "parts": [...]}
// The page's search (/find?...) answers {"play": play} at once, unless "searching": then the
// steps answer it: ["find", LINE] (one line, e.g. {"stage": "page"}), ["find-end", STATUS].
// "parts": part scripts (of service/player/, or absolute paths) to load between reports.js and
// player.js; a part may leave what it saw in window.partSaw.
// engine: fetch, beacon, mediaSource (booleans); hls, dash: a stand-in streaming player
// ("supported", "unsupported", "absent"). steps: ["fire", "video"|"audio"|"window", EVENT, {PROPERTIES}],
// ["set", "video", {PROPERTIES}] (buffered as [[START, END]...]), ["advance", MS], ["hls-error", DATA], ["dash-error", ERROR].
// Prints {"requests": [[HOW, ADDRESS]...] (reports), "state": TEXT, "video": {...},
//         "audio": {...}|null, "hls": {...}|null, "dash": {...}|null, "search": [ADDRESS...],
//         "loaded": [SCRIPT...], "navigations": [ADDRESS...], "page": {shows, title, stages,
//         heading, media, reason, protected, list}}.
"use strict";
const fs = require("fs");
const path = require("path");
const vm = require("vm");

const PLAYER = path.join(__dirname, "..", "..", "service", "player");
const scenario = JSON.parse(fs.readFileSync(0, "utf8"));
const engine = scenario.engine;
const requests = [];

function target() {
  const listeners = {};
  return {
    addEventListener(name, listener) { (listeners[name] = listeners[name] || []).push(listener); },
    fire(name) { (listeners[name] || []).slice().forEach((listener) => listener({ type: name })); },
  };
}

// A stand-in element: enough of the DOM for the page's scripts (text, classes, children,
// attributes by property, listeners).
function element(tag, id) {
  return Object.assign(target(), {
    tagName: tag.toUpperCase(), id: id || "", className: "", textContent: "", title: "",
    style: {}, children: [],
    appendChild(child) {
      this.children.push(child);
      if (child.tagName === "SCRIPT") loadScript(child);
      return child;
    },
    getElementsByTagName(name) {
      return this.children.filter((child) => child.tagName === name.toUpperCase());
    },
  });
}

function media(tag) {
  return Object.assign(element(tag), {
    src: "", currentTime: 0, paused: true, ended: false, seeking: false, readyState: 0,
    volume: 1, muted: false, playbackRate: 1, error: null,
    buffered: { length: 0, start: () => 0, end: () => 0 },
    canPlayType: () => "",
    play() { this.paused = false; },
    pause() { this.paused = true; },
  });
}

const video = media("video");
const elements = { player: video };
let audio = null;
const loaded = [];
let location = null;
const document = Object.assign(target(), {
  title: "",
  body: element("body"),
  getElementById: (id) => (elements[id] = elements[id] || element("div", id)),
  createTextNode: (text) => ({ textContent: text }),
  createElement(tag) {
    if (tag === "a") {
      let href = "";
      return Object.defineProperty(element("a"), "href", {
        get() { return href; },
        set(address) { href = new URL(address, "http://127.0.0.1:47810/").href; },
      });
    }
    if (tag === "audio") return (audio = media("audio"));
    return element(tag);
  },
});
document.body.className = "finding";
elements.stages = element("ol", "stages");

// A script the page adds: the streaming players are already there unless the engine lacks
// them; it loads (or fails) at once.
function loadScript(script) {
  loaded.push(script.src);
  const name = script.src.split("/").pop();
  const there = { "hls.min.js": engine.hls, "dash.mediaplayer.min.js": engine.dash }[name];
  (there === "absent" ? script.onerror : script.onload).call(script);
}

const window = target();
const navigator = {};
if (engine.beacon) {
  navigator.sendBeacon = (address) => { requests.push(["beacon", address]); return true; };
}

// The page's search (/find) is answered by the scenario's lines; other requests are reports.
const searches = [];
class XMLHttpRequest {
  open(method, address, async) { this.how = (async ? "xhr" : "sync-xhr") + " " + method; this.address = address; }
  send() {
    if (this.address.startsWith("/find?")) {
      this.readyState = 1;
      this.responseText = "";
      searches.push(this);
    } else {
      requests.push([this.how, this.address]);
    }
  }
  answer(line) {
    this.responseText += JSON.stringify(line) + "\n";
    this.readyState = 3;
    this.onreadystatechange();
  }
  end(status) {
    this.readyState = 4;
    this.status = status;
    this.onreadystatechange();
  }
}

let now = 0;
let timers = [];
function setInterval(callback, period) {
  const timer = { callback, period, due: now + period };
  timers.push(timer);
  return timer;
}
function setTimeout(callback, delay) {
  const timer = { callback, period: 0, due: now + delay };
  timers.push(timer);
  return timer;
}
function clearTimeout(timer) { timers = timers.filter((t) => t !== timer); }
function advance(ms) {
  const end = now + ms;
  for (;;) {
    const next = timers.filter((t) => t.due <= end).sort((a, b) => a.due - b.due)[0];
    if (!next) break;
    now = next.due;
    if (next.period) next.due += next.period;
    else clearTimeout(next);
    next.callback();
  }
  now = end;
}
class FakeDate { getTime() { return now; } }

let hls = null;
function Hls(config) { hls = { config, listeners: {}, source: null, attached: false, destroyed: false }; }
Hls.isSupported = () => engine.hls === "supported";
Hls.Events = { ERROR: "hlsError", MANIFEST_PARSED: "hlsManifestParsed" };
Hls.prototype.on = (name, listener) => { hls.listeners[name] = listener; };
Hls.prototype.loadSource = (address) => { hls.source = address; };
Hls.prototype.attachMedia = (element) => { hls.attached = element === video; };
Hls.prototype.destroy = () => { hls.destroyed = true; };

let dash = null;
// As the pinned release: MediaPlayer only. "unsupported" stands for a release with a media
// source check of its own that says no.
const dashjs = {
  MediaPlayer: () => ({
    create: () => {
      dash = { settings: null, listeners: {}, source: null, autoplay: null, reset: false };
      return {
        updateSettings: (settings) => { dash.settings = settings; },
        on: (name, listener) => { dash.listeners[name] = listener; },
        initialize: (element, address, autoplay) => {
          dash.source = element === video ? address : null;
          dash.autoplay = autoplay;
        },
        reset: () => { dash.reset = true; },
      };
    },
  }),
};
dashjs.MediaPlayer.events = { ERROR: "error" };
if (engine.dash === "unsupported") dashjs.supportsMediaSource = () => false;

const navigations = [];
location = {
  search: scenario.query === undefined ? "?url=http://site.test/page.html" : scenario.query,
  set href(address) { navigations.push(address); },
};
const context = {
  window, document, navigator, XMLHttpRequest, setInterval, setTimeout, clearTimeout,
  Date: FakeDate, JSON, Math, encodeURIComponent, location,
};
window.window = window;
if (engine.fetch) {
  context.fetch = (address) => { requests.push(["fetch", address]); return Promise.resolve(); };
}
if (engine.mediaSource) context.MediaSource = function MediaSource() {};
if (engine.hls && engine.hls !== "absent") context.Hls = Hls;
if (engine.dash && engine.dash !== "absent") context.dashjs = dashjs;
Object.assign(window, context);
vm.createContext(window);
for (const name of ["reports.js", ...(scenario.parts || []), "player.js"]) {
  vm.runInContext(fs.readFileSync(path.resolve(PLAYER, name), "utf8"), window, { filename: name });
}
// Unless the scenario answers it step by step, the search gives the play at once.
if (!scenario.searching) {
  searches[0].answer({ play: scenario.play });
  searches[0].end(200);
}

// Buffered ranges come as [[start, end], ...]; JSON has no Infinity, so it comes as a string.
function update(element, properties) {
  for (const [name, value] of Object.entries(properties || {})) {
    if (name === "buffered") {
      element[name] = { length: value.length, start: (i) => value[i][0], end: (i) => value[i][1] };
    } else {
      element[name] = value === "Infinity" ? Infinity : value;
    }
  }
}

const fired = { video, window, get audio() { return audio; } };
for (const [what, ...args] of scenario.steps) {
  if (what === "fire") {
    update(fired[args[0]], args[2]);
    fired[args[0]].fire(args[1]);
  } else if (what === "set") {
    update(fired[args[0]], args[1]);
  } else if (what === "find") {
    searches[0].answer(args[0]);
  } else if (what === "find-end") {
    searches[0].end(args[0]);
  } else if (what === "advance") {
    advance(args[0]);
  } else if (what === "hls-error") {
    hls.listeners[Hls.Events.ERROR]("hlsError", args[0]);
  } else if (what === "dash-error") {
    dash.listeners.error({ error: args[0] });
  } else {
    throw new Error("unknown step " + what);
  }
}

function shown(element) {
  return element && {
    src: element.src, currentTime: element.currentTime, paused: element.paused,
    volume: element.volume, muted: element.muted, playbackRate: element.playbackRate,
  };
}
// What the page shows: its state (the body's class), title, and the text of its parts.
function text(id) { return elements[id] ? elements[id].textContent : null; }
const list = elements.side && elements.side.children.find((child) => child.id === "list");
process.stdout.write(JSON.stringify({
  requests, state: text("state"), video: shown(video), audio: shown(audio), hls, dash,
  search: searches.map((xhr) => xhr.address), loaded, navigations,
  partSaw: window.partSaw || null,
  page: {
    shows: document.body.className, title: document.title,
    stages: elements.stages.children.map((item) => [item.textContent, item.className]),
    heading: ["title", "page", "playing", "media"].map(text).join(" "),
    media: elements.media ? elements.media.title : null,
    reason: text("reason"), protected: text("protected-address"),
    list: list ? list.children.map((item) => [item.children[0].textContent,
                                              item.children[0].href, item.className]) : null,
  },
}));
