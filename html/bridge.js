// The page side of the script bridge, injected by every host before the page's
// own scripts run. Pages call `window.quillet.api.NAME(...args)` and get a
// Promise of the operation's result; a failure rejects it with the message.
//
// Transports:
//  - WebKitGTK: a script message handler named "quillet" with reply. The page
//    posts the JSON text {"name": NAME, "args": [...]} and the reply is the JSON
//    text {"ok": true, "result": ...} or {"ok": false, "error": "..."}.
//  - WebView2: chrome.webview.postMessage of the JSON text
//    {"id": N, "name": NAME, "args": [...]}; the host answers with a web message
//    {"id": N, "ok": true, "result": ...} or {"id": N, "ok": false, "error": "..."}.
(function () {
  "use strict";
  if (window.quillet && window.quillet.api) return;

  function settle(reply, resolve, reject) {
    const r = typeof reply === "string" ? JSON.parse(reply) : reply;
    if (r && r.ok) resolve(r.result);
    else reject(new Error((r && r.error) || "bridge call failed"));
  }

  let send;
  const webkitHandler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.quillet;
  const webview2 = window.chrome && window.chrome.webview;
  if (webkitHandler) {
    send = (name, args) =>
      new Promise((resolve, reject) => {
        webkitHandler.postMessage(JSON.stringify({ name, args })).then(
          (reply) => settle(reply, resolve, reject),
          (err) => reject(err instanceof Error ? err : new Error(String(err))));
      });
  } else if (webview2) {
    let nextId = 1;
    const pending = new Map();
    webview2.addEventListener("message", (event) => {
      const r = typeof event.data === "string" ? JSON.parse(event.data) : event.data;
      const p = r && pending.get(r.id);
      if (!p) return;
      pending.delete(r.id);
      settle(r, p.resolve, p.reject);
    });
    send = (name, args) =>
      new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        webview2.postMessage(JSON.stringify({ id, name, args }));
      });
  } else {
    send = (name) => Promise.reject(new Error("Quillet bridge is not available (" + name + ")"));
  }

  const api = new Proxy({}, {
    get: (_, name) => (typeof name === "string" ? (...args) => send(name, args) : undefined),
  });
  window.quillet = Object.freeze({ api });
})();
