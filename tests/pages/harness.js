// Opens Quillet's pages in Debian's headless Chromium the way the hosts do:
// the page text is handed over whole (the fence id filled in), the bridge is
// in place before the page's script runs, and nothing may be fetched.
"use strict";
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { chromium } = require("playwright-core");
const { HTML_DIR } = require("./built.js");

const FAKE_API = fs.readFileSync(path.join(__dirname, "fake-api.js"), "utf8");
const ARTIFACTS = process.env.QUILLET_PAGE_ARTIFACTS || path.join(os.tmpdir(), "quillet-page-artifacts");
const CHROMIUM = process.env.QUILLET_CHROMIUM || "/usr/bin/chromium";
const ORIGIN = "http://quillet.page.test/";

async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), "quillet-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking",
      "--disable-component-update", "--disable-sync", "--disable-dev-shm-usage",
    ],
  });
  return {
    context,
    async close() {
      await context.close();
      fs.rmSync(profile, { recursive: true, force: true });
    },
  };
}

function pageText(name, fenceId) {
  const html = fs.readFileSync(path.join(HTML_DIR, name), "utf8");
  return fenceId === undefined ? html : html.split("__FENCE_ID__").join(fenceId);
}

// Opens one page in a fresh tab. Every request other than the page itself is
// refused and remembered in `requests`; script errors land in `errors`.
// `before` is script run ahead of the bridge; `bridge` replaces the stand-in.
async function openPage(browser, { name, fixture, fenceId, viewport, before, bridge }) {
  const page = await browser.context.newPage();
  if (viewport) await page.setViewportSize(viewport);
  const requests = [];
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e && e.message ? e.message : e)));
  page.on("console", (m) => { if (m.type() === "error") errors.push(m.text()); });
  await page.route("**/*", (route) => {
    const url = route.request().url();
    if (url === ORIGIN) return route.fulfill({ status: 200, contentType: "text/html; charset=utf-8", body: pageText(name, fenceId) });
    requests.push(url);
    return route.abort();
  });
  await page.addInitScript((fx) => { window.__fixture = fx; }, fixture || {});
  if (before) await page.addInitScript({ content: before });
  await page.addInitScript({ content: bridge || FAKE_API });
  await page.goto(ORIGIN);
  return {
    page, requests, errors,
    calls: () => page.evaluate(() => window.__fake.calls.map((c) => ({ name: c.name, args: c.args }))),
    callsNamed: async (n) => (await page.evaluate(() => window.__fake.calls)).filter((c) => c.name === n),
    clearCalls: () => page.evaluate(() => { window.__fake.calls.length = 0; }),
    async screenshot(file, opts) {
      fs.mkdirSync(ARTIFACTS, { recursive: true });
      await page.screenshot(Object.assign({ path: path.join(ARTIFACTS, file) }, opts || {}));
    },
  };
}

// Waits until `fn` (run in the page) returns something truthy.
function until(page, fn, arg) {
  return page.waitForFunction(fn, arg, { timeout: 5000 });
}

module.exports = { launch, openPage, pageText, until, ARTIFACTS };
