// Runs the player page's scripts in a stand-in browser engine and says what the page did.
// Usage: node player_engine.js  < {"play": {...}, "engine": {...}, "steps": [...]}
// engine: fetch, beacon, mediaSource (booleans); hls, dash: a stand-in streaming player
// ("supported", "unsupported", "absent"). steps: ["fire", "video"|"audio"|"window", EVENT, {PROPERTIES}],
// ["set", "video", {PROPERTIES}] (buffered as [[START, END]...]), ["advance", MS], ["hls-error", DATA], ["dash-error", ERROR].
// Prints {"requests": [[HOW, ADDRESS]...], "state": TEXT, "video": {...}, "audio": {...}|null,
//         "hls": {...}|null, "dash": {...}|null}.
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

function media() {
  const element = Object.assign(target(), {
    src: "", currentTime: 0, paused: true, ended: false, seeking: false, readyState: 0,
    volume: 1, muted: false, playbackRate: 1, error: null,
    buffered: { length: 0, start: () => 0, end: () => 0 },
    canPlayType: () => "",
    play() { this.paused = false; },
    pause() { this.paused = true; },
  });
  return element;
}

const video = media();
const state = { textContent: "loading" };
const holder = { text: JSON.stringify(scenario.play) };
let audio = null;
const document = Object.assign(target(), {
  body: { appendChild: (element) => element },
  getElementById: (id) => ({ play: holder, player: video, state: state })[id],
  createElement(tag) {
    if (tag === "a") {
      let href = "";
      return {
        get href() { return href; },
        set href(address) { href = new URL(address, "http://127.0.0.1:47810/").href; },
      };
    }
    if (tag !== "audio") throw new Error("unexpected element " + tag);
    audio = media();
    return audio;
  },
});
const window = target();
const navigator = {};
if (engine.beacon) {
  navigator.sendBeacon = (address) => { requests.push(["beacon", address]); return true; };
}

class XMLHttpRequest {
  open(method, address, async) { this.how = (async ? "xhr" : "sync-xhr") + " " + method; this.address = address; }
  send() { requests.push([this.how, this.address]); }
}

let now = 0;
const timers = [];
function setInterval(callback, period) { timers.push({ callback, period, due: now + period }); }
function advance(ms) {
  const end = now + ms;
  for (;;) {
    const next = timers.filter((t) => t.due <= end).sort((a, b) => a.due - b.due)[0];
    if (!next) break;
    now = next.due;
    next.due += next.period;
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

const context = {
  window, document, navigator, XMLHttpRequest, setInterval, Date: FakeDate, JSON, Math,
  encodeURIComponent,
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
for (const name of ["reports.js", "player.js"]) {
  vm.runInContext(fs.readFileSync(path.join(PLAYER, name), "utf8"), window, { filename: name });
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

const elements = { video, window, get audio() { return audio; } };
for (const [what, ...args] of scenario.steps) {
  if (what === "fire") {
    update(elements[args[0]], args[2]);
    elements[args[0]].fire(args[1]);
  } else if (what === "set") {
    update(elements[args[0]], args[1]);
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
process.stdout.write(JSON.stringify({
  requests, state: state.textContent, video: shown(video), audio: shown(audio), hls, dash,
}));
