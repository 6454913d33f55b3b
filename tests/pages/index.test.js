// The main page in headless Chromium, against a recording stand-in for the
// program: the overview of fences, settings, notices and the assistant.
"use strict";
const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const { launch, openPage, until } = require("./harness.js");
const fx = require("./fixtures.js");

const VIEWPORT = { width: 1180, height: 720 };
let browser;

before(async () => { browser = await launch(); });
after(async () => { if (browser) await browser.close(); });

async function openMain(fixture) {
  const p = await openPage(browser, { name: "index.html", fixture: fixture || fx.english(), viewport: VIEWPORT });
  await until(p.page, () => window.__fake.calls.some((c) => c.name === "get_overview_state") && document.querySelector("#fenceList > *"));
  return p;
}

const card = (id) => `.fence-card[data-id="${id}"]`;

async function lastCall(p, name) {
  const calls = await p.callsNamed(name);
  return calls.length ? calls[calls.length - 1].args : undefined;
}

async function waitCall(p, name) {
  await until(p.page, (n) => window.__fake.calls.some((c) => c.name === n), name);
  return lastCall(p, name);
}

test("draws every fence from the overview, in its place on the desktop miniature", async () => {
  const p = await openMain();
  const view = await p.page.evaluate(() => ({
    cards: [...document.querySelectorAll(".fence-card")].map((c) => ({
      id: c.dataset.id, title: c.querySelector(".fc-title").textContent, meta: c.querySelector(".fc-meta").textContent,
    })),
    mini: [...document.querySelectorAll(".mini-fence")].map((m) => ({
      id: m.dataset.id, left: m.style.left, top: m.style.top, width: m.style.width, height: m.style.height, hidden: m.classList.contains("hidden"),
    })),
    summary: document.getElementById("fenceSummary").textContent,
    toggle: document.getElementById("toggleAll").textContent,
    stats: [...document.querySelectorAll("#stats .stat")].map((n) => [n.dataset.stat, n.querySelector("b").textContent]),
  }));
  assert.deepEqual(view.cards.map((c) => c.title), ["Work", "Photos", "Archive", "Tools"]);
  assert.equal(view.cards[0].meta, "6 items1 missingVisible");
  assert.equal(view.cards[2].meta, "1 itemHidden");
  assert.equal(view.cards[3].meta, "2 itemsVisibleRolled up");
  assert.equal(view.summary, "4 fences · 11 items");
  assert.equal(view.toggle, "Hide all");
  assert.deepEqual(view.stats, [["stat_visible", "3"], ["stat_hidden", "1"], ["stat_items", "11"], ["stat_missing", "1"]]);
  const work = view.mini.find((m) => m.id === "a1b2c3d4");
  const near = (got, want, what) => assert.ok(Math.abs(parseFloat(got) - want) < 0.001, `${what}: ${got} vs ${want}`);
  near(work.left, 80 / 1920 * 100, "left");
  near(work.top, 90 / 1080 * 100, "top");
  near(work.width, 340 / 1920 * 100, "width");
  near(work.height, 280 / 1080 * 100, "height");
  const tools = view.mini.find((m) => m.id === "d4e5f6a7");
  near(tools.height, 40 / 1080 * 100, "a rolled fence is drawn as its title bar");
  assert.deepEqual(view.mini.filter((m) => m.hidden).map((m) => m.id), ["c3d4e5f6"]);
  assert.deepEqual(p.errors, []);
  assert.deepEqual(p.requests, [], "the page must not fetch anything");
  await p.screenshot("main-fences-en.png");
});

test("fence titles made of markup are shown as text everywhere and run nothing", async () => {
  const fixture = fx.english();
  fixture.fences[1].title = fx.EVIL_NAME;
  const p = await openMain(fixture);
  await p.page.waitForTimeout(200);
  const got = await p.page.evaluate((id) => ({
    card: document.querySelector(`.fence-card[data-id="${id}"] .fc-title`).textContent,
    mini: document.querySelector(`.mini-fence[data-id="${id}"] .mini-title`).textContent,
    option: document.querySelector(`#targetFence option[value="${id}"]`).textContent,
    injected: document.querySelectorAll('img[src="x"], img[onerror]').length,
    pwned: window.__pwned === 1,
  }), "b2c3d4e5");
  assert.deepEqual(got, { card: fx.EVIL_NAME, mini: fx.EVIL_NAME, option: fx.EVIL_NAME, injected: 0, pwned: false });
});

test("an older overview never replaces a newer one", async () => {
  const p = await openMain();
  await p.page.evaluate(() => {
    window.__fake.handlers.fence_hide = () => ({ ok: true, overview: { seq: 1, fences: [], all_hidden: false } });
  });
  await p.page.click(`${card("a1b2c3d4")} button[data-action="visibility"]`);
  await waitCall(p, "fence_hide");
  await p.page.waitForTimeout(100);
  assert.equal(await p.page.locator(".fence-card").count(), 4);

  await p.page.evaluate(() => {
    window.__fake.handlers.fence_hide = (id) => { window.__fake.fixture.fences[0].hidden = true; return { ok: true, overview: window.__fake.overview() }; };
  });
  await p.page.click(`${card("a1b2c3d4")} button[data-action="visibility"]`);
  await until(p.page, () => document.querySelector('.fence-card[data-id="a1b2c3d4"]').classList.contains("is-hidden"));
});

test("what the start set right is shown once, as text, until the user has read it", async () => {
  const plain = await openMain();
  await until(plain.page, () => window.__fake.calls.some((c) => c.name === "get_recovery_notes"));
  assert.equal(await plain.page.isHidden("#recovery"), true);

  const fixture = fx.chinese();
  fixture.recoveryNotes = [
    "無法讀取 fences.json，Quillet 已在沒有它的情況下啟動，並將舊檔保留為資料夾中的 fences.json.bad-20261213T055725Z。",
    "在 Quillet 的存放區找到 2 個不屬於任何框的項目，已放進「" + fx.EVIL_NAME + "」框。",
  ];
  const p = await openMain(fixture);
  await until(p.page, () => !document.getElementById("recovery").hidden);
  const shown = await p.page.evaluate(() => ({
    notes: [...document.querySelectorAll("#recoveryList li")].map((li) => li.textContent),
    button: document.getElementById("recoveryDone").textContent,
    pwned: window.__pwned === 1,
  }));
  assert.deepEqual(shown, { notes: fixture.recoveryNotes, button: "知道了", pwned: false });
  await p.screenshot("main-recovery-zh.png");
  await p.page.click("#recoveryDone");
  assert.equal(await p.page.isHidden("#recovery"), true);
});

test("fence buttons ask for the matching operation", async () => {
  const cases = [
    { click: `${card("a1b2c3d4")} button[data-action="visibility"]`, call: "fence_hide", args: ["a1b2c3d4"] },
    { click: `${card("c3d4e5f6")} button[data-action="visibility"]`, call: "fence_show", args: ["c3d4e5f6"] },
    { click: `${card("b2c3d4e5")} button[data-action="focus"]`, call: "fence_focus", args: ["b2c3d4e5"] },
    { click: '.mini-fence[data-id="d4e5f6a7"]', call: "fence_focus", args: ["d4e5f6a7"] },
    { click: "#newFence", call: "fence_create", args: [{}] },
    { click: "#toggleAll", call: "fence_toggle_all", args: [] },
  ];
  for (const c of cases) {
    const p = await openMain();
    await p.clearCalls();
    await p.page.click(c.click);
    assert.deepEqual(await waitCall(p, c.call), c.args, c.click);
    await p.page.close();
  }
});

test("renaming a fence inline sends the new title, even when a fresh overview arrives meanwhile", async () => {
  const p = await openMain();
  await p.page.click(`${card("b2c3d4e5")} button[data-action="rename"]`);
  await until(p.page, () => document.activeElement && document.activeElement.classList.contains("fc-edit"));
  await p.page.keyboard.type("Family");
  const seq = await p.page.evaluate(() => window.__fake.calls.filter((c) => c.name === "get_overview_state").length);
  await p.page.evaluate(() => window.dispatchEvent(new Event("focus")));
  await until(p.page, (n) => window.__fake.calls.filter((c) => c.name === "get_overview_state").length > n, seq);
  await p.page.keyboard.type(" photos");
  await p.page.keyboard.press("Enter");
  assert.deepEqual(await waitCall(p, "fence_rename"), ["b2c3d4e5", "Family photos"]);
  await until(p.page, () => document.querySelector('.fence-card[data-id="b2c3d4e5"] .fc-title').textContent === "Family photos");
});

test(
    'the program\'s news redraws the overview; a picture like the drawn one draws nothing, and nothing polls',
    async () => {
      const p = await openMain();
      await p.clearCalls();
      await p.page.evaluate((sel) => {
        document.querySelector(sel).__drawn = true;
      }, card('b2c3d4e5'));

      await p.page.evaluate(() => window.overviewChanged());
      await waitCall(p, 'get_overview_state');
      assert.equal(
          await p.page.evaluate((sel) => document.querySelector(sel).__drawn === true, card('b2c3d4e5')), true,
          'the same picture leaves the page alone');

      await p.page.evaluate(() => {
        window.__fake.fixture.fences.find((f) => f.id === 'b2c3d4e5').title = 'Renamed elsewhere';
      });
      await p.page.evaluate(() => window.overviewChanged());
      await until(
          p.page, (sel) => document.querySelector(sel + ' .fc-title').textContent === 'Renamed elsewhere',
          card('b2c3d4e5'));

      // Left alone, the page asks for nothing: no timer wakes it.
      await p.clearCalls();
      await new Promise((r) => setTimeout(r, 3500));
      assert.deepEqual(await p.callsNamed('get_overview_state'), []);
    });

test("deleting a fence: confirm, items back to the desktop, then the fence", async () => {
  const p = await openMain();
  await p.page.click(`${card("b2c3d4e5")} button[data-action="delete"]`);
  assert.match(await p.page.textContent(".modal-body"), /2 item\(s\) go back to the desktop/);
  await p.page.click('#modal button[data-action="cancel"]');
  assert.deepEqual(await p.callsNamed("fence_delete"), []);

  await p.clearCalls();
  await p.page.click(`${card("b2c3d4e5")} button[data-action="delete"]`);
  await p.page.click('#modal button[data-action="confirm"]');
  await waitCall(p, "fence_delete");
  const calls = (await p.calls()).filter((c) => c.name !== "get_overview_state");
  assert.deepEqual(calls, [
    { name: "fence_get", args: ["b2c3d4e5"] },
    { name: "fence_remove_item", args: ["b2c3d4e5", "77777777"] },
    { name: "fence_remove_item", args: ["b2c3d4e5", "88888888"] },
    { name: "fence_delete", args: ["b2c3d4e5"] },
  ]);
  await until(p.page, () => !document.querySelector('.fence-card[data-id="b2c3d4e5"]'));
});

test("switching the language redraws the page in it", async () => {
  const p = await openMain();
  await p.page.click('.nav[data-view="settings"]');
  await p.page.click('#langSeg button[data-lang="zh-Hant"]');
  assert.deepEqual(await waitCall(p, "set_language"), ["zh-Hant"]);
  await until(p.page, () => document.documentElement.lang === "zh-Hant");
  assert.equal(await p.page.textContent("#settingsView h1"), "設定");
  await p.page.click('.nav[data-view="fences"]');
  assert.equal(await p.page.textContent("#fencesView h1"), "桌面框");
  assert.equal(await p.page.textContent("#newFence"), "新增框");
});

test("starts in the stored language", async () => {
  const p = await openMain(fx.chinese());
  await until(p.page, () => document.documentElement.lang === "zh-Hant");
  assert.equal(await p.page.textContent("#toggleAll"), "全部隱藏");
  assert.match(await p.page.textContent(card("a1b2c3d4")), /6 個項目/);
  await p.screenshot("main-fences-zh.png");
});

test("settings: autostart, data folder and searchable notices shown as text", async () => {
  const p = await openMain();
  await p.page.click('.nav[data-view="settings"]');
  assert.equal(await p.page.textContent("#dataPath"), "/home/ana/.local/share/Vantrel/Quillet");
  await p.page.click("#autostart");
  assert.deepEqual(await waitCall(p, "set_autostart"), [false]);
  await until(p.page, () => !document.getElementById("autostart").classList.contains("on"));
  await p.page.click("#openData");
  assert.deepEqual(await waitCall(p, "open_data_folder"), []);

  await p.page.click("#showNotices");
  await until(p.page, () => document.querySelectorAll("#noticeList .notice").length === 3);
  await p.page.click("#noticeList .notice >> nth=2");
  assert.equal(await p.page.textContent("#noticeText"), "LICENSE\n\nzlib License <b>not bold</b>");
  assert.equal(await p.page.locator("#noticeText b").count(), 0);
  await p.screenshot("main-settings-en.png");
  await p.page.fill("#noticeSearch", "lgpl");
  await until(p.page, () => document.querySelectorAll("#noticeList .notice").length === 1);
  assert.match(await p.page.textContent("#noticeList"), /webkit2gtk 2\.48/);
  assert.match(await p.page.textContent("#noticeText"), /LESSER GENERAL PUBLIC/);
});

test("assistant set-up steps follow the readiness record", async () => {
  const cases = [
    { name: "not installed", ai: { installed: false, logged_in: false, has_deepseek_settings: false, has_backend: false, ready: false, session_dismissed: false },
      click: "install", call: "install_claude_code" },
    { name: "installed, not signed in", ai: { installed: true, logged_in: false, has_deepseek_settings: false, has_backend: false, ready: false, session_dismissed: false },
      click: "signin", call: "start_claude_login", shot: "main-assistant-setup-en.png" },
    { name: "prompt dismissed", ai: { installed: false, logged_in: false, has_deepseek_settings: false, has_backend: false, ready: false, session_dismissed: false },
      click: "dismiss", call: "dismiss_ai_setup" },
    { name: "ready", ai: { installed: true, logged_in: true, has_deepseek_settings: false, has_backend: true, ready: true, session_dismissed: false } },
  ];
  for (const c of cases) {
    const fixture = fx.english();
    fixture.ai = c.ai;
    const p = await openMain(fixture);
    await p.page.click('.nav[data-view="assistant"]');
    await until(p.page, () => window.__fake.calls.filter((x) => x.name === "claude_ai_state").length >= 2);
    await p.page.waitForTimeout(50);
    if (!c.click) {
      assert.equal(await p.page.locator("#setup > *").count(), 0, c.name);
    } else {
      if (c.shot) await p.screenshot(c.shot);
      await p.page.click(`#setup button[data-action="${c.click}"]`);
      assert.deepEqual(await waitCall(p, c.call), [], c.name);
    }
    await p.page.close();
  }
});

test("backend settings send the chosen backend, model, effort and key", async () => {
  const p = await openMain();
  await p.page.click('.nav[data-view="assistant"]');
  await p.page.click("#backend summary");
  await until(p.page, () => document.querySelectorAll("#model option").length > 1 && document.getElementById("cliStatus").textContent);
  assert.equal(await p.page.textContent("#cliStatus"),
    "Claude Code 2.1.4 (Claude Code) · /usr/local/bin/claude\nNot signed in to Claude Code. Please run `claude` in a terminal and follow the browser flow to sign in.");
  assert.equal(await p.page.inputValue("#model"), "claude-sonnet-4-6");
  await p.page.selectOption("#model", "claude-opus-4-8");
  assert.deepEqual(await waitCall(p, "set_claude_model"), ["claude-opus-4-8"]);
  await p.page.selectOption("#effort", "high");
  assert.deepEqual(await waitCall(p, "set_claude_effort"), ["high"]);
  await p.page.selectOption("#provider", "deepseek");
  assert.deepEqual(await waitCall(p, "set_claude_provider"), ["deepseek"]);
  await until(p.page, () => !document.getElementById("dsKey").closest("label").hidden);
  assert.equal(await p.page.isHidden("#effort"), true);
  await until(p.page, () => document.querySelectorAll("#dsModel option").length === 3);
  await p.page.fill("#dsKey", " sk-test ");
  await p.page.click("#saveDsKey");
  assert.deepEqual(await waitCall(p, "set_claude_deepseek_credentials"), ["sk-test"]);
  await p.page.selectOption("#dsModel", "deepseek-reasoner");
  assert.deepEqual(await waitCall(p, "set_claude_deepseek_model"), ["deepseek-reasoner"]);
});

const REPLY = [
  "I grouped your documents. <img src=x onerror=\"window.__pwned=1\">",
  "",
  "```quillet-actions",
  JSON.stringify([
    { type: "fence_create", title: "Documents", paths: ["/home/ana/Desktop/a.txt", "/home/ana/Desktop/b.txt"] },
    { type: "fence_set_color", fence_id: "a1b2c3d4", color: "#ff6b6b" },
    { type: "fence_delete", fence: "Photos" },
  ], null, 2),
  "```",
  "",
  "Tell me if you want more.",
].join("\n");

async function askAssistant(p, reply) {
  await p.page.evaluate((r) => { window.__fake.handlers.claude_send = () => ({ ok: true, error: "", reply: r }); }, reply);
  await p.page.click('.nav[data-view="assistant"]');
  await p.page.fill("#prompt", "Tidy my desktop");
  await p.page.click("#send");
}

test("the assistant's reply is shown as text and its actions are listed for review", async () => {
  const p = await openMain();
  await p.page.click('.nav[data-view="assistant"]');
  await p.page.selectOption("#targetFence", "a1b2c3d4");
  await askAssistant(p, REPLY);
  assert.deepEqual(await waitCall(p, "claude_send"), ["Tidy my desktop", true, "a1b2c3d4"]);
  await until(p.page, () => document.querySelectorAll(".action").length === 3);
  const bubbles = await p.page.$$eval(".msg", (n) => n.map((b) => [b.className, b.textContent]));
  assert.deepEqual(bubbles, [
    ["msg user", "Tidy my desktop"],
    ["msg assistant", "I grouped your documents. <img src=x onerror=\"window.__pwned=1\">\n\nTell me if you want more."],
  ]);
  assert.equal(await p.page.evaluate(() => window.__pwned === 1 || document.querySelectorAll("#chat img").length > 0), false);
  const rows = await p.page.$$eval(".action .what > div:first-child", (n) => n.map((d) => d.textContent));
  assert.deepEqual(rows, [
    "Create fence “Documents” with 2 item(s)",
    "Colour “Work” #ff6b6b",
    "Delete fence “Photos” (its items go back to the desktop)",
  ]);
  assert.deepEqual(await p.callsNamed("ai_apply_action"), [], "nothing is applied before the user says so");
  await p.screenshot("main-assistant-en.png");
});

test("actions are applied one at a time on the user's click, each with its result", async () => {
  const p = await openMain();
  await p.page.evaluate(() => {
    window.__fake.handlers.ai_apply_action = (a) => (a.type === "fence_set_color"
      ? { ok: false, error: "Fence not found" }
      : { ok: true, message: "Done: " + a.type, overview: window.__fake.overview() });
  });
  await askAssistant(p, REPLY);
  await until(p.page, () => document.querySelectorAll(".action").length === 3);

  await p.page.click('.action[data-index="0"] button[data-action="apply"]');
  await until(p.page, () => document.querySelector('.action[data-index="0"] .result').textContent !== "");
  assert.equal(await p.page.textContent('.action[data-index="0"] .result'), "✓ Done: fence_create");
  assert.deepEqual((await p.callsNamed("ai_apply_action")).map((c) => c.args[0].type), ["fence_create"]);

  await p.clearCalls();
  await p.page.click('.actions button[data-action="apply_all"]');
  await until(p.page, () => document.querySelector('.action[data-index="2"] .result').textContent !== "");
  const calls = (await p.calls()).filter((c) => c.name !== "get_overview_state");
  assert.deepEqual(calls.map((c) => c.name), ["ai_apply_action", "fence_get", "fence_remove_item", "fence_remove_item", "ai_apply_action"],
    "applied ones are skipped, and the deleted fence's items go back first");
  assert.deepEqual(calls[0].args, [{ type: "fence_set_color", fence_id: "a1b2c3d4", color: "#ff6b6b" }]);
  assert.deepEqual(calls[4].args, [{ type: "fence_delete", fence: "Photos" }]);
  assert.equal(await p.page.textContent('.action[data-index="1"] .result'), "✗ Fence not found");
  assert.equal(await p.page.textContent('.action[data-index="1"] button'), "Retry");
  assert.equal(await p.page.textContent('.action[data-index="2"] .result'), "✓ Done: fence_delete");
});

test("a busy request can be cancelled, and a new conversation starts clean", async () => {
  const p = await openMain();
  await p.page.evaluate(() => {
    window.__fake.handlers.claude_send = () => new Promise((resolve) => { window.__finishSend = resolve; });
    window.__fake.handlers.claude_reset_session = () => { if (window.__finishSend) window.__finishSend({ ok: false, cancelled: true, error: "", reply: "" }); return true; };
  });
  await p.page.click('.nav[data-view="assistant"]');
  await p.page.fill("#prompt", "Sort everything");
  await p.page.keyboard.press("Enter");
  await until(p.page, () => !document.getElementById("cancelSend").hidden && document.querySelector(".typing"));
  assert.equal(await p.page.isHidden("#send"), true);
  await p.page.click("#cancelSend");
  await until(p.page, () => !document.getElementById("send").hidden);
  assert.equal(await p.page.textContent(".msg.note"), "Request cancelled.");
  assert.equal(await p.page.locator(".typing").count(), 0);

  await p.page.click("#newChat");
  await until(p.page, () => document.getElementById("chat").children.length === 0);
  assert.equal((await p.callsNamed("claude_reset_session")).length, 2);
});

test("a failed request and an unreadable action block are reported", async () => {
  const p = await openMain();
  await p.page.evaluate(() => { window.__fake.handlers.claude_send = () => ({ ok: false, error: "Request timed out", reply: "" }); });
  await p.page.click('.nav[data-view="assistant"]');
  await p.page.fill("#prompt", "Hello");
  await p.page.click("#send");
  await until(p.page, () => document.querySelector(".msg.error"));
  assert.equal(await p.page.textContent(".msg.error"), "Request timed out");

  await askAssistant(p, "Here:\n```quillet-actions\n[{\"type\": \n```");
  await until(p.page, () => document.querySelectorAll(".msg.error").length === 2);
  assert.equal(await p.page.textContent(".msg.error >> nth=1"), "The proposed actions could not be read.");
  assert.equal(await p.page.locator(".action").count(), 0);
});

test("the assistant in Traditional Chinese", async () => {
  const p = await openMain(fx.chinese());
  await until(p.page, () => document.documentElement.lang === "zh-Hant");
  await askAssistant(p, "好的，我把文件放進新框。\n```quillet-actions\n[{\"type\":\"fence_create\",\"title\":\"文件\"},{\"type\":\"fence_hide\",\"fence_id\":\"b2c3d4e5\"}]\n```");
  await until(p.page, () => document.querySelectorAll(".action").length === 2);
  assert.deepEqual(await p.page.$$eval(".action .what > div:first-child", (n) => n.map((d) => d.textContent)), ["建立框「文件」", "隱藏「相片」"]);
  await p.screenshot("main-assistant-zh.png");
});

test("the engine's page menu is kept off the window but stays in text fields", async () => {
  const p = await openMain();
  const cases = [["#fencesView h1", true], ['.fence-card[data-id="a1b2c3d4"]', true], ["#prompt", false], ["#noticeSearch", false]];
  for (const [selector, suppressed] of cases) {
    const got = await p.page.evaluate((sel) => {
      const ev = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      document.querySelector(sel).dispatchEvent(ev);
      return ev.defaultPrevented;
    }, selector);
    assert.equal(got, suppressed, selector);
  }
});
