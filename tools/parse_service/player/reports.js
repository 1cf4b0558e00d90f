// How a page talks to the service: progress reports from the player, and the keys that reach
// the page (so a test can see where the keyboard focus is). Plain ES5: the Windows program's
// engine has no fetch.
var quorvelReports = (function () {
  function send(address) {
    if (window.fetch) {
      try { fetch(address, { cache: "no-store" })["catch"](function () {}); return; } catch (e) {}
    }
    try {
      var request = new XMLHttpRequest();
      request.open("GET", address, true);
      request.send();
    } catch (e) {}
  }
  document.addEventListener("keydown", function (e) {
    send("/key?k=" + encodeURIComponent(e.key));
  });
  return { send: send };
})();
