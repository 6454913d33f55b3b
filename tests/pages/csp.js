// Each page runs exactly one inline script, allowed by its hash in the page's
// Content-Security-Policy, so markup that slips into a page can never run
// script of its own. After editing a page's script, refresh the hashes with:
//   node tests/pages/csp.js --write
"use strict";
const crypto = require("node:crypto");
const fs = require("node:fs");
const path = require("node:path");

const PAGES = ["index.html", "fence.html"].map((n) => path.join(__dirname, "..", "..", "html", n));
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

function withHash(html) {
  const scripts = inlineScripts(html);
  if (scripts.length !== 1) throw new Error("a page must hold exactly one inline script, found " + scripts.length);
  return html.replace(HASH, "script-src 'sha256-" + scriptHash(scripts[0]) + "'");
}

if (require.main === module) {
  for (const file of PAGES) {
    const html = fs.readFileSync(file, "utf8");
    const next = withHash(html);
    if (process.argv.includes("--write")) {
      if (next !== html) fs.writeFileSync(file, next);
      console.log(path.basename(file) + ": " + declaredHash(next));
    } else {
      console.log(path.basename(file) + (next === html ? ": hash up to date" : ": hash out of date"));
    }
  }
}

module.exports = { PAGES, inlineScripts, scriptHash, declaredHash };
