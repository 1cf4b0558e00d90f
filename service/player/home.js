// The home page's recent plays, drawn from the web view's own storage (memory.js): each plays
// again through its link, and can be forgotten. Titles and addresses come from strangers'
// pages, so they only ever go in as text. Plain ES5.
(function () {
  var memory = window.quorvelMemory;
  if (!memory || !memory.available) return;  // the part stays hidden
  var ADDRESS_LIMIT = 200;
  var list = document.getElementById("history");
  var empty = document.getElementById("empty");
  var remember = document.getElementById("remember");

  function span(className, text) {
    var element = document.createElement("span");
    element.className = className;
    element.textContent = text;
    return element;
  }

  // "just now", "5 minutes ago", ... then the day it was.
  function when(time) {
    var ago = (new Date().getTime() - time) / 1000;
    if (ago < 60) return "just now";
    if (ago < 3600) return Math.floor(ago / 60) + " min ago";
    if (ago < 86400) return Math.floor(ago / 3600) + " h ago";
    var day = new Date(time);
    return day.getFullYear() + "-" + (day.getMonth() < 9 ? "0" : "") + (day.getMonth() + 1) +
      "-" + (day.getDate() < 10 ? "0" : "") + day.getDate();
  }

  function howFar(entry) {
    if (entry.live) return "live";
    if (entry.ended) return "watched to the end";
    var at = memory.clock(entry.position);
    return entry.duration ? at + " of " + memory.clock(entry.duration) : at;
  }

  function item(entry) {
    var li = document.createElement("li");
    var link = document.createElement("a");
    link.className = "title";
    link.href = "/?url=" + encodeURIComponent(entry.key);
    var address = entry.page || entry.key;
    link.textContent = entry.title || memory.clean(address, memory.TITLE_LIMIT);
    li.appendChild(link);
    var shown = span("page", memory.clean(address, ADDRESS_LIMIT));
    shown.title = memory.clean(address, memory.KEY_LIMIT);
    li.appendChild(shown);
    li.appendChild(span("far", when(entry.when) + " \u00b7 " + howFar(entry)));
    var forget = document.createElement("button");
    forget.type = "button";
    forget.className = "forget";
    forget.textContent = "Forget this";
    forget.addEventListener("click", function () {
      memory.forget(entry.key);
      draw();
    });
    li.appendChild(forget);
    return li;
  }

  function draw() {
    while (list.firstChild) list.removeChild(list.firstChild);
    var entries = memory.list();
    for (var i = 0; i < entries.length; i++) list.appendChild(item(entries[i]));
    empty.style.display = entries.length ? "none" : "";
    empty.textContent = memory.remembering()
      ? "Nothing is remembered yet: what you play shows here, to play again."
      : "Remembering is off: nothing you play is kept.";
    remember.checked = memory.remembering();
  }

  document.getElementById("forget-all").addEventListener("click", function () {
    memory.forgetAll();
    draw();
  });
  remember.addEventListener("click", function () {
    memory.setRemembering(remember.checked);
    draw();
  });
  document.body.className += " remembers";
  draw();
})();
