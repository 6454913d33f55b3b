// How a page's shell and modules under html/<page>/ become the one page the
// program loads (cmake/join-page.cmake): the pages of the build under test
// against a join done here, the hash against Node's own SHA-256, and the
// folders the build must refuse rather than ship a page that breaks.
"use strict";
const { test } = require("node:test");
const assert = require("node:assert/strict");
const { spawnSync } = require("node:child_process");
const fs = require("node:fs");
const os = require("node:os");
const path = require("node:path");
const { ROOT, SOURCE_DIR, HTML_DIR } = require("./built.js");
const csp = require("./csp.js");

const CMAKE = process.env.QUILLET_CMAKE || "cmake";
const JOIN = path.join(ROOT, "cmake", "join-page.cmake");

// The page as join-page.cmake is meant to write it: modules in name order, a
// blank line between them, each ending its last line, Windows line breaks
// read as plain ones, and the hash of what ends up between <script> and
// </script>.
function expectedPage(shell, modules) {
  const lf = (text) => text.replace(/\r\n/g, "\n");
  const names = Object.keys(modules).filter((n) => n.endsWith(".js")).sort();
  const body = names.map((n) => lf(modules[n])).map((m) => (m.endsWith("\n") ? m : m + "\n")).join("\n").replace(/\n$/, "");
  const page = lf(shell).replace("@PAGE_SCRIPT@", () => body);
  const script = page.slice(page.indexOf("<script>") + "<script>".length, page.indexOf("</script>"));
  return page.replace("@PAGE_SCRIPT_SHA256@", () => csp.scriptHash(script));
}

function readFolder(dir) {
  const files = {};
  for (const n of fs.readdirSync(dir)) files[n] = fs.readFileSync(path.join(dir, n), "utf8");
  return files;
}

// Runs the join on a folder made of `files`; `out` is the page, or null when
// the join failed and wrote nothing.
function join(files) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), "quillet-join-"));
  try {
    const dir = path.join(tmp, "page");
    fs.mkdirSync(dir);
    for (const [n, text] of Object.entries(files)) fs.writeFileSync(path.join(dir, n), text);
    const outFile = path.join(tmp, "page.html");
    const r = spawnSync(CMAKE, ["-DPAGE_DIR=" + dir, "-DOUT=" + outFile, "-P", JOIN], { encoding: "utf8" });
    if (r.error) throw r.error;
    return { status: r.status, stderr: r.stderr, out: fs.existsSync(outFile) ? fs.readFileSync(outFile, "utf8") : null };
  } finally {
    fs.rmSync(tmp, { recursive: true, force: true });
  }
}

const SHELL = [
  "<!doctype html>",
  "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'sha256-@PAGE_SCRIPT_SHA256@'\">",
  "<p id=\"x\">x</p>",
  "<script>",
  "(function () {",
  "@PAGE_SCRIPT@",
  "})();",
  "</script>",
  "",
].join("\n");

test("each built page is its shell with its modules joined in order, and nothing else ships", () => {
  const sources = fs.readdirSync(SOURCE_DIR, { withFileTypes: true });
  const pages = sources.filter((e) => e.isDirectory()).map((e) => e.name);
  const loose = sources.filter((e) => !e.isDirectory()).map((e) => e.name);
  for (const name of pages) {
    const files = readFolder(path.join(SOURCE_DIR, name));
    const built = fs.readFileSync(path.join(HTML_DIR, name + ".html"), "utf8");
    assert.ok(built === expectedPage(files["page.html"], files),
      name + ".html in " + HTML_DIR + " is not html/" + name + "/ joined: rebuild the quillet_resources target");
  }
  for (const name of loose) {
    assert.ok(fs.readFileSync(path.join(HTML_DIR, name)).equals(fs.readFileSync(path.join(SOURCE_DIR, name))),
      name + " in " + HTML_DIR + " is not html/" + name + ": rebuild the quillet_resources target");
  }
  assert.deepEqual(fs.readdirSync(HTML_DIR).sort(), [...loose, ...pages.map((n) => n + ".html")].sort());
});

test("the join keeps the modules' text as it is and hashes the script as the browser does", () => {
  const cases = [
    { name: "modules go in by their number, not by when they were written",
      files: { "20-last.js": "  last();\n", "03-first.js": "  first();\n", "10-middle.js": "  middle();\n" } },
    { name: "text that means something to CMake",
      files: { "10-a.js": '  const list = "a;b;;c"; // ${CMAKE_COMMAND} $ENV{HOME} @PAGE@ [[x]] [=[y]=] #z\n',
        "20-b.js": "  const re = /\\n\\t\\\\[;]/; const s = '\\\\\"';\n" } },
    { name: "text beyond ASCII",
      files: { "10-a.js": "  const s = \"桌面框 · “x” — 🙂\";\n" } },
    { name: "a module without its last line break, and one with Windows line breaks and a lone carriage return",
      files: { "10-a.js": "  a()", "20-b.js": "  b();\r\n  c(\"\\\r\");\r\r\n" } },
  ];
  for (const c of cases) {
    const r = join(Object.assign({ "page.html": SHELL }, c.files));
    assert.equal(r.status, 0, c.name + ": " + r.stderr);
    assert.ok(r.out === expectedPage(SHELL, c.files), c.name + ":\n" + r.out);
    const scripts = csp.inlineScripts(r.out);
    assert.equal(scripts.length, 1, c.name);
    assert.equal(csp.declaredHash(r.out), csp.scriptHash(scripts[0]), c.name);
  }
});

test("folders that would ship a broken page fail the build and write nothing", () => {
  const module = { "10-a.js": "  a();\n" };
  const cases = [
    { name: "a script named without its number", files: { "page.html": SHELL, ...module, "b.js": "  b();\n" },
      error: /"b\.js" is not named like a module/ },
    { name: "no modules", files: { "page.html": SHELL }, error: /no NN-name\.js modules/ },
    { name: "no shell", files: module, error: /page\.html is missing/ },
    { name: "a shell without the script's place", files: { "page.html": SHELL.replace("@PAGE_SCRIPT@\n", ""), ...module },
      error: /@PAGE_SCRIPT@ once, found 0/ },
    { name: "a shell with the script's place twice", files: { "page.html": SHELL.replace("<p ", "@PAGE_SCRIPT@<p "), ...module },
      error: /@PAGE_SCRIPT@ once, found 2/ },
    { name: "a shell without the hash's place", files: { "page.html": SHELL.replace("@PAGE_SCRIPT_SHA256@", "x"), ...module },
      error: /@PAGE_SCRIPT_SHA256@ once, found 0/ },
    { name: "the hash's place inside the script",
      files: { "page.html": SHELL.replace("@PAGE_SCRIPT_SHA256@", "x").replace("(function", "// @PAGE_SCRIPT_SHA256@\n(function"), ...module },
      error: /belongs in the policy/ },
    { name: "a second script in the shell", files: { "page.html": SHELL.replace("<p ", "<SCRIPT>b()</SCRIPT><p "), ...module },
      error: /one <script, found 2/ },
    { name: "a module that closes the script early", files: { "page.html": SHELL, "10-a.js": "  a(); // </script>\n" },
      error: /one <\/script, found 2/ },
    { name: "a module holding a place of the shell", files: { "page.html": SHELL, "10-a.js": "  // @PAGE_SCRIPT@\n" },
      error: /10-a\.js holds @PAGE_SCRIPT@/ },
  ];
  for (const c of cases) {
    const r = join(c.files);
    assert.notEqual(r.status, 0, c.name);
    // CMake wraps long messages.
    assert.match(r.stderr.replace(/\s+/g, " "), c.error, c.name);
    assert.equal(r.out, null, c.name);
  }
});
