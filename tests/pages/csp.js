// Each page runs exactly one inline script, allowed by its hash in the page's
// Content-Security-Policy, so markup that slips into a page can never run
// script of its own. The build writes the hash as it joins a page
// (cmake/join-page.cmake); the page tests check it against the script.
"use strict";
const crypto = require("node:crypto");
const path = require("node:path");
const { HTML_DIR } = require("./built.js");

const PAGES = ["index.html", "fence.html"].map((n) => path.join(HTML_DIR, n));
const SCRIPT = /<script>([\s\S]*?)<\/script>/g;
const HASH = /script-src 'sha256-([^']*)'/;

function inlineScripts(html) {
  return [...html.matchAll(SCRIPT)].map((m) => m[1]);
}

function scriptHash(script) {
  return crypto.createHash("sha256").update(script, "utf8").digest("base64");
}

function declaredHash(html) {
  const m = html.match(HASH);
  return m ? m[1] : null;
}

module.exports = { PAGES, inlineScripts, scriptHash, declaredHash };
