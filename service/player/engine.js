// Brings in the built-ins the streaming players need where this engine lacks them: the Windows
// program's web view has no Promise, Symbol, Array.from or URL constructor, and typed arrays
// without from or slice. Written into the page while it is parsed, so the bundle runs before the
// players that follow; engines that have it all load nothing more.
(function () {
  function urlConstructor() {
    try {
      return new URL("b", "http://a.invalid/").href === "http://a.invalid/b";
    } catch (e) {
      return false;
    }
  }
  var complete = typeof Promise === "function" && typeof Symbol === "function" &&
    typeof Array.from === "function" && typeof Object.assign === "function" &&
    typeof Object.entries === "function" && typeof Number.isFinite === "function" &&
    typeof Array.prototype.includes === "function" &&
    typeof String.prototype.startsWith === "function" &&
    typeof Uint8Array.from === "function" && typeof Uint8Array.prototype.slice === "function" &&
    urlConstructor();
  if (!complete) document.write('<script src="/player/core-js-bundle.min.js"><\/script>');
})();
