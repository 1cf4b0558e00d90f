// How a page talks to the service: the player's reports, and the keys that reach the page (so a
// test can see where the keyboard focus is). Plain ES5: the Windows program's engine has neither
// fetch nor beacons.
var quorvelReports = (function () {
  function request(address, async) {
    try {
      var xhr = new XMLHttpRequest();
      xhr.open("GET", address, async);
      xhr.send();
    } catch (e) {}
  }

  function send(address) {
    if (window.fetch) {
      try {
        fetch(address, { cache: "no-store" })["catch"](function () {});
        return;
      } catch (e) {}
    }
    request(address, true);
  }

  // The last report of a page being left: a beacon outlives the page; without one, a
  // synchronous request holds the leaving until it is sent.
  function leave(address) {
    try {
      if (navigator.sendBeacon && navigator.sendBeacon(address)) return;
    } catch (e) {}
    request(address, false);
  }

  document.addEventListener("keydown", function (e) {
    send("/key?k=" + encodeURIComponent(e.key));
  });
  return { send: send, leave: leave };
})();
