// Runs a player page's scripts, the real streaming players among them, in a stand-in engine
// shaped like the Windows program's web view (IE11's built-ins only) or, as the control, a
// modern one, against a real parse service. The scripts are fetched from the service, run in
// the page's order (a script the page writes in with document.write runs next), and play over
// an XMLHttpRequest that really reaches the service, into a Media Source stand-in whose source
// buffers keep what is appended.
// Usage: node ie11_engine.js < {"base": "http://127.0.0.1:PORT", "path": "/?url=...",
//        "html": PAGE, "engine":
//        "ie11"|"modern", "mediaSource": true|false, "wait": {"appends": N}, "seconds": S,
//        "leaveOut": [SCRIPT...]}  (scripts the page names that are not run)
// Prints {"missing": [...], "scripts": [...], "errors": [...], "requests": [...],
//         "sourceBuffers": [{"type", "appends": [{"bytes", "boxes"}]}], "attached", "state",
//         "src", "hlsConfig", "parts": {"registered", "ran"}}.
"use strict";
const fs = require("fs");
const http = require("http");
const vm = require("vm");

const scenario = JSON.parse(fs.readFileSync(0, "utf8"));
const base = scenario.base;
const ie11 = scenario.engine === "ie11";
const errors = [];
const requests = [];
const scripts = [];
const sourceBuffers = [];
let finished = false;

function describe(error) {
  const where = error && error.stack ? /\n\s*at (.*)/.exec(String(error.stack)) : null;
  return (String(error) + (where ? " at " + where[1] : "")).slice(0, 300);
}

// What the page's own code and the players see as the global object.
const context = vm.createContext({});
const run = (code, filename) => vm.runInContext(code, context, { filename });

// IE11 has none of these; a context of its own has them all as V8's intrinsics, so they are
// taken out of it, not merely left unset.
const IE11_LACKS = {
  globals: ["Promise", "Symbol", "Reflect", "Proxy", "WeakSet", "WeakRef", "FinalizationRegistry",
            "BigInt", "BigInt64Array", "BigUint64Array", "SharedArrayBuffer", "Atomics",
            "AggregateError", "globalThis"],
  Object: ["assign", "entries", "values", "fromEntries", "getOwnPropertySymbols", "is",
           "getOwnPropertyDescriptors", "hasOwn", "groupBy"],
  Array: ["from", "of"],
  "Array.prototype": ["find", "findIndex", "findLast", "findLastIndex", "fill", "includes",
                      "copyWithin", "entries", "keys", "values", "flat", "flatMap", "at",
                      "toReversed", "toSorted", "toSpliced", "with"],
  Number: ["isFinite", "isInteger", "isNaN", "isSafeInteger", "parseFloat", "parseInt",
           "EPSILON", "MAX_SAFE_INTEGER", "MIN_SAFE_INTEGER"],
  Math: ["trunc", "sign", "log2", "log10", "log1p", "expm1", "cbrt", "hypot", "clz32", "fround",
         "imul", "cosh", "sinh", "tanh", "acosh", "asinh", "atanh"],
  String: ["fromCodePoint", "raw"],
  "String.prototype": ["startsWith", "endsWith", "includes", "repeat", "codePointAt",
                       "normalize", "padStart", "padEnd", "trimStart", "trimEnd", "trimLeft",
                       "trimRight", "at", "replaceAll", "matchAll", "isWellFormed",
                       "toWellFormed"],
  // Typed arrays there have set and subarray, nothing more.
  TypedArray: ["from", "of"],
  "TypedArray.prototype": ["slice", "fill", "find", "findIndex", "findLast", "findLastIndex",
                           "includes", "indexOf", "lastIndexOf", "join", "forEach", "map",
                           "filter", "reduce", "reduceRight", "reverse", "some", "every",
                           "sort", "copyWithin", "entries", "keys", "values", "at",
                           "toReversed", "toSorted", "with", "toLocaleString"],
};

function makeIe11() {
  run(`(function (lacks) {
    var TypedArray = Object.getPrototypeOf(Uint8Array);
    var owners = { Object: Object, Array: Array, "Array.prototype": Array.prototype,
      Number: Number, Math: Math, String: String, "String.prototype": String.prototype,
      TypedArray: TypedArray, "TypedArray.prototype": TypedArray.prototype };
    lacks.globals.forEach(function (name) { delete this[name]; }, this);
    Object.keys(owners).forEach(function (owner) {
      lacks[owner].forEach(function (name) { delete owners[owner][name]; });
    });
    // Map and Set as that engine has them: no iterators, no iterable to start from, and set()
    // and add() that return nothing.
    function ieCollection(Native, adder) {
      function Collection() { this._c = new Native(); }
      ["get", "has", "delete", "clear"].forEach(function (name) {
        if (Native.prototype[name]) {
          Collection.prototype[name] = function (a) { return this._c[name](a); };
        }
      });
      Collection.prototype[adder] = function (a, b) { this._c[adder](a, b); };
      Collection.prototype.forEach = function (f, that) {
        var self = this;
        this._c.forEach(function (v, k) { f.call(that, v, k, self); });
      };
      Object.defineProperty(Collection.prototype, "size", {
        get: function () { return this._c.size; }, configurable: true });
      return Collection;
    }
    Map = ieCollection(Map, "set");
    Set = ieCollection(Set, "add");
  }).call(this, ${JSON.stringify(IE11_LACKS)});`, "ie11-built-ins");
}

// What is really missing, asked from inside the context: the test asserts this list.
function missingBuiltIns() {
  return run(`(function () {
    var missing = [];
    ["Promise", "Symbol", "fetch", "TextDecoder", "Reflect", "Proxy", "WeakSet"].forEach(
      function (name) { if (this[name] === undefined) missing.push(name); }, this);
    if (typeof Array.from !== "function") missing.push("Array.from");
    if (typeof Object.assign !== "function") missing.push("Object.assign");
    if (typeof Number.isFinite !== "function") missing.push("Number.isFinite");
    if (typeof Uint8Array.from !== "function") missing.push("Uint8Array.from");
    if (typeof Uint8Array.of !== "function") missing.push("Uint8Array.of");
    if (typeof new Uint8Array(1).slice !== "function") missing.push("Uint8Array.prototype.slice");
    if (typeof "".startsWith !== "function") missing.push("String.prototype.startsWith");
    try { new URL("b", "http://a.invalid/"); } catch (e) { missing.push("URL constructor"); }
    if (typeof URL.createObjectURL !== "function") missing.push("URL.createObjectURL");
    if (new Map().set(1, 1) === undefined) missing.push("chained Map.set");
    if (typeof new Map().keys !== "function") missing.push("Map iterators");
    ["Map", "Set", "WeakMap", "DataView", "Uint8Array"].forEach(function (name) {
      if (typeof this[name] !== "function") missing.push(name + "!");
    }, this);
    return missing;
  })()`, "built-in-check");
}

// ---- events ---------------------------------------------------------------------------------

function EventTargetish() {}
EventTargetish.prototype.addEventListener = function (name, listener) {
  this._listeners = this._listeners || {};
  (this._listeners[name] = this._listeners[name] || []).push(listener);
};
EventTargetish.prototype.removeEventListener = function (name, listener) {
  const list = (this._listeners || {})[name] || [];
  const at = list.indexOf(listener);
  if (at >= 0) list.splice(at, 1);
};
EventTargetish.prototype.dispatchEvent = function (event) {
  event.target = event.target || this;
  event.currentTarget = this;
  const list = ((this._listeners || {})[event.type] || []).slice();
  const own = this["on" + event.type];
  if (typeof own === "function") list.unshift(own);
  for (const listener of list) {
    guarded(() => (typeof listener === "function" ? listener.call(this, event)
                                                   : listener.handleEvent(event)));
  }
  return true;
};
function fire(target, type, extra) {
  target.dispatchEvent(Object.assign({ type, preventDefault() {}, stopPropagation() {} },
                                     extra || {}));
}

function guarded(action) {
  try {
    return action();
  } catch (error) {
    errors.push(describe(error));
    return undefined;
  }
}

// ---- timers (real ones, each callback's errors recorded) -------------------------------------

const timers = new Map();
let nextTimer = 1;
function addTimer(kind, callback, ms, args) {
  const id = nextTimer++;
  const call = () => {
    if (kind === "timeout") timers.delete(id);
    if (!finished && typeof callback === "function") guarded(() => callback.apply(null, args));
  };
  timers.set(id, kind === "timeout" ? setTimeout(call, ms || 0) : setInterval(call, ms || 0));
  return id;
}
function clearTimer(id) {
  const timer = timers.get(id);
  if (timer) {
    clearTimeout(timer);
    clearInterval(timer);
    timers.delete(id);
  }
}

// ---- the DOM ---------------------------------------------------------------------------------

function TimeRanges(ranges) {
  this._r = ranges || [];
  this.length = this._r.length;
}
TimeRanges.prototype.start = function (i) { return this._r[i][0]; };
TimeRanges.prototype.end = function (i) { return this._r[i][1]; };

const byId = {};
let pageScriptSink = null;  // where document.write's scripts go while a script runs

function Element(tag) {
  this.tagName = tag.toUpperCase();
  this.nodeName = this.tagName;
  this.nodeType = 1;
  this.children = [];
  this.childNodes = this.children;
  this.parentNode = null;
  this.style = {};
  this.attributes = {};
  this.textContent = "";
  this.className = "";
  this.dataset = {};
  const element = this;
  const names = () => element.className.split(/\s+/).filter(Boolean);
  this.classList = {
    contains: (name) => names().indexOf(name) >= 0,
    add(name) { if (!this.contains(name)) element.className = names().concat(name).join(" "); },
    remove(name) { element.className = names().filter((n) => n !== name).join(" "); },
    toggle(name) {
      if (this.contains(name)) this.remove(name); else this.add(name);
      return this.contains(name);
    },
  };
}
Element.prototype = Object.create(EventTargetish.prototype);
Object.assign(Element.prototype, {
  appendChild(child) {
    if (child.parentNode) child.parentNode.removeChild(child);
    this.children.push(child);
    child.parentNode = this;
    if (child.tagName === "SOURCE" && this._media) this._media._sourceAdded(child);
    if (child.tagName === "SCRIPT" && child.src) loadDynamicScript(child);
    return child;
  },
  insertBefore(child, before) {
    const at = this.children.indexOf(before);
    if (at < 0) return this.appendChild(child);
    if (child.parentNode) child.parentNode.removeChild(child);
    this.children.splice(at, 0, child);
    child.parentNode = this;
    return child;
  },
  removeChild(child) {
    const at = this.children.indexOf(child);
    if (at >= 0) this.children.splice(at, 1);
    child.parentNode = null;
    return child;
  },
  setAttribute(name, value) {
    this.attributes[name] = String(value);
    if (name === "src" && "src" in this) this.src = String(value);
  },
  getAttribute(name) { return name in this.attributes ? this.attributes[name] : null; },
  hasAttribute(name) { return name in this.attributes; },
  removeAttribute(name) {
    delete this.attributes[name];
    if (name === "src" && this._media) this._media._setSrc("");
  },
  getElementsByTagName(tag) {
    const found = [];
    (function walk(node) {
      for (const child of node.children) {
        if (tag === "*" || child.tagName === tag.toUpperCase()) found.push(child);
        walk(child);
      }
    })(this);
    return found;
  },
  querySelector() { return null; },
  querySelectorAll() { return []; },
  getBoundingClientRect() { return { left: 0, top: 0, width: 640, height: 360, right: 640, bottom: 360 }; },
  focus() {},
  blur() {},
  contains(node) { for (; node; node = node.parentNode) if (node === this) return true; return false; },
});
Object.defineProperty(Element.prototype, "firstChild", { get() { return this.children[0] || null; } });
Object.defineProperty(Element.prototype, "innerHTML", {
  get() { return this._html || ""; },
  set(value) { this._html = String(value); this.children.length = 0; },
});
["clientWidth", "offsetWidth"].forEach((name) => {
  Object.defineProperty(Element.prototype, name, { get() { return 640; } });
});
["clientHeight", "offsetHeight"].forEach((name) => {
  Object.defineProperty(Element.prototype, name, { get() { return 360; } });
});

// A <video> or <audio>: nothing decodes, but a Media Source object URL set as its source (or a
// <source> child naming one) opens that media source, as an engine would.
function MediaElement(tag) {
  Element.call(this, tag);
  this._media = this;
  this._src = "";
  Object.assign(this, {
    currentTime: 0, paused: true, ended: false, seeking: false, readyState: 0, networkState: 0,
    volume: 1, muted: false, defaultMuted: false, playbackRate: 1, defaultPlaybackRate: 1,
    error: null, autoplay: false, preload: "auto", controls: true, duration: NaN,
    videoWidth: 0, videoHeight: 0, width: 640, height: 360,
  });
  this.buffered = new TimeRanges();
  this.seekable = new TimeRanges();
  this.played = new TimeRanges();
  const tracks = Object.assign(new EventTargetish(), { length: 0 });
  this.textTracks = tracks;
}
MediaElement.prototype = Object.create(Element.prototype);
Object.assign(MediaElement.prototype, {
  canPlayType(type) {
    return /^(video|audio)\/mp4/.test(type) ? "maybe" : "";
  },
  play() {
    this.paused = false;
    fire(this, "play");
    return ie11 ? undefined : run("Promise.resolve()");
  },
  pause() { this.paused = true; fire(this, "pause"); },
  load() {},
  addTextTrack(kind, label, language) {
    const track = Object.assign(new EventTargetish(), {
      kind, label, language, mode: "disabled", cues: { length: 0 }, activeCues: { length: 0 },
      addCue() {}, removeCue() {},
    });
    this.textTracks[this.textTracks.length++] = track;
    return track;
  },
  _setSrc(value) {
    this._src = value;
    this.attributes.src = value;
    const source = objectUrls.get(value);
    if (source) source._openFor(this);
  },
  _sourceAdded(child) {
    const source = objectUrls.get(child.src || child.attributes.src);
    if (source) source._openFor(this);
  },
});
Object.defineProperty(MediaElement.prototype, "src", {
  get() { return this._src; },
  set(value) { this._setSrc(String(value)); },
});
Object.defineProperty(MediaElement.prototype, "currentSrc", { get() { return this._src; } });

const body = new Element("body");
const head = new Element("head");
const html = new Element("html");
html.appendChild(head);
html.appendChild(body);

function createElement(tag) {
  tag = String(tag).toLowerCase();
  const element = tag === "video" || tag === "audio" ? new MediaElement(tag) : new Element(tag);
  if (tag === "a") {
    let href = "";
    Object.defineProperty(element, "href", {
      get() { return href; },
      set(address) { href = new URL(String(address), here.href).href; },
    });
  }
  if (tag === "script") element.src = "";
  return element;
}

const document = Object.assign(new EventTargetish(), {
  nodeType: 9,
  readyState: "loading",
  documentElement: html,
  head,
  body,
  title: "",
  cookie: "",
  documentMode: ie11 ? 11 : undefined,
  createElement,
  createEvent: () => ({
    initEvent(type, bubbles, cancelable) { Object.assign(this, { type, bubbles, cancelable }); },
    initCustomEvent(type, bubbles, cancelable, detail) {
      Object.assign(this, { type, bubbles, cancelable, detail });
    },
    preventDefault() {}, stopPropagation() {},
  }),
  createTextNode: (text) => ({ nodeType: 3, textContent: String(text) }),
  createDocumentFragment: () => new Element("fragment"),
  getElementById: (id) => byId[id] || null,
  getElementsByTagName: (tag) => html.getElementsByTagName(tag),
  querySelector: () => null,
  querySelectorAll: () => [],
  write(markup) {
    const pattern = /<script\b[^>]*\bsrc=["']([^"']+)["'][^>]*>\s*<\/script>/gi;
    let match;
    let any = false;
    while ((match = pattern.exec(String(markup)))) {
      any = true;
      if (pageScriptSink) pageScriptSink.push(match[1]);
      else errors.push("document.write after the page was parsed: " + markup);
    }
    if (!any) errors.push("document.write of something other than a script: " + markup);
  },
});
// Where the page was loaded from (its path and query on the service).
const here = new URL(scenario.path || "/", base + "/");
document.location = { href: here.href, protocol: "http:", host: here.host,
                      hostname: here.hostname, port: here.port, origin: base,
                      pathname: here.pathname, search: here.search, hash: "" };

// The page's elements with ids, as its markup has them.
for (const match of scenario.html.matchAll(/<(\w+)\b([^>]*)\bid="([^"]+)"[^>]*>/g)) {
  const element = createElement(match[1]);
  byId[match[3]] = element;
  body.appendChild(element);
}
const data = /<script type="application\/json" id="play">([\s\S]*?)<\/script>/.exec(scenario.html);
if (data && byId.play) {
  byId.play.text = data[1];
  byId.play.textContent = data[1];
}
const video = Object.values(byId).find((element) => element.tagName === "VIDEO");

// ---- Media Source stand-in -------------------------------------------------------------------

const objectUrls = new Map();
let nextObjectUrl = 1;

// The boxes an appended ISO BMFF segment starts with, for the test to see what was appended.
function boxesOf(bytes) {
  const names = [];
  for (let at = 0; at + 8 <= bytes.length && names.length < 8;) {
    const size = bytes.readUInt32BE(at);
    names.push(bytes.toString("latin1", at + 4, at + 8));
    if (size < 8) break;
    at += size;
  }
  return names;
}

function SourceBuffer() { throw new TypeError("Illegal constructor"); }
SourceBuffer.prototype = Object.create(EventTargetish.prototype);
Object.assign(SourceBuffer.prototype, {
  appendBuffer(data) {
    if (this.updating) throw new Error("InvalidStateError: appendBuffer while updating");
    const view = ArrayBuffer.isView(data) ? Buffer.from(data.buffer, data.byteOffset, data.byteLength)
      : Buffer.from(data);
    this._record.appends.push({ bytes: view.length, boxes: boxesOf(view) });
    this.updating = true;
    fire(this, "updatestart");
    setImmediate(() => {
      this.updating = false;
      if (view.length && boxesOf(view).indexOf("moof") >= 0) {
        const end = (this._end || 0) + 2;
        this._end = end;
        this.buffered = new TimeRanges([[0, end]]);
        if (video) video.buffered = new TimeRanges([[0, end]]);
      }
      fire(this, "update");
      fire(this, "updateend");
      checkDone();
    });
  },
  remove(start, end) {
    this.updating = true;
    setImmediate(() => { this.updating = false; fire(this, "update"); fire(this, "updateend"); });
  },
  abort() { this.updating = false; },
  changeType(type) { this._record.type = type; },
});
if (ie11) delete SourceBuffer.prototype.changeType;

function MediaSource() {
  EventTargetish.call(this);
  this.readyState = "closed";
  this.sourceBuffers = Object.assign([], new EventTargetish());
  this.activeSourceBuffers = Object.assign([], new EventTargetish());
  this.duration = NaN;
}
MediaSource.isTypeSupported = (type) => /^(video|audio)\/mp4/.test(String(type));
MediaSource.prototype = Object.create(EventTargetish.prototype);
Object.assign(MediaSource.prototype, {
  addSourceBuffer(type) {
    if (this.readyState !== "open") throw new Error("InvalidStateError: addSourceBuffer");
    const buffer = Object.create(SourceBuffer.prototype);
    Object.assign(buffer, {
      updating: false, mode: "segments", timestampOffset: 0, appendWindowStart: 0,
      appendWindowEnd: Infinity, buffered: new TimeRanges(),
      _record: { type: String(type), appends: [] },
    });
    sourceBuffers.push(buffer._record);
    this.sourceBuffers.push(buffer);
    this.activeSourceBuffers.push(buffer);
    return buffer;
  },
  removeSourceBuffer(buffer) {
    const at = this.sourceBuffers.indexOf(buffer);
    if (at >= 0) this.sourceBuffers.splice(at, 1);
  },
  endOfStream() { this.readyState = "ended"; fire(this, "sourceended"); },
  setLiveSeekableRange() {},
  clearLiveSeekableRange() {},
  _openFor(element) {
    if (this._element) return;
    this._element = element;
    attached.push(element === video ? "video" : element.tagName.toLowerCase());
    setImmediate(() => {
      this.readyState = "open";
      fire(this, "sourceopen");
    });
  },
});
if (ie11) {
  delete MediaSource.prototype.setLiveSeekableRange;
  delete MediaSource.prototype.clearLiveSeekableRange;
}
const attached = [];

const URLish = ie11 ? {} : function (address, relativeTo) {
  return new URL(address, relativeTo);
};
URLish.createObjectURL = (object) => {
  const address = "blob:" + base + "/" + nextObjectUrl++;
  objectUrls.set(address, object);
  return address;
};
URLish.revokeObjectURL = (address) => { objectUrls.delete(address); };

// ---- XMLHttpRequest that reaches the service ---------------------------------------------------

const inContextBuffer = (bytes) => {
  const buffer = new (run("ArrayBuffer"))(bytes.length);
  new (run("Uint8Array"))(buffer).set(bytes);
  return buffer;
};

function XMLHttpRequest() {
  EventTargetish.call(this);
  Object.assign(this, { readyState: 0, status: 0, statusText: "", response: null,
                        responseText: "", withCredentials: false, _headers: {},
                        _responseType: "", _timeout: 0 });
}
// There, a request's response type and time limit may be set only once it is open.
["responseType", "timeout"].forEach((name) => {
  Object.defineProperty(XMLHttpRequest.prototype, name, {
    get() { return this["_" + name]; },
    set(value) {
      if (ie11 && this.readyState === 0) throw new Error("InvalidStateError: " + name + " before open");
      this["_" + name] = value;
    },
  });
});
XMLHttpRequest.UNSENT = 0; XMLHttpRequest.OPENED = 1; XMLHttpRequest.HEADERS_RECEIVED = 2;
XMLHttpRequest.LOADING = 3; XMLHttpRequest.DONE = 4;
XMLHttpRequest.prototype = Object.create(EventTargetish.prototype);
Object.assign(XMLHttpRequest.prototype, {
  open(method, address, async) {
    this._method = String(method).toUpperCase();
    this._address = new URL(String(address), here.href).href;
    this._async = async !== false;
    this.readyState = 1;
    this.upload = new EventTargetish();
  },
  setRequestHeader(name, value) { this._headers[name] = value; },
  getResponseHeader(name) {
    const value = this._response && this._response.headers[String(name).toLowerCase()];
    return value === undefined ? null : String(value);
  },
  getAllResponseHeaders() {
    if (!this._response) return "";
    return Object.entries(this._response.headers).map(([k, v]) => k + ": " + v + "\r\n").join("");
  },
  overrideMimeType() {},
  abort() {
    this._aborted = true;
    if (this._request) this._request.destroy();
    this.readyState = 0;
    fire(this, "abort");
  },
  send() {
    const address = this._address;
    if (!address.startsWith(base + "/")) {
      errors.push("a request left the service: " + address);
      return;
    }
    const path = address.slice(base.length);
    requests.push(path);
    if (!this._async) return;  // the page's leaving report; nothing waits for it
    this._request = http.request(address, { method: this._method, headers: this._headers,
                                            agent: false },
                                 (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => {
        if (this._aborted || finished) return;
        const bytes = Buffer.concat(chunks);
        this._response = response;
        this.status = response.statusCode;
        this.statusText = response.statusMessage;
        this.readyState = 2;
        fire(this, "readystatechange");
        this.readyState = 3;
        fire(this, "progress", { loaded: bytes.length, total: bytes.length,
                                 lengthComputable: true });
        if (this.responseType === "arraybuffer") {
          this.response = inContextBuffer(bytes);
        } else {
          this.responseText = bytes.toString("utf8");
          this.response = this.responseText;
        }
        if (!ie11) this.responseURL = address;
        this.readyState = 4;
        fire(this, "readystatechange");
        fire(this, "load", { loaded: bytes.length, total: bytes.length });
        fire(this, "loadend");
      });
    });
    this._request.on("error", (error) => {
      if (this._aborted || finished) return;
      this.readyState = 4;
      fire(this, "readystatechange");
      fire(this, "error");
      fire(this, "loadend");
      errors.push("request failed: " + path + ": " + error.message);
    });
    this._request.end();
  },
});

// ---- the window ------------------------------------------------------------------------------

const performance = { now: () => Number(process.hrtime.bigint() / 1000n) / 1000, timing: {},
                      getEntriesByName: () => [], mark() {}, measure() {} };
const navigator = {
  userAgent: ie11 ? "Mozilla/5.0 (Windows NT 10.0; WOW64; Trident/7.0; rv:11.0) like Gecko"
                  : "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)",
  appVersion: "5.0", platform: ie11 ? "Win32" : "Linux x86_64", language: "en-US",
  languages: ie11 ? undefined : ["en-US"], onLine: true, cookieEnabled: true,
};
const storage = () => {
  const items = {};
  return { getItem: (k) => (k in items ? items[k] : null), setItem: (k, v) => { items[k] = String(v); },
           removeItem: (k) => { delete items[k]; }, clear() {}, get length() { return Object.keys(items).length; } };
};
const windowProps = {
  document, navigator, performance, location: document.location, XMLHttpRequest,
  HTMLMediaElement: MediaElement, HTMLVideoElement: MediaElement, HTMLElement: Element,
  Element, Node: Element,
  // There, events are made with document.createEvent only: the interface is no constructor.
  Event: ie11 ? {} : function Event(type) { this.type = type; },
  MediaSource, SourceBuffer, URL: URLish, localStorage: storage(), sessionStorage: storage(),
  setTimeout: (f, ms, ...args) => addTimer("timeout", f, ms, args),
  setInterval: (f, ms, ...args) => addTimer("interval", f, ms, args),
  clearTimeout: clearTimer, clearInterval: clearTimer,
  setImmediate: (f, ...args) => addTimer("timeout", f, 0, args),
  clearImmediate: clearTimer,
  requestAnimationFrame: (f) => addTimer("timeout", () => f(performance.now()), 16, []),
  cancelAnimationFrame: clearTimer,
  getComputedStyle: () => ({ getPropertyValue: () => "" }),
  matchMedia: () => ({ matches: false, addListener() {}, removeListener() {} }),
  devicePixelRatio: 1, innerWidth: 800, innerHeight: 600,
  screen: { width: 1920, height: 1080 },
  console: { log() {}, info() {}, debug() {}, warn() {}, error() {}, trace() {} },
  addEventListener: EventTargetish.prototype.addEventListener,
  removeEventListener: EventTargetish.prototype.removeEventListener,
  dispatchEvent: EventTargetish.prototype.dispatchEvent,
};
if (!ie11) {
  Object.assign(windowProps, {
    TextDecoder, TextEncoder, AbortController,
    fetch: (address) => {
      requests.push("fetch " + String(address));
      return run("Promise.resolve({ ok: true, status: 204 })");
    },
  });
  navigator.sendBeacon = (address) => { requests.push("beacon " + address); return true; };
}
if (!scenario.mediaSource) {
  delete windowProps.MediaSource;
  delete windowProps.SourceBuffer;
}

if (ie11) makeIe11();
Object.assign(context, windowProps);
run("var window = this, self = this, top = this, parent = this;", "window");
const missing = missingBuiltIns();

// ---- the page's scripts ------------------------------------------------------------------------

function get(path) {
  return new Promise((resolve, reject) => {
    http.get(base + path, { agent: false }, (response) => {
      const chunks = [];
      response.on("data", (chunk) => chunks.push(chunk));
      response.on("end", () => {
        if (response.statusCode !== 200) reject(new Error(path + ": HTTP " + response.statusCode));
        else resolve(Buffer.concat(chunks).toString("utf8"));
      });
    }).on("error", reject);
  });
}

async function runScript(src) {
  if ((scenario.leaveOut || []).indexOf(src) >= 0) return [];
  scripts.push(src);
  let code;
  try {
    code = await get(src);
  } catch (error) {
    errors.push("cannot load " + src + ": " + error.message);
    return [];
  }
  const written = [];
  pageScriptSink = written;
  guarded(() => run(code, src));
  pageScriptSink = null;
  watchHls();
  watchParts();
  return written;
}

function loadDynamicScript(element) {
  runScript(element.src).then(() => fire(element, "load"));
}

// The settings the page gives hls.js, as the player was made with them.
let hlsConfig = null;
function watchHls() {
  const Hls = context.Hls;
  if (typeof Hls !== "function" || Hls.prototype.__watched) return;
  const loadSource = Hls.prototype.loadSource;
  Hls.prototype.__watched = true;
  Hls.prototype.loadSource = function () {
    hlsConfig = JSON.parse(JSON.stringify(this.userConfig || {}, (key, value) =>
      (typeof value === "function" ? "function " + (value.name || "") : value)));
    return loadSource.apply(this, arguments);
  };
}

// The player's parts (menus, keys, memory) registered by the page's scripts: the player calls
// each in a try/catch of its own, so their failures are taken down here.
const parts = { registered: 0, ran: 0 };
function watchParts() {
  const list = context.quorvelParts;
  if (!list) return;
  for (let i = 0; i < list.length; i++) {
    const part = list[i];
    if (part.__watched) continue;
    const watched = function (ctx) {
      try {
        const result = part.apply(this, arguments);
        parts.ran++;
        return result;
      } catch (error) {
        errors.push("part: " + describe(error));
        throw error;
      }
    };
    watched.__watched = true;
    list[i] = watched;
    parts.registered++;
  }
}

let resolveDone;
const done = new Promise((resolve) => { resolveDone = resolve; });
function checkDone() {
  const wanted = (scenario.wait && scenario.wait.appends) || 0;
  const media = sourceBuffers.filter((b) => b.appends.some((a) => a.boxes.indexOf("moof") >= 0));
  if (wanted && media.length >= wanted) resolveDone();
}

(async () => {
  const pending = [...scenario.html.matchAll(/<script\b[^>]*\bsrc="([^"]+)"[^>]*><\/script>/g)]
    .map((match) => match[1]);
  while (pending.length) {
    const written = await runScript(pending.shift());
    pending.unshift(...written);
  }
  document.readyState = "complete";
  fire(document, "DOMContentLoaded");
  fire(context, "load");
  checkDone();
  const limit = setTimeout(resolveDone, (scenario.seconds || 10) * 1000);
  await done;
  clearTimeout(limit);
  finished = true;
  for (const id of [...timers.keys()]) clearTimer(id);
  const state = byId.state ? byId.state.textContent : null;
  process.stdout.write(JSON.stringify({
    missing, scripts, errors, requests, sourceBuffers, attached, state, parts,
    src: video ? video.src : null, hlsConfig,
  }));
  process.exit(0);
})();
