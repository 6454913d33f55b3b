// The page tests run on the pages the build writes beside the program, each
// joined from its shell and modules under html/, since that is what the hosts
// load. ctest names its build's folder in QUILLET_HTML_DIR; run by hand, the
// tests use build/bin/html.
"use strict";
const fs = require("node:fs");
const path = require("node:path");

const ROOT = path.join(__dirname, "..", "..");
const SOURCE_DIR = path.join(ROOT, "html");
const HTML_DIR = path.resolve(process.env.QUILLET_HTML_DIR || path.join(ROOT, "build", "bin", "html"));

if (!fs.existsSync(path.join(HTML_DIR, "index.html"))) {
  throw new Error("no built pages in " + HTML_DIR + ": build the quillet_resources target, or point " +
    "QUILLET_HTML_DIR at the bin/html folder of a build");
}

module.exports = { ROOT, SOURCE_DIR, HTML_DIR };
