// Runs memory.js (and, for the home page, home.js) in a stand-in engine with a stand-in
// localStorage that outlives each page, as the web view's storage does.
// Usage: node memory_engine.js  < {"storage": MODE, "stored": {KEY: TEXT}, "pages": [PAGE...]}
// MODE: "works", "absent" (no localStorage), "throws" (reaching it throws, as in some private
// modes), or a number: the quota in characters, past which setItem throws.
// PAGE: {"kind": "player"|"home", "ctx": {"key": ..., "play": {...}, "bar": true|false},
//        "video": {PROPERTIES}, "steps": [STEP...]}
// STEP: ["start"] (the player calls its parts), ["fire", "video"|"window", EVENT, {PROPERTIES}],
//       ["set", "video", {PROPERTIES}], ["advance", MS], ["click", ID], ["forget", INDEX].
// Prints {"stored": {KEY: TEXT}, "pages": [{"video": {...}, "resume": TEXT|null, "seeks": [...],
//         "history": [{title, href, page, address, far}], "empty": TEXT, "shown": BOOL,
//         "remember": BOOL}]}.
"use strict";
const fs = require("fs");
const path = require("path");
const vm = require("vm");

const PLAYER = path.join(__dirname, "..", "..", "service", "player");
const scenario = JSON.parse(fs.readFileSync(0, "utf8"));
const stored = Object.assign({}, scenario.stored || {});
let now = Date.UTC(2026, 0, 10, 12, 0, 0);

function makeStorage(mode) {
  const used = () => Object.entries(stored).reduce((n, [k, v]) => n + k.length + v.length, 0);
  return {
    getItem: (key) => (key in stored ? stored[key] : null),
    setItem(key, value) {
      value = String(value);
      const before = stored[key];
      stored[key] = value;
      if (typeof mode === "number" && used() > mode) {
        if (before === undefined) delete stored[key]; else stored[key] = before;
        const error = new Error("quota exceeded");
        error.name = "QuotaExceededError";
        throw error;
      }
    },
    removeItem: (key) => { delete stored[key]; },
  };
}

function events() {
  const listeners = {};
  return {
    addEventListener(name, listener) { (listeners[name] = listeners[name] || []).push(listener); },
    removeEventListener(name, listener) {
      listeners[name] = (listeners[name] || []).filter((other) => other !== listener);
    },
    fire(name) { (listeners[name] || []).slice().forEach((listener) => listener({ type: name })); },
  };
}

// Elements enough for the scripts; markup is refused, so a title can only go in as text.
function element(tag, registry) {
  let text = "";
  // Accessors are kept as accessors: Object.assign would read them once.
  const self = {
    tagName: tag.toUpperCase(), children: [], parentNode: null, style: {}, className: "",
    id: "", title: "", href: "", type: "", checked: false,
    get firstChild() { return this.children[0] || null; },
    get textContent() {
      return text + this.children.map((child) => child.textContent).join("");
    },
    set textContent(value) { this.children = []; text = String(value); },
    set innerHTML(value) { throw new Error("markup set on a " + tag + ": " + value); },
    appendChild(child) {
      if (child.parentNode) child.parentNode.removeChild(child);
      child.parentNode = this;
      this.children.push(child);
      if (child.id) registry[child.id] = child;
      return child;
    },
    insertBefore(child, before) {
      this.appendChild(child);
      this.children.pop();
      const at = this.children.indexOf(before);
      this.children.splice(at < 0 ? this.children.length : at, 0, child);
      return child;
    },
    removeChild(child) {
      this.children.splice(this.children.indexOf(child), 1);
      child.parentNode = null;
      if (child.id && registry[child.id] === child) delete registry[child.id];
      return child;
    },
    click() {
      if (this.tagName === "INPUT") this.checked = !this.checked;
      this.fire("click");
    },
  };
  const listeners = events();
  self.addEventListener = listeners.addEventListener;
  self.removeEventListener = listeners.removeEventListener;
  self.fire = listeners.fire;
  return self;
}

function all(root) {
  return [root].concat(...root.children.map(all));
}

function runPage(page) {
  const registry = {};
  const make = (tag, id) => {
    const made = element(tag, registry);
    made.id = id || "";
    if (id) registry[id] = made;
    return made;
  };
  const body = make("body");
  const main = body.appendChild(make("main"));
  const bar = page.ctx && page.ctx.bar ? body.appendChild(make("div", "bar")) : null;
  const video = main.appendChild(make("video", "player"));
  Object.assign(video, { currentTime: 0, duration: NaN, readyState: 0, paused: true });
  Object.assign(video, page.video || {});
  const seeks = [];
  let position = video.currentTime;
  Object.defineProperty(video, "currentTime", {
    get: () => position,
    set: (value) => { position = value; seeks.push(value); },
  });
  if (page.kind === "home") {
    for (const [tag, id] of [["ol", "history"], ["p", "empty"], ["input", "remember"],
                             ["button", "forget-all"]]) {
      main.appendChild(make(tag, id));
    }
  }
  const document = Object.assign(events(), {
    body,
    getElementById: (id) => registry[id] || null,
    createElement: (tag) => make(tag),
    createTextNode: (value) => { const node = make("#text"); node.textContent = value; return node; },
  });

  const timers = [];
  const window = events();
  class FakeDate extends Date {
    constructor(...args) { super(...(args.length ? args : [now])); }
  }
  Object.assign(window, {
    window, document, JSON, Math, Date: FakeDate, isFinite, encodeURIComponent,
    navigator: {}, NaN, Infinity,
    setTimeout: (callback, ms) => { timers.push({ callback, due: now + ms }); },
    setInterval: () => {},
    XMLHttpRequest: function XMLHttpRequest() {
      this.open = () => {};
      this.send = () => {};
    },
  });
  if (scenario.storage === "throws") {
    Object.defineProperty(window, "localStorage", {
      get() { const e = new Error("denied"); e.name = "SecurityError"; throw e; },
    });
  } else if (scenario.storage !== "absent") {
    window.localStorage = makeStorage(scenario.storage);
  }
  vm.createContext(window);
  const scripts = page.kind === "home" ? ["reports.js", "memory.js", "home.js"] : ["memory.js"];
  for (const name of scripts) {
    vm.runInContext(fs.readFileSync(path.join(PLAYER, name), "utf8"), window, { filename: name });
  }

  function advance(ms) {
    const end = now + ms;
    for (;;) {
      const next = timers.filter((t) => t.due <= end).sort((a, b) => a.due - b.due)[0];
      if (!next) break;
      timers.splice(timers.indexOf(next), 1);
      now = next.due;
      next.callback();
    }
    now = end;
  }

  const update = (properties) => {
    for (const [name, value] of Object.entries(properties || {})) {
      if (name === "currentTime") position = value;
      else video[name] = value === "Infinity" ? Infinity : value;
    }
  };
  const targets = { video, window };
  for (const [what, ...args] of page.steps || []) {
    if (what === "start") {
      const ctx = Object.assign({ video, audio: null, note: () => {} }, page.ctx);
      ctx.element = (name) => (name === "bar" ? bar : null);
      // As the player does for a file: asks where to start, and moves there once it is known.
      const parts = window.quorvelParts || [];
      ctx.startAt = parts.map((part) => part.startAt && part.startAt(ctx)).find((at) => at > 0)
        || null;
      if (ctx.startAt) {
        const seek = () => {
          video.removeEventListener("loadedmetadata", seek);
          if (isFinite(video.duration) && ctx.startAt < video.duration - 1) {
            video.currentTime = ctx.startAt;
          }
        };
        video.addEventListener("loadedmetadata", seek);
      }
      for (const part of parts) part(ctx);
    } else if (what === "fire") {
      update(args[2]);
      targets[args[0]].fire(args[1]);
    } else if (what === "set") {
      update(args[1]);
    } else if (what === "advance") {
      advance(args[0]);
    } else if (what === "click") {
      if (!registry[args[0]]) throw new Error("nothing to click: " + args[0]);
      registry[args[0]].click();
    } else if (what === "forget") {
      all(body).filter((e) => e.className === "forget")[args[0]].click();
    } else {
      throw new Error("unknown step " + what);
    }
  }

  const resume = registry.resume;
  const history = registry.history;
  const find = (li, className) => li.children.find((c) => c.className === className);
  return {
    video: { currentTime: position },
    seeks,
    resume: resume ? resume.textContent : null,
    resumeInBar: !!(resume && bar && resume.parentNode === bar),
    history: history ? history.children.map((li) => ({
      title: find(li, "title").textContent, href: find(li, "title").href,
      page: find(li, "page").textContent, address: find(li, "page").title,
      far: find(li, "far").textContent,
    })) : null,
    empty: registry.empty ? (registry.empty.style.display === "none" ? null
                             : registry.empty.textContent) : null,
    shown: / remembers$/.test(body.className),
    remember: registry.remember ? registry.remember.checked : null,
  };
}

const pages = scenario.pages.map(runPage);
process.stdout.write(JSON.stringify({ stored, pages }));
