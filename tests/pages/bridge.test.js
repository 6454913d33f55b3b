// The bridge shim that every host injects, over both host transports, with the
// fence page on top: calls go out in the transport's own message format and
// the host's replies settle the page's promises, failures included.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const path = require("node:path");
const { launch, openPage, until } = require("./harness.js");
const fx = require("./fixtures.js");
const { HTML_DIR } = require("./built.js");

const BRIDGE = fs.readFileSync(path.join(HTML_DIR, "bridge.js"), "utf8");
let browser;

before(async () => { browser = await launch(); });
after(async () => { if (browser) await browser.close(); });

// A host that answers fence_get with the fixture, refuses fence_paste and
// fails on anything else it does not know. `sent` keeps the raw messages.
const HOST = `
  window.__sent = [];
  window.__answer = (name, args) => {
    const fence = window.__fixture.fences.find((f) => f.id === args[0]);
    if (name === "fence_get") return { ok: true, result: { ok: true, fence: Object.assign({ title_h: 40, lang: "en" }, fence) } };
    if (name === "fence_paste") return { ok: true, result: { ok: false, error: "Fence not found" } };
    if (name === "fence_menu_opened" || name === "fence_menu_closed") return { ok: true, result: true };
    return { ok: false, error: "unknown operation: " + name };
  };`;

const TRANSPORTS = [
  {
    name: "script message handler with reply",
    host: HOST + `
      window.webkit = { messageHandlers: { quillet: { postMessage(text) {
        window.__sent.push(text);
        const m = JSON.parse(text);
        return Promise.resolve(JSON.stringify(window.__answer(m.name, m.args)));
      } } } };`,
    message: (m) => ({ name: m.name, args: m.args }),
  },
  {
    name: "web messages with ids",
    host: HOST + `
      const listeners = [];
      window.chrome = { webview: {
        addEventListener(type, fn) { if (type === "message") listeners.push(fn); },
        postMessage(text) {
          window.__sent.push(text);
          const m = JSON.parse(text);
          const reply = Object.assign({ id: m.id }, window.__answer(m.name, m.args));
          // Replies may come back in any order; the id pairs them up.
          setTimeout(() => listeners.forEach((fn) => fn({ data: JSON.stringify(reply) })), m.name === "fence_get" ? 30 : 0);
        },
      } };`,
    message: (m) => ({ id: m.id, name: m.name, args: m.args }),
  },
];

test("the fence page works through each host transport", async () => {
  for (const tr of TRANSPORTS) {
    const p = await openPage(browser, { name: "fence.html", fixture: fx.english(), fenceId: "a1b2c3d4", viewport: { width: 340, height: 280 }, before: tr.host, bridge: BRIDGE });
    await until(p.page, () => document.querySelectorAll(".item").length === 6);
    const first = JSON.parse(await p.page.evaluate(() => window.__sent[0]));
    assert.deepEqual(first, tr.message({ id: first.id, name: "fence_get", args: ["a1b2c3d4"] }), tr.name);
    if ("id" in first) assert.equal(typeof first.id, "number");

    // A refusal from the program is a result; a failure of the call rejects.
    await p.page.click("#grid");
    await p.page.keyboard.press("Control+v");
    await until(p.page, () => !document.getElementById("toast").hidden);
    assert.equal(await p.page.textContent("#toast"), "Fence not found", tr.name);
    const failure = await p.page.evaluate(() => window.quillet.api.no_such_op(1).then(() => "resolved", (e) => e.message));
    assert.equal(failure, "unknown operation: no_such_op", tr.name);
    const both = await p.page.evaluate(() => Promise.all([window.quillet.api.fence_get("a1b2c3d4"), window.quillet.api.fence_menu_opened("a1b2c3d4")]));
    assert.equal(both[0].fence.id, "a1b2c3d4", tr.name);
    assert.equal(both[1], true, tr.name);
    assert.deepEqual(p.errors.filter((e) => !e.includes("unknown operation")), [], tr.name);
    await p.page.close();
  }
});

test("without a host transport every call is refused with a message", async () => {
  const p = await openPage(browser, { name: "fence.html", fixture: fx.english(), fenceId: "a1b2c3d4", bridge: BRIDGE });
  await until(p.page, () => !document.getElementById("toast").hidden);
  assert.equal(await p.page.textContent("#toast"), "Something went wrong: Quillet bridge is not available (fence_get)");
});
