// Runs the player page's menus and keys (choices.js, keys.js) in a stand-in engine, handed a
// play as the player hands its parts one, and says what they did.
// Usage: node parts_engine.js < {"play": {...}, "engine": {...}, "stream": {...}, "steps": [...]}
// engine: tracks (whether <track> works), ieKeys (keys named as IE names them, no e.key for
//   letters). stream: {"hls": {levels, audioTracks, audioTrack, subtitleTracks, subtitleTrack}}
//   or {"dash": {video: [representations], audio: [tracks], text: [tracks]}}, else a file.
//   list: whether the page offers next/previous. video: the <video>'s starting properties.
// steps: ["key", KEY, {target: TAG}], ["choose", MENU, VALUE], ["hls", EVENT, DATA],
//   ["dash", EVENT], ["video", EVENT, {PROPERTIES}], ["again"] (the parts called for a new play).
// Prints {"menus": {NAME: {shown, options, value}}, "video": {...}, "hls": {...}, "dash": {...},
//   "notes": [...], "prevented": [KEY...], "moved": [...], "fullscreen": [...], "tracks": [...]}.
"use strict";
const fs = require("fs");
const path = require("path");
const vm = require("vm");

const PLAYER = path.join(__dirname, "..", "..", "service", "player");
const scenario = JSON.parse(fs.readFileSync(0, "utf8"));
const engine = scenario.engine || {};
const stream = scenario.stream || {};

class Element {
  constructor(tag) {
    this.tagName = tag.toUpperCase();
    this.childNodes = [];
    this.parentNode = null;
    this.style = {};
    this.listeners = {};
    this.textContent = "";
  }
  get firstChild() { return this.childNodes[0] || null; }
  get options() { return this.childNodes.filter((c) => c.tagName === "OPTION"); }
  appendChild(child) {
    if (child.parentNode) child.parentNode.removeChild(child);
    child.parentNode = this;
    this.childNodes.push(child);
    return child;
  }
  removeChild(child) {
    this.childNodes.splice(this.childNodes.indexOf(child), 1);
    child.parentNode = null;
    return child;
  }
  contains(other) {
    for (let node = other; node; node = node.parentNode) if (node === this) return true;
    return false;
  }
  addEventListener(name, listener) { (this.listeners[name] = this.listeners[name] || []).push(listener); }
  removeEventListener(name, listener) {
    this.listeners[name] = (this.listeners[name] || []).filter((l) => l !== listener);
  }
  fire(name, event) {
    const e = Object.assign(event || { target: this }, { type: name });
    (this.listeners[name] || []).slice().forEach((l) => l(e));
  }
}

class Select extends Element {
  get value() { const o = this.options.find((o) => o.selected) || this.options[0]; return o ? o.value : ""; }
  set value(value) { this.options.forEach((o) => { o.selected = o.value === String(value); }); }
}

function textOf(node) {
  return node.nodeText !== undefined ? node.nodeText : node.textContent + node.childNodes.map(textOf).join("");
}

const notes = [], prevented = [], moved = [], fullscreen = [];
const document = new Element("document");
document.body = new Element("body");
document.createElement = (tag) => {
  if (tag === "select") return new Select(tag);
  const element = new Element(tag);
  if (tag === "track" && engine.tracks !== false) element.track = { mode: "disabled" };
  return element;
};
document.createTextNode = (text) => ({ nodeText: text, childNodes: [] });
document.fullscreenElement = null;
document.exitFullscreen = () => { fullscreen.push("exit"); document.fullscreenElement = null; };

const box = document.body.appendChild(new Element("div"));
const video = box.appendChild(new Element("video"));
const bar = box.appendChild(new Element("div"));
Object.assign(video, { currentTime: 0, duration: 60, paused: false, ended: false, volume: 1,
                       muted: false, playbackRate: 1, src: "", seekable: { length: 0 } },
              scenario.video || {});
video.play = () => { video.paused = false; return { catch() {} }; };
video.pause = () => { video.paused = true; };
video.load = () => {};
video.requestFullscreen = function () { fullscreen.push(this.tagName.toLowerCase()); document.fullscreenElement = this; };
box.requestFullscreen = video.requestFullscreen;
if (engine.tracks !== false) video.textTracks = [];
for (const name of ["playbackRate"]) {
  let rate = video[name];
  Object.defineProperty(video, name, { get: () => rate, set: (value) => { rate = value; video.fire("ratechange"); } });
}

const window = { document };
window.window = window;
let hls = null;
if (stream.hls) {
  const listeners = {};
  hls = Object.assign({ levels: [], audioTracks: [], audioTrack: 0, subtitleTracks: [],
                        subtitleTrack: -1, subtitleDisplay: false, currentLevel: -1 }, stream.hls);
  Object.defineProperty(hls, "autoLevelEnabled", { get: () => hls.currentLevel === -1 });
  Object.defineProperty(hls, "manualLevel", { get: () => hls.currentLevel });
  hls.on = (name, listener) => { (listeners[name] = listeners[name] || []).push(listener); };
  hls.off = (name, listener) => { listeners[name] = (listeners[name] || []).filter((l) => l !== listener); };
  hls.emit = (name, data) => (listeners[name] || []).slice().forEach((l) => l(name, data || {}));
  window.Hls = { Events: { MANIFEST_PARSED: "hlsManifestParsed", LEVEL_SWITCHED: "hlsLevelSwitched",
                           AUDIO_TRACKS_UPDATED: "hlsAudioTracksUpdated",
                           AUDIO_TRACK_SWITCHED: "hlsAudioTrackSwitched",
                           SUBTITLE_TRACKS_UPDATED: "hlsSubtitleTracksUpdated",
                           SUBTITLE_TRACK_SWITCH: "hlsSubtitleTrackSwitch" } };
}
let dash = null, dashState = null;
if (stream.dash) {
  const listeners = {};
  const tracks = { video: stream.dash.video || [], audio: stream.dash.audio || [], text: stream.dash.text || [] };
  dashState = { settings: [], representation: null, audio: 0, text: "unset", textEnabled: null };
  dash = {
    updateSettings: (s) => { dashState.settings.push(s); },
    on: (name, l) => { (listeners[name] = listeners[name] || []).push(l); },
    off: (name, l) => { listeners[name] = (listeners[name] || []).filter((x) => x !== l); },
    getRepresentationsByType: (type) => tracks[type],
    setRepresentationForTypeById: (type, id) => { dashState.representation = id; },
    getTracksFor: (type) => tracks[type],
    getCurrentTrackFor: (type) => tracks[type][dashState.audio],
    setCurrentTrack: (track) => { dashState.audio = tracks.audio.indexOf(track); },
    setTextTrack: (i) => { dashState.text = i; },
    enableText: (yes) => { dashState.textEnabled = yes; },
    emit: (name) => (listeners[name] || []).slice().forEach((l) => l({ type: name })),
  };
  window.dashjs = { MediaPlayer: { events: { STREAM_INITIALIZED: "streamInitialized" } } };
}

const context = { window, document, Math, String, JSON, isFinite };
Object.assign(window, context);
vm.createContext(window);
for (const name of ["choices.js", "keys.js"]) {
  vm.runInContext(fs.readFileSync(path.join(PLAYER, name), "utf8"), window, { filename: name });
}

function callParts() {
  const ctx = {
    play: scenario.play, video, audio: null, hls, dash, key: "k",
    note: (text) => notes.push(text),
    next: stream.list ? () => moved.push("next") : null,
    previous: stream.list ? () => moved.push("previous") : null,
    element: (name) => (name === "bar" ? bar : null),
  };
  window.quorvelParts.forEach((part) => part(ctx));
}
callParts();

const IE = { " ": "Spacebar", ArrowLeft: "Left", ArrowRight: "Right", ArrowUp: "Up", ArrowDown: "Down" };
function press(key, options) {
  const target = options && options.target ? new Element(options.target) : video;
  const event = { key, target, defaultPrevented: false, preventDefault() { this.defaultPrevented = true; } };
  if (engine.ieKeys) {
    event.key = IE[key] || (key.length === 1 && /[a-z]/i.test(key) ? undefined : key);
    event.keyCode = key.length === 1 ? key.toUpperCase().charCodeAt(0) : 0;
  }
  Object.assign(event, options || {}, { target });
  document.fire("keydown", event);
  if (event.defaultPrevented) prevented.push(key);
}

function menu(name) {
  const select = (function find(node) {
    if (node.tagName === "SELECT" && node.name === name) return node;
    for (const child of node.childNodes || []) { const found = child.tagName && find(child); if (found) return found; }
    return null;
  })(bar);
  return select;
}

for (const [what, ...args] of scenario.steps || []) {
  if (what === "key") press(args[0], args[1]);
  else if (what === "choose") { const select = menu(args[0]); select.value = args[1]; select.fire("change"); }
  else if (what === "hls") { Object.assign(hls, args[2] || {}); hls.emit(args[0], args[1]); }
  else if (what === "dash") dash.emit(args[0]);
  else if (what === "video") { Object.assign(video, args[1] || {}); video.fire(args[0]); }
  else if (what === "again") callParts();
  else throw new Error("unknown step " + what);
}

const menus = {};
(function walk(node) {
  for (const child of node.childNodes || []) {
    if (child.tagName === "LABEL") {
      const select = child.childNodes.find((c) => c.tagName === "SELECT");
      menus[select.name] = { shown: child.style.display !== "none",
                             options: select.options.map(textOf), value: select.value };
    } else if (child.tagName) walk(child);
  }
})(bar);
process.stdout.write(JSON.stringify({
  menus, notes, prevented, moved, fullscreen,
  video: { currentTime: video.currentTime, paused: video.paused, volume: video.volume, muted: video.muted,
           playbackRate: video.playbackRate, preservesPitch: video.preservesPitch, src: video.src },
  hls: hls && { currentLevel: hls.currentLevel, audioTrack: hls.audioTrack, subtitleTrack: hls.subtitleTrack,
                subtitleDisplay: hls.subtitleDisplay },
  dash: dashState,
  tracks: video.childNodes.filter((c) => c.tagName === "TRACK").map((t) => ({
    src: t.src, label: t.label, srclang: t.srclang, mode: t.track && t.track.mode })),
  bars: bar.childNodes.length,
}));
