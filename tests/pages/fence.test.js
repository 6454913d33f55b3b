// The fence page in headless Chromium, against a recording stand-in for the
// program: what it draws from fence_get, what each click, key and drag asks of
// the program, and what the four hooks do.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const fs = require("node:fs");
const { launch, openPage, until } = require("./harness.js");
const fx = require("./fixtures.js");
const csp = require("./csp.js");

const WORK = "a1b2c3d4";
const VIEWPORT = { width: 340, height: 280 };
let browser;

before(async () => { browser = await launch(); });
after(async () => { if (browser) await browser.close(); });

async function openFence(fixture, opts) {
  const p = await openPage(browser, Object.assign({ name: "fence.html", fixture: fixture || fx.english(), fenceId: WORK, viewport: VIEWPORT }, opts || {}));
  await until(p.page, () => document.querySelectorAll(".item").length > 0 || document.getElementById("empty").hidden === false);
  return p;
}

// Calls other than the menu bookkeeping and the reloads, which every case makes.
async function actionCalls(p) {
  return (await p.calls()).filter((c) => !["fence_menu_opened", "fence_menu_closed", "fence_get"].includes(c.name));
}

const itemSel = (id) => `.item[data-id="${id}"]`;

test("draws the fence record: title, items in order, icons, missing mark and count", async () => {
  const p = await openFence();
  const view = await p.page.evaluate(() => ({
    title: document.getElementById("title").textContent,
    count: document.getElementById("count").textContent,
    countAlarm: document.getElementById("count").classList.contains("has-missing"),
    items: [...document.querySelectorAll(".item")].map((n) => ({
      id: n.dataset.id, name: n.querySelector(".name").textContent, icon: n.querySelector("img") ? n.querySelector("img").src.slice(0, 26) : null,
      missing: n.classList.contains("missing"), mark: !!n.querySelector(".missing-mark"),
    })),
  }));
  const expected = fx.english().fences[0].items;
  assert.equal(view.title, "Work");
  assert.equal(view.count, String(expected.length));
  assert.equal(view.countAlarm, true);
  assert.deepEqual(view.items.map((i) => i.id), expected.map((i) => i.id));
  assert.deepEqual(view.items.map((i) => i.name), expected.map((i) => i.name));
  for (const i of view.items) assert.equal(i.icon, "data:image/svg+xml;base64,");
  assert.deepEqual(view.items.filter((i) => i.missing).map((i) => i.id), ["55555555"]);
  assert.deepEqual(view.items.filter((i) => i.mark).map((i) => i.id), ["55555555"]);
  assert.deepEqual(p.errors, []);
  assert.deepEqual(p.requests, [], "the page must not fetch anything");
  assert.deepEqual((await p.callsNamed("fence_get")).map((c) => c.args), [[WORK]]);
  await p.screenshot("fence-en.png", { omitBackground: true });
});

test("colour, opacity, radius and rolled state come from the record", async () => {
  const cases = [
    { name: "coloured", color: "#e0569b", opacity: 80, radius: 18, rolled: false, want: { noColor: false, accent: "#e0569b", alpha: "0.8", radius: "18px", rolled: false } },
    { name: "no colour", color: "none", opacity: 100, radius: 0, rolled: false, want: { noColor: true, alpha: "1", radius: "0px", rolled: false } },
    { name: "out-of-range values are held to the allowed range", color: "red", opacity: 5, radius: 99, rolled: true, want: { noColor: true, alpha: "0.2", radius: "40px", rolled: true } },
  ];
  for (const c of cases) {
    const fixture = fx.english();
    Object.assign(fixture.fences[0], { color: c.color, opacity: c.opacity, radius: c.radius, rolled: c.rolled });
    const p = await openFence(fixture);
    const got = await p.page.evaluate(() => {
      const s = document.documentElement.style, panel = document.getElementById("panel");
      return {
        noColor: panel.classList.contains("no-color"), accent: s.getPropertyValue("--accent"),
        alpha: s.getPropertyValue("--panel-alpha"), radius: s.getPropertyValue("--radius"),
        rolled: panel.classList.contains("rolled"), gridShown: getComputedStyle(document.getElementById("grid")).display !== "none",
      };
    });
    assert.equal(got.noColor, c.want.noColor, c.name);
    if (c.want.accent) assert.equal(got.accent, c.want.accent, c.name);
    assert.equal(got.alpha, c.want.alpha, c.name);
    assert.equal(got.radius, c.want.radius, c.name);
    assert.equal(got.rolled, c.want.rolled, c.name);
    assert.equal(got.gridShown, !c.want.rolled, c.name);
    await p.page.close();
  }
});

test("a file name made of markup is shown as text and runs nothing", async () => {
  const p = await openFence();
  await p.page.waitForTimeout(200);
  const got = await p.page.evaluate((id) => ({
    text: document.querySelector(`.item[data-id="${id}"] .name`).textContent,
    injected: document.querySelectorAll('img[src="x"], img[onerror]').length,
    pwned: window.__pwned === 1,
  }), "66666666");
  assert.equal(got.text, fx.EVIL_NAME);
  assert.equal(got.injected, 0);
  assert.equal(got.pwned, false);
});

test("the page's script is exactly the one its security policy allows", () => {
  for (const file of csp.PAGES) {
    const html = fs.readFileSync(file, "utf8");
    const scripts = csp.inlineScripts(html);
    assert.equal(scripts.length, 1, file);
    assert.equal(csp.declaredHash(html), csp.scriptHash(scripts[0]),
      file + ": the hash the build wrote is not that of the page's script (cmake/join-page.cmake)");
    assert.match(html, /default-src 'none'/);
    assert.match(html, /img-src data:;/);
  }
});

test("each item menu entry asks for its operation on the clicked item", async () => {
  const cases = [
    { action: "open", call: "item_open" },
    { action: "open_location", call: "item_open_location" },
    { action: "copy", call: "item_copy" },
    { action: "cut", call: "item_cut" },
    { action: "paste", call: "fence_paste", fenceOnly: true },
    { action: "delete", call: "item_delete" },
    { action: "properties", call: "item_properties" },
    { action: "remove", call: "fence_remove_item" },
  ];
  const p = await openFence();
  for (const c of cases) {
    await p.clearCalls();
    await p.page.click(itemSel("22222222"), { button: "right" });
    await p.page.click(`#menu button[data-action="${c.action}"]`);
    await until(p.page, (n) => window.__fake.calls.some((x) => x.name === n), c.call);
    const calls = await p.calls();
    assert.deepEqual(await actionCalls(p), [{ name: c.call, args: c.fenceOnly ? [WORK] : [WORK, "22222222"] }], c.action);
    assert.equal(calls[0].name, "fence_menu_opened", c.action);
    assert.deepEqual(calls[0].args, [WORK]);
    assert.ok(calls.some((x) => x.name === "fence_menu_closed"), c.action + " closes the menu");
    assert.equal(await p.page.isHidden("#menu"), true);
  }
});

test("with several items selected, open, delete and remove act on each of them", async () => {
  const p = await openFence();
  for (const [action, op] of [["open", "item_open"], ["delete", "item_delete"]]) {
    await p.page.click(itemSel("11111111"));
    await p.page.click(itemSel("33333333"), { modifiers: ["Shift"] });
    await p.clearCalls();
    await p.page.click(itemSel("22222222"), { button: "right" });
    await p.page.click(`#menu button[data-action="${action}"]`);
    await until(p.page, (n) => window.__fake.calls.filter((x) => x.name === n).length === 3, op);
    assert.deepEqual((await actionCalls(p)).map((c) => c.args[1]), ["11111111", "22222222", "33333333"], action);
    await p.page.evaluate(() => window.fenceRefresh());
  }
});

test("renaming an item inline sends the new name, also across a refresh; Escape sends nothing", async () => {
  const p = await openFence();
  await p.page.click(itemSel("11111111"), { button: "right" });
  await p.page.click('#menu button[data-action="rename"]');
  await p.page.keyboard.press("Escape");
  assert.deepEqual((await actionCalls(p)).filter((c) => c.name === "item_rename"), []);
  await p.page.click(itemSel("11111111"));
  await p.page.keyboard.press("F2");
  await p.page.fill(".name-edit", "  Plan");
  // The program refreshes the page while the user is still typing.
  await p.page.evaluate(() => { window.__fake.fixture.fences[0].items[1].name = "Budget final.xlsx"; window.fenceRefresh(); });
  await until(p.page, () => window.__fake.calls.filter((x) => x.name === "fence_get").length === 2);
  await p.page.keyboard.type(".docx ");
  await p.page.keyboard.press("Enter");
  await until(p.page, () => window.__fake.calls.some((x) => x.name === "item_rename"));
  assert.deepEqual((await p.callsNamed("item_rename")).map((c) => c.args), [[WORK, "11111111", "Plan.docx"]]);
  assert.equal(await p.page.textContent(itemSel("11111111") + " .name"), "Plan.docx");
  assert.equal(await p.page.textContent(itemSel("22222222") + " .name"), "Budget final.xlsx", "the refresh is drawn once editing ends");
  await p.page.keyboard.press("ArrowRight");
  await p.page.keyboard.press("Enter");
  await until(p.page, () => window.__fake.calls.some((x) => x.name === "item_open"));
  assert.deepEqual((await p.callsNamed("item_open")).map((c) => c.args), [[WORK, "22222222"]], "keys work again after editing");
});

test("keys act on the focused item and move the focus", async () => {
  const cases = [
    { key: "Enter", call: "item_open" },
    { key: "Delete", call: "item_delete" },
    { key: "Control+c", call: "item_copy" },
    { key: "Control+x", call: "item_cut" },
    { key: "Control+v", call: "fence_paste", fenceOnly: true },
  ];
  const p = await openFence();
  await p.page.evaluate(() => { window.__fake.handlers.item_delete = () => ({ ok: true }); });
  for (const c of cases) {
    await p.page.click(itemSel("11111111"));
    await p.page.keyboard.press("ArrowRight");
    await p.clearCalls();
    await p.page.keyboard.press(c.key);
    await until(p.page, (n) => window.__fake.calls.some((x) => x.name === n), c.call);
    assert.deepEqual(await actionCalls(p), [{ name: c.call, args: c.fenceOnly ? [WORK] : [WORK, "22222222"] }], c.key);
    await p.page.evaluate(() => window.fenceRefresh());
  }
});

test("fence menu: rename, colour, opacity and radius, roll and hide", async () => {
  const p = await openFence();
  const openMenu = () => p.page.click("#menuBtn");

  await openMenu();
  await p.page.click('#menu button[data-action="fence_rename"]');
  await p.page.fill(".title-edit", "Clients 2026");
  await p.page.keyboard.press("Enter");
  await until(p.page, () => window.__fake.calls.some((x) => x.name === "fence_rename"));
  assert.deepEqual((await p.callsNamed("fence_rename")).map((c) => c.args), [[WORK, "Clients 2026"]]);
  assert.equal(await p.page.textContent("#title"), "Clients 2026");

  for (const colour of ["#3ecf8e", "none"]) {
    await p.clearCalls();
    await openMenu();
    await p.page.click(`#menu .swatch[data-color="${colour}"]`);
    await until(p.page, () => window.__fake.calls.some((x) => x.name === "fence_set_color"));
    assert.deepEqual((await p.callsNamed("fence_set_color")).map((c) => c.args), [[WORK, colour]]);
    assert.equal(await p.page.evaluate(() => document.getElementById("panel").classList.contains("no-color")), colour === "none");
    await p.page.keyboard.press("Escape");
  }

  for (const [index, op, value, cssVar, shown] of [[0, "fence_set_opacity", 55, "--panel-alpha", "0.55"], [1, "fence_set_radius", 30, "--radius", "30px"]]) {
    await p.clearCalls();
    await openMenu();
    // The panel follows the slider while it moves, before the program answers.
    await p.page.$eval(`#menu input[type=range] >> nth=${index}`, () => {});
    await p.page.evaluate(([i, v]) => {
      const input = document.querySelectorAll("#menu input[type=range]")[i];
      input.value = String(v);
      input.dispatchEvent(new Event("input", { bubbles: true }));
    }, [index, value]);
    assert.equal(await p.page.evaluate((v) => document.documentElement.style.getPropertyValue(v), cssVar), shown);
    await until(p.page, (n) => window.__fake.calls.some((x) => x.name === n), op);
    assert.deepEqual((await p.callsNamed(op)).map((c) => c.args)[0], [WORK, value]);
    await p.page.keyboard.press("Escape");
  }

  await p.clearCalls();
  await openMenu();
  await p.page.click('#menu button[data-action="roll"]');
  await until(p.page, () => document.getElementById("panel").classList.contains("rolled"));
  assert.deepEqual((await actionCalls(p)).map((c) => c.name), ["fence_toggle_rolled"]);

  await p.clearCalls();
  await openMenu();
  await p.page.click('#menu button[data-action="hide"]');
  await until(p.page, () => window.__fake.calls.some((x) => x.name === "fence_request_hide"));
  assert.deepEqual(await actionCalls(p), [{ name: "fence_request_hide", args: [WORK] }]);
});

test("deleting the fence asks first, then takes every item out before deleting it", async () => {
  const p = await openFence();
  await p.page.click("#menuBtn");
  await p.page.click('#menu button[data-action="delete_fence"]');
  const body = await p.page.textContent(".dialog-body");
  assert.match(body, /6 item\(s\) go back to the desktop/);
  await p.screenshot("fence-delete-confirm.png", { omitBackground: true });
  await p.page.click('#dialog button[data-action="cancel"]');
  assert.deepEqual(await actionCalls(p), [], "cancel changes nothing");

  await p.page.click("#menuBtn");
  await p.page.click('#menu button[data-action="delete_fence"]');
  await p.page.click('#dialog button[data-action="confirm"]');
  await until(p.page, () => window.__fake.calls.some((x) => x.name === "fence_delete"));
  const calls = await actionCalls(p);
  assert.deepEqual(calls.map((c) => c.name), [...Array(6).fill("fence_remove_item"), "fence_delete"]);
  assert.deepEqual(calls.slice(0, 6).map((c) => c.args[1]), fx.english().fences[0].items.map((i) => i.id));
});

test("the fence is kept when an item cannot be taken out", async () => {
  const p = await openFence();
  await p.page.evaluate(() => {
    window.__fake.handlers.fence_remove_item = (id, itemId) => (itemId === "22222222" ? { ok: false, error: "Item not found" } : { ok: true });
  });
  await p.page.click("#menuBtn");
  await p.page.click('#menu button[data-action="delete_fence"]');
  await p.page.click('#dialog button[data-action="confirm"]');
  await until(p.page, () => !document.getElementById("toast").hidden);
  assert.equal(await p.page.textContent("#toast"), "Item not found");
  assert.deepEqual((await p.callsNamed("fence_delete")), []);
});

test("dragging the title bar: begin, updates, end; a plain click moves nothing", async () => {
  const p = await openFence();
  const m = p.page.mouse;
  await m.move(60, 20);
  await m.down();
  await m.up();
  assert.deepEqual((await actionCalls(p)).filter((c) => c.name.startsWith("fence_drag") || c.name.endsWith("_update")), []);

  await m.move(60, 20);
  await m.down();
  for (let i = 1; i <= 12; i++) await m.move(60 + i * 7, 20 + i * 3);
  await m.up();
  await until(p.page, () => window.__fake.calls.some((x) => x.name === "fence_drag_end"));
  const names = (await actionCalls(p)).map((c) => c.name);
  assert.equal(names[0], "fence_drag_begin");
  assert.equal(names[names.length - 1], "fence_drag_end");
  const updates = names.slice(1, -1);
  assert.ok(updates.length >= 1 && updates.length <= 12, `between 1 and 12 updates, got ${updates.length}`);
  assert.ok(updates.every((n) => n === "fence_move_update"), names.join(","));
  for (const c of await actionCalls(p)) assert.deepEqual(c.args, [WORK]);
});

test("dragging the grip resizes; updates wait while one is still in flight", async () => {
  const p = await openFence();
  await p.page.evaluate(() => {
    window.__inflight = 0; window.__maxInflight = 0;
    window.__fake.handlers.fence_resize_update = () => {
      window.__inflight++; window.__maxInflight = Math.max(window.__maxInflight, window.__inflight);
      return new Promise((r) => setTimeout(() => { window.__inflight--; r({ ok: true }); }, 40));
    };
  });
  const m = p.page.mouse;
  await m.move(VIEWPORT.width - 5, VIEWPORT.height - 5);
  await m.down();
  for (let i = 1; i <= 10; i++) { await m.move(VIEWPORT.width - 5 + i * 4, VIEWPORT.height - 5 + i * 4); await p.page.waitForTimeout(16); }
  await m.up();
  await until(p.page, () => window.__fake.calls.some((x) => x.name === "fence_drag_end"));
  const names = (await actionCalls(p)).map((c) => c.name);
  assert.equal(names[0], "fence_drag_begin");
  assert.equal(names[names.length - 1], "fence_drag_end");
  assert.ok(names.includes("fence_resize_update"));
  assert.ok(!names.includes("fence_move_update"));
  assert.equal(await p.page.evaluate(() => window.__maxInflight), 1);
  assert.equal(await p.page.evaluate(() => window.__inflight), 0, "the drag ends only after the last update answered");
});

test("double-clicking the title bar rolls the fence up and down", async () => {
  const p = await openFence();
  await p.page.dblclick("#title");
  await until(p.page, () => document.getElementById("panel").classList.contains("rolled"));
  await p.page.dblclick("#title");
  await until(p.page, () => !document.getElementById("panel").classList.contains("rolled"));
  assert.deepEqual((await p.callsNamed("fence_toggle_rolled")).map((c) => c.args), [[WORK], [WORK]]);
});

test("fenceRefresh reloads the record and keeps only the newest answer", async () => {
  const p = await openFence();
  await p.page.evaluate(() => {
    const f = window.__fake.fixture.fences[0];
    f.title = "Renamed elsewhere";
    f.items = f.items.slice(0, 2);
    window.fenceRefresh();
  });
  await until(p.page, () => document.getElementById("title").textContent === "Renamed elsewhere");
  assert.equal(await p.page.locator(".item").count(), 2);

  // A slow answer that arrives after a newer one must not win.
  await p.page.evaluate(() => {
    const original = window.__fake.handlers.fence_get;
    let n = 0;
    window.__fake.handlers.fence_get = (id) => {
      const first = n++ === 0;
      const record = original(id);
      record.fence.title = first ? "old answer" : "new answer";
      return new Promise((r) => setTimeout(() => r(record), first ? 250 : 10));
    };
    window.fenceRefresh();
    window.fenceRefresh();
  });
  await p.page.waitForTimeout(400);
  assert.equal(await p.page.textContent("#title"), "new answer");
});

test("fenceCloseMenu closes an open menu; fenceSetPos records the position", async () => {
  const p = await openFence();
  await p.page.click(itemSel("11111111"), { button: "right" });
  assert.equal(await p.page.isVisible("#menu"), true);
  await p.page.evaluate(() => window.fenceCloseMenu());
  assert.equal(await p.page.isHidden("#menu"), true);
  await p.page.evaluate(() => window.fenceCloseMenu());

  await p.page.click("#menuBtn");
  assert.equal(await p.page.isVisible("#menu"), true);
  await p.page.click("#menuBtn");
  assert.equal(await p.page.isHidden("#menu"), true, "the menu button closes its own menu");

  await p.page.evaluate(() => window.fenceSetPos(12, 845));
  assert.deepEqual(await p.page.evaluate(() => [document.documentElement.dataset.x, document.documentElement.dataset.y]), ["12", "845"]);
});

test("wheel turns scroll once: routed through fenceScroll, or locally when nothing routes them", async () => {
  const fixture = fx.english();
  const items = fixture.fences[0].items;
  items.push(...items.map((i) => Object.assign({}, i, { id: i.id.replace(/./g, "e").slice(0, 7) + i.id[0] })));
  const p = await openFence(fixture);
  const scrollTop = () => p.page.evaluate(() => document.getElementById("grid").scrollTop);
  assert.ok(await p.page.evaluate(() => { const g = document.getElementById("grid"); return g.scrollHeight > g.clientHeight + 100; }));

  await p.page.evaluate(() => window.fenceScroll(40));
  assert.equal(await scrollTop(), 40);
  await p.page.evaluate(() => window.fenceScroll(-40));
  assert.equal(await scrollTop(), 0);

  const wheel = (dy) => document.getElementById("grid").dispatchEvent(new WheelEvent("wheel", { deltaY: dy, bubbles: true, cancelable: true }));
  // A routed turn: the page sees the wheel event and the program's hook, in either order.
  await p.page.evaluate(`(${wheel})(60); window.fenceScroll(60);`);
  await p.page.waitForTimeout(400);
  assert.equal(await scrollTop(), 60);
  await p.page.evaluate(`window.fenceScroll(30); (${wheel})(30);`);
  await p.page.waitForTimeout(400);
  assert.equal(await scrollTop(), 90);

  // Nothing routes this one.
  await p.page.mouse.move(150, 150);
  await p.page.mouse.wheel(0, 50);
  await p.page.waitForTimeout(400);
  assert.equal(await scrollTop(), 140);
});

test("files dropped on the page are sent with name, size and content; too large ones are left out", async () => {
  const p = await openFence();
  await p.page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add("https://example.invalid/", "text/uri-list");
    dt.items.add(new File(["hello"], "note.txt", { type: "text/plain" }));
    dt.items.add(new File([new Uint8Array(64 * 1024 * 1024 + 1)], "video.mkv"));
    dt.items.add(new File([], "empty.bin"));
    document.getElementById("grid").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await until(p.page, () => window.__fake.calls.some((x) => x.name === "fence_add_dropped"));
  assert.deepEqual((await p.callsNamed("fence_add_dropped")).map((c) => c.args), [[WORK, [
    { name: "note.txt", size: 5, data: Buffer.from("hello").toString("base64") },
    { name: "empty.bin", size: 0, data: "" },
  ]]]);
  assert.equal(await p.page.textContent("#toast"), "“video.mkv” is too large to copy into the fence from here; it was left where it is.");
});

// WebView2's messaging as the page sees it, with the objects posted beside
// each message written down.
const WEBVIEW2 = `
  window.chrome = window.chrome || {};
  window.chrome.webview = {
    posted: [],
    postMessage() {},
    addEventListener() {},
    postMessageWithAdditionalObjects(message, objects) {
      this.posted.push({ message, objects: Array.from(objects).map((o) => ({ file: o instanceof File, name: o.name })) });
    },
  };`;

test("under WebView2 a drop hands the File objects to the program and sends no content", async () => {
  const p = await openFence(undefined, { before: WEBVIEW2 });
  await p.page.evaluate(() => {
    const dt = new DataTransfer();
    dt.items.add(new File(["hello"], "季度報告.txt", { type: "text/plain" }));
    dt.items.add(new File([new Uint8Array(64 * 1024 * 1024 + 1)], "video.mkv"));
    const grid = document.getElementById("grid");
    grid.dispatchEvent(new DragEvent("dragenter", { dataTransfer: dt, bubbles: true, cancelable: true }));
    window.__highlighted = document.getElementById("panel").classList.contains("drop-target");
    grid.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await until(p.page, () => window.chrome.webview.posted.length > 0);
  await p.page.waitForTimeout(300);  // the content path would have called by now
  const seen = await p.page.evaluate(() => ({
    posted: window.chrome.webview.posted,
    highlighted: window.__highlighted,
    still: document.getElementById("panel").classList.contains("drop-target"),
    toast: document.getElementById("toast").hidden,
  }));
  assert.deepEqual(seen.posted, [{
    message: { quilletDrop: true },
    objects: [{ file: true, name: "季度報告.txt" }, { file: true, name: "video.mkv" }],
  }]);
  assert.equal(seen.highlighted, true);
  assert.equal(seen.still, false);
  assert.equal(seen.toast, true, "nothing is too large when the program takes the file itself");
  assert.deepEqual(await p.callsNamed("fence_add_dropped"), []);
  assert.deepEqual(p.errors, []);
});

test("elsewhere a dropped folder is sent by name, marked as a folder", async () => {
  const p = await openFence();
  await p.page.evaluate(() => {
    // A script-made drop has no file system entries: "Projects" plays a folder.
    const own = DataTransferItem.prototype.webkitGetAsEntry;
    DataTransferItem.prototype.webkitGetAsEntry = function () {
      const f = this.getAsFile();
      return f && f.name === "Projects" ? { isDirectory: true, isFile: false, name: f.name } : own.call(this);
    };
    const dt = new DataTransfer();
    dt.items.add(new File([], "Projects"));
    dt.items.add(new File(["hello"], "note.txt", { type: "text/plain" }));
    document.getElementById("grid").dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
  });
  await until(p.page, () => window.__fake.calls.some((x) => x.name === "fence_add_dropped"));
  assert.deepEqual((await p.callsNamed("fence_add_dropped")).map((c) => c.args), [[WORK, [
    { name: "Projects", folder: true },
    { name: "note.txt", size: 5, data: Buffer.from("hello").toString("base64") },
  ]]]);
});

test("the page speaks the record's language and follows a change after a refresh", async () => {
  const p = await openFence(fx.chinese());
  await p.page.click(itemSel("11111111"), { button: "right" });
  assert.equal(await p.page.textContent('#menu button[data-action="open"] .label'), "開啟");
  assert.equal(await p.page.textContent(itemSel("11111111") + " .name"), "專案筆記.docx");
  assert.equal(await p.page.evaluate(() => document.documentElement.lang), "zh-Hant");
  await p.screenshot("fence-zh-menu.png", { omitBackground: true });
  await p.page.keyboard.press("Escape");
  await p.screenshot("fence-zh.png", { omitBackground: true });

  await p.page.evaluate(() => { window.__fake.fixture.lang = "en"; window.fenceRefresh(); });
  await until(p.page, () => document.documentElement.lang === "en");
  await p.page.click("#menuBtn");
  assert.equal(await p.page.textContent('#menu button[data-action="hide"] .label'), "Hide fence");
  await p.screenshot("fence-en-menu.png", { omitBackground: true });
});

test("an empty fence invites drops; a refusal from the program is shown", async () => {
  const fixture = fx.english();
  fixture.fences[0].items = [];
  const p = await openFence(fixture);
  assert.equal(await p.page.isVisible("#empty"), true);
  await p.page.evaluate(() => { window.__fake.handlers.fence_paste = () => ({ ok: false, error: "Fence not found" }); });
  await p.page.click("#grid");
  await p.page.keyboard.press("Control+v");
  await until(p.page, () => !document.getElementById("toast").hidden);
  assert.equal(await p.page.textContent("#toast"), "Fence not found");
});
